#include "core/notification.h"

#include "core/trade_records.h"

namespace ambrel {
namespace {

// The text form a title or body is shown in: as textUnder, except that a null sent by the service
// is shown as the word, as the list always showed it.
QString shownForm(const boost::json::object &item, boost::json::string_view key)
{
    const boost::json::value *value = item.if_contains(key);
    if (value && value->is_null()) return QStringLiteral("null");
    return textUnder(item, key);
}

} // namespace

Notification decodeNotification(const boost::json::object &item)
{
    Notification notification;
    notification.id = textUnder(item, "id");
    notification.kind = textUnder(item, "kind");
    notification.title = shownForm(item, "title");
    notification.body = shownForm(item, "body");
    notification.broker = textUnder(item, "broker");
    notification.articleId = recordText(item, "article_id");
    return notification;
}

std::vector<Notification> decodeNotifications(const std::vector<boost::json::object> &items)
{
    std::vector<Notification> decoded;
    decoded.reserve(items.size());
    for (const boost::json::object &item : items)
        decoded.push_back(decodeNotification(item));
    return decoded;
}

} // namespace ambrel
