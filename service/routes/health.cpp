#include "common/http_json.h"
#include "routes/router.h"
#include "routes/routes.h"

namespace ambrel::service {

void registerHealthRoutes(Router &router)
{
    router.get("/health", [](const Request &, Response &response) {
        answerJson(response, boost::json::object{{"status", "ok"}});
    });
}

} // namespace ambrel::service
