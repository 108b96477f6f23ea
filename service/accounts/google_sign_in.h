#pragma once

#include "accounts/auth.h"
#include "common/clock.h"
#include "store/store.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ambrel::service {

// The hand-off between the app, the browser and the service. This service cannot reach Google, so
// the browser step is reported through completeGoogleHandOff (by tests, or a future bridge).
inline constexpr std::chrono::seconds kHandOffLife{600};
inline constexpr std::string_view kGoogleSettingKey = "google_sign_in_enabled";
inline constexpr std::string_view kGoogleDisabled =
    "Google sign-in has not been enabled by the platform owner yet.";

// Off unless the owner's settings or a test turn it on.
bool googleSignInEnabled(Store &store);
void setGoogleSignInEnabled(Store &store, bool enabled);

struct GoogleIdentity {
    std::string subject; // Google's stable account id
    std::string email;
    std::string displayName;
};

struct HandOff {
    std::string state;      // goes to the browser in the authorize address
    std::string pollSecret; // stays with the app
};

struct HandOffStatus {
    bool ready = false;
    GoogleIdentity identity;
    bool needsLink = false;         // an account with this e-mail exists: its password confirms it
    bool needsRegistration = false; // no account yet: the policy must be acknowledged
};

struct FinishRequest {
    std::string pollSecret;
    bool acknowledged = false;
    std::optional<std::string> existingPassword;
    std::optional<User> signedIn; // the session's user, for a link
};

struct FinishResult {
    User user;
    std::optional<Session> session; // none for a link
    std::string googleEmail;
};

class GoogleSignInError : public std::runtime_error {
public:
    enum class Kind { Expired, NotReady, WrongUser, WrongPassword, NotAcknowledged, AlreadyLinked };
    GoogleSignInError(Kind kind, std::string_view message)
        : std::runtime_error(std::string(message)), kind_(kind)
    {
    }
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// linkUserId is the signed-in user for a link, none for a sign-in.
HandOff startGoogleHandOff(Store &store, const std::optional<std::string> &linkUserId, bool remembered,
                           Clock::time_point now = Clock::now());
// The browser step is done for the hand-off with this state; false when there is no such live,
// still pending hand-off.
bool completeGoogleHandOff(Store &store, std::string_view state, const GoogleIdentity &identity,
                           Clock::time_point now = Clock::now());
// Throws GoogleSignInError (Expired) for an unknown or expired poll secret.
HandOffStatus pollGoogleHandOff(Store &store, std::string_view pollSecret,
                                Clock::time_point now = Clock::now());
// Spends the hand-off: links the identity, signs in, or creates a member account and signs in.
// A refused finish leaves the hand-off as it was, so the user can try again.
FinishResult finishGoogleHandOff(Store &store, const FinishRequest &request,
                                 int iterations = kPasswordIterations, Clock::time_point now = Clock::now());

// The Google address linked to the user, if any.
std::optional<std::string> linkedGoogleEmail(Store &store, const std::string &userId);

} // namespace ambrel::service
