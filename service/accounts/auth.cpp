#include "accounts/auth.h"

#include "common/http_json.h"
#include "journal/journal_store.h"
#include "store/store.h"

#include "common/http_message.h"
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <span>
#include <vector>

namespace ambrel::service {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kTokenBytes = 32;

Bytes randomBytes(std::size_t count)
{
    Bytes bytes(count);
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

Bytes pbkdf2(std::string_view password, const Bytes &salt, int iterations)
{
    Bytes hash(kHashBytes);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(hash.size()), hash.data()) != 1)
        throw std::runtime_error("password hashing failed");
    return hash;
}

std::int64_t millisecondsOf(Clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

struct Credentials {
    User user;
    Bytes hash;
    Bytes salt;
    int iterations;
};

std::optional<Credentials> credentialsOf(Store &store, std::string_view email)
{
    auto db = store.lock();
    auto row = db.prepare("SELECT id, email, display_name, role, password_hash, password_salt, "
                          "password_iterations FROM users WHERE email = ?");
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
        pbkdf2(password, Bytes(kSaltBytes), kPasswordIterations);
        return false;
    }
    const Bytes hash = pbkdf2(password, known->salt, known->iterations);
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

std::string isoTime(Clock::time_point time)
{
    const std::int64_t ms = millisecondsOf(time);
    // Years 1970 to 9999 from the calendar's arithmetic, digit by digit: large answers write one
    // time per row, and a formatted print costs several times this.
    if (ms >= 0 && ms < 253402300800000) {
        const std::chrono::sys_days day{std::chrono::days(ms / 86400000)};
        const std::chrono::year_month_day date{day};
        const auto put = [](char *at, unsigned value, int width) {
            for (int i = width - 1; i >= 0; --i, value /= 10)
                at[i] = static_cast<char>('0' + value % 10);
        };
        std::string text = "0000-00-00T00:00:00.000Z";
        const auto inDay = static_cast<unsigned>(ms % 86400000);
        put(&text[0], static_cast<unsigned>(static_cast<int>(date.year())), 4);
        put(&text[5], static_cast<unsigned>(date.month()), 2);
        put(&text[8], static_cast<unsigned>(date.day()), 2);
        put(&text[11], inDay / 3600000, 2);
        put(&text[14], inDay / 60000 % 60, 2);
        put(&text[17], inDay / 1000 % 60, 2);
        put(&text[20], inDay % 1000, 3);
        return text;
    }
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    std::array<char, 96> text{}; // room for any int the compiler can imagine
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(ms % 1000));
    return text.data();
}

std::size_t characterCount(std::string_view utf8)
{
    std::size_t count = 0;
    for (const char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
    }
    return count;
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool hasHiddenControls(std::string_view utf8, bool severalLines)
{
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        char32_t point = length == 1 ? lead : lead & (0x7f >> length);
        for (std::size_t i = 1; i < length && at + i < utf8.size(); ++i)
            point = (point << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3f);
        at += length;
        const bool lineBreak =
            point == U'\t' || point == U'\n' || point == U'\r' || point == 0x2028 || point == 0x2029;
        if (lineBreak) {
            if (!severalLines) return true;
            continue;
        }
        const bool control = point < 0x20 || (point >= 0x7f && point <= 0x9f);
        const bool direction = point == 0x061c || point == 0x200e || point == 0x200f ||
                               (point >= 0x202a && point <= 0x202e) || (point >= 0x2066 && point <= 0x2069);
        if (control || direction) return true;
    }
    return false;
}

std::string randomToken()
{
    return base64Url(randomBytes(kTokenBytes));
}

void checkPasswordRule(std::string_view password)
{
    const std::size_t length = utf16Length(password);
    if (length < kMinPasswordLength || length > kMaxPasswordLength)
        throw AccountError(std::string(kPasswordRule));
}

void checkEmailShape(std::string_view email)
{
    // Deliverability is not ours to prove; this only refuses what cannot be an address at all.
    const auto at = email.find('@');
    const std::string_view local = email.substr(0, at);
    const std::string_view domain = at == std::string_view::npos ? std::string_view() : email.substr(at + 1);
    const auto dot = domain.find('.');
    const bool spaced = std::any_of(email.begin(), email.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
    });
    if (email.size() > 254 || spaced || local.empty() || domain.find('@') != std::string_view::npos ||
        dot == 0 || dot == std::string_view::npos || domain.back() == '.' ||
        domain.find("..") != std::string_view::npos)
        throw AccountError("Enter a valid email address.");
}

PasswordHash hashPassword(std::string_view password, int iterations)
{
    PasswordHash result;
    result.salt = randomBytes(kSaltBytes);
    result.hash = pbkdf2(password, result.salt, iterations);
    result.iterations = iterations;
    return result;
}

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
    return {{"usr_" + hex(randomBytes(8)), std::string(address), std::string(name), std::string(role)},
            hashPassword(password, iterations)};
}

void insertUser(Store::Locked &db, const NewUser &user)
{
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
    db.prepare("DELETE FROM sessions WHERE user_id = ?").bind(1, userId).run();
}

User createUser(Store &store, std::string_view email, std::string_view displayName, std::string_view role,
                std::string_view password, int iterations)
{
    const NewUser user = prepareUser(email, displayName, role, password, iterations);
    store.transaction([&](Store::Locked &db) { insertUser(db, user); });
    return user.user;
}

User resetPassword(Store &store, std::string_view email, std::string_view password, int iterations)
{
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
    return CheckedPassword{std::move(known->user), std::move(known->salt)};
}

std::optional<Session> openSessionOnPassword(Store::Locked &db, const CheckedPassword &checked,
                                             bool remembered, Clock::time_point now)
{
    Session session = newSession(remembered, now);
    db.prepare("DELETE FROM sessions WHERE expires_at <= ?").bind(1, millisecondsOf(Clock::now())).run();
    // The lock was let go for the slow hash: a new password stored meanwhile has a new salt, and
    // has ended every session, so none may open on the old one.
    db.prepare("INSERT INTO sessions (token_hash, user_id, expires_at, remembered, created_at) "
               "SELECT ?, id, ?, ?, ? FROM users WHERE id = ? AND password_salt = ?")
        .bindAll(tokenHash(session.token), millisecondsOf(session.expiresAt), remembered ? 1 : 0,
                 isoTime(now), checked.user.id, std::span<const unsigned char>(checked.salt))
        .run();
    if (db.changes() != 1) return std::nullopt;
    return session;
}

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

Session openSession(Store &store, const std::string &userId, bool remembered, Clock::time_point now)
{
    Session session = newSession(remembered, now);
    auto db = store.lock();
    db.prepare("DELETE FROM sessions WHERE expires_at <= ?").bind(1, millisecondsOf(Clock::now())).run();
    db.prepare("INSERT INTO sessions (token_hash, user_id, expires_at, remembered, created_at) "
               "VALUES (?, ?, ?, ?, ?)")
        .bindAll(tokenHash(session.token), userId, millisecondsOf(session.expiresAt), remembered ? 1 : 0,
                 isoTime(now))
        .run();
    return session;
}

std::optional<User> userForToken(Store &store, std::string_view token, Clock::time_point now)
{
    if (token.empty()) return std::nullopt;
    auto db = store.read();
    auto row = db.prepare("SELECT u.id, u.email, u.display_name, u.role FROM sessions s "
                          "JOIN users u ON u.id = s.user_id WHERE s.token_hash = ? AND s.expires_at > ?");
    row.bindAll(tokenHash(token), millisecondsOf(now));
    if (!row.step()) return std::nullopt;
    return userOfRow(row);
}

bool closeSession(Store &store, std::string_view token)
{
    auto db = store.lock();
    db.prepare("DELETE FROM sessions WHERE token_hash = ?").bind(1, tokenHash(token)).run();
    return db.changes() > 0;
}

std::string bearerToken(const Request &request)
{
    const std::string value = request.header("Authorization");
    constexpr std::string_view kScheme = "bearer ";
    if (value.size() <= kScheme.size()) return {};
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(value[i])) != kScheme[i]) return {};
    }
    return std::string(trimmed(std::string_view(value).substr(kScheme.size())));
}

User requireUser(Store &store, const Request &request)
{
    std::optional<User> user = userForToken(store, bearerToken(request));
    if (!user) throw HttpError(401, boost::json::string(kNotAuthenticated));
    return std::move(*user);
}

std::string tokenHash(std::string_view token)
{
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(token.data(), token.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("token hashing failed");
    digest.resize(length);
    return hex(digest);
}

} // namespace ambrel::service
