#include "common/http_json.h"
#include "routes/router.h"
#include "routes/routes.h"

namespace ambrel::service {

namespace {

// The health check waits for no worker: it is answered on the connection's own thread.
constexpr RouteOptions kCheapAnswer{.lane = RouteLane::Inline};

} // namespace

void registerHealthRoutes(Router &router)
{
    router.get("/health", kCheapAnswer, [](const Request &, Response &response) {
        answerJson(response, boost::json::object{{"status", "ok"}});
    });
}

} // namespace ambrel::service
