/*
 * Lists, reads and writes a user's JSON documents, each addressed by a kind and a key. Handlers
 * identify the user, check the kind and then the key, and only then call the document functions
 * with the user's id. A write also checks the size and shape of the body and passes on the
 * revision the client expects, if it names one; a conflict reported by the save becomes a 409.
 */
#include "accounts/auth.h"
#include "accounts/signed_in.h"
#include "common/http_json.h"
#include "journal/workspace_documents.h"
#include "routes/router.h"
#include "routes/routes.h"
#include "store/store.h"

namespace ambrel::service {

namespace {

// Large enough for any playbook or saved view, small enough that no one fills the disk through it.
constexpr std::size_t kMaxDocumentBytes = 256 * 1024;

// Relies on the kind being the first group of each pattern here. An unknown kind gets the same
// answer as a path that matches no route.
std::string kindOf(const Request &request)
{
    std::string kind = request.pathParams.at(0);
    if (!isDocumentKind(kind)) throw HttpError(404, "Not found.");
    return kind;
}

// Only for patterns with a second group: on the list route `at(1)` would throw, and the request
// would end as a 500.
std::string keyOf(const Request &request)
{
    std::string key = request.pathParams.at(1);
    if (!isDocumentKey(key))
        throw HttpError(422, "A document key has 1 to 120 letters, digits, \"_\", \".\" or \"-\".");
    return key;
}

// An absent or null field means that no revision is expected. A value that is not a whole number
// is refused instead of ignored, since ignoring it would drop the check the client asked for.
std::optional<std::int64_t> expectedRevisionOf(const boost::json::object &fields)
{
    const boost::json::value *value = fields.if_contains("expected_revision");
    if (!value || value->is_null()) return std::nullopt;
    if (const auto revision = wholeNumberOf(*value)) return revision;
    throw HttpError(422, "The field \"expected_revision\" must be a whole number.");
}

// The list narrowed to the one document under `key`: empty when there is none.
boost::json::array keyedDocuments(Store &store, const std::string &userId, const std::string &kind,
                                  const std::string &key)
{
    // This key comes from the query and has not passed `keyOf`, so it is checked here. A malformed
    // key is a 422, while a well-formed one without a document gives an empty list.
    if (!isDocumentKey(key))
        throw HttpError(422, "A document key has 1 to 120 letters, digits, \"_\", \".\" or \"-\".");
    boost::json::array list;
    if (auto record = findDocument(store, userId, kind, key)) list.push_back(std::move(*record));
    return list;
}

} // namespace

void registerWorkspaceRoutes(Router &router)
{
    Store &store = router.store();

    router.get("/workspace/documents/([^/]+)", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        const std::string kind = kindOf(request);
        // An empty `key` selects the whole list, so the query "?key=" does not count as a
        // malformed key.
        const std::string key = request.param("key");
        answerJson(response, key.empty() ? listDocuments(store, user.id, kind)
                                         : keyedDocuments(store, user.id, kind, key));
    });

    // The last group may be empty, so a path ending in a slash reaches `keyOf` instead of being
    // answered as an unmatched route.
    router.get("/workspace/documents/([^/]+)/([^/]*)", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        const std::string kind = kindOf(request);
        const std::optional<boost::json::object> record = findDocument(store, user.id, kind, keyOf(request));
        if (!record) throw HttpError(404, "Document not found.");
        answerJson(response, *record);
    });

    router.put("/workspace/documents/([^/]+)/([^/]*)", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        const std::string kind = kindOf(request);
        const std::string key = keyOf(request);
        // Measured before parsing, so an oversized body costs no parse. The bound covers the whole
        // body, wrapper and revision included: 262,144 bytes pass and 262,145 do not.
        if (request.body.size() > kMaxDocumentBytes) throw HttpError(422, "The document is too large.");
        const boost::json::value body = jsonBody(request);
        // A body that is no object gives a null pointer and shares the 422 below. Past that check
        // `body` is known to be an object, which the later `as_object()` relies on.
        const boost::json::value *document =
            body.is_object() ? body.as_object().if_contains("document") : nullptr;
        if (!document || !document->is_object())
            throw HttpError(422, "The field \"document\" is required and must be an object.");
        try {
            answerJson(response, saveDocument(store, user.id, kind, key, document->as_object(),
                                              expectedRevisionOf(body.as_object())));
        } catch (const DocumentConflict &) {
            throw HttpError(409, boost::json::string(kDocumentChanged));
        }
    });
}

} // namespace ambrel::service
