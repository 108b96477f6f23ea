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

inline constexpr std::chrono::minutes kResetTokenLife{15};
// A setup code given on the command line may be chosen by a person, so it must not be trivially short.
inline constexpr std::size_t kMinSetupCodeLength = 16;

inline constexpr std::string_view kOwnerExists = "The platform owner has already been set up.";
inline constexpr std::string_view kWrongSetupCode = "The owner setup code is not correct.";
inline constexpr std::string_view kBadResetToken =
    "This reset link is not valid or has expired. Ask for a new one.";
inline constexpr std::string_view kPasswordChanged =
    "Your password has been changed. Sign in with your new password.";

// The owner's setup is closed, or its code is wrong. The routes answer these with 409 and 403.
class OwnerSetupError : public std::runtime_error {
public:
    OwnerSetupError(bool closed, std::string_view message)
        : std::runtime_error(std::string(message)), closed_(closed)
    {
    }
    bool closed() const { return closed_; }

private:
    bool closed_;
};

// A reset token that is unknown, used or expired.
class ResetTokenError : public std::runtime_error {
public:
    ResetTokenError() : std::runtime_error(std::string(kBadResetToken)) {}
};

bool ownerExists(Store &store);

// Every new user starts with one TradingView paper account, so the first thing the app offers a
// new user (importing a TradingView order-history export) has an account to go into.
inline constexpr std::string_view kStarterAccountName = "TradingView Paper Trading";
// Inside the caller's transaction.
void insertStarterAccount(Store::Locked &db, const std::string &userId, Clock::time_point now = Clock::now());
// The user's starter account while it is still the user's only account and holds nothing yet.
std::optional<std::int64_t> untouchedStarterAccount(Store::Locked &db, const std::string &userId);

// A new member or owner made by registration or at the command line: the user and its starter
// account in one transaction. Throws EmailTaken or AccountError.
User registerUser(Store &store, std::string_view email, std::string_view displayName, std::string_view role,
                  std::string_view password, int iterations = kPasswordIterations);

// Run at every start. Once an owner exists it does nothing. A given code replaces the stored one;
// otherwise a code is made when none is stored yet, and returned: that is the only time it exists
// outside its hash. Throws AccountError when a given code is shorter than kMinSetupCodeLength.
std::optional<std::string> prepareOwnerSetup(Store &store, const std::optional<std::string> &givenCode);

// Creates the one owner. The code is checked, and the code spent, in the same transaction as the
// insert, so two setups at once cannot both succeed. Throws OwnerSetupError or AccountError.
User setUpOwner(Store &store, std::string_view setupCode, std::string_view email,
                std::string_view displayName, std::string_view password,
                int iterations = kPasswordIterations);

// A single-use token for a new password, valid for kResetTokenLife; throws AccountError for an
// unknown e-mail address.
std::string createResetToken(Store &store, std::string_view email, Clock::time_point now = Clock::now());
// Sets the new password, spends every reset token of the user and ends the user's sessions.
// Throws AccountError for a password the rule refuses (before the token is looked at) and
// ResetTokenError for a token that cannot be used.
User redeemResetToken(Store &store, std::string_view token, std::string_view password,
                      int iterations = kPasswordIterations, Clock::time_point now = Clock::now());

// The service's own switches, kept in the store.
std::optional<std::string> setting(Store &store, std::string_view key);
void setSetting(Store &store, std::string_view key, std::string_view value);

} // namespace ambrel::service
