#include "trade_snapshots.h"
#include "auth.h"
#include "http_json.h"
#include "router.h"
#include "routes/routes.h"
#include "store.h"

namespace ambrel::service {

namespace {

// Another user's trade, account or snapshot answers as one that does not exist.
constexpr std::string_view kSnapshotsNotFound = "No chart snapshots were found.";

} // namespace

void registerTradeSnapshotRoutes(Router &router)
{
    Store &store = router.store();

    router.get("/trade-snapshots/image/([^/]+)",
               [&store](const httplib::Request &request, httplib::Response &response) {
                   const User user = requireUser(store, request);
                   const auto image = snapshotImageJson(store, user.id, request.matches[1].str());
                   if (!image) throw HttpError(404, boost::json::string(kSnapshotsNotFound));
                   answerJson(response, *image);
               });

    router.get("/trade-snapshots/positions/([^/]+)/([^/]+)",
               [&store](const httplib::Request &request, httplib::Response &response) {
                   const User user = requireUser(store, request);
                   const auto rows = positionSnapshotsJson(store, user.id, request.matches[1].str(),
                                                           request.matches[2].str());
                   if (!rows) throw HttpError(404, boost::json::string(kSnapshotsNotFound));
                   answerJson(response, *rows);
               });

    router.get("/trade-snapshots/([^/]+)",
               [&store](const httplib::Request &request, httplib::Response &response) {
                   const User user = requireUser(store, request);
                   const auto rows = tradeSnapshotsJson(store, user.id, request.matches[1].str());
                   if (!rows) throw HttpError(404, boost::json::string(kSnapshotsNotFound));
                   answerJson(response, *rows);
               });
}

} // namespace ambrel::service
