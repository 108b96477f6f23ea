#pragma once

#include "common/http_message.h"
#include "http/responder.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::service {

using Handler = std::function<void(const Request &, Response &)>;

// A route's pattern is a path whose segments are literal text or one group, each group a parameter:
//   ([^/]+)  a segment that is not empty      ([^/]*)  a segment, empty too
//   ([0-9]+) a segment of digits              (a|b|c)  a segment that is one of these words
//   (.+)     the rest of the path, slashes included but not CR or LF (the last segment only)
// These are read as the regular expressions they look like, matched against the whole decoded path.
struct Route {
    std::string method;
    std::string pattern;
    Handler handler;
    RouteOptions options;
};

// The routes by method, then literal segment, with the parameter segments of each place tried after
// its literal one: a lookup follows the path's segments, whatever the number of routes. Where two
// patterns match a path, the one added first wins.
class RouteTable {
public:
    RouteTable();
    ~RouteTable();
    RouteTable(RouteTable &&) noexcept;
    RouteTable &operator=(RouteTable &&) noexcept;

    // Throws std::invalid_argument for a pattern outside the forms above.
    void add(Route route);

    struct Match {
        const Route *route = nullptr;
        std::vector<std::string> params; // the groups' texts, in order
    };
    std::optional<Match> find(std::string_view method, std::string_view path) const;

    std::size_t size() const { return routes_.size(); }

    struct Node;

private:
    std::vector<Route> routes_;
    std::map<std::string, std::unique_ptr<Node>, std::less<>> methods_;
};

} // namespace ambrel::service
