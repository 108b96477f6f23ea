#pragma once

#include "common/http_message.h"
#include "http/fault.h"
#include "http/request_log.h"
#include "http/route_table.h"
#include "notices/notifications.h"
#include "owner/backups.h"
#include "routes/router.h"
#include "store/store.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambrel::service {

struct ServerOptions {
    std::filesystem::path dataDir;
    std::string certPath;
    std::string keyPath;
    std::string host = "127.0.0.1";
    int port = 0; // 0 picks a free port; port() tells which
    // The demo run turns this off: the log keeps every body, passwords included, in memory.
    bool recordRequests = true;
    // How long an idle notification stream waits before sending a keep-alive comment.
    std::chrono::milliseconds streamKeepAlive{15000};
    // The owner's setup code chosen by whoever starts the service; without one, a random code is made
    // at the first start (see takeNewSetupCode).
    std::optional<std::string> setupCode;
    // A new connection gets this long to send its first byte, then this long for the TLS handshake.
    std::chrono::milliseconds firstByteDeadline{2000};
    std::chrono::milliseconds handshakeDeadline{2000};
    // A client gets this long for each request's header and body (an idle kept-alive connection
    // too), and this long for each answer or event to be taken.
    std::chrono::milliseconds readDeadline{10000};
    std::chrono::milliseconds writeDeadline{30000};
    // Connections that have not yet sent a whole request header: at most this many, and this many
    // from one peer address (loopback peers, all of this machine, share none). A new one past either
    // bound closes the oldest silent one, so idle sockets cannot keep a client out; they never count
    // against the others. One that has sent bytes is never closed for a silent one: past
    // maxSpeakingConnections of those (or the peer's bound), the oldest of them closes.
    std::size_t maxPendingConnections = 64;
    std::size_t maxPendingPerPeer = 32;
    std::size_t maxSpeakingConnections = 256;
    // Connections that have carried a request: past this many, the one idle longest between two
    // requests is closed, or the newcomer when none is idle. Streams and bodies being read have
    // bounds of their own well below it, so short requests always find a slot.
    std::size_t maxConnections = 256;
    // A request body must keep arriving at this rate once the grace has passed, or its connection is
    // closed; at most maxBodyReads bodies are read at once: past it a newcomer closes the slowest
    // reader past its grace, or is answered 503 when none is.
    std::chrono::milliseconds bodyGrace{1000};
    std::size_t minBodyBytesPerSecond = 16 * 1024;
    std::size_t maxBodyReads = 64;
    // Open notification streams, in all and per user (see NotificationHub::openStream).
    int maxStreams = NotificationHub::kMaxStreams;
    int maxStreamsPerUser = NotificationHub::kMaxStreamsPerUser;
    // Threads that run routes (and so hold a database connection each for reads).
    int workers = 8;
    // The trade-file imports run on threads of their own, this many at once, so they never hold the
    // route workers; past maxWaitingImports waiting for one, an import is answered 429.
    int importWorkers = 2;
    std::size_t maxWaitingImports = 16;
    // Routes that hash a password (sign-in, registration, owner setup, password reset) or sign in to
    // a mail server run on threads of their own, this many at once, so no other route waits behind
    // them; past maxWaitingPasswordChecks waiting for one, such a request is answered 429.
    int passwordWorkers = 2;
    std::size_t maxWaitingPasswordChecks = 16;
    // Failed sign-ins per client address and per account, and registrations per address, within
    // their window; past a bound the next is answered 429 with the wait in Retry-After. 0 turns a
    // bound off.
    AttemptBounds attempts;
    // What the logs any signed-in user adds to may hold (see Store::Retention).
    Store::Retention retention;
};

// The local journal service: HTTPS only, serving asynchronously on its own threads, with its store, a
// log of the requests it received and faults scripted by tests. Start it once.
class Server {
public:
    // Opens the store and loads the certificate; throws if either fails.
    explicit Server(ServerOptions options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Returns once the server is listening; throws if it cannot bind.
    void start();
    void stop();

    int port() const { return port_; }
    std::string baseUrl() const;
    Store &store() { return store_; }
    // The setup code made by this start, once: the caller shows it to the owner. None when the code
    // was given, made at an earlier start, or the owner exists.
    std::optional<std::string> takeNewSetupCode() { return std::exchange(newSetupCode_, std::nullopt); }
    NotificationHub &notifications() { return hub_; }
    Backups &backups() { return *backups_; }
    // Connections open right now.
    std::size_t openConnections() const;

    // Queued per method and path (as sent), each used by the first request that matches; a drop
    // also covers the client's quiet resends (see kDropAttempts).
    void scriptOnce(std::string method, std::string path, Fault fault);
    void clearScript();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(std::string_view method, std::string_view path) const;
    void clearRequests();

    // Whether a scripted fault waits for that method and path (as sent).
    bool hasScript(std::string_view method, std::string_view path) { return faults_.has(method, path); }

    // Answers one request as the routes and scripted faults say; the network side calls it on a worker.
    Response respond(Request &request);

    struct Network; // the sockets and threads, kept out of this header

private:
    bool applyFault(const Fault &fault, Response &response);
    void waitUnlessStopping(std::chrono::milliseconds delay);

    ServerOptions options_;
    Store store_;
    // Before the routes that use it, after the store it copies: a run under way ends before the store.
    std::unique_ptr<Backups> backups_;
    NotificationHub hub_;
    RequestLog log_;
    FaultScript faults_;
    std::optional<std::string> newSetupCode_;
    RouteTable routes_;
    int port_ = 0;
    bool started_ = false;

    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;

    std::unique_ptr<Network> network_;
};

} // namespace ambrel::service
