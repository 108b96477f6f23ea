#pragma once

#include "fault.h"
#include "notifications.h"
#include "request_log.h"
#include "store.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

namespace ambrel::service {

struct Route;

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
};

// The local journal service: HTTPS only, serving on its own thread, with its store, a log of the
// requests it received and faults scripted by tests. Start it once.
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

    // Queued per method and path (as sent), each used by the first request that matches; a drop
    // also covers the client's quiet resends (see kDropAttempts).
    void scriptOnce(std::string method, std::string path, Fault fault);
    void clearScript();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(std::string_view method, std::string_view path) const;
    void clearRequests();

private:
    void install(const Route &route);
    void serve(const httplib::Request &request, httplib::Response &response, const Route &route);
    bool applyFault(const Fault &fault, const httplib::Request &request, httplib::Response &response);
    void waitUnlessStopping(std::chrono::milliseconds delay);
    void listen();

    ServerOptions options_;
    Store store_;
    NotificationHub hub_;
    RequestLog log_;
    FaultScript faults_;
    std::optional<std::string> newSetupCode_;
    std::unique_ptr<httplib::SSLServer> http_;
    std::thread thread_;
    std::atomic<bool> listenEnded_ = false;
    int port_ = 0;

    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
};

} // namespace ambrel::service
