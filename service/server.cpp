#include "server.h"

#include "accounts.h"
#include "connections.h"
#include "http_json.h"
#include "router.h"
#include "routes/routes.h"

#include <csignal>
#include <httplib.h>
#include <iostream>
#include <stdexcept>

namespace ambrel::service {

namespace {

using HandlerResponse = httplib::Server::HandlerResponse;

const char *const kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};

// No request of the app comes near this (a workspace document is at most 256 KiB); without a limit
// httplib reads a body of any size into memory.
constexpr std::size_t kMaxRequestBodyBytes = 1024 * 1024;

void notFound(const httplib::Request &, httplib::Response &)
{
    throw HttpError(404, "Not found.");
}

void runRoute(const Route &route, const httplib::Request &request, httplib::Response &response)
{
    try {
        route.handler(request, response);
    } catch (const HttpError &error) {
        answerDetail(response, error.status(), error.detail());
    } catch (const std::exception &error) {
        // Only the route's own pattern is printed: paths and messages here carry no token or password.
        std::cerr << "ambrel-service: " << request.method << ' ' << route.pattern
                  << " failed: " << error.what() << '\n';
        answerDetail(response, 500, "Internal server error.");
    } catch (...) {
        answerDetail(response, 500, "Internal server error.");
    }
}

// Requests that reach no handler at all (unreadable ones) still get a JSON answer. Anything a route or
// a scripted fault answered already has a content type and is left as it is, even with an empty body.
HandlerResponse answerUnrouted(const httplib::Request &, httplib::Response &response)
{
    if (response.has_header("Content-Type")) return HandlerResponse::Unhandled;
    answerDetail(response, response.status, response.status == 404 ? "Not found." : "Bad request.");
    return HandlerResponse::Handled;
}

} // namespace

Server::Server(ServerOptions options)
    : options_(std::move(options)), store_(options_.dataDir), hub_(options_.streamKeepAlive),
      http_(std::make_unique<httplib::SSLServer>(options_.certPath.c_str(), options_.keyPath.c_str()))
{
    if (!http_->is_valid()) throw std::runtime_error("cannot load the server certificate or key");
    newSetupCode_ = prepareOwnerSetup(store_, options_.setupCode);
    Router router(store_, hub_);
    registerAllRoutes(router);
    for (const Route &route : router.routes())
        install(route);
    for (const char *method : kMethods)
        install({method, ".*", notFound});
    http_->set_payload_max_length(kMaxRequestBodyBytes);
    http_->set_error_handler(httplib::Server::HandlerWithResponse(answerUnrouted));
}

Server::~Server()
{
    stop();
}

void Server::start()
{
    if (thread_.joinable() || stopping_) throw std::logic_error("a server is started once");
    // A client that goes away mid-answer must not end the process (OpenSSL writes with plain send()).
    std::signal(SIGPIPE, SIG_IGN);
    port_ = options_.port == 0 ? http_->bind_to_any_port(options_.host)
                               : (http_->bind_to_port(options_.host, options_.port) ? options_.port : -1);
    if (port_ <= 0) throw std::runtime_error("cannot listen on " + options_.host);
    thread_ = std::thread([this] { listen(); });
    // stop() does nothing until httplib calls itself running, so wait for that.
    while (!http_->is_running() && !listenEnded_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (listenEnded_) {
        thread_.join();
        throw std::runtime_error("the server stopped as it started");
    }
}

void Server::stop()
{
    if (!thread_.joinable()) return;
    // Open notification streams wait on the hub, not on their sockets: wake and end them first.
    hub_.close();
    {
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
    http_->stop();
    // Idle keep-alive connections would otherwise hold each worker for up to five seconds.
    shutdownConnections(port_);
    thread_.join();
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

void Server::install(const Route &route)
{
    auto handler = [this, route](const httplib::Request &request, httplib::Response &response) {
        serve(request, response, route);
    };
    const std::string &method = route.method;
    if (method == "GET")
        http_->Get(route.pattern, handler);
    else if (method == "POST")
        http_->Post(route.pattern, handler);
    else if (method == "PUT")
        http_->Put(route.pattern, handler);
    else if (method == "PATCH")
        http_->Patch(route.pattern, handler);
    else if (method == "DELETE")
        http_->Delete(route.pattern, handler);
    else if (method == "OPTIONS")
        http_->Options(route.pattern, handler);
    else
        throw std::logic_error("no such method: " + method);
}

// Faults are applied here rather than before routing: httplib reads the body only after its
// pre-routing step, and the log needs the body (and an unread body would spoil the next request).
void Server::serve(const httplib::Request &request, httplib::Response &response, const Route &route)
{
    if (options_.recordRequests) log_.record(request);
    const std::optional<Fault> fault = faults_.take(request.method, pathAsSent(request));
    if (fault && applyFault(*fault, request, response)) return;
    runRoute(route, request, response);
}

bool Server::applyFault(const Fault &fault, const httplib::Request &request, httplib::Response &response)
{
    if (fault.delay.count() > 0) waitUnlessStopping(fault.delay);
    if (fault.drop) {
        // Should the connection not be found, a loud answer beats a silent empty 200.
        if (!shutdownConnection(port_, request.remote_port)) answerDetail(response, 500, "The drop failed.");
        return true;
    }
    if (!fault.status) return false;
    response.status = *fault.status;
    response.set_content(fault.body, fault.contentType.c_str());
    for (const auto &[name, value] : fault.headers)
        response.set_header(name, value);
    return true;
}

void Server::waitUnlessStopping(std::chrono::milliseconds delay)
{
    std::unique_lock lock(stopMutex_);
    stopSignal_.wait_for(lock, delay, [this] { return stopping_; });
}

void Server::listen()
{
    http_->listen_after_bind();
    listenEnded_ = true;
}

} // namespace ambrel::service
