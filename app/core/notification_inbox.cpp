/*
 * Holds the notifications and read keys taken from fetched snapshots and from a live stream, and
 * puts the runners' urgent alerts in front of them when the list is asked for. A snapshot is read
 * completely before replace() swaps it in, so a malformed one leaves the held state as it was.
 * Changes only set dirty_, and listeners hear of them when flush() is called. listen() opens the
 * stream; when that ends or fails, a timer calls listen() again, provided the same session is
 * still current.
 */
#include "core/notification_inbox.h"

#include "core/api.h"
#include "core/formatting.h"
#include "core/mt5_runner.h"
#include "core/trade_records.h"

#include <boost/json/array.hpp>

#include <optional>

namespace ambrel {
namespace {

// A snapshot list: none for absent or null, the list itself, or a failure for anything else.
std::optional<const boost::json::array *> listAt(const boost::json::object &snapshot, const char *key,
                                                 bool &bad)
{
    const auto *value = snapshot.if_contains(key);
    if (!value || value->is_null()) return std::nullopt;
    // `bad` is only ever set, so one flag can serve several calls. With a wrong type the result is
    // an optional that holds a null pointer, so the caller must test `bad` before using it.
    if (!value->is_array()) bad = true;
    return value->if_array();
}

// A runner's urgent alert as a notification item.
boost::json::object syncAlertItem(const boost::json::object &alert, const QString &label)
{
    const auto textOf = [&alert](const char *key) { return textUnder(alert, key); };
    QStringList body;
    if (alert.contains("label")) body.append(textOf("label"));
    body.append(textOf("message"));
    // The key is built from the alert's own id and title, so the same alert keeps its read mark
    // between calls: id "7" with title "Lost" gives "sync-7-Lost".
    const QString id = QStringLiteral("sync-") + textOf("id") + QLatin1Char('-') + textOf("title");
    return {{"id", id.toStdString()},
            {"kind", "sync"},
            {"broker", label.toStdString()},
            {"title", textOf("title").toStdString()},
            {"body", body.join(QLatin1Char('\n')).toStdString()}};
}

} // namespace

NotificationInbox::NotificationInbox(JournalApi &api, const ControllerSession &session,
                                     std::chrono::milliseconds reconnectDelay, QObject *parent)
    : QObject(parent), api_(api), session_(session), reconnectDelay_(reconnectDelay)
{
    reconnectTimer_.setSingleShot(true);
    connect(&reconnectTimer_, &QTimer::timeout, this, &NotificationInbox::listen);
}

NotificationInbox::~NotificationInbox()
{
    cancelStream(false);
}

std::vector<boost::json::object> NotificationInbox::items(const Mt5Runner &mt5, const Mt5Runner &mt4) const
{
    std::vector<boost::json::object> items;
    for (const Mt5Runner *runner : {&mt5, &mt4}) {
        for (const auto &alert : runner->syncAlerts()) {
            const auto *urgent = alert.if_contains("urgent");
            if (!urgent || !urgent->is_bool() || !urgent->get_bool()) continue;
            items.push_back(syncAlertItem(alert, runner->brokerLabel()));
        }
    }
    // Each item is copied because the next lines change it, while notifications_ must stay as
    // received for the comparison in replace().
    for (boost::json::object item : notifications_) {
        const auto *id = item.if_contains("id");
        // Read keys are stored as plain text, so an id sent as the number 12 has to become "12" to
        // match its key.
        if (id && !id->is_string()) item["id"] = plainText(*id).toStdString();
        if (!item.contains("kind")) item["kind"] = "message";
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<Notification> NotificationInbox::shownItems(const Mt5Runner &mt5, const Mt5Runner &mt4) const
{
    return decodeNotifications(items(mt5, mt4));
}

// ---- snapshots and read keys

bool NotificationInbox::applySnapshot(const boost::json::value &snapshot)
{
    std::optional<Snapshot> read = readSnapshot(snapshot);
    if (!read) return false;
    replace(std::move(*read));
    return true;
}

bool NotificationInbox::applyFetched(const boost::json::value &snapshot, quint64 marksAtSend)
{
    std::optional<Snapshot> read = readSnapshot(snapshot);
    if (!read) return false;
    // A changed counter means markRead() ran while the request was under way, so the reply may
    // lack those keys. If the reply has {a} and {a, b} is held, the union keeps b read.
    if (readMarks_ != marksAtSend) read->readKeys.unite(readKeys_);
    replace(std::move(*read));
    return true;
}

std::optional<NotificationInbox::Snapshot> NotificationInbox::readSnapshot(const boost::json::value &snapshot)
{
    const auto *object = snapshot.if_object();
    if (!object) return std::nullopt;
    bool bad = false;
    const auto items = listAt(*object, "items", bad);
    const auto keys = listAt(*object, "read_keys", bad);
    if (bad) return std::nullopt;

    Snapshot read;
    // An absent or null list counts as empty, so applying such a snapshot removes the entries held
    // so far.
    if (items) {
        for (const auto &item : **items) {
            // One entry that is no object rejects the whole snapshot.
            if (!item.is_object()) return std::nullopt;
            read.notifications.push_back(item.get_object());
        }
    }
    if (keys) {
        for (const auto &key : **keys)
            read.readKeys.insert(plainText(key));
    }
    return read;
}

void NotificationInbox::replace(Snapshot snapshot)
{
    // Most snapshots repeat the held one; those change nothing a screen shows.
    if (snapshot.notifications == notifications_ && snapshot.readKeys == readKeys_) return;
    notifications_ = std::move(snapshot.notifications);
    readKeys_ = std::move(snapshot.readKeys);
    dirty_ = true;
}

void NotificationInbox::markRead(const QStringList &keys)
{
    for (const QString &key : keys)
        readKeys_.insert(key);
    // applyFetched() compares this count with the one taken at sending, so it must grow with each
    // marking.
    ++readMarks_;
    dirty_ = true;
}

void NotificationInbox::clear()
{
    if (notifications_.empty() && readKeys_.isEmpty()) return;
    notifications_.clear();
    readKeys_.clear();
    dirty_ = true;
}

void NotificationInbox::flush()
{
    if (!dirty_) return;
    // Cleared before the signal, so a change made by a listener during changed() is kept for the
    // next flush.
    dirty_ = false;
    Q_EMIT changed();
}

// ---- the live stream

void NotificationInbox::cancelStream(bool later)
{
    if (!stream_) return;
    // Disconnecting first keeps a dying stream from calling back into this object.
    stream_->disconnect(this);
    streamSession_.reset();
    // Deletion is put off when the call may come from one of the stream's own signals, since the
    // sender must outlive its emission.
    if (later)
        stream_.release()->deleteLater();
    else
        stream_.reset();
}

void NotificationInbox::listen()
{
    reconnectTimer_.stop();
    // The old stream ends before the session check, so calling this while signed out still closes
    // it.
    cancelStream(true);
    const ControllerSession::Token current = session_.current();
    if (disposed_ || !current || !session_.isSignedIn()) return;
    stream_ = api_.notificationEvents(current->token);
    streamSession_ = current;
    connect(stream_.get(), &NotificationStream::event, this,
            [this, current](const boost::json::value &snapshot) {
                // An event that arrives after the session changed belongs to the earlier one and
                // is dropped.
                if (disposed_ || session_.current() != current) return;
                if (applySnapshot(snapshot)) Q_EMIT streamed();
            });
    connect(stream_.get(), &NotificationStream::failed, this, [this, current] {
        cancelStream(true);
        reconnect(current);
    });
    connect(stream_.get(), &NotificationStream::finished, this, [this, current] {
        cancelStream(true);
        reconnect(current);
    });
    stream_->start();
}

void NotificationInbox::reconnect(const ControllerSession::Token &stream)
{
    // A stream of an earlier session must not start a retry for the current one.
    if (disposed_ || session_.current() != stream) return;
    reconnectTimer_.stop();
    reconnectTimer_.start(reconnectDelay_);
}

void NotificationInbox::stopListening(bool later)
{
    reconnectTimer_.stop();
    cancelStream(later);
}

void NotificationInbox::dispose()
{
    cancelStream(false);
    // From here on listen() and reconnect() return without opening a stream or arming the timer.
    disposed_ = true;
    reconnectTimer_.stop();
}

} // namespace ambrel
