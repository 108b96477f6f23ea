/*
 * Adds the POST routes that create an account or recover one: registration, the owner's set-up and
 * the password reset. Each handler reads its fields from the JSON body, calls the account
 * functions and turns their exceptions into HTTP statuses. The two that create an account share
 * the reading of the fields and the policy check, and answer 201 with a session already open.
 * Registration is also bounded by remote address, through a limiter that lives as long as its
 * handler.
 */
#include "accounts/accounts.h"
#include "accounts/attempt_limiter.h"
#include "accounts/auth.h"
#include "common/http_json.h"
#include "routes/fields.h"
#include "routes/router.h"
#include "routes/routes.h"
#include "store/store.h"

#include <memory>

namespace ambrel::service {

namespace {

constexpr std::string_view kAcknowledge = "Read and acknowledge the data and owner-access policy.";

struct Registration {
    std::string email;
    std::string displayName;
    std::string password;
};

// Reads the fields common to both ways of creating an account, and throws before anything is
// stored if the policy was not acknowledged.
Registration registrationOf(const boost::json::object &fields)
{
    Registration registration{textField(fields, "email"), textField(fields, "display_name"),
                              textField(fields, "password")};
    const boost::json::value *acknowledged = fields.if_contains("owner_access_acknowledged");
    // Only a JSON true passes. A missing field, false, the text "true" and the number 1 all end in
    // 422.
    if (!acknowledged || !acknowledged->is_bool() || !acknowledged->as_bool())
        throw HttpError(422, boost::json::string(kAcknowledge));
    return registration;
}

// A new account is signed in at once; the page that made it has no "remember me".
void answerNewSession(Response &response, Store &store, const User &user)
{
    answerJson(response, sessionJson(user, openSession(store, user.id, false)), 201);
}

} // namespace

void registerAccountRoutes(Router &router)
{
    Store &store = router.store();
    const AttemptBounds &bounds = router.attempts();
    // Shared because the handler is stored as a copyable function: every copy must count in the
    // same limiter.
    const auto registrations =
        std::make_shared<AttemptLimiter>(bounds.registrationsPerAddress, bounds.registrationWindow);

    // Every attempt counts, a made account too: that is what the bound holds back.
    router.post("/auth/register", kSlowCheck,
                [&store, registrations](const Request &request, Response &response) {
                    // Checked before the body is read, so an address over its bound costs no
                    // parsing and no account work.
                    if (const auto wait = registrations->wait(request.remoteAddress))
                        return answerTooManyAttempts(
                            response, "Too many accounts were registered from this address.", *wait);
                    // Counted before the fields are checked, so a request that then fails with 409
                    // or 422 has used up an attempt too.
                    registrations->count(request.remoteAddress);
                    const Registration registration = registrationOf(objectBody(request));
                    try {
                        answerNewSession(response, store,
                                         registerUser(store, registration.email, registration.displayName,
                                                      "member", registration.password));
                    } catch (const EmailTaken &error) {
                        // A taken address gets its own status, so a client can tell it from fields
                        // that were refused, which get 422.
                        throw HttpError(409, error.what());
                    } catch (const AccountError &error) {
                        throw HttpError(422, error.what());
                    }
                });

    router.post("/auth/setup", kSlowCheck, [&store](const Request &request, Response &response) {
        const boost::json::object fields = objectBody(request);
        // Runs before the set-up code is read: a missing acknowledgement answers 422 whatever the
        // code is.
        const Registration registration = registrationOf(fields);
        const std::string code = textField(fields, "setup_code");
        try {
            // The owner is created first, as an argument of this call; if that throws, no session
            // is opened.
            answerNewSession(
                response, store,
                setUpOwner(store, code, registration.email, registration.displayName, registration.password));
        } catch (const OwnerSetupError &error) {
            // Two refusals share one exception type: closed() gives 409, the rest give 403.
            throw HttpError(error.closed() ? 409 : 403, error.what());
        } catch (const EmailTaken &error) {
            throw HttpError(409, error.what());
        } catch (const AccountError &error) {
            throw HttpError(422, error.what());
        }
    });

    router.post("/auth/reset-password", kSlowCheck, [&store](const Request &request, Response &response) {
        const boost::json::object fields = objectBody(request);
        const std::string token = textField(fields, "token");
        const std::string password = textField(fields, "password");
        try {
            // Opens no session, unlike the two routes above: the answer is only a message, and the
            // user signs in afterwards.
            redeemResetToken(store, token, password);
        } catch (const ResetTokenError &error) {
            // A problem with the token is 400 and one with the new password is 422, so the client
            // knows whether another password is worth trying.
            throw HttpError(400, error.what());
        } catch (const AccountError &error) {
            throw HttpError(422, error.what());
        }
        answerJson(response, boost::json::object{{"message", kPasswordChanged}});
    });
}

} // namespace ambrel::service
