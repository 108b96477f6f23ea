#pragma once

#include "common/http_message.h"
#include "http/fault.h"
#include "http/network_options.h"
#include "http/request_log.h"
#include "http/responder.h"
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

struct Network; // the sockets and threads, kept out of this header

// The transport's bounds and deadlines (NetworkOptions) and the rest of the service's settings.
struct ServerOptions : NetworkOptions {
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
    // Open notification streams, in all and per user (see NotificationHub::openStream).
    int maxStreams = NotificationHub::kMaxStreams;
    int maxStreamsPerUser = NotificationHub::kMaxStreamsPerUser;
    // Failed sign-ins per client address and per account, and registrations per address, within
    // their window; past a bound the next is answered 429 with the wait in Retry-After. 0 turns a
    // bound off.
    AttemptBounds attempts;
    // What the logs any signed-in user adds to may hold (see Store::Retention).
    Store::Retention retention;
};

// The local journal service: HTTPS only, serving asynchronously on its own threads, with its store, a
// log of the requests it received and faults scripted by tests. Start it once.
class Server : public Responder {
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
    Response respond(Request &request) override;
    // The options the answering route was registered with; a scripted fault is never answered on a
    // connection's thread, since it may hold its answer back.
    RouteOptions routeOptions(std::string_view method, std::string_view pathAsSent) override;
    // Answered 401 unless the head carries a signed-in user's token or a fault is scripted for it.
    std::optional<Response> refusesBody(const Request &head) override;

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
