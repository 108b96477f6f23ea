/*
 * Stores the Google client id and the on/off switch as settings and the client secret as a sealed
 * owner secret. Saving checks both texts first, then writes in one transaction and tests the
 * switch against the state that results.
 */
#include "owner/owner_google.h"

#include "accounts/google_sign_in.h"
#include "owner/owner_admin.h"

#include <algorithm>

namespace ambrel::service {

namespace {

constexpr std::string_view kClientIdKey = "google_client_id";
constexpr std::string_view kSecretName = "google_client_secret";
constexpr std::size_t kMaxClientField = 512;

// Refuses spaces and control characters, such as a line break picked up while copying. An empty
// text passes, which lets an empty secret keep the saved one.
bool printable(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7f; });
}

// Tells only whether a secret row exists, without opening it. A switch never saved counts as off.
boost::json::object jsonIn(Store::Locked &db)
{
    auto secret = db.prepare("SELECT 1 FROM owner_secrets WHERE name = ?");
    secret.bind(1, kSecretName);
    return {{"client_id", settingIn(db, kClientIdKey).value_or("")},
            {"enabled", settingIn(db, kGoogleSettingKey).value_or("") == "on"},
            {"has_secret", secret.step()}};
}

} // namespace

boost::json::object googleSettingsJson(Store &store)
{
    auto db = store.read();
    return jsonIn(db);
}

boost::json::object saveGoogleSettings(Store &store, const SecretBox &box, const GoogleClientInput &input)
{
    if (input.clientId.size() > kMaxClientField || !printable(input.clientId))
        throw GoogleSettingsError("Enter the client ID as Google Cloud shows it.");
    if (input.clientSecret.size() > kMaxClientField || !printable(input.clientSecret))
        throw GoogleSettingsError("Enter the client secret as Google Cloud shows it.");
    return store.transaction([&](Store::Locked &db) {
        if (!input.clientSecret.empty()) storeOwnerSecret(db, box, kSecretName, input.clientSecret);
        setSettingIn(db, kClientIdKey, input.clientId);
        // Read after the writes above, so a secret typed now counts as much as one saved earlier.
        // Switching off needs neither an id nor a secret.
        boost::json::object saved = jsonIn(db);
        if (input.enabled && (input.clientId.empty() || !saved.at("has_secret").as_bool()))
            throw GoogleSettingsError("Enter the client ID and secret before enabling Google sign-in.");
        setSettingIn(db, kGoogleSettingKey, input.enabled ? "on" : "off");
        return jsonIn(db);
    });
}

std::optional<std::string> googleClientSecret(Store &store, const SecretBox &box)
{
    return ownerSecret(store, box, kSecretName);
}

} // namespace ambrel::service
