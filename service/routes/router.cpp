/*
 * Appends every registered route to one vector in call order, each public method only fixing the
 * HTTP method before handing over to `add`. The server tries routes in that order, so the earlier
 * of two matching patterns answers.
 */
#include "routes/router.h"

namespace ambrel::service {

void Router::get(std::string pattern, RouteOptions options, Handler handler)
{
    add("GET", std::move(pattern), std::move(handler), options);
}

void Router::post(std::string pattern, RouteOptions options, Handler handler)
{
    add("POST", std::move(pattern), std::move(handler), options);
}

void Router::put(std::string pattern, Handler handler)
{
    // No options are passed, so the default RouteOptions of `add` apply.
    add("PUT", std::move(pattern), std::move(handler));
}

void Router::patch(std::string pattern, Handler handler)
{
    add("PATCH", std::move(pattern), std::move(handler));
}

void Router::del(std::string pattern, Handler handler)
{
    add("DELETE", std::move(pattern), std::move(handler));
}

void Router::add(std::string method, std::string pattern, Handler handler, RouteOptions options)
{
    routes_.push_back({std::move(method), std::move(pattern), std::move(handler), options});
}

} // namespace ambrel::service
