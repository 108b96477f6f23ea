#pragma once

#include "common/http_message.h"
#include "http/route_table.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ambrel::service {

class Backups;
class NotificationHub;
class Store;

// Bounds on password guessing and on making accounts, each over its sliding window; 0 turns one off.
struct AttemptBounds {
    std::size_t failedLoginsPerAddress = 30;
    std::size_t failedLoginsPerAccount = 10;
    std::chrono::seconds loginWindow{15 * 60};
    std::size_t registrationsPerAddress = 10;
    std::chrono::seconds registrationWindow{60 * 60};
};

// Collects the routes each area registers, their patterns in the forms of http/route_table.h. The
// server installs them behind its request log and scripted faults, and turns an HttpError thrown by
// a handler into its JSON answer.
class Router {
public:
    Router(Store &store, NotificationHub &hub, Backups &backups, AttemptBounds attempts = {})
        : store_(store), hub_(hub), backups_(backups), attempts_(attempts)
    {
    }

    Store &store() { return store_; }
    NotificationHub &hub() { return hub_; }
    Backups &backups() { return backups_; }
    const AttemptBounds &attempts() const { return attempts_; }

    // A route's options (http/responder.h) say how the transport takes its requests: its body limit,
    // whether the head must be signed in before the body is read, and where it is answered.
    void get(std::string pattern, Handler handler) { get(std::move(pattern), {}, std::move(handler)); }
    void get(std::string pattern, RouteOptions options, Handler handler);
    void post(std::string pattern, Handler handler) { post(std::move(pattern), {}, std::move(handler)); }
    void post(std::string pattern, RouteOptions options, Handler handler);
    void put(std::string pattern, Handler handler);
    void patch(std::string pattern, Handler handler);
    void del(std::string pattern, Handler handler);

    const std::vector<Route> &routes() const { return routes_; }

private:
    void add(std::string method, std::string pattern, Handler handler, RouteOptions options = {});

    Store &store_;
    NotificationHub &hub_;
    Backups &backups_;
    AttemptBounds attempts_;
    std::vector<Route> routes_;
};

} // namespace ambrel::service
