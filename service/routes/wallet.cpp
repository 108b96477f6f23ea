/*
 * Serves the wallet: activity, portfolio and reconciliations are read with GET, and a
 * reconciliation is previewed and saved with POST. Handlers establish who is asking, then mostly
 * run the wallet function inside `answerWallet`, which maps its exceptions to statuses. Portfolios
 * take another path, through one cache shared by the user's own route and the owner's. Preview and
 * save share one key made at registration.
 */
#include "accounts/auth.h"
#include "accounts/signed_in.h"
#include "common/http_json.h"
#include "journal/journal_cache.h"
#include "owner/owner_admin.h"
#include "routes/cached_answer.h"
#include "routes/fields.h"
#include "routes/router.h"
#include "routes/routes.h"
#include "store/store.h"
#include "wallet/wallet_store.h"

#include <boost/json/serialize.hpp>

#include <memory>

namespace ambrel::service {

namespace {

// The fallback applies only when `queryCount` returns no value; a returned 0 is kept, because
// `value_or` tests for presence and not for zero.
std::int64_t countParam(const Request &request, std::string_view name, std::int64_t fallback)
{
    return queryCount(request.param(name), name).value_or(fallback);
}

// Turns the wallet's own failures into their statuses, each with its text as the detail.
template <class Action> void answerWallet(Response &response, Action action)
{
    // The work must happen inside `action`: a wallet exception thrown while a handler prepares its
    // data beforehand would miss these catches and end as a 500. That is why the callers build the
    // reconciliation input within the lambda. Exceptions of other types pass through to the route
    // runner.
    try {
        answerJson(response, action());
    } catch (const WalletInputError &error) {
        throw HttpError(422, error.what());
    } catch (const WalletNotFound &error) {
        throw HttpError(404, error.what());
    } catch (const WalletConflict &error) {
        throw HttpError(409, error.what());
    }
}

// The user's holdings as last worked out: the whole ledger is read again only after a change to
// the store, and a client holding the same answer gets a 304.
void answerPortfolio(JournalCache &portfolios, Store &store, const std::string &userId,
                     const Request &request, Response &response)
{
    const auto write = [&store, &userId] { return portfolioText(store, userId); };
    // The user id is part of the cache key, which keeps one user's holdings apart from another's.
    // Both portfolio routes build the same key for the same user, so they use the same entry.
    answerCached(request, response, *portfolios.current(store, "portfolio\n" + userId, write));
}

} // namespace

void registerWalletRoutes(Router &router)
{
    Store &store = router.store();
    // Held by shared pointer because the handlers outlive this function; preview and save each
    // keep a copy, so both work with the same key.
    const auto key = std::make_shared<const PreviewKey>(newPreviewKey());

    router.get("/connections/activity", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        answerWallet(response, [&] {
            return activityPageJson(store, user.id, countParam(request, "offset", 0),
                                    countParam(request, "limit", kActivityPageSize));
        });
    });

    // The captured pointer is const inside the handlers, but the cache it points to is not, so
    // they can still update it.
    auto portfolios = std::make_shared<JournalCache>(64);
    router.get("/connections/portfolio", [&store, portfolios](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        answerPortfolio(*portfolios, store, user.id, request, response);
    });

    // The owner reads another user's holdings; nobody else may.
    router.get("/admin/users/([^/]+)/portfolio",
               [&store, portfolios](const Request &request, Response &response) {
                   const std::string &userId = request.pathParams.at(0);
                   // The owner check comes first: in the other order, a caller who is not the
                   // owner could learn from the differing answers whether an id exists.
                   requireOwner(store, request, userId);
                   requireKnownUser(store, userId);
                   answerPortfolio(*portfolios, store, userId, request, response);
               });

    router.get("/reconciliations", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        answerWallet(response, [&] {
            return reconciliationsJson(store, user.id, countParam(request, "offset", 0),
                                       countParam(request, "limit", kReconciliationPageSize));
        });
    });

    router.get("/reconciliations/history", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        // The string_view passed below points into this string, so it has to stay a named local
        // until `answerWallet` returns. An empty value is passed as nullopt, not as an empty id.
        const std::string activity = request.param("activity_id");
        answerWallet(response, [&] {
            return reconciliationHistoryJson(store, user.id, countParam(request, "offset", 0),
                                             activity.empty() ? std::nullopt
                                                              : std::optional<std::string_view>(activity));
        });
    });

    // The pattern takes digits only, so /reconciliations/abc/preview does not reach this handler.
    // The id is passed on as text.
    router.post("/reconciliations/([0-9]+)/preview",
                [&store, key](const Request &request, Response &response) {
                    const User user = requireUser(store, request);
                    const boost::json::object body = objectBody(request);
                    answerWallet(response, [&] {
                        return previewReconciliation(store, *key, user.id, request.pathParams.at(0),
                                                     reconciliationInputOf(body));
                    });
                });

    // These handlers keep nothing between a preview and a save, so the save reads its complete
    // input from its own body.
    router.post("/reconciliations/([0-9]+)/save", [&store, key](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        const boost::json::object body = objectBody(request);
        answerWallet(response, [&] {
            return saveReconciliation(store, *key, user.id, request.pathParams.at(0),
                                      reconciliationInputOf(body));
        });
    });
}

} // namespace ambrel::service
