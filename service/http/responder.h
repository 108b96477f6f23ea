#pragma once

#include "common/http_message.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace ambrel::service {

// No request of the app comes near this (a workspace document is at most 256 KiB); a route that takes
// more says so in its options.
inline constexpr std::size_t kDefaultBodyLimit = 1024 * 1024;

// Where a route's requests are answered.
enum class RouteLane {
    Workers, // the route workers
    Inline,  // on the connection's own thread, waiting for no worker: a cheap answer
    Imports, // threads of their own, a few at once, for trade-file imports (and their freed memory)
    Slow,    // threads of their own, a few at once, for password hashing and mail-server checks
};

// How the transport takes a route's requests, known once a request's head has arrived.
struct RouteOptions {
    // For a chunked body as for one with a length.
    std::size_t bodyLimit = kDefaultBodyLimit;
    // The head is checked (Responder::refusesBody) before the body is read: a large allowance is for
    // a signed-in user only.
    bool signedInBeforeBody = false;
    RouteLane lane = RouteLane::Workers;
};

// What answers the requests the transport reads; the transport knows no route of its own.
class Responder {
public:
    virtual ~Responder() = default;
    // On a connection's thread, once the head has arrived: the options of the route that will answer.
    virtual RouteOptions routeOptions(std::string_view method, std::string_view pathAsSent) = 0;
    // On a worker, before the body of a route that asks for it is read: the answer that refuses the
    // head (method, target and Authorization), or none to read the body.
    virtual std::optional<Response> refusesBody(const Request &head) = 0;
    // On the lane the route's options name: the answer.
    virtual Response respond(Request &request) = 0;
};

} // namespace ambrel::service
