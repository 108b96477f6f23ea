#pragma once

#include "core/controller_session.h"
#include "core/notification.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace ambrel {

class JournalApi;
class Mt5Runner;
class NotificationStream;

// The notifications part of the app-state controller: the notifications of the last snapshot, the
// keys already read and the live stream that sends new snapshots. It emits changed() when the
// notifications or read keys changed, at the controller's next notification.
class NotificationInbox : public QObject {
    Q_OBJECT
public:
    NotificationInbox(JournalApi &api, const ControllerSession &session,
                      std::chrono::milliseconds reconnectDelay, QObject *parent = nullptr);
    ~NotificationInbox() override;

    const std::vector<boost::json::object> &notifications() const { return notifications_; }
    const QSet<QString> &readKeys() const { return readKeys_; }
    // A new list of the runners' urgent sync alerts followed by every held notification, each with
    // its id as text and a kind.
    std::vector<boost::json::object> items(const Mt5Runner &mt5, const Mt5Runner &mt4) const;
    // The same list decoded for the bell: what each entry shows and what a tap on it does.
    std::vector<Notification> shownItems(const Mt5Runner &mt5, const Mt5Runner &mt4) const;

    // ---- changed by the controller only
    // Replaces the notifications and read keys with a snapshot's; false (and nothing changed) when
    // the snapshot is not of the expected shape.
    bool applySnapshot(const boost::json::value &snapshot);
    // How many batches have been marked read so far; a fetched snapshot remembers it when sent.
    quint64 readMarks() const { return readMarks_; }
    // As applySnapshot, for a snapshot asked for when `marksAtSend` batches had been marked: a key
    // marked read while it was on its way is not in it yet, and stays read.
    bool applyFetched(const boost::json::value &snapshot, quint64 marksAtSend);
    void markRead(const QStringList &keys);
    void clear();
    // Opens the live stream for the held sign-in, replacing any open one.
    void listen();
    // Closes the stream and stops a pending reconnect; `later` when called from inside one of the
    // stream's own signals.
    void stopListening(bool later = true);
    // For good: closes the stream at once and opens none again.
    void dispose();
    // Emits changed() when something changed since the last call.
    void flush();

Q_SIGNALS:
    void changed();
    // The live stream delivered a snapshot that was applied; the controller notifies its listeners.
    void streamed();

private:
    struct Snapshot {
        std::vector<boost::json::object> notifications;
        QSet<QString> readKeys;
    };
    static std::optional<Snapshot> readSnapshot(const boost::json::value &snapshot);
    void replace(Snapshot snapshot);
    void cancelStream(bool later);
    void reconnect(const ControllerSession::Token &stream);

    JournalApi &api_;
    const ControllerSession &session_;
    std::chrono::milliseconds reconnectDelay_;
    QTimer reconnectTimer_;
    std::unique_ptr<NotificationStream> stream_;
    ControllerSession::Token streamSession_;
    bool disposed_ = false;
    std::vector<boost::json::object> notifications_;
    QSet<QString> readKeys_;
    quint64 readMarks_ = 0; // batches marked read so far, so a snapshot sent before one keeps its keys
    bool dirty_ = false;
};

} // namespace ambrel
