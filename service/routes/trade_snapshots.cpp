/*
 * Answers GET requests for chart snapshots as JSON: one image, those of a position, or those of a
 * trade. Each handler identifies the user, passes the user's id with the path's parts to a journal
 * function, and turns a missing result into a 404.
 */
#include "journal/trade_snapshots.h"
#include "accounts/auth.h"
#include "accounts/signed_in.h"
#include "common/http_json.h"
#include "routes/router.h"
#include "routes/routes.h"
#include "store/store.h"

namespace ambrel::service {

namespace {

// Another user's trade, account or snapshot answers as one that does not exist.
constexpr std::string_view kSnapshotsNotFound = "No chart snapshots were found.";

} // namespace

void registerTradeSnapshotRoutes(Router &router)
{
    Store &store = router.store();

    // A group takes no slash, so the patterns here cannot overlap: image/7 has two parts after the
    // prefix, where the trade route takes exactly one. Their order among themselves is therefore
    // free.
    router.get("/trade-snapshots/image/([^/]+)", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        const auto image = snapshotImageJson(store, user.id, request.pathParams.at(0));
        if (!image) throw HttpError(404, boost::json::string(kSnapshotsNotFound));
        answerJson(response, *image);
    });

    router.get(
        "/trade-snapshots/positions/([^/]+)/([^/]+)", [&store](const Request &request, Response &response) {
            const User user = requireUser(store, request);
            const auto rows =
                positionSnapshotsJson(store, user.id, request.pathParams.at(0), request.pathParams.at(1));
            // Only the absence of a value is a 404; a value that is present is answered as it is,
            // even if it holds no snapshots.
            if (!rows) throw HttpError(404, boost::json::string(kSnapshotsNotFound));
            answerJson(response, *rows);
        });

    router.get("/trade-snapshots/([^/]+)", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        const auto rows = tradeSnapshotsJson(store, user.id, request.pathParams.at(0));
        if (!rows) throw HttpError(404, boost::json::string(kSnapshotsNotFound));
        answerJson(response, *rows);
    });
}

} // namespace ambrel::service
