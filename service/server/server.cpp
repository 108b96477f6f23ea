/*
 * Runs an HTTPS service from construction to shutdown. The constructor opens the store, loads the
 * certificate and builds the route table; start() binds the port and launches the network threads;
 * stop() takes them down in a fixed order. In between, respond() passes a request through the
 * method check, the log, a scripted fault and the route's handler, while routeOptions() and
 * refusesBody() decide from the head alone. stopMutex_ and stopping_ link stop() to workers still
 * waiting out a scripted delay.
 */
#include "server/server.h"

#include "accounts/accounts.h"
#include "accounts/auth.h"
#include "accounts/signed_in.h"
#include "common/http_json.h"
#include "http/connection.h"
#include "http/heap.h"
#include "http/network.h"
#include "routes/router.h"
#include "routes/routes.h"

#include <boost/asio/post.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <stdexcept>

namespace ambrel::service {

namespace {

// Compared exactly, case included: respond() answers 400 to a method outside this list, such as
// HEAD, before logging it.
const char *const kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};

// TLS 1.3 suites, fastest first where the processor has AES instructions; a client that puts
// ChaCha20 first (one without them) still gets it (SSL_OP_PRIORITIZE_CHACHA).
constexpr const char *kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// Turns whatever the handler throws into an answer, so its exceptions do not reach the caller. An
// HttpError's status and detail go to the client; anything else gets a fixed 500 text.
void runRoute(const Route &route, const Request &request, Response &response)
{
    try {
        route.handler(request, response);
    } catch (const HttpError &error) {
        // The handler may have filled part of the response before throwing; an empty one keeps
        // that part from being sent.
        response = {};
        answerDetail(response, error.status(), error.detail());
    } catch (const std::exception &error) {
        // Only the route's own pattern is printed: paths and messages here carry no token or password.
        std::cerr << "ambrel-service: " << request.method << ' ' << route.pattern
                  << " failed: " << error.what() << '\n';
        response = {};
        answerDetail(response, 500, "Internal server error.");
    } catch (...) {
        response = {};
        answerDetail(response, 500, "Internal server error.");
    }
}

} // namespace

Server::Server(ServerOptions options)
    : options_(std::move(options)), store_(options_.dataDir),
      hub_(options_.streamKeepAlive, options_.maxStreams, options_.maxStreamsPerUser),
      network_(std::make_unique<Network>(*this, hub_, options_))
{
    try {
        network_->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                  ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                                  SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_PRIORITIZE_CHACHA);
        // OpenSSL reports failure through its return value; throwing the type the Asio calls throw
        // sends it to the same handler below.
        if (SSL_CTX_set_ciphersuites(network_->tls.native_handle(), kTls13Suites) != 1)
            throw boost::system::system_error(asio::error::invalid_argument);
        network_->tls.use_certificate_chain_file(options_.certPath);
        network_->tls.use_private_key_file(options_.keyPath, ssl::context::pem);
    } catch (const boost::system::system_error &) {
        throw std::runtime_error("cannot load the server certificate or key");
    }
    newSetupCode_ = prepareOwnerSetup(store_, options_.setupCode);
    // The journal answers are the service's largest blocks by far; each goes back to the system
    // when it is freed.
    mapLargeBlocks();
    store_.setRetention(options_.retention);
    backups_ = std::make_unique<Backups>(store_, BackupSettings::forDataFolder(store_.file().parent_path()));
    // Runs before startSchedule(), so no scheduled run of this server is under way while
    // unfinished ones are marked.
    const Backups::Recovered recovered = backups_->recoverInterrupted();
    if (recovered.interruptedRuns > 0)
        std::cerr << "ambrel-service: " << recovered.interruptedRuns
                  << " backup run(s) did not finish before the service stopped; they are marked failed\n";
    Router router(store_, hub_, *backups_, options_.attempts);
    registerAllRoutes(router);
    for (const Route &route : router.routes())
        routes_.add(route);
    backups_->startSchedule();
}

Server::~Server()
{
    stop();
}

void Server::start()
{
    if (started_) throw std::logic_error("a server is started once");
    // Set before binding, so a start that fails cannot be tried again on the same object.
    started_ = true;
    // A client that goes away mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const tcp::endpoint endpoint(asio::ip::make_address(options_.host),
                                     static_cast<unsigned short>(options_.port));
        tcp::acceptor &acceptor = network_->acceptor;
        acceptor.open(endpoint.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(asio::socket_base::max_listen_connections);
        // With port 0 the system has just chosen one, so the socket is asked for the real number
        // that port() and baseUrl() report.
        port_ = acceptor.local_endpoint().port();
    } catch (const boost::system::system_error &) {
        throw std::runtime_error("cannot listen on " + options_.host);
    }
    network_->accept();
    // The lambda refers to the context inside network_, not to the loop variable, and stop() joins
    // the thread before network_ is destroyed.
    for (asio::io_context &context : network_->contexts)
        network_->threads.emplace_back([&context] { runNetwork(context); });
}

// Does nothing before a successful start or after an earlier stop, since the thread list is then
// empty; that lets the destructor call it again.
void Server::stop()
{
    if (!started_ || network_->threads.empty()) return;
    hub_.close();
    {
        // Changed under the mutex the waiters use, so a worker between testing the flag and going
        // to sleep cannot miss the notification.
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
    // An Asio acceptor must not be used from two threads at once, so the close is queued on its
    // own executor.
    asio::post(network_->acceptor.get_executor(), [this] {
        ErrorCode ignored;
        network_->acceptor.close(ignored);
    });
    // Strong references taken under the lock keep these connections alive until abandon() below;
    // shutDown() is called with the lock released.
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(network_->connectionsMutex);
        for (const auto &[key, weak] : network_->connections) {
            if (auto connection = weak.lock()) open.push_back(std::move(connection));
        }
    }
    for (const auto &connection : open)
        connection->shutDown();
    // The connections' threads stop first, so none can hand a worker new work (a stream's next
    // event, which holds its slot) after the workers have finished theirs.
    for (asio::io_context &context : network_->contexts)
        context.stop();
    for (std::thread &thread : network_->threads)
        thread.join();
    network_->threads.clear();
    // The flag set above has cut scripted delays short by now; without it this join could last a
    // whole delay.
    network_->workers.join();
    network_->imports.join();
    network_->slowChecks.join();
    // Nothing runs the connections now; what they still hold (a stream's slot) goes at once.
    for (const auto &connection : open)
        connection->abandon();
}

// Counts the entries of a map of weak pointers, so a connection counts until its entry is removed.
std::size_t Server::openConnections() const
{
    std::lock_guard lock(network_->connectionsMutex);
    return network_->connections.size();
}

std::string Server::baseUrl() const
{
    const bool ipv6 = options_.host.find(':') != std::string::npos;
    const std::string host = ipv6 ? "[" + options_.host + "]" : options_.host;
    return "https://" + host + ":" + std::to_string(port_);
}

void Server::scriptOnce(std::string method, std::string path, Fault fault)
{
    faults_.add(std::move(method), std::move(path), std::move(fault));
}

void Server::clearScript()
{
    faults_.clear();
}

std::vector<RecordedRequest> Server::requests() const
{
    return log_.all();
}

// Compares request.path, the field routes are matched on, whereas scripted faults are matched on
// the path as sent. The log's order is kept.
std::vector<RecordedRequest> Server::requestsTo(std::string_view method, std::string_view path) const
{
    std::vector<RecordedRequest> matching;
    for (RecordedRequest &request : log_.all()) {
        if (request.method == method && request.path == path) matching.push_back(std::move(request));
    }
    return matching;
}

void Server::clearRequests()
{
    log_.clear();
}

// Scripted faults come after the log (tests count the attempts a drop swallowed) and before routing.
Response Server::respond(Request &request)
{
    if (std::ranges::find(kMethods, request.method) == std::end(kMethods))
        return detailAnswer(400, "Bad request.");
    if (options_.recordRequests) log_.record(request);
    Response response;
    // Taking a fault uses it up, even one that only delays; applyFault() then returns false and
    // the route still answers.
    const std::optional<Fault> fault = faults_.take(request.method, request.pathAsSent());
    if (fault && applyFault(*fault, response)) return response;
    // No route for the path, or none for its method: both are not found.
    std::optional<RouteTable::Match> match = routes_.find(request.method, request.path);
    if (!match) return detailAnswer(404, "Not found.");
    for (std::string &param : match->params)
        request.pathParams.push_back(std::move(param));
    request.routePattern = match->route->pattern;
    runRoute(*match->route, request, response);
    return response;
}

RouteOptions Server::routeOptions(std::string_view method, std::string_view pathAsSent)
{
    const std::optional<RouteTable::Match> match = routes_.find(method, percentDecoded(pathAsSent, false));
    RouteOptions options = match ? match->route->options : RouteOptions{};
    if (options.lane == RouteLane::Inline && hasScript(method, pathAsSent)) options.lane = RouteLane::Workers;
    return options;
}

// Returning nullopt lets the body through. If the session lookup throws, control falls to the 401
// below, so a failed check refuses the body.
std::optional<Response> Server::refusesBody(const Request &head)
{
    try {
        if (hasScript(head.method, head.pathAsSent()) || userForToken(store_, bearerToken(head)))
            return std::nullopt;
    } catch (const std::exception &error) {
        std::cerr << "ambrel-service: cannot check a request's session: " << error.what() << '\n';
    }
    return detailAnswer(401, kNotAuthenticated);
}

// Returns true when the response is settled and the route must not run. A fault with a 200 ms
// delay but neither drop nor status waits, returns false and leaves the answer to the route; with
// drop set, its status is ignored.
bool Server::applyFault(const Fault &fault, Response &response)
{
    if (fault.delay.count() > 0) waitUnlessStopping(fault.delay);
    if (fault.drop) {
        response.drop = true;
        return true;
    }
    if (!fault.status) return false;
    response.status = *fault.status;
    response.setContent(fault.body, fault.contentType);
    for (const auto &[name, value] : fault.headers)
        response.setHeader(name, value);
    return true;
}

void Server::waitUnlessStopping(std::chrono::milliseconds delay)
{
    std::unique_lock lock(stopMutex_);
    // The predicate covers spurious wake-ups and a stop that came first: a wait begun after stop()
    // set the flag returns at once.
    stopSignal_.wait_for(lock, delay, [this] { return stopping_; });
}

} // namespace ambrel::service
