/*
 * Adds the owner's routes under /admin: mail and Google sign-in settings, backups, notifications
 * to users, the user list, one user's journal and the full export. Each handler calls requireOwner
 * before it parses a body or reads and changes any data, then leaves the work to the owner
 * functions and maps their exceptions to HTTP statuses. The secret box and the kept journal
 * answers are made once at registration and shared by the handlers that capture them. The store,
 * hub and backups are captured by reference, so they must outlive the router's handlers.
 */
#include "accounts/auth.h"
#include "common/http_json.h"
#include "common/text.h"
#include "journal/journal_store.h"
#include "owner/backups.h"
#include "owner/owner_admin.h"
#include "owner/owner_email.h"
#include "owner/owner_export.h"
#include "owner/owner_google.h"
#include "owner/owner_journal.h"
#include "owner/smtp_client.h"
#include "routes/cached_answer.h"
#include "routes/fields.h"
#include "routes/router.h"
#include "routes/routes.h"
#include "store/secret_box.h"
#include "store/store.h"

#include <memory>

namespace ambrel::service {

namespace {

// Keeps a port that is out of range recognisably so, leaving the refusal to the code that takes
// the settings. A missing port means 465.
int portField(const boost::json::object &fields)
{
    const boost::json::value *port = fields.if_contains("port");
    if (!port) return 465;
    // Clamps before narrowing to int: -5 becomes 0 and 70000 becomes 65536, both just outside the
    // valid 1 to 65535. A plain cast could wrap instead, and 4294967761 would turn into 465.
    if (port->is_int64()) return static_cast<int>(std::clamp<std::int64_t>(port->as_int64(), 0, 65536));
    // Boost.JSON's parser uses the unsigned kind only for numbers too large for int64, so this one
    // is certainly out of range.
    if (port->is_uint64()) return 65536;
    // Reached by text, null and numbers with a fraction part; even 465.0 is refused, as it is
    // parsed as a double.
    throw HttpError(422, "The field \"port\" must be a number.");
}

EmailSettingsInput emailInputOf(const Request &request)
{
    const boost::json::object fields = objectBody(request);
    EmailSettingsInput input;
    input.host = std::string(trimmed(textField(fields, "host")));
    input.port = portField(fields);
    input.username = std::string(trimmed(textField(fields, "username")));
    // Without a from_email the username is the sender, so the username has to be read first.
    input.fromEmail = std::string(trimmed(optionalTextField(fields, "from_email").value_or(input.username)));
    // Not trimmed, unlike the other text fields, because spaces may belong to a password. A
    // missing one becomes empty text.
    input.password = optionalTextField(fields, "password").value_or("");
    input.appOrigin = std::string(trimmed(textField(fields, "app_origin")));
    // Removes every trailing slash, not just one: an origin ending in "//" ends with none.
    while (input.appOrigin.ends_with('/'))
        input.appOrigin.pop_back();
    return input;
}

GoogleClientInput googleInputOf(const Request &request)
{
    const boost::json::object fields = objectBody(request);
    // Checked separately because boolField falls back to false: without this, a request that left
    // the field out would quietly switch the sign-in off.
    if (!fields.contains("enabled")) throw HttpError(422, "The field \"enabled\" is required.");
    GoogleClientInput input;
    input.clientId = std::string(trimmed(textField(fields, "client_id")));
    // A missing secret is passed on as empty text, the same as one made only of spaces.
    input.clientSecret = std::string(trimmed(optionalTextField(fields, "client_secret").value_or("")));
    input.enabled = boolField(fields, "enabled", false);
    return input;
}

} // namespace

void registerAdminRoutes(Router &router)
{
    Store &store = router.store();
    NotificationHub &hub = router.hub();
    // The key file's place is worked out from the directory that holds the database file, so the
    // two have to be moved with that in mind.
    const std::filesystem::path dataDir = store.file().parent_path();
    const auto box = std::make_shared<const SecretBox>(SecretBox::keyFileFor(dataDir));
    Backups &backups = router.backups();

    router.get("/admin/email-settings", [&store](const Request &request, Response &response) {
        requireOwner(store, request);
        answerJson(response, emailSettingsJson(store));
    });

    router.put("/admin/email-settings", [&store, box](const Request &request, Response &response) {
        requireOwner(store, request);
        try {
            // The body is parsed, saved and answered in one expression, so the answer is written
            // only if the save did not throw.
            answerJson(response, saveEmailSettings(store, *box, emailInputOf(request)));
        } catch (const EmailSettingsError &error) {
            throw HttpError(422, error.what());
        }
    });

    // Signs in to the mail server for real and sends nothing.
    router.post("/admin/email-settings/verify", kSlowCheck,
                [&store, box](const Request &request, Response &response) {
                    requireOwner(store, request);
                    try {
                        answerJson(response, verifyEmailSettings(store, *box));
                    } catch (const EmailSettingsError &error) {
                        // The same exception is 422 when saving. This request brings no settings
                        // of its own, so here the conflict is with what is stored.
                        throw HttpError(409, error.what());
                    } catch (const SmtpError &error) {
                        // Only a refused sign-in is 400, something the owner can correct in the
                        // settings. Unreachable, Untrusted and Failed become 424, a failure on the
                        // way to the mail server or in its answer.
                        throw HttpError(error.kind() == SmtpError::Kind::Refused ? 400 : 424, error.what());
                    }
                });

    router.get("/admin/google-signin", [&store](const Request &request, Response &response) {
        requireOwner(store, request);
        answerJson(response, googleSettingsJson(store));
    });

    router.put("/admin/google-signin", [&store, box](const Request &request, Response &response) {
        requireOwner(store, request);
        try {
            answerJson(response, saveGoogleSettings(store, *box, googleInputOf(request)));
        } catch (const GoogleSettingsError &error) {
            throw HttpError(422, error.what());
        }
    });

    router.get("/admin/backups", [&store, &backups](const Request &request, Response &response) {
        requireOwner(store, request);
        answerJson(response, backups.status());
    });

    // Answered as soon as the run is recorded: a large database takes longer than a client waits.
    router.post("/admin/backups/run", [&store, &backups](const Request &request, Response &response) {
        requireOwner(store, request);
        try {
            // 202 means accepted, not finished; the outcome has to be read from the backups route
            // above.
            answerJson(response, backups.startRun(), 202);
        } catch (const BackupBusy &error) {
            // Being busy is a conflict that a later try can get past, so it is kept apart from the
            // 500 of other backup errors.
            throw HttpError(409, error.what());
        } catch (const BackupError &error) {
            throw HttpError(500, error.what());
        }
    });

    router.post("/admin/notifications", [&store, &hub](const Request &request, Response &response) {
        requireOwner(store, request);
        const boost::json::object fields = objectBody(request);
        const std::int64_t id =
            broadcastNotification(store, hub, textField(fields, "title"), textField(fields, "body"));
        // The id is sent as text: 42 goes out as "42", so a client that reads numbers as doubles
        // cannot lose digits of a large one.
        answerJson(response,
                   boost::json::object{{"id", std::to_string(id)}, {"message", "Notification sent."}}, 201);
    });

    router.get("/admin/users", [&store](const Request &request, Response &response) {
        requireOwner(store, request);
        answerJson(response, ownerUsersJson(store));
    });

    // One user's closed trades, open positions and data issues of every environment.
    auto ownerReads = std::make_shared<OwnerJournals>();
    // The pattern takes exactly one path segment as the user's id. All requests share one
    // OwnerJournals, without which nothing would be kept between them.
    router.get(
        "/admin/users/([^/]+)/trades", [&store, ownerReads](const Request &request, Response &response) {
            const std::string &userId = request.pathParams.at(0);
            requireOwner(store, request, userId);
            // Comes before the journal is asked for, so an unknown id does not take one of the few
            // kept places.
            requireKnownUser(store, userId);
            // Holding the shared pointer keeps this answer whole even if another request replaces
            // the kept one meanwhile.
            const std::shared_ptr<const OwnerJournals::Answer> answer = ownerReads->current(store, userId);
            // Both bodies are passed as functions so that a form nobody asks for need not be made.
            // They refer to the local answer, so they may be called only before this handler
            // returns.
            answerCached(
                request, response, answer->etag(), [&answer] { return answer->text(); },
                [&answer] { return answer->gzipped(); });
        });

    // Written a piece at a time from one snapshot, however large the journal.
    router.get("/admin/export", [&store](const Request &request, Response &response) {
        const User owner = requireOwner(store, request);
        response.setHeader("Content-Type", "application/json");
        response.setHeader("Cache-Control", "no-store");
        // Hands the response a feed instead of a finished body; the headers above have to be set
        // by this handler, next to it.
        response.events = exportFeed(store, owner.id);
    });
}

} // namespace ambrel::service
