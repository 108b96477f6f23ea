#pragma once

#include "common/http_message.h"

#include <boost/json/object.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::service {

class Store;

// Counts the open notification streams (a few per user, a bound in all), shares each user's latest
// snapshot among their streams, and wakes their listeners when a user's notifications, read keys or
// sessions change. Closing it ends every stream at its next wake.
class NotificationHub {
public:
    // Room for a couple of app windows plus the app's reconnect, which may arrive before the server
    // has noticed that the old stream closed.
    static constexpr int kMaxStreamsPerUser = 4;
    static constexpr int kMaxStreams = 128;

    // One open stream of a user, counted for as long as it lives or until a newer stream takes its
    // place.
    class StreamTicket : public StreamSlot {
    public:
        StreamTicket(NotificationHub &hub, std::string userId);
        ~StreamTicket() override;
        StreamTicket(const StreamTicket &) = delete;
        StreamTicket &operator=(const StreamTicket &) = delete;

        void onTakenBack(std::function<void()> end) override;

    private:
        friend class NotificationHub;
        NotificationHub &hub_;
        std::string userId_;
        std::function<void()> end_; // under the hub's lock
        bool takenBack_ = false;
    };

    // Called from whichever thread made the change; it must only schedule work.
    using Listener = std::function<void()>;

    explicit NotificationHub(std::chrono::milliseconds keepAlive = std::chrono::seconds(15),
                             int maxStreams = kMaxStreams, int maxStreamsPerUser = kMaxStreamsPerUser)
        : keepAlive_(keepAlive), maxStreams_(std::max(1, maxStreams)),
          maxStreamsPerUser_(std::max(1, maxStreamsPerUser))
    {
    }

    std::chrono::milliseconds keepAlive() const { return keepAlive_; }

    // A user's new stream past their own bound, or past the bound in all, takes the place of their
    // oldest one. None past the bound in all for a user with no stream open.
    std::shared_ptr<StreamTicket> openStream(const std::string &userId);

    // The user's event as of their current version, made by `make` once and shared by all their
    // streams while any still holds it; `version` is set to the version it shows.
    EventText sharedEvent(const std::string &userId, std::uint64_t &version,
                          const std::function<std::string()> &make);

    void changed(const std::string &userId);
    void changedForEveryone();
    // A session of the user ended: their streams check theirs at once rather than at the next keep-alive.
    void sessionsChanged(const std::string &userId);
    // Grows whenever something the user sees changes.
    std::uint64_t version(const std::string &userId);

    std::uint64_t listen(const std::string &userId, Listener listener);
    void unlisten(std::uint64_t id);

    void close();
    bool closing();
    int openStreams();

private:
    struct SharedEvent {
        std::mutex making; // one stream makes it while the others wait for it
        std::uint64_t version = 0;
        std::weak_ptr<const std::string> text;
    };

    std::uint64_t versionLocked(const std::string &userId) const;
    void wake(const std::string *userId);
    void takeBackLocked(StreamTicket *ticket);
    void forgetIfGoneLocked(const std::string &userId);

    const std::chrono::milliseconds keepAlive_;
    const int maxStreams_;
    const int maxStreamsPerUser_;
    std::mutex mutex_;
    std::map<std::string, std::uint64_t> perUser_;
    std::map<std::string, std::list<StreamTicket *>> streamsOf_; // oldest first
    std::map<std::string, std::shared_ptr<SharedEvent>> events_;
    std::map<std::uint64_t, std::pair<std::string, Listener>> listeners_;
    std::uint64_t nextListener_ = 1;
    std::uint64_t everyone_ = 0;
    bool closing_ = false;
    int openStreams_ = 0;
};

// {"items": [...], "read_keys": [...]}: the user's own and everyone's notifications, oldest first.
boost::json::object notificationSnapshot(Store &store, const std::string &userId);

// Stores the item for one user (or for everyone, with no user) and wakes their streams. An item
// without an "id" gets the stored number. Returns that number.
std::int64_t addNotification(Store &store, NotificationHub &hub, const std::optional<std::string> &userId,
                             boost::json::object item);

// The keys that name none of the notifications the user sees.
std::vector<std::string> unknownNotificationKeys(Store &store, const std::string &userId,
                                                 const std::vector<std::string> &keys);
// Keeps at most the store's bound of read keys per user (see Store::Retention).
void markNotificationsRead(Store &store, NotificationHub &hub, const std::string &userId,
                           const std::vector<std::string> &keys);

} // namespace ambrel::service
