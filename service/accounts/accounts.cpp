/*
 * Creates users with their starter account, sets up the first owner with a one-time code and
 * resets passwords with expiring tokens. Codes and tokens are stored only as hashes, so the plain
 * text exists just in the value returned to the caller. Helpers that take a Store::Locked work
 * inside the caller's lock or transaction, while those that take a Store lock it themselves.
 * Checks and the writes that depend on them share one transaction.
 */
#include "accounts/accounts.h"

#include "common/text.h"

#include <openssl/crypto.h>

namespace ambrel::service {

namespace {

constexpr std::string_view kSetupCodeKey = "setup_code_hash";

bool ownerExists(Store::Locked &db)
{
    return db.prepare("SELECT 1 FROM users WHERE role = 'owner' LIMIT 1").step();
}

std::optional<std::string> setting(Store::Locked &db, std::string_view key)
{
    auto row = db.prepare("SELECT value FROM settings WHERE key = ?");
    row.bind(1, key);
    if (!row.step()) return std::nullopt;
    return row.text(0);
}

// The value is bound twice, once for the insert and once for the update of an existing key.
void setSetting(Store::Locked &db, std::string_view key, std::string_view value)
{
    db.prepare("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = ?")
        .bindAll(key, value, value)
        .run();
}

// Compares in constant time, so the duration does not tell how much of a hash matched.
// CRYPTO_memcmp reads the same length from both sides, so the sizes are compared first.
bool sameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

// The lock ends with this call and the answer can go out of date, which is why setUpOwner checks
// again inside its transaction.
bool ownerExists(Store &store)
{
    auto db = store.lock();
    return ownerExists(db);
}

// The name, environment and provider written here are what untouchedStarterAccount compares;
// change them together.
void insertStarterAccount(Store::Locked &db, const std::string &userId, Clock::time_point now)
{
    db.prepare("INSERT INTO accounts (user_id, name, environment, provider, currency, created_at, source) "
               "VALUES (?, ?, 'paper', 'tradingview', 'USD', ?, 'tradingview')")
        .bindAll(userId, kStarterAccountName, isoTime(now))
        .run();
}

// Gives the account's id only when it is the user's sole account, still has its starter values and
// holds no trades, open positions or imported fills.
std::optional<std::int64_t> untouchedStarterAccount(Store::Locked &db, const std::string &userId)
{
    // Two rows are enough to tell a sole account from several; the second step below must find
    // nothing.
    auto accounts =
        db.prepare("SELECT id, name, environment, provider FROM accounts WHERE user_id = ? LIMIT 2");
    accounts.bind(1, userId);
    if (!accounts.step()) return std::nullopt;
    const std::int64_t id = accounts.int64(0);
    const bool starter = accounts.text(1) == kStarterAccountName && accounts.text(2) == "paper" &&
                         accounts.text(3) == "tradingview";
    if (!starter || accounts.step()) return std::nullopt;
    for (const char *holding : {"SELECT 1 FROM trades WHERE account_id = ? LIMIT 1",
                                "SELECT 1 FROM open_positions WHERE account_id = ? LIMIT 1",
                                "SELECT 1 FROM imported_fills WHERE account_id = ? LIMIT 1"}) {
        auto row = db.prepare(holding);
        row.bind(1, id);
        if (row.step()) return std::nullopt;
    }
    return id;
}

User registerUser(Store &store, std::string_view email, std::string_view displayName, std::string_view role,
                  std::string_view password, int iterations)
{
    const NewUser user = prepareUser(email, displayName, role, password, iterations);
    // One transaction, so a user is not left without the starter account if the second insert
    // fails.
    store.transaction([&](Store::Locked &db) {
        insertUser(db, user);
        insertStarterAccount(db, user.user.id);
    });
    return user.user;
}

// Returns a code only when it has just made one, for the caller to show; an empty result means
// that an owner exists, a code was given or an earlier one still stands.
std::optional<std::string> prepareOwnerSetup(Store &store, const std::optional<std::string> &givenCode)
{
    if (givenCode && characterCount(*givenCode) < kMinSetupCodeLength)
        throw AccountError("The owner setup code must have at least " + std::to_string(kMinSetupCodeLength) +
                           " characters.");
    return store.transaction([&](Store::Locked &db) -> std::optional<std::string> {
        if (ownerExists(db)) {
            // With an owner in place a leftover code has no use, and a given one is ignored.
            db.prepare("DELETE FROM settings WHERE key = ?").bind(1, kSetupCodeKey).run();
            return std::nullopt;
        }
        // A given code replaces the stored one.
        if (givenCode) {
            setSetting(db, kSetupCodeKey, tokenHash(*givenCode));
            return std::nullopt;
        }
        // The earlier code stays valid. It cannot be returned again, because only its hash is
        // kept.
        if (setting(db, kSetupCodeKey)) return std::nullopt;
        std::string code = randomToken();
        setSetting(db, kSetupCodeKey, tokenHash(code));
        return code;
    });
}

User setUpOwner(Store &store, std::string_view setupCode, std::string_view email,
                std::string_view displayName, std::string_view password, int iterations)
{
    const NewUser owner = prepareUser(email, displayName, "owner", password, iterations);
    const std::string offered = tokenHash(trimmed(setupCode));
    store.transaction([&](Store::Locked &db) {
        // Tested in the same transaction as the insert, so two set-ups cannot both create an
        // owner. The flag tells an existing owner (true) from a wrong code (false).
        if (ownerExists(db)) throw OwnerSetupError(true, kOwnerExists);
        const std::optional<std::string> stored = setting(db, kSetupCodeKey);
        if (!stored || !sameText(*stored, offered)) throw OwnerSetupError(false, kWrongSetupCode);
        insertUser(db, owner);
        insertStarterAccount(db, owner.user.id);
        // Removed together with the owner's creation: the code works once, and a failed set-up
        // leaves it in place.
        db.prepare("DELETE FROM settings WHERE key = ?").bind(1, kSetupCodeKey).run();
    });
    return owner.user;
}

// Earlier tokens of the user that have not expired stay valid until one of them is redeemed.
std::string createResetToken(Store &store, std::string_view email, Clock::time_point now)
{
    const std::optional<User> user = findUser(store, email);
    if (!user) throw AccountError("There is no user with this e-mail address.");
    std::string token = randomToken();
    store.transaction([&](Store::Locked &db) {
        // Clears out expired tokens of all users. A token expiring at 1000 is deleted when now is
        // 1000, matching the strict comparison in redeemResetToken, which accepts it up to 999.
        db.prepare("DELETE FROM reset_tokens WHERE expires_at <= ?").bind(1, epochMilliseconds(now)).run();
        db.prepare(
              "INSERT INTO reset_tokens (token_hash, user_id, expires_at, created_at) VALUES (?, ?, ?, ?)")
            .bindAll(tokenHash(token), user->id, epochMilliseconds(now + kResetTokenLife), isoTime(now))
            .run();
    });
    return token;
}

User redeemResetToken(Store &store, std::string_view token, std::string_view password, int iterations,
                      Clock::time_point now)
{
    // The rule check and the slow hashing come before the transaction, so a refused password
    // leaves the token unused and the hashing does not hold up the database.
    checkPasswordRule(password);
    const PasswordHash hash = hashPassword(password, iterations);
    return store.transaction([&](Store::Locked &db) {
        auto row = db.prepare("SELECT u.id, u.email, u.display_name, u.role FROM reset_tokens t "
                              "JOIN users u ON u.id = t.user_id WHERE t.token_hash = ? AND t.expires_at > ?");
        row.bindAll(tokenHash(trimmed(token)), epochMilliseconds(now));
        // An unknown token and an expired one give the same error.
        if (!row.step()) throw ResetTokenError();
        const User user{row.text(0), row.text(1), row.text(2), row.text(3)};
        storePassword(db, user.id, hash);
        // Deletes the user's other tokens too, so an older one cannot change the password again.
        db.prepare("DELETE FROM reset_tokens WHERE user_id = ?").bind(1, user.id).run();
        return user;
    });
}

// For callers without a lock; code inside a transaction uses the overload that takes the locked
// store.
std::optional<std::string> setting(Store &store, std::string_view key)
{
    auto db = store.lock();
    return setting(db, key);
}

void setSetting(Store &store, std::string_view key, std::string_view value)
{
    auto db = store.lock();
    setSetting(db, key, value);
}

} // namespace ambrel::service
