#pragma once

#include "store/store.h"

#include <boost/json/object.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace ambrel::service {

class SecretBox;

// The OAuth web client the owner registered with Google, and the switch that turns Google sign-in on
// for the sign-in routes. The secret is kept only sealed and never answered.
struct GoogleClientInput {
    std::string clientId;
    std::string clientSecret; // empty keeps the saved one
    bool enabled = false;
};

class GoogleSettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// {"client_id", "enabled", "has_secret"}
boost::json::object googleSettingsJson(Store &store);
// Throws GoogleSettingsError for a field that cannot be used, or for switching sign-in on without
// a client id and a secret.
boost::json::object saveGoogleSettings(Store &store, const SecretBox &box, const GoogleClientInput &input);
// The saved client secret, opened; none when there is none.
std::optional<std::string> googleClientSecret(Store &store, const SecretBox &box);

} // namespace ambrel::service
