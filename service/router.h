#pragma once

#include <functional>
#include <httplib.h>
#include <string>
#include <vector>

namespace ambrel::service {

class Store;

using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

struct Route {
    std::string method;
    std::string pattern; // an httplib regular expression over the path
    Handler handler;
};

// Collects the routes each area registers. The server installs them behind its request log and
// scripted faults, and turns an HttpError thrown by a handler into its JSON answer.
class Router {
public:
    explicit Router(Store &store) : store_(store) {}

    Store &store() { return store_; }

    void get(std::string pattern, Handler handler);
    void post(std::string pattern, Handler handler);
    void put(std::string pattern, Handler handler);
    void patch(std::string pattern, Handler handler);
    void del(std::string pattern, Handler handler);

    const std::vector<Route> &routes() const { return routes_; }

private:
    void add(std::string method, std::string pattern, Handler handler);

    Store &store_;
    std::vector<Route> routes_;
};

} // namespace ambrel::service
