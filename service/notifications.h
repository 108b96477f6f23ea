#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::service {

class Store;

// Wakes the open notification streams when a user's notifications or read keys change, and ends them
// all when the server stops: an httplib content provider blocked in a wait would otherwise hold its
// worker (and so the server's stop) forever.
class NotificationHub {
public:
    enum class Wake { Changed, Idle, Closing };

    // Counts one open stream for as long as it lives.
    class StreamTicket {
    public:
        explicit StreamTicket(NotificationHub &hub);
        ~StreamTicket();
        StreamTicket(const StreamTicket &) = delete;
        StreamTicket &operator=(const StreamTicket &) = delete;

    private:
        NotificationHub &hub_;
    };

    explicit NotificationHub(std::chrono::milliseconds keepAlive = std::chrono::seconds(15))
        : keepAlive_(keepAlive)
    {
    }

    std::chrono::milliseconds keepAlive() const { return keepAlive_; }

    void changed(const std::string &userId);
    void changedForEveryone();
    // Grows whenever something the user sees changes.
    std::uint64_t version(const std::string &userId);

    // Waits until the user's version differs from seen (and updates it), the keep-alive interval
    // passes, or the hub closes.
    Wake wait(const std::string &userId, std::uint64_t &seen);

    void close();
    bool closing();
    int openStreams();

private:
    std::uint64_t versionLocked(const std::string &userId) const;

    const std::chrono::milliseconds keepAlive_;
    std::mutex mutex_;
    std::condition_variable signal_;
    std::map<std::string, std::uint64_t> perUser_;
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

void markNotificationsRead(Store &store, NotificationHub &hub, const std::string &userId,
                           const std::vector<std::string> &keys);

} // namespace ambrel::service
