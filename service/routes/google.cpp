/*
 * Lets the desktop app sign in with Google, or link a Google account, by a hand-off through the
 * browser. Start creates the hand-off and returns an address for the browser and a poll secret for
 * the app; poll asks with that secret until the identity is ready; finish uses a poll secret to
 * link the account or open a session. These three refuse with 403 while Google sign-in is switched
 * off, whereas the two status routes report the switch. The handlers themselves keep nothing
 * between calls.
 */
#include "accounts/auth.h"
#include "accounts/google_sign_in.h"
#include "accounts/signed_in.h"
#include "common/http_json.h"
#include "routes/fields.h"
#include "routes/router.h"
#include "routes/routes.h"
#include "store/store.h"

#include <algorithm>
#include <cctype>

namespace ambrel::service {

namespace {

using Kind = GoogleSignInError::Kind;

void requireEnabled(Store &store)
{
    if (!googleSignInEnabled(store)) throw HttpError(403, boost::json::string(kGoogleDisabled));
}

// The app accepts an authorize address only on the host it calls, written without a port.
std::string hostOf(const Request &request)
{
    const std::string value = request.header("Host");
    // "localhost:8443" gives "localhost" and "[::1]:8443" gives "[::1]", as the colons inside
    // brackets belong to the address. An opening bracket that is never closed gives an empty text:
    // find returns npos, adding 1 wraps to 0, and the host is refused below.
    const std::string host =
        value.starts_with('[') ? value.substr(0, value.find(']') + 1) : value.substr(0, value.find(':'));
    // The host becomes part of the address handed to the app, so characters such as "/", "?" or
    // "@", which would change its meaning, are refused. The cast keeps isalnum within its range,
    // since other negative values than EOF are undefined there.
    const bool plain = std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '[' || c == ']' ||
               c == ':';
    });
    if (host.empty() || !plain) throw HttpError(400, "The request names no usable host.");
    return host;
}

// Maps the reason of a failed hand-off to a status, for both poll and finish. A kind without a
// case of its own leaves the switch and gets 400, so a new kind needs a case here if it should
// answer otherwise.
int statusOf(Kind kind)
{
    switch (kind) {
    case Kind::Expired:
        return 400;
    case Kind::WrongUser:
    case Kind::WrongPassword:
        return 403;
    case Kind::NotReady:
    case Kind::AlreadyLinked:
        return 409;
    case Kind::NotAcknowledged:
        return 422;
    }
    return 400;
}

} // namespace

void registerGoogleRoutes(Router &router)
{
    Store &store = router.store();

    // Needs no session, so it can be asked before anyone is signed in.
    router.get("/auth/google/status", [&store](const Request &, Response &response) {
        answerJson(response, boost::json::object{{"enabled", googleSignInEnabled(store)}});
    });

    router.get("/auth/google/link-status", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        if (!googleSignInEnabled(store)) {
            // With the switch off the reply holds enabled alone; a client cannot count on linked
            // and email being there.
            answerJson(response, boost::json::object{{"enabled", false}});
            return;
        }
        const std::optional<std::string> email = linkedGoogleEmail(store, user.id);
        // The email is present as null when nothing is linked, so both replies have the same
        // fields.
        boost::json::object reply{{"enabled", true}, {"linked", email.has_value()}, {"email", nullptr}};
        if (email) reply["email"] = *email;
        answerJson(response, reply);
    });

    router.post("/auth/google/start", [&store](const Request &request, Response &response) {
        const boost::json::object fields = objectBody(request);
        if (textField(fields, "client") != "desktop")
            throw HttpError(422, "The field \"client\" must be \"desktop\".");
        const std::string purpose = textField(fields, "purpose");
        if (purpose != "login" && purpose != "link")
            throw HttpError(422, "The field \"purpose\" must be \"login\" or \"link\".");
        const bool remembered = boolField(fields, "remember_device", false);
        std::optional<std::string> linkUser;
        // Only linking needs a session. For a login linkUser stays empty, and that is the only
        // sign of the purpose that the hand-off receives.
        if (purpose == "link") linkUser = requireUser(store, request).id;
        requireEnabled(store);

        const HandOff handOff = startGoogleHandOff(store, linkUser, remembered);
        // The state goes into the address the browser opens, while the poll secret is a field of
        // its own, kept out of that address, for the later poll and finish calls.
        answerJson(response,
                   boost::json::object{{"authorize_url", "https://" + hostOf(request) +
                                                             "/auth/google/authorize?state=" + handOff.state},
                                       {"poll_secret", handOff.pollSecret},
                                       {"expires_in", kHandOffLife.count()}});
    });

    router.post("/auth/google/poll", [&store](const Request &request, Response &response) {
        const std::string secret = textField(objectBody(request), "poll_secret");
        requireEnabled(store);
        try {
            const HandOffStatus status = pollGoogleHandOff(store, secret);
            // Waiting is not an error: the app can ask again. The identity is sent only once the
            // hand-off is ready.
            if (!status.ready) {
                answerJson(response, boost::json::object{{"status", "pending"}});
                return;
            }
            answerJson(response, boost::json::object{{"status", "ready"},
                                                     {"display_name", status.identity.displayName},
                                                     {"email", status.identity.email},
                                                     {"needs_link", status.needsLink},
                                                     {"needs_registration", status.needsRegistration}});
        } catch (const GoogleSignInError &error) {
            throw HttpError(statusOf(error.kind()), error.what());
        }
    });

    router.post("/auth/google/finish", kSlowCheck, [&store](const Request &request, Response &response) {
        const boost::json::object fields = objectBody(request);
        // Filled by position, so the order must follow the members of FinishRequest. A missing
        // acknowledgement counts as false, and the password may be absent or null; the last member
        // stays empty unless a bearer token comes with the request.
        FinishRequest finish{textField(fields, "poll_secret"),
                             boolField(fields, "owner_access_acknowledged", false),
                             optionalTextField(fields, "existing_password"), std::nullopt};
        // A link is finished in the session that started it; a sign-in comes without one.
        if (!bearerToken(request).empty()) finish.signedIn = requireUser(store, request);
        requireEnabled(store);
        try {
            const FinishResult result = finishGoogleHandOff(store, finish);
            // No session in the result means that an account was linked, so there is none to hand
            // out; otherwise the session is sent with its user.
            if (!result.session) {
                answerJson(response, boost::json::object{{"linked", true}, {"email", result.googleEmail}});
                return;
            }
            answerJson(response, sessionJson(result.user, *result.session));
        } catch (const GoogleSignInError &error) {
            throw HttpError(statusOf(error.kind()), error.what());
        } catch (const EmailTaken &error) {
            // Handlers are tried from the top, so a taken email answers 409 even if it is an
            // AccountError as well.
            throw HttpError(409, error.what());
        } catch (const AccountError &error) {
            throw HttpError(422, error.what());
        }
    });

    // Where the browser lands. Google itself cannot be reached from this service, so it says so.
    router.get("/auth/google/authorize", [](const Request &, Response &response) {
        // Answers with an HTML page, since a browser shows it; the other routes here answer in
        // JSON.
        response.status = 403;
        response.setContent(
            "<!doctype html><title>Ambrel</title><p>Google sign-in cannot be reached from this "
            "local journal service.</p>",
            "text/html; charset=utf-8");
    });
}

} // namespace ambrel::service
