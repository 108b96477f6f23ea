/*
 * Creates users, checks and replaces their passwords, and opens, looks up and closes their
 * sessions. Passwords are hashed with PBKDF2 outside any store lock, because that is slow by
 * design; the result is then written in a short lock or transaction. A password may therefore
 * change between its check and the opening of a session, and the stored salt is what reveals that:
 * each stored password gets a fresh one. Session tokens are random, and the store holds only their
 * hashes, so a lookup hashes the given token and searches for the result.
 */
#include "accounts/auth.h"

#include "common/clock.h"
#include "common/text.h"
#include "store/store.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <vector>

namespace ambrel::service {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kSaltBytes = 16;
// Checking hashes anew to this length and compares it with the stored hash, so changing it would
// make every password already stored fail. The salt length can change freely, since each row
// carries its own salt.
constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kTokenBytes = 32;

Bytes randomBytes(std::size_t count)
{
    Bytes bytes(count);
    // RAND_bytes reports success only with 1. Going on after a failure would hand out a buffer of
    // zeros as a salt, an id or a token.
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) throw std::runtime_error("no random bytes");
    return bytes;
}

std::string hex(const Bytes &bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

std::string base64Url(const Bytes &bytes)
{
    // EVP_EncodeBlock writes 4 characters for every 3 bytes begun, plus a closing NUL that its
    // return value leaves out. For 32 bytes that is a buffer of 45, a length of 44 and, with the
    // one padding sign removed, 43 characters.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()), bytes.data(),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (char &c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

// The same password, salt and iteration count must go in to get the same hash out. All but the
// password are stored per user, so a new default iteration count leaves older passwords checkable.
Bytes pbkdf2(std::string_view password, const Bytes &salt, int iterations)
{
    Bytes hash(kHashBytes);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(hash.size()), hash.data()) != 1)
        throw std::runtime_error("password hashing failed");
    return hash;
}

struct Credentials {
    User user;
    Bytes hash;
    Bytes salt;
    int iterations;
};

// The lock ends with this function, so the caller hashes without holding up the store. What it
// gets is a copy that may be out of date by the time the hash is ready.
std::optional<Credentials> credentialsOf(Store &store, std::string_view email)
{
    auto db = store.lock();
    auto row = db.prepare("SELECT id, email, display_name, role, password_hash, password_salt, "
                          "password_iterations FROM users WHERE email = ?");
    // prepareUser() stores the address trimmed, so a lookup has to trim as well or a stray space
    // would hide the user.
    row.bind(1, trimmed(email));
    if (!row.step()) return std::nullopt;
    return Credentials{{row.text(0), row.text(1), row.text(2), row.text(3)},
                       row.blob(4),
                       row.blob(5),
                       static_cast<int>(row.int64(6))};
}

// An unknown e-mail costs the same hashing as a known one.
bool passwordMatches(const std::optional<Credentials> &known, std::string_view password)
{
    if (!known) {
        // The result is dropped; only the time spent matters. Returning at once would let the
        // response time tell which addresses have an account.
        pbkdf2(password, Bytes(kSaltBytes), kPasswordIterations);
        return false;
    }
    const Bytes hash = pbkdf2(password, known->salt, known->iterations);
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides. It takes equally long wherever the first difference lies, unlike an ordinary
    // comparison.
    return hash.size() == known->hash.size() &&
           CRYPTO_memcmp(hash.data(), known->hash.data(), hash.size()) == 0;
}

Session newSession(bool remembered, Clock::time_point now)
{
    return {randomToken(), now + (remembered ? kRememberedSession : kDeviceSession), remembered};
}

void checkDisplayNameCharacters(std::string_view name)
{
    if (hasHiddenControls(name, false)) throw AccountError(std::string(kDisplayNameCharacters));
}

// Relies on the column order id, email, display_name, role, which every query passed to it must
// keep.
User userOfRow(const Statement &row)
{
    return {row.text(0), row.text(1), row.text(2), row.text(3)};
}

} // namespace

boost::json::object userJson(const User &user)
{
    return {{"id", user.id}, {"email", user.email}, {"display_name", user.displayName}, {"role", user.role}};
}

boost::json::object sessionJson(const User &user, const Session &session)
{
    return {{"session_token", session.token},
            {"expires_at", isoTime(session.expiresAt)},
            {"remembered", session.remembered},
            {"user", userJson(user)}};
}

std::string randomToken()
{
    return base64Url(randomBytes(kTokenBytes));
}

void checkPasswordRule(std::string_view password)
{
    // UTF-16 units are not characters: an emoji outside the basic plane counts as two, so eight of
    // them count as 16 and pass the minimum of 15.
    const std::size_t length = utf16Length(password);
    if (length < kMinPasswordLength || length > kMaxPasswordLength)
        throw AccountError(std::string(kPasswordRule));
}

void checkEmailShape(std::string_view email)
{
    // Deliverability is not ours to prove; this only refuses what cannot be an address at all.
    const auto at = email.find('@');
    const std::string_view local = email.substr(0, at);
    // Without an @ the whole text becomes the local part and the domain stays empty; the missing
    // dot then refuses it below.
    const std::string_view domain = at == std::string_view::npos ? std::string_view() : email.substr(at + 1);
    const auto dot = domain.find('.');
    const bool spaced = std::any_of(email.begin(), email.end(), [](char c) {
        // The cast keeps bytes of 0x80 and above from turning negative where char is signed, which
        // would make every non-ASCII letter look like a control character.
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
    });
    // The order matters: an empty domain has no dot, so the test for a missing dot ends the chain
    // before domain.back(), which must not be called on an empty view. A second @ is caught by
    // searching the domain, as the split was made at the first one.
    if (email.size() > 254 || spaced || local.empty() || domain.find('@') != std::string_view::npos ||
        dot == 0 || dot == std::string_view::npos || domain.back() == '.' ||
        domain.find("..") != std::string_view::npos)
        throw AccountError("Enter a valid email address.");
}

PasswordHash hashPassword(std::string_view password, int iterations)
{
    PasswordHash result;
    // A fresh salt for every call, even when the same password is set again.
    // openSessionOnPassword() depends on this to notice that a password was stored anew.
    result.salt = randomBytes(kSaltBytes);
    result.hash = pbkdf2(password, result.salt, iterations);
    result.iterations = iterations;
    return result;
}

// All the cheap checks come before the hashing, so a refused field costs no PBKDF2 run. Nothing
// here touches the store; whether the address is free is settled later by insertUser().
NewUser prepareUser(std::string_view email, std::string_view displayName, std::string_view role,
                    std::string_view password, int iterations)
{
    const std::string_view address = trimmed(email);
    const std::string_view name = trimmed(displayName);
    checkEmailShape(address);
    if (name.empty()) throw AccountError("Enter a display name.");
    checkDisplayNameCharacters(name);
    if (utf16Length(name) > kMaxDisplayNameLength)
        throw AccountError("Keep the display name within " + std::to_string(kMaxDisplayNameLength) +
                           " characters.");
    if (role != "owner" && role != "member") throw AccountError("The role must be owner or member.");
    checkPasswordRule(password);
    // The id is "usr_" followed by 16 hex digits, made from 8 random bytes.
    return {{"usr_" + hex(randomBytes(8)), std::string(address), std::string(name), std::string(role)},
            hashPassword(password, iterations)};
}

void insertUser(Store::Locked &db, const NewUser &user)
{
    // The look-up and the insert must share one transaction, or another registration could take
    // the address between them. The look-up is what turns a duplicate into EmailTaken.
    auto taken = db.prepare("SELECT 1 FROM users WHERE email = ?");
    taken.bind(1, user.user.email);
    if (taken.step()) throw EmailTaken();
    const PasswordHash &password = user.password;
    db.prepare("INSERT INTO users (id, email, display_name, role, password_hash, password_salt, "
               "password_iterations, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .bindAll(user.user.id, user.user.email, user.user.displayName, user.user.role,
                 std::span<const unsigned char>(password.hash), std::span<const unsigned char>(password.salt),
                 password.iterations, isoTime(Clock::now()))
        .run();
}

void storePassword(Store::Locked &db, const std::string &userId, const PasswordHash &password)
{
    db.prepare("UPDATE users SET password_hash = ?, password_salt = ?, password_iterations = ? WHERE id = ?")
        .bindAll(std::span<const unsigned char>(password.hash), std::span<const unsigned char>(password.salt),
                 password.iterations, userId)
        .run();
    // Belongs in the same transaction as the update. If it were left out, whoever signed in with
    // the old password would stay signed in after the change.
    db.prepare("DELETE FROM sessions WHERE user_id = ?").bind(1, userId).run();
}

User createUser(Store &store, std::string_view email, std::string_view displayName, std::string_view role,
                std::string_view password, int iterations)
{
    // Hashed before the transaction begins, so that other users of the store do not wait for it.
    const NewUser user = prepareUser(email, displayName, role, password, iterations);
    store.transaction([&](Store::Locked &db) { insertUser(db, user); });
    return user.user;
}

User resetPassword(Store &store, std::string_view email, std::string_view password, int iterations)
{
    // The rule is checked first and the hash made next, both outside the transaction. An unknown
    // address is therefore noticed only after the hashing has been done.
    checkPasswordRule(password);
    const PasswordHash hash = hashPassword(password, iterations);
    return store.transaction([&](Store::Locked &db) {
        auto row = db.prepare("SELECT id, email, display_name, role FROM users WHERE email = ?");
        row.bind(1, trimmed(email));
        if (!row.step()) throw AccountError("There is no user with this e-mail address.");
        User user = userOfRow(row);
        storePassword(db, user.id, hash);
        return user;
    });
}

std::optional<User> findUser(Store &store, std::string_view email)
{
    auto db = store.lock();
    auto row = db.prepare("SELECT id, email, display_name, role FROM users WHERE email = ?");
    row.bind(1, trimmed(email));
    if (!row.step()) return std::nullopt;
    return userOfRow(row);
}

User renameUser(Store &store, const std::string &userId, std::string_view displayName)
{
    const std::string_view name = trimmed(displayName);
    if (name.empty()) throw AccountError("The display name is empty.");
    checkDisplayNameCharacters(name);
    if (utf16Length(name) > kMaxDisplayNameLength)
        throw AccountError("Keep the display name within " + std::to_string(kMaxDisplayNameLength) +
                           " characters.");
    return store.transaction([&](Store::Locked &db) {
        // An update for an unknown id changes no row and raises no error, so the read that follows
        // is what detects a missing user. It also returns the row as stored.
        db.prepare("UPDATE users SET display_name = ? WHERE id = ?").bindAll(name, userId).run();
        auto row = db.prepare("SELECT id, email, display_name, role FROM users WHERE id = ?");
        row.bind(1, userId);
        if (!row.step()) throw AccountError("There is no such user.");
        return userOfRow(row);
    });
}

std::optional<User> checkPassword(Store &store, std::string_view email, std::string_view password)
{
    const std::optional<Credentials> known = credentialsOf(store, email);
    if (!passwordMatches(known, password)) return std::nullopt;
    return known->user;
}

std::optional<CheckedPassword> confirmPassword(Store &store, std::string_view email,
                                               std::string_view password)
{
    std::optional<Credentials> known = credentialsOf(store, email);
    if (!passwordMatches(known, password)) return std::nullopt;
    // The salt travels with the user so that openSessionOnPassword() can later tell whether this
    // very password is still the stored one.
    return CheckedPassword{std::move(known->user), std::move(known->salt)};
}

std::optional<Session> openSessionOnPassword(Store::Locked &db, const CheckedPassword &checked,
                                             bool remembered, Clock::time_point now)
{
    Session session = newSession(remembered, now);
    // Expired sessions are cleared whenever one is opened, so no separate clean-up is needed to
    // keep them from piling up.
    db.prepare("DELETE FROM sessions WHERE expires_at <= ?").bind(1, epochMilliseconds(Clock::now())).run();
    // The lock was let go for the slow hash: a new password stored meanwhile has a new salt, and
    // has ended every session, so none may open on the old one.
    db.prepare("INSERT INTO sessions (token_hash, user_id, expires_at, remembered, created_at) "
               "SELECT ?, id, ?, ?, ? FROM users WHERE id = ? AND password_salt = ?")
        .bindAll(tokenHash(session.token), epochMilliseconds(session.expiresAt), remembered ? 1 : 0,
                 isoTime(now), checked.user.id, std::span<const unsigned char>(checked.salt))
        .run();
    // The SELECT yields one row while the user exists with the checked salt, and none otherwise. A
    // count of 0 thus means the password was replaced or the user is gone, and the new token must
    // not be handed out.
    if (db.changes() != 1) return std::nullopt;
    return session;
}

// A wrong password, an unknown address and a password changed during the check all give the same
// empty result, so the caller cannot tell them apart.
std::optional<std::pair<User, Session>> signIn(Store &store, std::string_view email,
                                               std::string_view password, bool remembered,
                                               Clock::time_point now)
{
    const std::optional<CheckedPassword> checked = confirmPassword(store, email, password);
    if (!checked) return std::nullopt;
    std::optional<Session> session;
    {
        auto db = store.lock();
        session = openSessionOnPassword(db, *checked, remembered, now);
    }
    if (!session) return std::nullopt;
    return std::pair{checked->user, std::move(*session)};
}

// Checks no password: the caller must already have established who the user is. After a password
// check, openSessionOnPassword() is the one to use, as this function would miss a change made in
// between.
Session openSession(Store &store, const std::string &userId, bool remembered, Clock::time_point now)
{
    Session session = newSession(remembered, now);
    auto db = store.lock();
    db.prepare("DELETE FROM sessions WHERE expires_at <= ?").bind(1, epochMilliseconds(Clock::now())).run();
    db.prepare("INSERT INTO sessions (token_hash, user_id, expires_at, remembered, created_at) "
               "VALUES (?, ?, ?, ?, ?)")
        .bindAll(tokenHash(session.token), userId, epochMilliseconds(session.expiresAt), remembered ? 1 : 0,
                 isoTime(now))
        .run();
    return session;
}

std::optional<User> userForToken(Store &store, std::string_view token, Clock::time_point now)
{
    if (token.empty()) return std::nullopt;
    auto db = store.read();
    // Expiry is tested in the query, because expired rows stay in the table until the next session
    // is opened. A session is already refused at the exact moment it expires, which matches the <=
    // used when deleting.
    auto row = db.prepare("SELECT u.id, u.email, u.display_name, u.role FROM sessions s "
                          "JOIN users u ON u.id = s.user_id WHERE s.token_hash = ? AND s.expires_at > ?");
    row.bindAll(tokenHash(token), epochMilliseconds(now));
    if (!row.step()) return std::nullopt;
    return userOfRow(row);
}

bool closeSession(Store &store, std::string_view token)
{
    auto db = store.lock();
    db.prepare("DELETE FROM sessions WHERE token_hash = ?").bind(1, tokenHash(token)).run();
    // The count must be read under the same lock as the delete, before another statement can
    // replace it.
    return db.changes() > 0;
}

// No salt is added, so a token always gives the same text and can be found by equality. That suits
// long random tokens; passwords, which can be guessed, go through hashPassword() instead.
std::string tokenHash(std::string_view token)
{
    // The buffer has room for the longest digest OpenSSL knows and is then cut to the 32 bytes of
    // SHA-256, which give 64 hex digits.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(token.data(), token.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("token hashing failed");
    digest.resize(length);
    return hex(digest);
}

} // namespace ambrel::service
