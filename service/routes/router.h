#pragma once

#include "http/http_message.h"
#include "http/route_table.h"
#include <string>
#include <vector>

namespace ambrel::service {

class Backups;
class NotificationHub;
class Store;

// Collects the routes each area registers, their patterns in the forms of http/route_table.h. The
// server installs them behind its request log and scripted faults, and turns an HttpError thrown by
// a handler into its JSON answer.
class Router {
public:
    Router(Store &store, NotificationHub &hub, Backups &backups) : store_(store), hub_(hub), backups_(backups)
    {
    }

    Store &store() { return store_; }
    NotificationHub &hub() { return hub_; }
    Backups &backups() { return backups_; }

    void get(std::string pattern, Handler handler);
    void post(std::string pattern, Handler handler);
    void put(std::string pattern, Handler handler);
    void patch(std::string pattern, Handler handler);
    void del(std::string pattern, Handler handler);

    const std::vector<Route> &routes() const { return routes_; }

private:
    void add(std::string method, std::string pattern, Handler handler);

    Store &store_;
    NotificationHub &hub_;
    Backups &backups_;
    std::vector<Route> routes_;
};

} // namespace ambrel::service
