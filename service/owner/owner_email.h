#pragma once

#include "store/store.h"

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ambrel::service {

class SecretBox;
struct SmtpAccount;

// The account the service sends password-reset e-mails through, and the web address the reset links
// open. The password is kept only sealed.
struct EmailSettingsInput {
    std::string host;
    int port = 465;
    std::string username;
    std::string fromEmail;
    std::string password; // empty keeps the saved one
    std::string appOrigin;
};

class EmailSettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// {"host", "port", "username", "from_email", "app_origin", "has_password", "configured", "verified"}
boost::json::object emailSettingsJson(Store &store);
// Checks the fields (EmailSettingsError) and stores them; a change of server, account or password
// means the connection must be checked again.
boost::json::object saveEmailSettings(Store &store, const SecretBox &box, const EmailSettingsInput &input);
// Signs in to the saved account (SmtpError on failure, EmailSettingsError when not configured);
// only a passed check marks the settings verified, a failed one clears the mark.
boost::json::object verifyEmailSettings(Store &store, const SecretBox &box);

// The saved, verified account with its password opened, or none.
struct VerifiedMailAccount {
    std::string fromEmail;
    std::string appOrigin;
};
std::optional<std::pair<SmtpAccount, VerifiedMailAccount>> verifiedMailAccount(Store &store,
                                                                               const SecretBox &box);

// Plain http only on a loopback host (a web app on this computer); https anywhere.
bool acceptableAppOrigin(std::string_view origin);

} // namespace ambrel::service
