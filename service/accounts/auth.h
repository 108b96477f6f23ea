#pragma once

#include "common/clock.h"
#include "store/store.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambrel::service {

inline constexpr std::chrono::hours kRememberedSession{24 * 30};
inline constexpr std::chrono::hours kDeviceSession{12};
// Counted as the app counts them (UTF-16 code units), so both refuse the same passwords.
inline constexpr std::size_t kMinPasswordLength = 15;
inline constexpr std::size_t kMaxPasswordLength = 128;
inline constexpr int kPasswordIterations = 600000;
inline constexpr std::size_t kMaxDisplayNameLength = 80;
inline constexpr std::string_view kDisplayNameCharacters =
    "The display name cannot hold control characters or text-direction marks.";

inline constexpr std::string_view kPasswordRule = "Choose a password between 15 and 128 characters.";

struct User {
    std::string id;
    std::string email;
    std::string displayName;
    std::string role; // "owner" or "member"
};

// A new session; the token exists only here and in the answer to the client.
struct Session {
    std::string token;
    Clock::time_point expiresAt;
    bool remembered = false;
};

// A user that cannot be created or changed as asked (taken e-mail, short password, bad role).
class AccountError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EmailTaken : public AccountError {
public:
    EmailTaken() : AccountError("A user with this e-mail address already exists.") {}
};

// A salted PBKDF2 hash of a password.
struct PasswordHash {
    std::vector<unsigned char> hash;
    std::vector<unsigned char> salt;
    int iterations = kPasswordIterations;
};

// A checked new user with its password already hashed, so that the slow hashing happens before
// any lock is taken.
struct NewUser {
    User user;
    PasswordHash password;
};

// {"id", "email", "display_name", "role"}
boost::json::object userJson(const User &user);
// The sign-in answer: {"session_token", "expires_at", "remembered", "user"}.
boost::json::object sessionJson(const User &user, const Session &session);

// 32 random bytes as 43 URL-safe characters (base64url without padding).
std::string randomToken();

// Throw AccountError with a text fit to show the user.
void checkPasswordRule(std::string_view password);
void checkEmailShape(std::string_view email);

PasswordHash hashPassword(std::string_view password, int iterations = kPasswordIterations);

// Checks the fields and hashes the password; role is "owner" or "member".
NewUser prepareUser(std::string_view email, std::string_view displayName, std::string_view role,
                    std::string_view password, int iterations = kPasswordIterations);
// Inside the caller's transaction; throws EmailTaken when the e-mail address is taken.
void insertUser(Store::Locked &db, const NewUser &user);
// Inside the caller's transaction: replaces the password and ends every session of the user.
void storePassword(Store::Locked &db, const std::string &userId, const PasswordHash &password);

User createUser(Store &store, std::string_view email, std::string_view displayName, std::string_view role,
                std::string_view password, int iterations = kPasswordIterations);
// Replaces the password and ends every session of the user.
User resetPassword(Store &store, std::string_view email, std::string_view password,
                   int iterations = kPasswordIterations);
std::optional<User> findUser(Store &store, std::string_view email);
// Stores the trimmed name; throws AccountError when it is empty or longer than kMaxDisplayNameLength.
User renameUser(Store &store, const std::string &userId, std::string_view displayName);

// The user when the password is right. An unknown e-mail costs the same hashing as a known one.
std::optional<User> checkPassword(Store &store, std::string_view email, std::string_view password);

// A password found right, with the salt it was checked against: a new password stored since has a
// new salt.
struct CheckedPassword {
    User user;
    std::vector<unsigned char> salt;
};

// The user and the checked salt when the password is right. An unknown e-mail costs the same hashing
// as a known one. The store is not locked while it hashes.
std::optional<CheckedPassword> confirmPassword(Store &store, std::string_view email,
                                               std::string_view password);

// Inside the caller's lock or transaction: opens a session for the checked user only if the checked
// password is still the stored one (a new password ends every session, so none may open on the old
// one); none otherwise.
std::optional<Session> openSessionOnPassword(Store::Locked &db, const CheckedPassword &checked,
                                             bool remembered, Clock::time_point now = Clock::now());

// The login: checks the password and opens a session, unless the password was changed while it was
// being checked (a new password ends every session, so none may open on the old one).
std::optional<std::pair<User, Session>> signIn(Store &store, std::string_view email,
                                               std::string_view password, bool remembered,
                                               Clock::time_point now = Clock::now());

Session openSession(Store &store, const std::string &userId, bool remembered,
                    Clock::time_point now = Clock::now());
std::optional<User> userForToken(Store &store, std::string_view token, Clock::time_point now = Clock::now());
// False when no such session was open.
bool closeSession(Store &store, std::string_view token);

// Hex SHA-256 of the token: the only form in which sessions and other random secrets are stored.
std::string tokenHash(std::string_view token);

} // namespace ambrel::service
