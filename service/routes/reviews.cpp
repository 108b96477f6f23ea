/*
 * Handles two PUT requests that change the review of one trade: one stores its checklist answers,
 * the other assigns a playbook or clears it. Each handler identifies the user first, then has the
 * body checked by the helpers, which throw a 422 before any journal function runs. The journal
 * functions get the user's id beside the trade id from the path, and an empty result from them
 * becomes a 404.
 */
#include "accounts/auth.h"
#include "accounts/signed_in.h"
#include "common/http_json.h"
#include "journal/journal_store.h"
#include "journal/trade_reviews.h"
#include "journal/workspace_documents.h"
#include "routes/router.h"
#include "routes/routes.h"
#include "store/store.h"

namespace ambrel::service {

namespace {

// The result is a reference into `body`, so the parsed value must outlive it.
const boost::json::object &fieldsOf(const boost::json::value &body)
{
    if (!body.is_object()) throw HttpError(422, "The request body must be a JSON object.");
    return body.as_object();
}

// Returns a reference into `body`, like `fieldsOf`. The answers {"a": true, "b": null} pass, {"a":
// 1} is refused as a whole, and an empty object passes because the loop finds nothing to reject.
const boost::json::object &answersOf(const boost::json::value &body)
{
    const boost::json::value *values = fieldsOf(body).if_contains("values");
    if (!values || !values->is_object())
        throw HttpError(422, "The field \"values\" is required and must be an object.");
    for (const auto &entry : values->as_object()) {
        if (!entry.value().is_bool() && !entry.value().is_null())
            throw HttpError(422, "Each checklist answer must be true, false or null.");
    }
    return values->as_object();
}

// A missing field and a null one differ: the first is a 422, the second gives nullopt, which the
// handler passes on as no playbook. The key is copied out because the caller passes a temporary
// body that is gone once the statement ends.
std::optional<std::string> documentKeyOf(const boost::json::value &body)
{
    const boost::json::object &fields = fieldsOf(body);
    const boost::json::value *key = fields.if_contains("document_key");
    if (!key) throw HttpError(422, "The field \"document_key\" is required: a playbook key or null.");
    if (key->is_null()) return std::nullopt;
    if (!key->is_string() || !isDocumentKey(key->as_string()))
        throw HttpError(422, "A document key has 1 to 120 letters, digits, \"_\", \".\" or \"-\".");
    return std::string(key->as_string());
}

} // namespace

void registerReviewRoutes(Router &router)
{
    Store &store = router.store();

    router.put("/workspace/reviews/([^/]+)/checklist", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        const boost::json::value body = jsonBody(request);
        const std::optional<boost::json::object> review =
            saveChecklist(store, user.id, request.pathParams.at(0), answersOf(body));
        if (!review) throw HttpError(404, boost::json::string(kTradeNotFound));
        answerJson(response, *review);
    });

    router.put("/workspace/reviews/([^/]+)/playbook", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        const std::optional<std::string> key = documentKeyOf(jsonBody(request));
        std::optional<boost::json::object> review;
        // Translated here because the route runner turns any exception other than HttpError into a
        // 500. `review` is declared outside the try so that the missing trade can be told apart
        // from the missing playbook afterwards.
        try {
            review = assignPlaybook(store, user.id, request.pathParams.at(0), key);
        } catch (const PlaybookNotFound &) {
            throw HttpError(404, boost::json::string(kPlaybookNotFound));
        }
        if (!review) throw HttpError(404, boost::json::string(kTradeNotFound));
        answerJson(response, *review);
    });
}

} // namespace ambrel::service
