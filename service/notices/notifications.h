#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::service {

class Store;

// Counts the open notification streams (a few per user), and wakes their listeners when a user's
// notifications, read keys or sessions change. Closing it ends every stream at its next wake.
class NotificationHub {
public:
    // Room for a couple of app windows plus the app's reconnect, which may arrive before the server
    // has noticed that the old stream closed.
    static constexpr int kMaxStreamsPerUser = 4;

    // One open stream of a user, counted for as long as it lives.
    class StreamTicket {
    public:
        StreamTicket(NotificationHub &hub, std::string userId);
        ~StreamTicket();
        StreamTicket(const StreamTicket &) = delete;
        StreamTicket &operator=(const StreamTicket &) = delete;

    private:
        NotificationHub &hub_;
        std::string userId_;
    };

    // Called from whichever thread made the change; it must only schedule work.
    using Listener = std::function<void()>;

    explicit NotificationHub(std::chrono::milliseconds keepAlive = std::chrono::seconds(15))
        : keepAlive_(keepAlive)
    {
    }

    std::chrono::milliseconds keepAlive() const { return keepAlive_; }

    // None when the user already has kMaxStreamsPerUser streams open.
    std::unique_ptr<StreamTicket> openStream(const std::string &userId);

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
    std::uint64_t versionLocked(const std::string &userId) const;
    void wake(const std::string *userId);

    const std::chrono::milliseconds keepAlive_;
    std::mutex mutex_;
    std::map<std::string, std::uint64_t> perUser_;
    std::map<std::string, int> streamsPerUser_;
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
