/*
 * Signs users in and out, and lets a signed-in user read or rename their own account. Signing in
 * is the one route here that needs no session; the others first get the user from the request with
 * requireUser. Failed sign-ins are held back by two limiters, asked before the password is checked
 * and counted after it proves wrong.
 */
#include "accounts/auth.h"
#include "accounts/attempt_limiter.h"
#include "accounts/signed_in.h"
#include "common/http_json.h"
#include "common/text.h"
#include "notices/notifications.h"
#include "routes/fields.h"
#include "routes/router.h"
#include "routes/routes.h"
#include "store/store.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace ambrel::service {

namespace {

// Used for every failed sign-in, so the answer does not reveal whether the address or the password
// was wrong.
constexpr std::string_view kBadLogin = "Email or password is incorrect.";
constexpr std::string_view kTooManySignIns = "Too many failed sign-in attempts.";

// Failed sign-ins from one address and on one account; a right password counts against neither.
struct SignInLimits {
    explicit SignInLimits(const AttemptBounds &bounds)
        : perAddress(bounds.failedLoginsPerAddress, bounds.loginWindow),
          perAccount(bounds.failedLoginsPerAccount, bounds.loginWindow)
    {
    }

    // Two keys cover different patterns: this one stops one address trying many accounts, the next
    // stops many addresses trying one account.
    AttemptLimiter perAddress;
    AttemptLimiter perAccount;
};

// E-mail addresses compare without case, as the users table does.
std::string accountKey(std::string_view email)
{
    // Trimming and lower-casing make every spelling of an address share one count; otherwise a
    // change of capitals would start a fresh one.
    std::string key(trimmed(email));
    // The character goes through unsigned char because std::tolower is undefined for negative
    // values, which bytes of non-ASCII text can be.
    std::ranges::transform(key, key.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

} // namespace

void registerAuthRoutes(Router &router)
{
    Store &store = router.store();
    // Shared so that every copy of the stored handler counts in the same limits.
    const auto limits = std::make_shared<SignInLimits>(router.attempts());

    router.post("/auth/login", kSlowCheck, [&store, limits](const Request &request, Response &response) {
        const boost::json::object fields = objectBody(request);
        const std::string email = textField(fields, "email");
        const std::string password = textField(fields, "password");
        const bool remembered = boolField(fields, "remember_device", false);

        const std::string account = accountKey(email);
        // An empty optional orders below any value, so this is the longer of the two waits: none
        // and 30 give 30, 10 and 30 give 30, and it is empty only when neither limit applies.
        const auto wait =
            std::max(limits->perAddress.wait(request.remoteAddress), limits->perAccount.wait(account));
        // Returns before signIn, so during the wait even the right password is refused, and the
        // refused try is not counted.
        if (wait) return answerTooManyAttempts(response, kTooManySignIns, *wait);
        const auto signedIn = signIn(store, email, password, remembered);
        if (!signedIn) {
            // One failure counts against both the address and the account, whether or not that
            // account exists.
            limits->perAddress.count(request.remoteAddress);
            limits->perAccount.count(account);
            throw HttpError(401, boost::json::string(kBadLogin));
        }
        answerJson(response, sessionJson(signedIn->first, signedIn->second));
    });

    router.get("/auth/me", [&store](const Request &request, Response &response) {
        answerJson(response, userJson(requireUser(store, request)));
    });

    router.patch("/auth/me", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        const boost::json::object fields = objectBody(request);
        try {
            // Answers with the user that renameUser returns, not the one read above, which still
            // has the old name.
            answerJson(response, userJson(renameUser(store, user.id, textField(fields, "display_name"))));
        } catch (const AccountError &error) {
            throw HttpError(422, error.what());
        }
    });

    NotificationHub &hub = router.hub();
    router.post("/auth/logout", [&store, &hub](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        // The session is closed before the hub is told: the hub call names only the user, not
        // which session ended.
        closeSession(store, bearerToken(request));
        hub.sessionsChanged(user.id); // the session's event streams end now
        answerJson(response, boost::json::object{{"status", "ok"}});
    });
}

} // namespace ambrel::service
