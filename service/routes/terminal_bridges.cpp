/*
 * Offers the same bridge routes for two families, under /mt5/bridges and /mt4/bridges: list,
 * create, and control one bridge. Each handler identifies the user, then passes the user's id and
 * the family to the connection functions, which do the work. A missing bridge becomes a 404 and a
 * BridgeStateError a 409.
 */
#include "connections/terminal_bridges.h"
#include "accounts/auth.h"
#include "accounts/signed_in.h"
#include "common/http_json.h"
#include "routes/router.h"
#include "routes/routes.h"
#include "store/store.h"

#include <string>

namespace ambrel::service {

void registerTerminalBridgeRoutes(Router &router)
{
    Store &store = router.store();

    // The handlers run long after this loop has ended, so they capture `family` by value: the
    // copied pointer refers to a string literal, which lives as long as the program.
    for (const char *family : {"mt5", "mt4"}) {
        const std::string base = std::string("/").append(family).append("/bridges");

        router.get(base, [&store, family](const Request &request, Response &response) {
            answerJson(response, bridgesJson(store, requireUser(store, request).id, family));
        });

        router.post(base, [&store, family](const Request &request, Response &response) {
            const User user = requireUser(store, request);
            const TerminalAccountInput input = terminalAccountOf(jsonBody(request), family);
            answerJson(response, createBridge(store, user.id, family, input), 201);
        });

        // The second group admits only these four actions, so another word never reaches
        // `controlBridge` from here. For /mt4/bridges/7/pause the parameters are "7" and "pause".
        router.post(base + "/([^/]+)/(pause|resume|rescan|disconnect)",
                    [&store, family](const Request &request, Response &response) {
                        const User user = requireUser(store, request);
                        try {
                            const std::optional<boost::json::object> row = controlBridge(
                                store, user.id, family, request.pathParams.at(0), request.pathParams.at(1));
                            if (!row) throw HttpError(404, boost::json::string(kBridgeNotFound));
                            answerJson(response, *row);
                        } catch (const BridgeStateError &error) {
                            throw HttpError(409, error.what());
                        }
                    });
    }
}

} // namespace ambrel::service
