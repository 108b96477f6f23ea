#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ambrel::service {

// A mail account reached over implicit TLS (SMTPS). The server's certificate must be trusted by the
// system's store or by the extra authority file, and must name the host.
struct SmtpAccount {
    std::string host;
    int port = 465;
    std::string username;
    std::string password;
    std::optional<std::filesystem::path> extraAuthorityFile;
};

// A setting naming an extra certificate authority file the mail server's certificate may chain to.
inline constexpr const char *kSmtpAuthorityFileSetting = "AMBREL_SMTP_CA_FILE";
inline constexpr std::chrono::seconds kSmtpTimeout{10};

class SmtpError : public std::runtime_error {
public:
    enum class Kind { Refused, Unreachable, Untrusted, Failed };
    SmtpError(Kind kind, const std::string &message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The extra authority file of the setting, if one is set.
std::optional<std::filesystem::path> smtpAuthorityFile();

// Signs in to the account and leaves without sending anything. Throws SmtpError with a text fit to
// show the owner; gives up after the time-out.
void checkSmtpLogin(const SmtpAccount &account, std::chrono::milliseconds timeout = kSmtpTimeout);

// Sends one plain-text message through the account.
void sendSmtpMessage(const SmtpAccount &account, std::string_view from, std::string_view to,
                     std::string_view subject, std::string_view text,
                     std::chrono::milliseconds timeout = kSmtpTimeout);

} // namespace ambrel::service
