/*
 * Serves the signed-in user's exchange connections over HTTP: the list, adding a Coinbase key, the
 * switches and sync requests, and the records of one connection. Each handler first resolves the
 * user, then reads what input it takes, then calls the connections module with that user's id.
 * Failures there become statuses here: 422 for bad input, 409 for a state that forbids the change,
 * 404 for a connection that is not found. The list goes through a cache and can end in a 304; the
 * other answers are built for each request.
 */
#include "accounts/auth.h"
#include "accounts/signed_in.h"
#include "common/http_json.h"
#include "common/text.h"
#include "connections/exchange_connections.h"
#include "journal/journal_cache.h"
#include "routes/cached_answer.h"
#include "routes/fields.h"
#include "routes/router.h"
#include "routes/routes.h"
#include "store/secret_box.h"
#include "store/store.h"

#include <boost/json/serialize.hpp>

#include <memory>

namespace ambrel::service {

namespace {

NewCoinbaseKey coinbaseKeyOf(const Request &request)
{
    const boost::json::object fields = objectBody(request);
    NewCoinbaseKey key;
    key.label = textField(fields, "label");
    key.apiKeyName = textField(fields, "api_key_name");
    key.privateKey = textField(fields, "private_key");
    // Leaving auto_enabled out means true; sending it as null or text is refused with 422.
    key.autoEnabled = boolField(fields, "auto_enabled", true);
    // Blanks around the name and label are the user's typing, not part of them; the key is kept as sent.
    key.label = std::string(trimmed(key.label));
    key.apiKeyName = std::string(trimmed(key.apiKeyName));
    return key;
}

bool enabledOf(const Request &request)
{
    const boost::json::object fields = objectBody(request);
    // Tested here because boolField would read a body without the field as its fallback: {} would
    // then count as false and switch the setting off.
    if (!fields.contains("enabled")) throw HttpError(422, "The field \"enabled\" is required.");
    return boolField(fields, "enabled", false);
}

// The sync body is optional; without one the sync reads what is new.
bool fullRescanOf(const Request &request)
{
    // An empty body never reaches the JSON reader. A body that is sent must be an object, and {}
    // means false too.
    if (request.body.empty()) return false;
    return boolField(objectBody(request), "full_rescan", false);
}

// Runs one change and answers with the row it returns. The action is called inside the try, so a
// ConnectionStateError from it becomes a 409; the row is declared outside so that it can be tested
// and sent afterwards.
template <class Action> void answerChange(Response &response, Action action, int status = 200)
{
    std::optional<boost::json::object> row;
    try {
        row = action();
    } catch (const ConnectionStateError &error) {
        throw HttpError(409, error.what());
    }
    if (!row) throw HttpError(404, boost::json::string(kConnectionNotFound));
    answerJson(response, *row, status);
}

template <class Read> void answerRecords(Response &response, Read read)
{
    // Only an empty optional is a 404; an empty array is still a result and is sent as such.
    const std::optional<boost::json::array> records = read();
    if (!records) throw HttpError(404, boost::json::string(kConnectionNotFound));
    answerJson(response, *records);
}

} // namespace

void registerConnectionRoutes(Router &router)
{
    Store &store = router.store();
    // Opened once, while the routes are registered, with a key file placed by the directory of the
    // store's file. The Coinbase handler captures box by value, so it can still use it after this
    // function returns.
    const auto box = openConnectionSecrets(store, SecretBox::keyFileFor(store.file().parent_path()));

    // Kept per user until the store changes: a client holding the same list gets a 304.
    auto lists = std::make_shared<JournalCache>(64);
    // The cache is owned through the captured pointer and so lives as long as the handler; store
    // is held by reference and must outlive the handlers.
    router.get("/connections", [&store, lists](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        // Holds this request's user by reference, so it may be run only while the handler is
        // running.
        const auto write = [&store, &user] {
            return boost::json::serialize(connectionsJson(store, user.id));
        };
        answerCached(request, response, *lists->current(store, user.id, write));
    });

    router.post("/connections/coinbase", [&store, box](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        // Read after the session check: a caller who is not signed in gets that refusal, whatever
        // the body holds.
        const NewCoinbaseKey key = coinbaseKeyOf(request);
        try {
            answerJson(response, connectCoinbase(store, *box, user.id, key), 201);
        } catch (const ConnectionInputError &error) {
            throw HttpError(422, error.what());
        } catch (const ConnectionStateError &error) {
            throw HttpError(409, error.what());
        }
    });

    // A sync is taken and recorded as a run; the run and the connection's error tell how it went.
    router.post("/connections/([0-9]+)/sync", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        // Read before the change starts, so a malformed body is refused without a sync being
        // requested.
        const bool fullRescan = fullRescanOf(request);
        answerChange(
            response, [&] { return requestSync(store, user.id, request.pathParams.at(0), fullRescan); }, 202);
    });

    // The pattern admits digits only as the id, and they are handed on as captured.
    router.post("/connections/([0-9]+)/automatic", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        const bool enabled = enabledOf(request);
        answerChange(response,
                     [&] { return setAutomaticSync(store, user.id, request.pathParams.at(0), enabled); });
    });

    router.post("/connections/([0-9]+)/regular", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        const bool enabled = enabledOf(request);
        answerChange(response,
                     [&] { return setRegularHistory(store, user.id, request.pathParams.at(0), enabled); });
    });

    router.post("/connections/([0-9]+)/disconnect", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        // No body is read for this change; whatever the client sends along has no effect.
        answerChange(response,
                     [&] { return disconnectConnection(store, user.id, request.pathParams.at(0)); });
    });

    router.get("/connections/([0-9]+)/history", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        answerRecords(response, [&] { return syncRunsJson(store, user.id, request.pathParams.at(0)); });
    });

    router.get("/connections/([0-9]+)/review", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        answerRecords(response, [&] { return excludedFillsJson(store, user.id, request.pathParams.at(0)); });
    });
}

} // namespace ambrel::service
