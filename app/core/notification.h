#pragma once

#include <boost/json/object.hpp>

#include <QString>

#include <optional>
#include <vector>

namespace ambrel {

// One entry of the bell's list as the list shows and acts on it, decoded from an item of
// NotificationInbox::items (whose "id" is already text and whose "kind" is "message" when none came).
struct Notification {
    QString id;   // the read key and the expanded item's key
    QString kind; // "update", "sync", "news" or any other value
    // Shown in their text form, as the service sent them: a null reads "null".
    QString title;
    QString body;
    QString broker;                   // a sync item's terminal family; acted on when "MT4" or "MT5"
    std::optional<QString> articleId; // the news story the item announces; none when absent or null

    bool isNews() const { return kind == QLatin1String("news"); }
    bool isSync() const { return kind == QLatin1String("sync"); }
    bool isUpdate() const { return kind == QLatin1String("update"); }
    // A sync item that names a terminal family the app has a sync panel for.
    bool opensTerminalPanel() const
    {
        return isSync() && (broker == QLatin1String("MT4") || broker == QLatin1String("MT5"));
    }
    bool operator==(const Notification &) const = default;
};

Notification decodeNotification(const boost::json::object &item);
std::vector<Notification> decodeNotifications(const std::vector<boost::json::object> &items);

} // namespace ambrel
