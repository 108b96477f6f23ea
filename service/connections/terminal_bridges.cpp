/*
 * Stores terminal connections as rows of terminal_bridges and hands them out as JSON. To create
 * one, terminalAccountOf checks the request body, then createBridge finds or makes the journal
 * account and inserts the row in one transaction. Control actions likewise read the held state,
 * apply the change and read the row back in a single transaction. The columns state, enabled and
 * paused_from describe one condition between them and have to change together: paused_from holds
 * the state that a resume goes back to.
 */
#include "connections/terminal_bridges.h"

#include "accounts/auth.h"
#include "common/clock.h"
#include "common/http_json.h"
#include "common/text.h"
#include "journal/journal_store.h"
#include "store/statement.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <array>
#include <charconv>

namespace ambrel::service {

namespace {

using namespace std::chrono;

// The order is a contract with bridgeJson, which reads these columns by position from 0 to 15. A
// new column goes at the end, or each later index there has to move too. The token hash is left
// out, so it does not reach the JSON.
constexpr std::string_view kBridgeColumns =
    "id, account_id, server, login, environment, currency, state, enabled, closed_count, "
    "open_position_count, issue_count, history_complete, last_synced_at, family, label, created_at";
constexpr std::string_view kEnded = "This connection has ended. Connect the account again to sync it.";

// Accepts a positive decimal number that fills the whole text. "12" gives 12, while "", "12a",
// "-3", "0" and a number too large for 64 bits give none, which controlBridge answers in the same
// way as an unknown connection.
std::optional<std::int64_t> bridgeIdOf(std::string_view text)
{
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
    return id;
}

// The login column holds serialized JSON, so its type survives: 5012345 comes back as a number and
// "5012345" in quotes as a string. Stored text that does not parse as JSON is given out unchanged
// as a string.
boost::json::value loginOf(const std::string &stored)
{
    boost::system::error_code error;
    boost::json::value login = boost::json::parse(stored, error);
    if (error) return boost::json::string(stored);
    return login;
}

// A null count leaves the key out of the row, which keeps "not counted yet" apart from a real 0.
void putCount(boost::json::object &row, std::string_view key, const Statement &rows, int column)
{
    if (!rows.isNull(column)) row[key] = rows.int64(column);
}

// One row of a SELECT of kBridgeColumns.
boost::json::object bridgeJson(const Statement &rows)
{
    boost::json::object row;
    // Ids go out as text, the form that bridgeIdOf reads back.
    row["id"] = std::to_string(rows.int64(0));
    if (!rows.isNull(1)) row["account_id"] = std::to_string(rows.int64(1));
    row["server"] = rows.text(2);
    row["login"] = loginOf(rows.text(3));
    row["environment"] = rows.text(4);
    row["currency"] = rows.text(5);
    row["state"] = rows.text(6);
    row["enabled"] = rows.int64(7) != 0;
    putCount(row, "closed_count", rows, 8);
    putCount(row, "open_position_count", rows, 9);
    putCount(row, "issue_count", rows, 10);
    row["history_complete"] = rows.int64(11) != 0;
    // This time is stored in milliseconds and converted here, while created_at is already stored
    // as ISO text and passes through unchanged.
    if (!rows.isNull(12)) row["last_synced_at"] = isoTime(timeOfMilliseconds(rows.int64(12)));
    row["family"] = rows.text(13);
    row["label"] = rows.text(14);
    row["created_at"] = rows.text(15);
    return row;
}

// The user and family are part of the condition, so an id that belongs to another user or family
// gives none. It runs on the caller's locked store, which lets an action or an insert read its own
// change before the transaction ends.
std::optional<boost::json::object> readBridge(Store::Locked &db, const std::string &userId,
                                              std::string_view family, std::int64_t id)
{
    auto rows = db.prepare(std::string("SELECT ")
                               .append(kBridgeColumns)
                               .append(" FROM terminal_bridges WHERE user_id = ? AND family = ? AND id = ?"));
    rows.bindAll(userId, family, id);
    if (!rows.step()) return std::nullopt;
    return bridgeJson(rows);
}

// What the row held before an action; applyAction picks its update from the state and, for a
// resume, from pausedFrom.
struct HeldState {
    std::string state;
    bool enabled = false;
    std::optional<std::string> pausedFrom;
};

bool hasEnded(const std::string &state)
{
    return state == "revoked" || state == "expired";
}

// The updates below match on the id alone, so the caller must first have found the row under the
// user and family, in the same transaction. An action other than "disconnect", "pause" or "resume"
// is carried out as a rescan, so callers must pass only known names.
void applyAction(Store::Locked &db, std::int64_t id, const HeldState &held, std::string_view action)
{
    // Handled before the check for ended connections, so a disconnect can be repeated and also
    // turns an expired connection into a revoked one. The token's hash goes with it, and clearing
    // paused_from leaves no state to resume.
    if (action == "disconnect") {
        // Only the connection ends: its journal account and trades stay.
        db.prepare("UPDATE terminal_bridges SET state = 'revoked', enabled = 0, token_hash = NULL, "
                   "paused_from = NULL WHERE id = ?")
            .bind(1, id)
            .run();
        return;
    }
    // Nothing has been written yet when this throws.
    if (hasEnded(held.state)) throw BridgeStateError(std::string(kEnded));
    if (action == "pause") {
        // Without this return a second pause would save 'paused' as the state to go back to, and a
        // resume would then leave the connection in 'paused'.
        if (held.state == "paused") return;
        db.prepare("UPDATE terminal_bridges SET state = 'paused', enabled = 0, paused_from = ? WHERE id = ?")
            .bindAll(held.state, id)
            .run();
    } else if (action == "resume") {
        // A connection paused while 'syncing' goes back to 'syncing', and a paused row with no
        // saved state goes to 'connected'. Resuming one that is not paused keeps its state, for
        // example 'needs_review', and just switches it on.
        const std::string back = held.state == "paused" ? held.pausedFrom.value_or("connected") : held.state;
        db.prepare("UPDATE terminal_bridges SET state = ?, enabled = 1, paused_from = NULL WHERE id = ?")
            .bindAll(back, id)
            .run();
    } else {
        // A paused connection stays paused and reads the whole history once it resumes.
        if (held.state == "paused")
            db.prepare(
                  "UPDATE terminal_bridges SET history_complete = 0, paused_from = 'syncing' WHERE id = ?")
                .bind(1, id)
                .run();
        else
            db.prepare("UPDATE terminal_bridges SET history_complete = 0, state = 'syncing' WHERE id = ?")
                .bind(1, id)
                .run();
    }
}

// Text made only of blanks counts as missing, and the result is trimmed. The name is the key to
// look up; the label is what the error message shows.
std::string requiredText(const boost::json::object &fields, std::string_view name, std::string_view label)
{
    const boost::json::value *value = fields.if_contains(name);
    if (!value || !value->is_string() || trimmed(value->as_string()).empty())
        throw HttpError(422, boost::json::string("The account's \"" + std::string(label) + "\" is missing."));
    return std::string(trimmed(value->as_string()));
}

// The login as people read it, for names and labels: a text login appears without the quotes that
// serializing would add. The stored and compared form is the serialized one instead.
std::string loginText(const boost::json::value &login)
{
    return login.is_string() ? std::string(login.as_string()) : boost::json::serialize(login);
}

// The user's journal account of this terminal account, made when there is none yet.
std::int64_t terminalAccountId(Store::Locked &db, const std::string &userId, std::string_view family,
                               const TerminalAccountInput &input, const std::string &environment,
                               const std::string &createdAt)
{
    // The login is compared in the serialized form that createBridge stores, so both places must
    // keep using the same form. The state is not part of the condition: an account that was
    // disconnected and is connected again carries on in its old journal account. Rows without an
    // account are passed over, and the newest remaining link wins.
    auto linked = db.prepare("SELECT account_id FROM terminal_bridges WHERE user_id = ? AND family = ? AND "
                             "server = ? AND login = ? AND account_id IS NOT NULL ORDER BY id DESC LIMIT 1");
    linked.bindAll(userId, family, input.server, boost::json::serialize(input.login));
    if (linked.step()) return linked.int64(0);
    const std::string provider = family == "mt4" ? "metatrader4" : "metatrader5";
    const std::string name = (family == "mt4" ? "MT4 " : "MT5 ") + loginText(input.login);
    // The environment, currency and name are set only here; an account found above keeps its own.
    // The provider is written a second time as the source.
    db.prepare("INSERT INTO accounts (user_id, name, environment, provider, currency, created_at, source) "
               "VALUES (?, ?, ?, ?, ?, ?, ?)")
        .bindAll(userId, name, environment, provider, input.currency, createdAt, provider)
        .run();
    return db.lastInsertId();
}

} // namespace

// Code here that differs by family tests for "mt4" alone and treats other text as MT5, so a family
// taken from a request has to pass this check first.
bool isTerminalFamily(std::string_view family)
{
    return family == "mt5" || family == "mt4";
}

boost::json::array bridgesJson(Store &store, const std::string &userId, std::string_view family)
{
    boost::json::array bridges;
    auto db = store.read();
    auto rows =
        db.prepare(std::string("SELECT ")
                       .append(kBridgeColumns)
                       .append(" FROM terminal_bridges WHERE user_id = ? AND family = ? ORDER BY id"));
    rows.bindAll(userId, family);
    while (rows.step())
        bridges.push_back(bridgeJson(rows));
    return bridges;
}

std::optional<boost::json::object> controlBridge(Store &store, const std::string &userId,
                                                 std::string_view family, std::string_view idText,
                                                 std::string_view action, Clock::time_point)
{
    const std::optional<std::int64_t> id = bridgeIdOf(idText);
    if (!id) return std::nullopt;
    // Reading the state, changing it and reading the result share one transaction, so the state
    // that the action was judged by is still the one being updated.
    return store.transaction([&](Store::Locked &db) -> std::optional<boost::json::object> {
        auto held = db.prepare("SELECT state, enabled, paused_from FROM terminal_bridges WHERE user_id = ? "
                               "AND family = ? AND id = ?");
        held.bindAll(userId, family, *id);
        if (!held.step()) return std::nullopt;
        const HeldState state{held.text(0), held.int64(1) != 0,
                              held.isNull(2) ? std::nullopt : std::optional<std::string>(held.text(2))};
        applyAction(db, *id, state, action);
        return readBridge(db, userId, family, *id);
    });
}

// An MT5 body is the account object itself, while an MT4 body wraps it and must add the server's
// time zone. After that split, both families go through the same checks on the account.
TerminalAccountInput terminalAccountOf(const boost::json::value &body, std::string_view family)
{
    if (!body.is_object()) throw HttpError(422, "The request body must be a JSON object.");
    TerminalAccountInput input;
    if (family == "mt4") {
        const boost::json::object &fields = body.as_object();
        const boost::json::value *account = fields.if_contains("account");
        if (!account || !account->is_object())
            throw HttpError(422, "The field \"account\" must be the terminal's account object.");
        input.account = account->as_object();
        const boost::json::value *zone = fields.if_contains("source_timezone");
        if (!zone || !zone->is_string() || trimmed(zone->as_string()).empty())
            throw HttpError(422, "Enter the time zone used by the broker’s MT4 server.");
        input.sourceTimezone = std::string(trimmed(zone->as_string()));
    } else {
        input.account = body.as_object();
    }
    const boost::json::value *login = input.account.if_contains("login");
    // Whole numbers pass, including unsigned ones beyond the signed 64-bit range. A number with a
    // fraction part, such as 5012345.0, is parsed as a double and refused like a missing login.
    const bool number = login && (login->is_int64() || login->is_uint64());
    const bool text = login && login->is_string() && !trimmed(login->as_string()).empty();
    if (!number && !text) throw HttpError(422, "The account's \"login\" is missing.");
    input.login = *login;
    input.server = requiredText(input.account, "server", "server");
    input.currency = requiredText(input.account, "currency", "currency");
    const boost::json::value *mode = input.account.if_contains("trade_mode");
    // The type is tested before the conversion because to_number throws on a value that is not a
    // number. Both 2 and 2.0 mean a real account; a missing or different mode leaves it false,
    // which createBridge stores as "paper".
    input.real = mode && mode->is_number() && mode->to_number<double>() == 2;
    return input;
}

boost::json::object createBridge(Store &store, const std::string &userId, std::string_view family,
                                 const TerminalAccountInput &input, Clock::time_point now)
{
    // Only the hash of this token goes into the database. The plain token is added to the answer
    // after the transaction, so it cannot be read back later.
    const std::string token = randomToken();
    const std::string environment = input.real ? "live" : "paper";
    const std::string createdAt = isoTime(now);
    boost::json::object row = store.transaction([&](Store::Locked &db) {
        // The account comes first because the connection row stores its id.
        const std::int64_t account = terminalAccountId(db, userId, family, input, environment, createdAt);
        const std::string label = input.server + " · " + loginText(input.login);
        auto insert = db.prepare(
            "INSERT INTO terminal_bridges (user_id, family, label, environment, account_id, enabled, state, "
            "created_at, server, login, currency, history_complete, token_hash, source_timezone, account) "
            "VALUES (?, ?, ?, ?, ?, 1, 'syncing', ?, ?, ?, ?, 0, ?, ?, ?)");
        // This fills parameters 1 to 10. The values for enabled, state and history_complete are
        // written in the SQL and take no number, so the time zone is 11 and the account object 12.
        insert.bindAll(userId, family, label, environment, account, createdAt, input.server,
                       boost::json::serialize(input.login), input.currency, tokenHash(token));
        if (input.sourceTimezone)
            insert.bind(11, *input.sourceTimezone);
        else
            insert.bind(11, nullptr);
        insert.bind(12, boost::json::serialize(input.account)).run();
        // The id must be read right after the insert, before another insert replaces it. The row
        // was just written under this user and family, so there is a value to dereference.
        return *readBridge(db, userId, family, db.lastInsertId());
    });
    row["bridge_token"] = token;
    return row;
}

void seedDemoBridges(Store::Locked &db, const std::string &userId, Clock::time_point now)
{
    struct Demo {
        const char *family;
        const char *accountName; // none: a revoked connection whose account was removed
        const char *environment;
        const char *server;
        std::int64_t login;
        const char *state;
        bool enabled;
        std::optional<int> closed, open, issues;
        bool historyComplete;
        std::optional<minutes> syncedAgo;
    };
    // A missing count or sync time becomes NULL and is then absent from the JSON. The times
    // convert to minutes without loss, for example hours(26) to 1560.
    const std::array<Demo, 5> demos{{
        {"mt5", "MT5 Live", "live", "Ambrel-Live", 5012345, "connected", true, 48, 2, 0, true, minutes(3)},
        {"mt5", "MT5 Demo", "paper", "Ambrel-Demo", 7034011, "paused", false, 12, 0, 1, true, hours(26)},
        {"mt5", nullptr, "paper", "Ambrel-Demo", 7001200, "revoked", false, {}, {}, {}, false, {}},
        {"mt4", "MT4 Demo", "paper", "Ambrel-Demo4", 880211, "needs_review", true, 0, 0, 0, true,
         minutes(40)},
        {"mt4", "MT4 Live", "live", "Ambrel-Live4", 415907, "expired", false, 31, 0, {}, false, days(95)},
    }};
    // At 120 days this lies before the oldest sync below, 95 days ago.
    const std::string createdAt = isoTime(now - days(120));
    for (const Demo &demo : demos) {
        std::optional<std::int64_t> account;
        if (demo.accountName) {
            const std::string_view provider =
                std::string_view(demo.family) == "mt4" ? "metatrader4" : "metatrader5";
            db.prepare(
                  "INSERT INTO accounts (user_id, name, environment, provider, currency, created_at, source) "
                  "VALUES (?, ?, ?, ?, 'USD', ?, ?)")
                .bindAll(userId, demo.accountName, demo.environment, provider, createdAt, provider)
                .run();
            account = db.lastInsertId();
        }
        // Bare digits are also the serialized form of a JSON number, so loginOf reads a demo login
        // back as a number, as it does for a numeric login stored by createBridge.
        const std::string login = std::to_string(demo.login);
        auto insert = db.prepare(
            "INSERT INTO terminal_bridges (user_id, family, label, environment, account_id, enabled, state, "
            "created_at, server, login, currency, closed_count, open_position_count, issue_count, "
            "history_complete, last_synced_at, paused_from) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'USD', ?, ?, ?, ?, ?, ?)");
        insert.bindAll(userId, demo.family, std::string(demo.server) + " · " + login, demo.environment);
        // Binds NULL for an empty value. The int counts widen to 64 bits on the way in and stay
        // empty when they were empty.
        const auto bindOptional = [&insert](int index, const std::optional<std::int64_t> &value) {
            if (value)
                insert.bind(index, *value);
            else
                insert.bind(index, nullptr);
        };
        bindOptional(5, account);
        insert.bind(6, demo.enabled ? 1 : 0).bind(7, demo.state).bind(8, createdAt).bind(9, demo.server);
        insert.bind(10, login);
        bindOptional(11, demo.closed);
        bindOptional(12, demo.open);
        bindOptional(13, demo.issues);
        insert.bind(14, demo.historyComplete ? 1 : 0);
        bindOptional(15, demo.syncedAgo
                             ? std::optional<std::int64_t>(epochMilliseconds(now - *demo.syncedAgo))
                             : std::nullopt);
        // A paused row needs a state to go back to, so resuming the demo connection gives
        // 'connected'.
        if (std::string_view(demo.state) == "paused")
            insert.bind(16, "connected");
        else
            insert.bind(16, nullptr);
        insert.run();
    }
}

} // namespace ambrel::service
