#pragma once

#include "http/network_options.h"
#include "http/responder.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ambrel::service {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

class Connection;
class NotificationHub;

constexpr int kNetworkThreads = 4;

// Everything on the network side: the TLS context, the accepting socket, the threads that run the
// connections and the workers that run routes. What it reads it hands to the responder.
struct Network {
    Network(Responder &responder, NotificationHub &hub, const NetworkOptions &options)
        : responder(responder), hub(hub), options(options),
          workers(static_cast<std::size_t>(options.workers)),
          imports(static_cast<std::size_t>(std::max(1, options.importWorkers))),
          slowChecks(static_cast<std::size_t>(std::max(1, options.passwordWorkers)))
    {
        for (auto &context : contexts)
            idle.emplace_back(context.get_executor());
    }

    // The next connection's own thread: each network thread runs its own connections, so a
    // large answer's many writes continue on one thread instead of waking another for each.
    asio::io_context &nextContext() { return contexts[nextConnection++ % contexts.size()]; }

    void accept();
    void forget(Connection *connection);
    // A new connection past the bounds of connections still waiting for their first request closes
    // the oldest silent one of them (see ServerOptions).
    void admit(const std::shared_ptr<Connection> &connection);
    // The connection's first bytes are in: past the bounds of those waiting that have spoken, the
    // oldest of them closes (see ServerOptions).
    void spoke(Connection *connection);
    // The connection has sent a whole request header: it now counts among the established ones;
    // false when it must close because all of those are busy.
    bool establish(Connection *connection);
    // The connection starts reading a request body: false when it must close because the bodies
    // being read are at their bound and none of them is behind.
    bool beginBody(Connection *connection);

    Responder &responder;
    NotificationHub &hub; // what wakes the event streams
    const NetworkOptions &options;
    mutable std::mutex connectionsMutex;
    std::unordered_map<Connection *, std::weak_ptr<Connection>> connections;
    ssl::context tls{ssl::context::tls_server};
    std::array<asio::io_context, kNetworkThreads> contexts;
    // Keeps a thread's context running while it has no connection.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> idle;
    std::size_t nextConnection = 0;
    // On the last context, which is destroyed first: its waiting accept holds the next peer's
    // socket, bound to another context's strand, and that context must still exist when the
    // accept is destroyed with its context.
    tcp::acceptor acceptor{contexts.back()};
    asio::thread_pool workers;
    // Trade-file imports, queued or running (RouteLane::Imports).
    asio::thread_pool imports;
    std::atomic<std::size_t> importsWaiting = 0;
    // Password hashing and mail-server checks, queued or running (RouteLane::Slow).
    asio::thread_pool slowChecks;
    std::atomic<std::size_t> slowChecksWaiting = 0;
    std::vector<std::thread> threads;
};

// Runs one network thread's connections. A handler that throws must not take the thread with it:
// the thread logs it and goes on.
void runNetwork(asio::io_context &io);

} // namespace ambrel::service
