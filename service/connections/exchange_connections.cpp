/*
 * Keeps users' exchange connections in the store and answers them as JSON. Calls that name a
 * connection look it up by its id together with the user's, so another user's connection gives the
 * same nullopt as one that does not exist. Changes go through changeConnection, which checks,
 * writes and reads the row back in one transaction; the record lists go through readRecords. A
 * sync request does not contact the exchange: it is written down as an unreachable run. Private
 * keys are stored sealed by a SecretBox, which openConnectionSecrets first tries on a saved key.
 */
#include "connections/exchange_connections.h"

#include "common/text.h"
#include "journal/journal_store.h"
#include "store/secret_box.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <charconv>
#include <filesystem>
#include <memory>
#include <regex>
#include <vector>

namespace ambrel::service {

namespace {

using namespace std::chrono;

// connectionOf reads these columns by position, from 0 for id to 20 for created_at, so a change of
// order here needs the same change there. The subquery at index 11 refers to c.id, so a statement
// using this list must give exchange_connections the alias c.
constexpr std::string_view kConnectionColumns =
    "id, provider, name, label, environment, market, account_id, status, auto_enabled, last_sync_at, "
    "history_complete, (SELECT count(*) FROM connection_excluded_fills f WHERE f.connection_id = c.id), "
    "regular_enabled, regular_status, regular_history_complete, regular_last_synced_at, "
    "regular_activity_count, last_error, regular_error, state, created_at";

// Takes only a whole positive decimal number that fits 64 bits: "42" gives 42, while "", "42x",
// "0", "-3" and an overflowing number give nullopt. The callers treat that like an unknown
// connection, not as an input error.
std::optional<std::int64_t> idOf(std::string_view text)
{
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
    return id;
}

// The column holds milliseconds and the answer carries ISO text; a time that was never recorded
// stays null instead of turning into a date.
boost::json::value timeOrNull(const Statement &row, int column)
{
    if (row.isNull(column)) return nullptr;
    return boost::json::string(isoTime(timeOfMilliseconds(row.int64(column))));
}

boost::json::value textOrNull(const Statement &row, int column)
{
    if (row.isNull(column)) return nullptr;
    return boost::json::string(row.text(column));
}

// Ids go out as strings, so a client that holds numbers as doubles, exact only up to 2^53, cannot
// round them. needs_review is not a stored value but the count of excluded fills at the moment of
// the query.
boost::json::object connectionOf(const Statement &row)
{
    return {{"id", std::to_string(row.int64(0))},
            {"provider", row.text(1)},
            {"name", row.text(2)},
            {"label", row.text(3)},
            {"environment", row.text(4)},
            {"market", row.text(5)},
            {"account_id",
             row.isNull(6) ? boost::json::value(nullptr) : boost::json::value(std::to_string(row.int64(6)))},
            {"status", row.text(7)},
            {"auto_enabled", row.int64(8) != 0},
            {"last_synced_at", timeOrNull(row, 9)},
            {"history_complete", row.int64(10) != 0},
            {"needs_review", row.int64(11)},
            {"regular_enabled", row.int64(12) != 0},
            {"regular_status", row.text(13)},
            {"regular_history_complete", row.int64(14) != 0},
            {"regular_last_synced_at", timeOrNull(row, 15)},
            {"regular_activity_count", row.int64(16)},
            {"last_error", textOrNull(row, 17)},
            {"regular_error", textOrNull(row, 18)},
            {"state", row.text(19)},
            {"created_at", row.text(20)}};
}

std::optional<boost::json::object> connectionRow(Store::Locked &db, const std::string &userId,
                                                 std::int64_t id)
{
    // Read through the caller's handle, so inside a transaction the row already shows the changes
    // made before this call.
    auto row = db.prepare(std::string("SELECT ")
                              .append(kConnectionColumns)
                              .append(" FROM exchange_connections c WHERE user_id = ? AND id = ?"));
    row.bindAll(userId, id);
    if (!row.step()) return std::nullopt;
    return connectionOf(row);
}

// The connection's status, or none when the user has no connection of that id.
std::optional<std::string> statusOf(Store::Locked &db, const std::string &userId, std::int64_t id)
{
    auto row = db.prepare("SELECT status FROM exchange_connections WHERE user_id = ? AND id = ?");
    row.bindAll(userId, id);
    if (!row.step()) return std::nullopt;
    return row.text(0);
}

void recordRun(Store::Locked &db, std::int64_t connectionId, std::string_view source, Clock::time_point now,
               std::string_view status, int imported, int duplicates, int needsReview,
               std::string_view message)
{
    // Start and finish both take now, so a run recorded here has no duration.
    db.prepare("INSERT INTO connection_sync_runs (connection_id, source, started_at, finished_at, status, "
               "imported, duplicates, needs_review, message) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bindAll(connectionId, source, epochMilliseconds(now), epochMilliseconds(now), status, imported,
                 duplicates, needsReview, message)
        .run();
}

// A run that could not start because this service has no way to the exchange. The connection keeps its
// last good sync time; its error says what happened.
void recordUnreachable(Store::Locked &db, std::int64_t connectionId, bool fullRescan, bool regular,
                       Clock::time_point now)
{
    // fullRescan changes only the source the run is filed under; the connection itself is updated
    // in the same way for both.
    recordRun(db, connectionId, fullRescan ? "advanced_trade_rescan" : "advanced_trade", now, "unreachable",
              0, 0, 0, kExchangeUnreachable);
    // status is not touched, so the connection stays connected or paused and can be asked to sync
    // again.
    db.prepare("UPDATE exchange_connections SET last_error = ? WHERE id = ?")
        .bindAll(kExchangeUnreachable, connectionId)
        .run();
    // Regular history has its own run, status and error. With it turned on, one request therefore
    // leaves two runs with the same time.
    if (!regular) return;
    recordRun(db, connectionId, "regular_history", now, "unreachable", 0, 0, 0, kExchangeUnreachable);
    db.prepare(
          "UPDATE exchange_connections SET regular_status = 'unreachable', regular_error = ? WHERE id = ?")
        .bindAll(kExchangeUnreachable, connectionId)
        .run();
}

// Only this one PEM private key, of an elliptic curve; never asks for a pass phrase.
bool isEcPrivateKey(const std::string &pem)
{
    // The BIO borrows pem's bytes instead of copying them, so pem has to outlive it, as it does
    // within this call.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  &BIO_free);
    if (!bio) return false;
    // OpenSSL's default callback would prompt on the terminal and hold up the calling thread; this
    // one returns at once with no pass phrase.
    const auto noPassPhrase = [](char *, int, int, void *) { return 0; };
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassPhrase, nullptr), &EVP_PKEY_free);
    // A failed parse leaves entries in the thread's OpenSSL error queue, where later code that
    // inspects the queue could take them for a failure of its own.
    ERR_clear_error();
    return key && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC;
}

std::optional<std::int64_t> ownConnection(Store::Locked &db, const std::string &userId,
                                          std::string_view connectionId, bool allowDisconnected)
{
    // Two refusals are kept apart: a malformed or unknown id gives nullopt, while a connection
    // that exists but is disconnected throws ConnectionStateError unless the caller allows it.
    // Both come before anything is written.
    const std::optional<std::int64_t> id = idOf(connectionId);
    if (!id) return std::nullopt;
    const std::optional<std::string> status = statusOf(db, userId, *id);
    if (!status) return std::nullopt;
    if (*status == "disconnected" && !allowDisconnected)
        throw ConnectionStateError(std::string(kConnectionDisconnected));
    return id;
}

// Runs one change of a connection of the user's in a transaction, and answers its row afterwards.
template <class Change>
std::optional<boost::json::object> changeConnection(Store &store, const std::string &userId,
                                                    std::string_view connectionId, bool allowDisconnected,
                                                    Change change)
{
    // The ownership check, the change and the final read share one transaction, so the answer
    // shows the row as the change left it. change receives an id already known to belong to the
    // user, which is why the updates passed in can filter by id alone. For an unknown connection
    // it is not called at all.
    return store.transaction([&](Store::Locked &db) -> std::optional<boost::json::object> {
        const std::optional<std::int64_t> id = ownConnection(db, userId, connectionId, allowDisconnected);
        if (!id) return std::nullopt;
        change(db, *id);
        return connectionRow(db, userId, *id);
    });
}

// Checks the owner before read runs, so the queries passed in can filter by connection_id alone. A
// connection without records gives an empty array, distinct from the nullopt of an unknown one.
// Disconnected connections can still be read, since the status is only tested for being there.
template <class Read>
std::optional<boost::json::array> readRecords(Store &store, const std::string &userId,
                                              std::string_view connectionId, Read read)
{
    const std::optional<std::int64_t> id = idOf(connectionId);
    if (!id) return std::nullopt;
    auto db = store.read();
    if (!statusOf(db, userId, *id)) return std::nullopt;
    return read(db, *id);
}

} // namespace

// Throws at the first rule broken, so the user is told of one problem at a time. The parsing of
// the key comes last, after the length limits.
void checkCoinbaseKey(const NewCoinbaseKey &key)
{
    if (key.label.empty()) throw ConnectionInputError("Give the connection a name.");
    if (utf16Length(key.label) > kMaxConnectionLabel)
        throw ConnectionInputError("Keep the connection name within 80 characters.");
    // Static, so the pattern is compiled once, on the first call that gets this far, and not for
    // each key.
    static const std::regex keyName("organizations/[A-Za-z0-9-]{1,100}/apiKeys/[A-Za-z0-9-]{1,100}");
    // The length test stands first, so an overlong name is refused without running the pattern.
    // regex_match needs the whole name to fit: organizations/a/apiKeys/b passes, the same name
    // with a trailing slash does not.
    if (key.apiKeyName.size() > kMaxApiKeyName || !std::regex_match(key.apiKeyName, keyName))
        throw ConnectionInputError("The API key name must look like organizations/…/apiKeys/…, as in the "
                                   "Coinbase key file.");
    // Blanks and line breaks around a pasted key are ignored for this test only; connectCoinbase
    // seals the text as it was given.
    if (utf16Length(key.privateKey) > kMaxPrivateKey || !isEcPrivateKey(std::string(trimmed(key.privateKey))))
        throw ConnectionInputError("The private key must be the complete ECDSA private key of the Coinbase "
                                   "key file, from its BEGIN line to its END line.");
}

// Lists disconnected connections too, told apart by their status. The order by id keeps the list
// steady between calls, and a user without connections gets an empty array.
boost::json::array connectionsJson(Store &store, const std::string &userId)
{
    boost::json::array connections;
    auto db = store.read();
    auto rows = db.prepare(std::string("SELECT ")
                               .append(kConnectionColumns)
                               .append(" FROM exchange_connections c WHERE user_id = ? ORDER BY id"));
    rows.bind(1, userId);
    while (rows.step())
        connections.push_back(connectionOf(rows));
    return connections;
}

boost::json::object connectCoinbase(Store &store, const SecretBox &box, const std::string &userId,
                                    const NewCoinbaseKey &key, Clock::time_point now)
{
    // Checking and sealing come before the transaction: a refused key or a failed seal leaves no
    // rows behind, and the store is not held during the cryptography. The user's id is passed to
    // seal here and again to open in connectionPrivateKey.
    checkCoinbaseKey(key);
    const std::vector<unsigned char> sealed = box.seal(key.privateKey, userId);
    return store.transaction([&](Store::Locked &db) {
        // Looks only at this user's connections that are not disconnected. A key can therefore be
        // connected again after a disconnect, which adds a new account and a new connection beside
        // the old ones. Throwing here ends the transaction before its first insert.
        auto taken =
            db.prepare("SELECT 1 FROM exchange_connections WHERE user_id = ? AND provider = 'coinbase' "
                       "AND api_key_name = ? AND status != 'disconnected'");
        taken.bindAll(userId, key.apiKeyName);
        if (taken.step()) throw ConnectionStateError(std::string(kKeyAlreadyConnected));
        db.prepare(
              "INSERT INTO accounts (user_id, name, environment, provider, currency, created_at, source) "
              "VALUES (?, ?, 'live', 'coinbase', 'USD', ?, 'coinbase')")
            .bindAll(userId, key.label, isoTime(now))
            .run();
        // Must be read before the next INSERT, which replaces it. The same holds for the
        // connection's id below, because recordUnreachable inserts a run.
        const std::int64_t accountId = db.lastInsertId();
        // status and auto_enabled are written as a pair, connected with 1 or paused with 0;
        // setAutomaticSync keeps the same pairing.
        db.prepare("INSERT INTO exchange_connections (user_id, provider, name, label, environment, market, "
                   "account_id, status, auto_enabled, api_key_name, private_key_sealed, created_at) "
                   "VALUES (?, 'coinbase', 'Coinbase Advanced Trade', ?, 'live', 'spot', ?, ?, ?, ?, ?, ?)")
            .bindAll(userId, key.label, accountId, key.autoEnabled ? "connected" : "paused",
                     key.autoEnabled ? 1 : 0, key.apiKeyName, std::span<const unsigned char>(sealed),
                     isoTime(now))
            .run();
        const std::int64_t id = db.lastInsertId();
        // The first sync is filed as a full rescan, without regular history. A new connection thus
        // already has one run and a last_error when its row is answered.
        recordUnreachable(db, id, true, false, now);
        // The row was inserted above with this user's id in the same transaction, so the optional
        // holds a value.
        return *connectionRow(db, userId, id);
    });
}

std::optional<boost::json::object> requestSync(Store &store, const std::string &userId,
                                               std::string_view connectionId, bool fullRescan,
                                               Clock::time_point now)
{
    return changeConnection(store, userId, connectionId, false, [&](Store::Locked &db, std::int64_t id) {
        // Whether regular history is on decides if a second run is recorded. changeConnection has
        // already found this row in the same transaction, so step() has one to read.
        auto regular = db.prepare("SELECT regular_enabled FROM exchange_connections WHERE id = ?");
        regular.bind(1, id);
        regular.step();
        recordUnreachable(db, id, fullRescan, regular.int64(0) != 0, now);
    });
}

std::optional<boost::json::object> setAutomaticSync(Store &store, const std::string &userId,
                                                    std::string_view connectionId, bool enabled)
{
    return changeConnection(store, userId, connectionId, false, [&](Store::Locked &db, std::int64_t id) {
        // Both columns change in one statement, so the status shown to the user and the flag
        // cannot disagree. This also brings a paused connection back to connected.
        db.prepare("UPDATE exchange_connections SET auto_enabled = ?, status = ? WHERE id = ?")
            .bindAll(enabled ? 1 : 0, enabled ? "connected" : "paused", id)
            .run();
    });
}

std::optional<boost::json::object> setRegularHistory(Store &store, const std::string &userId,
                                                     std::string_view connectionId, bool enabled)
{
    return changeConnection(store, userId, connectionId, false, [&](Store::Locked &db, std::int64_t id) {
        // Turning it on starts again from waiting, even if it was complete or unreachable before.
        // The old error is cleared both ways, while the activity count, the last sync time and the
        // completeness flag stay as they were.
        db.prepare(
              "UPDATE exchange_connections SET regular_enabled = ?, regular_status = ?, regular_error = NULL "
              "WHERE id = ?")
            .bindAll(enabled ? 1 : 0, enabled ? "waiting" : "off", id)
            .run();
    });
}

std::optional<boost::json::object> disconnectConnection(Store &store, const std::string &userId,
                                                        std::string_view connectionId)
{
    // Disconnected connections are allowed here, so a second disconnect answers the same row again
    // instead of throwing.
    return changeConnection(store, userId, connectionId, true, [&](Store::Locked &db, std::int64_t id) {
        // The freed bytes of the sealed key are zeroed in the file, not left in a free page.
        db.execute("PRAGMA secure_delete = ON");
        // The connection's row stays, and with it the account, the runs and the excluded fills;
        // only the sealed key is dropped. From then on ownConnection refuses other changes,
        // connectionPrivateKey answers nullopt, and the key name is free to be connected again.
        db.prepare("UPDATE exchange_connections SET status = 'disconnected', auto_enabled = 0, "
                   "private_key_sealed = NULL, state = 'idle' WHERE id = ?")
            .bind(1, id)
            .run();
        db.execute("PRAGMA secure_delete = OFF");
    });
}

std::optional<boost::json::array> syncRunsJson(Store &store, const std::string &userId,
                                               std::string_view connectionId)
{
    return readRecords(store, userId, connectionId, [](Store::Locked &db, std::int64_t id) {
        boost::json::array runs;
        // Newest first, cut to the latest kShownSyncRuns. The id settles ties, which do occur: a
        // request that includes regular history records two runs with the same started_at.
        auto rows = db.prepare("SELECT id, source, started_at, finished_at, status, imported, duplicates, "
                               "needs_review, message FROM connection_sync_runs WHERE connection_id = ? "
                               "ORDER BY started_at DESC, id DESC LIMIT ?");
        rows.bindAll(id, kShownSyncRuns);
        while (rows.step()) {
            runs.push_back(boost::json::object{{"id", std::to_string(rows.int64(0))},
                                               {"source", rows.text(1)},
                                               {"started_at", timeOrNull(rows, 2)},
                                               {"finished_at", timeOrNull(rows, 3)},
                                               {"status", rows.text(4)},
                                               {"imported", rows.int64(5)},
                                               {"duplicates", rows.int64(6)},
                                               {"needs_review", rows.int64(7)},
                                               {"message", textOrNull(rows, 8)}});
        }
        return runs;
    });
}

std::optional<boost::json::array> excludedFillsJson(Store &store, const std::string &userId,
                                                    std::string_view connectionId)
{
    return readRecords(store, userId, connectionId, [](Store::Locked &db, std::int64_t id) {
        boost::json::array fills;
        auto rows =
            db.prepare("SELECT id, external_fill_id, symbol, trade_time, reason, side, quantity, price "
                       "FROM connection_excluded_fills WHERE connection_id = ? "
                       "ORDER BY trade_time DESC, id DESC LIMIT ?");
        rows.bindAll(id, kShownExcludedFills);
        while (rows.step()) {
            // Quantity and price go out as strings without passing through a double, so no decimal
            // digits are lost on the way. Side, quantity and price may each be null.
            fills.push_back(boost::json::object{{"id", std::to_string(rows.int64(0))},
                                                {"external_fill_id", rows.text(1)},
                                                {"symbol", rows.text(2)},
                                                {"trade_time", timeOrNull(rows, 3)},
                                                {"reason", rows.text(4)},
                                                {"side", textOrNull(rows, 5)},
                                                {"quantity", textOrNull(rows, 6)},
                                                {"price", textOrNull(rows, 7)}});
        }
        return fills;
    });
}

std::optional<std::string> connectionPrivateKey(Store &store, const SecretBox &box, const std::string &userId,
                                                std::string_view connectionId)
{
    const std::optional<std::int64_t> id = idOf(connectionId);
    if (!id) return std::nullopt;
    auto db = store.read();
    auto row = db.prepare("SELECT private_key_sealed FROM exchange_connections WHERE user_id = ? AND id = ?");
    row.bindAll(userId, *id);
    // Besides an unknown connection, this covers one whose key was removed by
    // disconnectConnection. The caller cannot tell the two apart from the answer.
    if (!row.step() || row.isNull(0)) return std::nullopt;
    return box.open(row.blob(0), userId);
}

// Tries the key file on one saved key before handing out the box. Without saved keys the box is
// returned untried; with one, a missing file or a failed opening throws SecretBoxError. A wrong
// file is thus noticed before new keys are sealed with it beside the old ones.
std::shared_ptr<const SecretBox> openConnectionSecrets(Store &store, const std::filesystem::path &keyFile)
{
    // The sample is copied out of the row, so the statement and the read handle are released
    // before the file is opened and the key is tried.
    std::optional<std::pair<std::string, std::vector<unsigned char>>> sealed;
    {
        auto db = store.read();
        auto row = db.prepare("SELECT user_id, private_key_sealed FROM exchange_connections WHERE "
                              "private_key_sealed IS NOT NULL "
                              "LIMIT 1");
        if (row.step()) {
            sealed.emplace(row.text(0), row.blob(1));
        }
    }
    // symlink_status looks at the link itself, so a link whose target is gone counts as present
    // here and is left to SecretBox.
    std::error_code ignored;
    // A new key would leave every saved key sealed for good.
    if (sealed && !std::filesystem::exists(std::filesystem::symlink_status(keyFile, ignored)))
        throw SecretBoxError("the connection key file " + keyFile.string() +
                             " is missing, and saved exchange connections were sealed with it: put the file "
                             "back before starting the service");
    auto box = std::make_shared<const SecretBox>(keyFile);
    if (!sealed) return box;
    try {
        std::string plain = box->open(sealed->second, sealed->first);
        // Only the success of opening matters, so the plain key is wiped at once. A plain memset
        // of memory that is not read again may be dropped by the compiler; OPENSSL_cleanse is not.
        OPENSSL_cleanse(plain.data(), plain.size());
    } catch (const SecretBoxError &) {
        throw SecretBoxError("the connection key file " + keyFile.string() +
                             " is not the key the saved exchange connections were sealed with: put the "
                             "original file back before starting the service");
    }
    return box;
}

// Lays out a history counted back from now: connected 40 days ago, last synced 26 hours ago,
// unreachable 2 hours ago. The ages are therefore the same whenever it is seeded. It does not look
// for earlier demo rows, so each call adds another account and connection. It writes through the
// caller's handle and opens no transaction itself.
void seedDemoConnection(Store::Locked &db, const std::string &userId, Clock::time_point now)
{
    const Clock::time_point created = now - days(40);
    db.prepare("INSERT INTO accounts (user_id, name, environment, provider, currency, created_at, source) "
               "VALUES (?, 'Coinbase spot', 'live', 'coinbase', 'USD', ?, 'coinbase')")
        .bindAll(userId, isoTime(created))
        .run();
    const std::int64_t accountId = db.lastInsertId();
    // 26 hours is also the age of the newest complete run below; change the two together, or the
    // connection and its run list will disagree.
    const Clock::time_point lastGood = now - hours(26);
    db.prepare("INSERT INTO exchange_connections (user_id, provider, name, label, environment, market, "
               "account_id, status, auto_enabled, last_sync_at, history_complete, regular_enabled, "
               "regular_status, regular_history_complete, regular_last_synced_at, regular_activity_count, "
               "api_key_name, created_at) VALUES (?, 'coinbase', 'Coinbase Advanced Trade', 'Coinbase spot', "
               "'live', 'spot', ?, 'connected', 1, ?, 1, 1, 'complete', 1, ?, 14, "
               "'organizations/demo-organization/apiKeys/demo-key', ?)")
        .bindAll(userId, accountId, epochMilliseconds(lastGood), epochMilliseconds(lastGood),
                 isoTime(created))
        .run();
    const std::int64_t id = db.lastInsertId();
    // Earlier runs of a service that reached the exchange, then today's attempts from this one.
    struct Run {
        const char *source;
        int hoursAgo;
        int imported;
        int duplicates;
        int needsReview;
        const char *message;
    };
    // 24 * 40 hours is the moment of connecting, and one hour less puts the regular history right
    // after it. Its 14 imports match the regular_activity_count of 14 stored above.
    const std::vector<Run> runs{
        {"advanced_trade_rescan", 24 * 40, 182, 0, 2, "Full history read."},
        {"regular_history", 24 * 40 - 1, 14, 0, 0, "Regular buy and sell history read."},
        {"advanced_trade", 24 * 20, 36, 4, 1, "New fills imported."},
        {"advanced_trade", 24 * 8, 21, 2, 0, "New fills imported."},
        {"advanced_trade", 26, 9, 1, 0, "New fills imported."},
    };
    for (const Run &run : runs)
        recordRun(db, id, run.source, now - hours(run.hoursAgo), "complete", run.imported, run.duplicates,
                  run.needsReview, run.message);
    // Comes after the insert because it overwrites part of it: regular_status goes from complete
    // to unreachable and both errors are set, while last_sync_at keeps its 26 hours. It adds two
    // runs, one for each history.
    recordUnreachable(db, id, false, true, now - hours(2));
    struct Fill {
        const char *fillId;
        const char *symbol;
        int hoursAgo;
        const char *reason;
        const char *side;
        const char *quantity;
        const char *price;
    };
    // Three fills, matching the 2 and 1 that the runs above report as needing review. The
    // connection's needs_review is counted from these rows, so adding or removing one here means
    // adjusting a run too.
    const std::vector<Fill> fills{
        {"7f3c2a10-5d1e-4b8e-9c1a-1e2f3a4b5c6d", "BTC-USD", 24 * 38, "Sell without a recorded purchase",
         "sell", "0.0150", "61250.00"},
        {"0a9b8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d", "ETH-USDC", 24 * 35, "Quote currency is not USD", "buy",
         "0.80", "3011.40"},
        {"c4d5e6f7-0812-4b3c-9d4e-5f6a7b8c9d0e", "SOL-USD", 24 * 20, "Fee currency differs from the quote",
         "buy", "12.0", "142.15"},
    };
    for (const Fill &fill : fills) {
        db.prepare(
              "INSERT INTO connection_excluded_fills (connection_id, external_fill_id, symbol, trade_time, "
              "reason, side, quantity, price) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
            .bindAll(id, fill.fillId, fill.symbol, epochMilliseconds(now - hours(fill.hoursAgo)), fill.reason,
                     fill.side, fill.quantity, fill.price)
            .run();
    }
}

} // namespace ambrel::service
