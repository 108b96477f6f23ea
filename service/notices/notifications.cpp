/*
 * Tells open notification streams that something changed, and keeps notifications and read keys in
 * the database. A write is stored first and then raises a version in the hub, which calls the
 * matching listeners; a stream gets its event for the current version through sharedEvent. One
 * mutex guards the hub's lists, counters and listeners, and methods ending in Locked expect it to
 * be held. It is not recursive, so code run under it must not call back into the hub.
 */
#include "notices/notifications.h"

#include "common/clock.h"
#include "store/store.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <unordered_set>

namespace ambrel::service {

NotificationHub::StreamTicket::StreamTicket(NotificationHub &hub, std::string userId)
    : hub_(hub), userId_(std::move(userId))
{
}

NotificationHub::StreamTicket::~StreamTicket()
{
    std::lock_guard lock(hub_.mutex_);
    // A ticket that was taken back has already left the count and the list, so counting it down
    // again would free a place twice.
    if (!takenBack_) {
        --hub_.openStreams_;
        hub_.streamsOf_[userId_].remove(this);
    }
    hub_.forgetIfGoneLocked(userId_);
}

void NotificationHub::StreamTicket::onTakenBack(std::function<void()> end)
{
    // Whichever comes second runs the callback: here without the lock if the place is already
    // gone, otherwise in takeBackLocked with the hub's lock held. Because of the second case the
    // callback must not use the hub.
    std::unique_lock lock(hub_.mutex_);
    if (!takenBack_) {
        end_ = std::move(end);
        return;
    }
    lock.unlock();
    end();
}

std::shared_ptr<NotificationHub::StreamTicket> NotificationHub::openStream(const std::string &userId)
{
    std::lock_guard lock(mutex_);
    std::list<StreamTicket *> &mine = streamsOf_[userId];
    StreamTicket *replaced = nullptr;
    // With bounds of 4 and 128, a user's fifth stream replaces their first. At 128 in all, a user
    // with one stream has that one replaced, and a user with none gets null.
    if (static_cast<int>(mine.size()) >= maxStreamsPerUser_ ||
        (openStreams_ >= maxStreams_ && !mine.empty())) {
        replaced = mine.front();
    } else if (openStreams_ >= maxStreams_) {
        // Another user's stream is never closed for this one: that would only start a chase of
        // reconnects.
        forgetIfGoneLocked(userId);
        return nullptr;
    }
    if (replaced) takeBackLocked(replaced);
    auto ticket = std::make_shared<StreamTicket>(*this, userId);
    // The list holds plain pointers and does not own the tickets; a ticket takes itself out when
    // it is destroyed or taken back.
    mine.push_back(ticket.get());
    ++openStreams_;
    return ticket;
}

// The place is free at once; the stream it held ends on its own thread.
void NotificationHub::takeBackLocked(StreamTicket *ticket)
{
    ticket->takenBack_ = true;
    --openStreams_;
    streamsOf_[ticket->userId_].remove(ticket);
    // The callback is emptied before it is called, so it runs at most once.
    if (ticket->end_) std::exchange(ticket->end_, nullptr)();
}

// Drops the user's empty stream list and cached event once no stream is left. The count in
// perUser_ stays, so the user's version does not fall back.
void NotificationHub::forgetIfGoneLocked(const std::string &userId)
{
    const auto found = streamsOf_.find(userId);
    if (found != streamsOf_.end()) {
        if (!found->second.empty()) return;
        streamsOf_.erase(found);
    }
    events_.erase(userId);
}

EventText NotificationHub::sharedEvent(const std::string &userId, std::uint64_t &version,
                                       const std::function<std::string()> &make)
{
    std::shared_ptr<SharedEvent> shared;
    {
        std::lock_guard lock(mutex_);
        std::shared_ptr<SharedEvent> &entry = events_[userId];
        if (!entry) entry = std::make_shared<SharedEvent>();
        // The copied pointer keeps the entry alive even if forgetIfGoneLocked erases it from the
        // map while the text is being made.
        shared = entry;
    }
    std::lock_guard making(shared->making);
    const std::uint64_t now = this->version(userId);
    // A new entry has version 0, which equals the version of a user with no changes yet; the
    // expired text then still leads to make().
    if (shared->version == now) {
        if (EventText text = shared->text.lock()) {
            version = now;
            return text;
        }
    }
    // Made after the version is read: a change meanwhile is in it or brings a newer one.
    auto text = std::make_shared<const std::string>(make());
    shared->version = now;
    shared->text = text;
    version = now;
    return text;
}

void NotificationHub::changed(const std::string &userId)
{
    {
        std::lock_guard lock(mutex_);
        ++perUser_[userId];
    }
    // wake takes the same mutex, so the block above must have released it.
    wake(&userId);
}

void NotificationHub::changedForEveryone()
{
    {
        std::lock_guard lock(mutex_);
        ++everyone_;
    }
    wake(nullptr);
}

void NotificationHub::sessionsChanged(const std::string &userId)
{
    // No version is raised, so the cached event stays valid; the streams are merely woken.
    wake(&userId);
}

std::uint64_t NotificationHub::version(const std::string &userId)
{
    std::lock_guard lock(mutex_);
    return versionLocked(userId);
}

std::uint64_t NotificationHub::listen(const std::string &userId, Listener listener)
{
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextListener_++;
    listeners_.emplace(id, std::make_pair(userId, std::move(listener)));
    return id;
}

void NotificationHub::unlisten(std::uint64_t id)
{
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

// Listeners only schedule work, so calling them under the lock cannot deadlock and keeps an
// unlistened one from being called afterwards.
void NotificationHub::wake(const std::string *userId)
{
    std::lock_guard lock(mutex_);
    for (const auto &[id, entry] : listeners_) {
        if (!userId || entry.first == *userId) entry.second();
    }
}

void NotificationHub::close()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake(nullptr);
}

bool NotificationHub::closing()
{
    std::lock_guard lock(mutex_);
    return closing_;
}

int NotificationHub::openStreams()
{
    std::lock_guard lock(mutex_);
    return openStreams_;
}

std::uint64_t NotificationHub::versionLocked(const std::string &userId) const
{
    const auto found = perUser_.find(userId);
    // With 3 changes for everyone and 2 for this user the version is 5. Both counters only grow,
    // so the sum does too.
    return everyone_ + (found == perUser_.end() ? 0 : found->second);
}

boost::json::object notificationSnapshot(Store &store, const std::string &userId)
{
    boost::json::array items;
    boost::json::array readKeys;
    auto db = store.read();
    auto rows = db.prepare("SELECT item FROM notifications WHERE user_id = ? OR user_id IS NULL ORDER BY id");
    rows.bind(1, userId);
    while (rows.step())
        items.push_back(boost::json::parse(rows.text(0)));
    auto keys = db.prepare("SELECT key FROM notification_reads WHERE user_id = ? ORDER BY rowid");
    keys.bind(1, userId);
    while (keys.step())
        readKeys.emplace_back(keys.text(0));
    return {{"items", std::move(items)}, {"read_keys", std::move(readKeys)}};
}

std::int64_t addNotification(Store &store, NotificationHub &hub, const std::optional<std::string> &userId,
                             boost::json::object item)
{
    const std::int64_t id = store.transaction([&](Store::Locked &db) {
        // The row number is known only after the insert, so a placeholder goes in first and the
        // finished item replaces it within the same transaction.
        auto insert = db.prepare("INSERT INTO notifications (user_id, item, created_at) VALUES (?, '{}', ?)");
        if (userId)
            insert.bind(1, *userId);
        else
            insert.bind(1, nullptr);
        insert.bind(2, isoTime(Clock::now())).run();
        const std::int64_t stored = db.lastInsertId();
        // An item that brings its own id keeps it, but the function still returns the row number:
        // an item with id "a" in row 7 returns 7.
        if (!item.contains("id")) item["id"] = stored;
        db.prepare("UPDATE notifications SET item = ? WHERE id = ?")
            .bindAll(boost::json::serialize(item), stored)
            .run();
        return stored;
    });
    // The hub is told after the transaction, so a woken stream that reads the store finds the new
    // item.
    if (userId)
        hub.changed(*userId);
    else
        hub.changedForEveryone();
    return id;
}

std::vector<std::string> unknownNotificationKeys(Store &store, const std::string &userId,
                                                 const std::vector<std::string> &keys)
{
    std::unordered_set<std::string> known;
    {
        auto db = store.read();
        // Ids may be JSON numbers or texts; the cast lets a stored 7 match the key "7".
        auto ids = db.prepare("SELECT CAST(json_extract(item, '$.id') AS TEXT) FROM notifications WHERE "
                              "user_id = ? OR user_id IS NULL");
        ids.bind(1, userId);
        while (ids.step())
            known.insert(ids.text(0));
    }
    std::vector<std::string> unknown;
    for (const std::string &key : keys) {
        if (!known.contains(key)) unknown.push_back(key);
    }
    return unknown;
}

// Past the store's bound the keys marked longest ago go first: they are of the oldest notifications
// the user has read.
void markNotificationsRead(Store &store, NotificationHub &hub, const std::string &userId,
                           const std::vector<std::string> &keys)
{
    const auto kept = static_cast<std::int64_t>(store.retention().readKeysPerUser);
    const int added = store.transaction([&](Store::Locked &db) {
        int count = 0;
        for (const std::string &key : keys) {
            db.prepare("INSERT OR IGNORE INTO notification_reads (user_id, key) VALUES (?, ?)")
                .bindAll(userId, key)
                .run();
            // A key that was already marked is ignored and adds 0, so marking the same keys again
            // trims nothing and wakes nobody.
            count += db.changes();
        }
        if (count > 0) {
            // Row numbers stand for the order of marking: with a bound of 3 and rows 4, 5, 6 and
            // 7, row 4 is deleted.
            db.prepare("DELETE FROM notification_reads WHERE user_id = ? AND rowid NOT IN (SELECT rowid FROM "
                       "notification_reads WHERE user_id = ? ORDER BY rowid DESC LIMIT ?)")
                .bindAll(userId, userId, kept)
                .run();
        }
        return count;
    });
    if (added > 0) hub.changed(userId);
}

} // namespace ambrel::service
