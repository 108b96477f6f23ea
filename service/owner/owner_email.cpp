/*
 * Keeps the outgoing mail account as plain settings plus one sealed password, and tracks whether a
 * sign-in with exactly those values has passed. Saving checks the input, writes everything in one
 * transaction and, when the account changed, clears the verified mark and raises a generation
 * number. Verifying reads the settings and that number together, signs in without holding the
 * store, and records the result only if the number is still the same. The account is handed out
 * for sending only when it is complete and verified.
 */
#include "owner/owner_email.h"

#include "accounts/auth.h"
#include "owner/owner_admin.h"
#include "store/secret_box.h"
#include "owner/smtp_client.h"

#include <algorithm>
#include <cctype>

namespace ambrel::service {

namespace {

constexpr std::string_view kPasswordSecret = "smtp_password";
constexpr std::string_view kHostKey = "email_host";
constexpr std::string_view kPortKey = "email_port";
constexpr std::string_view kUsernameKey = "email_username";
constexpr std::string_view kFromKey = "email_from";
constexpr std::string_view kOriginKey = "email_app_origin";
constexpr std::string_view kVerifiedKey = "email_verified";
// Grows with every saved change of server, account or password, so a check passed against older
// settings does not mark newer ones verified.
constexpr std::string_view kGenerationKey = "email_generation";

// The number is kept as decimal text, "0" until the first change. Verification only compares the
// text; saving parses it to add one.
std::string generationIn(Store::Locked &db)
{
    return settingIn(db, kGenerationKey).value_or("0");
}

// A port or scheme typed into the host field fails on its colon, as does an IPv6 literal. 253 is
// the longest a DNS name can be in text form. The cast matters because isalnum is undefined for a
// negative char.
bool plainHostName(std::string_view host)
{
    return !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
    });
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool loopbackHost(std::string_view host)
{
    if (host == "localhost" || host == "[::1]") return true;
    if (!host.starts_with("127.")) return false;
    return std::all_of(host.begin(), host.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

struct Saved {
    std::string host;
    int port = 465;
    std::string username;
    std::string fromEmail;
    std::string appOrigin;
    bool verified = false;
};

// Settings never saved read as empty text, port 465 and not verified. The stored port must be a
// number, since stoi throws on other text; saveEmailSettings writes it with to_string.
Saved savedIn(Store::Locked &db)
{
    Saved saved;
    saved.host = settingIn(db, kHostKey).value_or("");
    saved.port = std::stoi(settingIn(db, kPortKey).value_or("465"));
    saved.username = settingIn(db, kUsernameKey).value_or("");
    saved.fromEmail = settingIn(db, kFromKey).value_or("");
    saved.appOrigin = settingIn(db, kOriginKey).value_or("");
    saved.verified = settingIn(db, kVerifiedKey).value_or("") == "1";
    return saved;
}

// Looks only for the row, so it needs no SecretBox and opens nothing. An empty password is never
// stored, so a row means there is one.
bool hasPasswordIn(Store::Locked &db)
{
    auto row = db.prepare("SELECT 1 FROM owner_secrets WHERE name = ?");
    row.bind(1, kPasswordSecret);
    return row.step();
}

bool configured(const Saved &saved, bool hasPassword)
{
    return !saved.host.empty() && !saved.username.empty() && !saved.fromEmail.empty() &&
           !saved.appOrigin.empty() && hasPassword;
}

// The verified mark is reported only together with a complete configuration, and app_origin stays
// null, not "", until one is saved.
boost::json::object jsonOf(const Saved &saved, bool hasPassword)
{
    boost::json::object reply{{"host", saved.host},
                              {"port", saved.port},
                              {"username", saved.username},
                              {"from_email", saved.fromEmail},
                              {"app_origin", nullptr},
                              {"has_password", hasPassword},
                              {"configured", configured(saved, hasPassword)},
                              {"verified", saved.verified && configured(saved, hasPassword)}};
    if (!saved.appOrigin.empty()) reply["app_origin"] = saved.appOrigin;
    return reply;
}

void checkInput(const EmailSettingsInput &input)
{
    if (!plainHostName(input.host)) throw EmailSettingsError("Enter the mail server's host name.");
    if (input.port < 1 || input.port > 65535) throw EmailSettingsError("Enter a port between 1 and 65535.");
    // The sign-in name must have the shape of an e-mail address as well. AccountError is turned
    // into EmailSettingsError so that callers meet one error type for every bad field.
    try {
        checkEmailShape(input.username);
        checkEmailShape(input.fromEmail);
    } catch (const AccountError &) {
        throw EmailSettingsError("Enter the sending e-mail address.");
    }
    // The address goes into the mail envelope between angle brackets.
    if (input.fromEmail.find_first_of("<>,;\"") != std::string::npos)
        throw EmailSettingsError("Enter the sending e-mail address.");
    // Only the length is checked: an empty password is valid input and leaves the saved one in
    // place.
    if (input.password.size() > 256) throw EmailSettingsError("The app password is too long.");
    if (!acceptableAppOrigin(input.appOrigin))
        throw EmailSettingsError("Enter the journal web address as https://… (plain http only for an address "
                                 "on this computer).");
}

} // namespace

bool acceptableAppOrigin(std::string_view origin)
{
    // Only the scheme is compared in lower case. Lowering keeps the length, so the offsets 8 and 7
    // also fit the original text.
    const std::string text = lower(origin);
    std::string_view rest;
    bool secure = false;
    if (text.starts_with("https://")) {
        rest = std::string_view(origin).substr(8);
        secure = true;
    } else if (text.starts_with("http://")) {
        rest = std::string_view(origin).substr(7);
    } else {
        return false;
    }
    // An origin: a host and an optional port, no path, query, credentials or spaces.
    if (rest.empty() || rest.size() > 300) return false;
    if (rest.find_first_of("/?#@ \t\r\n\\") != std::string_view::npos) return false;
    std::string_view host = rest;
    // Colons inside an IPv6 literal are not port separators, so the host runs to the closing
    // bracket, brackets included: "[::1]:3000" gives the host "[::1]", and only a port may follow.
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view after = host.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) return false;
        host = host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (host.empty()) return false;
    // Starts searching behind the host, which skips the colons of a bracketed address. A colon
    // with nothing after it is refused.
    const std::size_t colon = rest.find(':', host.size());
    if (colon != std::string_view::npos) {
        const std::string_view port = rest.substr(colon + 1);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            }))
            return false;
    }
    return secure || loopbackHost(lower(host));
}

boost::json::object emailSettingsJson(Store &store)
{
    auto db = store.read();
    return jsonOf(savedIn(db), hasPasswordIn(db));
}

boost::json::object saveEmailSettings(Store &store, const SecretBox &box, const EmailSettingsInput &input)
{
    checkInput(input);
    return store.transaction([&](Store::Locked &db) {
        const Saved before = savedIn(db);
        // Compared before the writes below replace the old values. A new sender address or web
        // address alone keeps the verified mark, because neither takes part in the sign-in; any
        // typed password counts as a change, even the same one again.
        const bool accountChanged = before.host != input.host || before.port != input.port ||
                                    before.username != input.username || !input.password.empty();
        setSettingIn(db, kHostKey, input.host);
        setSettingIn(db, kPortKey, std::to_string(input.port));
        setSettingIn(db, kUsernameKey, input.username);
        setSettingIn(db, kFromKey, input.fromEmail);
        setSettingIn(db, kOriginKey, input.appOrigin);
        if (!input.password.empty()) storeOwnerSecret(db, box, kPasswordSecret, input.password);
        if (accountChanged) {
            setSettingIn(db, kVerifiedKey, "0");
            // Raised in the same transaction as the new values, from "4" to "5" for example, so no
            // reader sees new settings under an old number.
            setSettingIn(db, kGenerationKey, std::to_string(std::stoll(generationIn(db)) + 1));
        }
        return jsonOf(savedIn(db), hasPasswordIn(db));
    });
}

boost::json::object verifyEmailSettings(Store &store, const SecretBox &box)
{
    Saved saved;
    bool hasPassword = false;
    std::string generation;
    {
        // One handle for all three reads, so the generation belongs to these very settings. It is
        // released at the end of the block, before the slow network sign-in.
        auto db = store.read();
        saved = savedIn(db);
        hasPassword = hasPasswordIn(db);
        generation = generationIn(db);
    }
    if (!configured(saved, hasPassword))
        throw EmailSettingsError(
            "Save the sending address, the app password and the journal web address first.");
    // The password is read after that handle is gone. Should a save slip in between, the
    // generation has moved on and the result of this mixed account is not recorded.
    const SmtpAccount account{saved.host, saved.port, saved.username,
                              ownerSecret(store, box, kPasswordSecret).value_or(""), smtpAuthorityFile()};
    try {
        checkSmtpLogin(account);
    } catch (const SmtpError &) {
        auto db = store.lock();
        // Compared and written under one lock. If the check began at generation 4 and a save made
        // it 5 meanwhile, the failure says nothing about the new settings and their mark is left
        // alone.
        if (generationIn(db) == generation) setSettingIn(db, kVerifiedKey, "0");
        throw;
    }
    auto db = store.lock();
    if (generationIn(db) == generation) setSettingIn(db, kVerifiedKey, "1");
    // Describes the settings as they are now, which may be newer than the ones just checked and
    // then still show as unverified.
    return jsonOf(savedIn(db), hasPasswordIn(db));
}

std::optional<std::pair<SmtpAccount, VerifiedMailAccount>> verifiedMailAccount(Store &store,
                                                                               const SecretBox &box)
{
    Saved saved;
    bool hasPassword = false;
    {
        auto db = store.read();
        saved = savedIn(db);
        hasPassword = hasPasswordIn(db);
    }
    if (!saved.verified || !configured(saved, hasPassword)) return std::nullopt;
    SmtpAccount account{saved.host, saved.port, saved.username,
                        ownerSecret(store, box, kPasswordSecret).value_or(""), smtpAuthorityFile()};
    // The sender address and the web address travel beside the SmtpAccount, as they are not part
    // of signing in.
    return std::make_pair(std::move(account), VerifiedMailAccount{saved.fromEmail, saved.appOrigin});
}

} // namespace ambrel::service
