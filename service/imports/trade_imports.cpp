/*
 * Turns two kinds of uploaded file, a TradingView orders CSV and an MT5 history report, into
 * journal trades, each with a preview that writes nothing and a commit that runs in one
 * transaction. Both parse the content again and repeat the same checks, so a commit does not
 * depend on an earlier preview. TradingView fills are saved first, and the trades and open
 * position of each instrument that gained a fill are then recomputed from all its saved fills. An
 * MT5 position is already a finished trade: it is inserted once and skipped when its position id
 * is known. Bad input ends as ImportRefused with a status and a message for the user.
 */
#include "imports/trade_imports.h"

#include "common/clock.h"
#include "imports/fifo_trades.h"
#include "imports/import_text.h"
#include "imports/mt5_report.h"
#include "imports/tradingview_csv.h"
#include "journal/journal_store.h"
#include "store/store.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace ambrel::service {

namespace {

// Stored in import_source and bound again by the lookups and deletes of a rebuild. With another
// value a rebuild would not find the trades saved before and would insert them a second time.
constexpr std::string_view kTradingViewImport = "tradingview";
constexpr std::string_view kMt5Import = "mt5_report";

// The id and currency of the chosen TradingView account. Rebuilt trades and open positions take
// their currency from here.
struct ImportAccount {
    std::int64_t id = 0;
    std::string currency;
};

// Float noise goes; what an export reported with more digits than this is not money anyway. Past
// 1e15 a double holds no digits after the point to round, and the product would overflow.
double tidy(double value)
{
    // The comparison is negated so that NaN, which fails every comparison, is returned unchanged
    // along with infinity and huge values.
    if (!(std::abs(value) < 1e15)) return value;
    // Eight decimals: 0.1 + 0.2 arrives as 0.30000000000000004, becomes 30000000 after scaling and
    // rounding, and leaves as 0.3.
    return std::round(value * 1e8) / 1e8;
}

// Rounds to two decimals for the total a preview shows; amounts to be stored go through tidy
// instead. Halves round away from zero, and -0.126 becomes -0.13.
double toCents(double value)
{
    if (!(std::abs(value) < 1e15)) return value;
    return std::round(value * 100) / 100;
}

// A single NaN or infinity in the list makes this false.
bool finite(std::initializer_list<double> values)
{
    return std::ranges::all_of(values, [](double value) { return std::isfinite(value); });
}

// ISO text for the preview's rows; the trade and fill tables get the milliseconds themselves.
std::string timeText(std::int64_t milliseconds)
{
    return isoTime(timeOfMilliseconds(milliseconds));
}

// An unknown zone name is the user's input error, so it becomes a 422 refusal carrying the
// parser's message.
SourceZone zoneOf(std::string_view text)
{
    try {
        return SourceZone::parse(text);
    } catch (const UnknownTimeZone &error) {
        throw ImportRefused(422, error.what());
    }
}

// Finds the account a TradingView file is imported into, or refuses. The id is compared as text,
// so input that is not a number, or has leading zeros, matches no row and needs no parsing. The
// user id is part of the condition, so another user's account gets the same 404 as one that does
// not exist.
ImportAccount tradingViewAccount(Store::Locked &db, const std::string &userId, std::string_view accountId)
{
    auto row = db.prepare("SELECT id, currency, environment, provider, source FROM accounts "
                          "WHERE user_id = ? AND CAST(id AS TEXT) = ?");
    row.bindAll(userId, accountId);
    if (!row.step()) throw ImportRefused(404, "Account not found.");
    // Either column may mark the account as TradingView: 4 is source, 3 is provider, in the order
    // of the SELECT.
    const bool tradingView = row.text(4) == "tradingview" || row.text(3) == "tradingview";
    if (row.text(2) != "paper" || !tradingView)
        throw ImportRefused(422, "Choose a TradingView paper account for this import.");
    return {row.int64(0), row.text(1)};
}

// Checks the size before any parsing, then resolves the time zone, then reads the orders. Errors
// in single rows do not throw here: they come back in the result, and the caller decides what they
// block.
TradingViewOrders readOrders(const TradingViewImport &input)
{
    if (input.content.size() > kMaxTradingViewBytes)
        throw ImportRefused(413, "Choose a CSV smaller than 2 MB.");
    const SourceZone zone = zoneOf(input.sourceTimezone);
    try {
        return readTradingViewOrders(input.content, zone);
    } catch (const WrongFileKind &error) {
        throw ImportRefused(422, error.what());
    }
}

// Turns notes into JSON objects of a row number and a text. The text's key is the caller's choice:
// "reason" for skipped rows, "message" for errors.
boost::json::array rowNotes(const std::vector<RowNote> &notes, const char *key)
{
    boost::json::array out;
    for (const RowNote &note : notes)
        out.push_back(boost::json::object{{"row", note.row}, {key, note.text}});
    return out;
}

// The statements a TradingView commit runs for every instrument it rebuilds, prepared once.
struct RebuildStatements {
    // The placeholders are positional, so each bindAll call below must follow the column order
    // written here. Two values of insertTrade are literals and are not bound: swap is 0, and
    // pnl_basis is 'fills' because the result is computed from fills.
    explicit RebuildStatements(Store::Locked &db)
        : fills(db.prepare("SELECT order_id, occurred_at, side, quantity, price, commission, file_order "
                           "FROM imported_fills WHERE account_id = ? AND instrument = ?")),
          earlier(db.prepare("SELECT source_position_id, id FROM trades WHERE account_id = ? AND "
                             "import_source = ? AND source_instrument = ?")),
          updateTrade(
              db.prepare("UPDATE trades SET direction = ?, quantity = ?, average_entry = ?, "
                         "average_exit = ?, opened_at = ?, closed_at = ?, currency = ?, gross_pnl = ?, "
                         "fees = ?, net_pnl = ?, commission_currency = ? WHERE id = ?")),
          insertTrade(
              db.prepare("INSERT INTO trades (user_id, account_id, symbol, direction, quantity, "
                         "average_entry, average_exit, opened_at, closed_at, currency, gross_pnl, fees, "
                         "swap, net_pnl, commission_currency, pnl_basis, source_position_id, "
                         "import_source, source_instrument) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, 'fills', ?, ?, ?)")),
          deleteTrade(db.prepare("DELETE FROM trades WHERE id = ?")),
          deleteTradeFills(db.prepare("DELETE FROM trade_fills WHERE trade_id = ?")),
          insertTradeFill(db.prepare("INSERT INTO trade_fills (trade_id, occurred_at, order_id, role, side, "
                                     "quantity, price, commission) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")),
          deleteOpen(db.prepare("DELETE FROM open_positions WHERE account_id = ? AND import_source = ? AND "
                                "source_instrument = ?")),
          insertOpen(
              db.prepare("INSERT INTO open_positions (user_id, account_id, symbol, direction, quantity, "
                         "average_entry, current_price, open_pnl, opened_at, currency, "
                         "source_position_id, import_source, source_instrument) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?)"))
    {
    }

    // Has no ORDER BY, so rows may arrive in any order; the time and file_order go along with each
    // fill to settle the sequence.
    Statement fills;
    // Gives the trades that earlier imports made for one instrument, as pairs of position id and
    // trade id.
    Statement earlier;
    // Changes the computed columns and keeps the row's id, so whatever refers to the trade by id
    // still finds it.
    Statement updateTrade;
    Statement insertTrade;
    Statement deleteTrade;
    Statement deleteTradeFills;
    Statement insertTradeFill;
    // Clears the instrument's open position before a rebuild writes the current one, if there is
    // one.
    Statement deleteOpen;
    Statement insertOpen;
};

struct Instrument {
    std::string name;   // what its fills are matched by
    std::string symbol; // as trades show it
};

// Adds the fills that make up one trade. It removes nothing, so the old fills of an updated trade
// must be deleted before the call.
void insertTradeFills(RebuildStatements &sql, std::int64_t tradeId, const std::vector<AllocatedFill> &fills)
{
    for (const AllocatedFill &fill : fills) {
        sql.insertTradeFill.reset()
            .bindAll(tradeId, fill.occurredAt, fill.orderId, fill.role, fill.side, tidy(fill.quantity),
                     fill.price, tidy(fill.commission))
            .run();
    }
}

// Writes the trade over the one an earlier import made for the same closing order (its review
// stays), or adds it.
void saveMatchedTrade(RebuildStatements &sql, Store::Locked &db, const std::string &userId,
                      const ImportAccount &account, const Instrument &instrument, const MatchedTrade &trade,
                      std::map<std::string, std::int64_t> &earlier)
{
    // Gross and fees are rounded first and the net is taken from the rounded values, so the three
    // stored numbers agree: gross 10.5 and fees 0.7 give net 9.8.
    const double gross = tidy(trade.grossPnl);
    const double fees = tidy(trade.fees);
    const auto found = earlier.find(trade.positionId);
    std::int64_t tradeId = 0;
    if (found != earlier.end()) {
        tradeId = found->second;
        // Taking the entry out marks the trade as still valid. rebuildInstrument deletes what is
        // left in the map, so without this line it would delete the trade just updated.
        earlier.erase(found);
        sql.updateTrade.reset()
            .bindAll(trade.direction, tidy(trade.quantity), trade.averageEntry, trade.averageExit,
                     trade.openedAt, trade.closedAt, account.currency, gross, fees, tidy(gross - fees),
                     account.currency, tradeId)
            .run();
        // The new fills are inserted below for both branches; without this delete an updated trade
        // would list its old fills as well.
        sql.deleteTradeFills.reset().bind(1, tradeId).run();
    } else {
        sql.insertTrade.reset()
            .bindAll(userId, account.id, instrument.symbol, trade.direction, tidy(trade.quantity),
                     trade.averageEntry, trade.averageExit, trade.openedAt, trade.closedAt, account.currency,
                     gross, fees, tidy(gross - fees), account.currency, trade.positionId, kTradingViewImport,
                     instrument.name)
            .run();
        // Must be read before insertTradeFills runs, because its inserts would change the last id.
        tradeId = db.lastInsertId();
    }
    insertTradeFills(sql, tradeId, trade.fills);
}

// Reads back every fill of one instrument, including those inserted earlier in the same
// transaction. The side is stored as text, and anything other than "buy" is taken as a sell.
std::vector<ExecutedFill> savedFills(RebuildStatements &sql, std::int64_t accountId,
                                     const std::string &instrument)
{
    std::vector<ExecutedFill> fills;
    Statement &rows = sql.fills.reset();
    rows.bindAll(accountId, instrument);
    while (rows.step())
        fills.push_back({rows.text(0), rows.int64(1), rows.textView(2) == "buy", rows.real(3), rows.real(4),
                         rows.real(5), rows.int64(6)});
    return fills;
}

// Trades and positions made of fills whose sums leave the range of numbers can be neither shown nor
// stored: the whole commit is refused.
void requireFinite(const FifoResult &matched, const Instrument &instrument)
{
    // The difference is checked besides its parts because two finite numbers can overflow when
    // subtracted: 1.7e308 minus -1.7e308 is infinity.
    bool whole = std::ranges::all_of(matched.trades, [](const MatchedTrade &trade) {
        return finite({trade.quantity, trade.averageEntry, trade.averageExit, trade.grossPnl, trade.fees,
                       trade.grossPnl - trade.fees});
    });
    if (matched.open) whole = whole && finite({matched.open->quantity, matched.open->averageEntry});
    if (!whole)
        throw ImportRefused(422, "Nothing was imported: the fills of " + instrument.symbol +
                                     " add up to amounts too large to keep. Correct the file and preview it "
                                     "again.");
}

// The instrument's trades and open position, made again from every fill saved for it.
void rebuildInstrument(RebuildStatements &sql, Store::Locked &db, const std::string &userId,
                       const ImportAccount &account, const Instrument &instrument)
{
    // All fills are matched again, not just the new ones, because a new fill can be older than
    // saved ones. Say a buy at 10:00 and a sell at 11:00 are saved, equal in size: when a like buy
    // from 9:00 arrives, first in, first out closes that one and leaves the 10:00 buy open.
    const FifoResult matched = matchFirstInFirstOut(savedFills(sql, account.id, instrument.name));
    // Runs before this instrument's trades are touched; the exception also undoes the fills
    // inserted by the surrounding transaction.
    requireFinite(matched, instrument);
    // Position id to trade id. saveMatchedTrade removes the entries it reuses.
    std::map<std::string, std::int64_t> earlier;
    Statement &rows = sql.earlier.reset();
    rows.bindAll(account.id, kTradingViewImport, instrument.name);
    while (rows.step())
        earlier.emplace(rows.text(0), rows.int64(1));
    for (const MatchedTrade &trade : matched.trades)
        saveMatchedTrade(sql, db, userId, account, instrument, trade, earlier);
    // What remains are trades the new matching no longer produces, such as one whose order now
    // closes nothing.
    for (const auto &[positionId, tradeId] : earlier)
        sql.deleteTrade.reset().bind(1, tradeId).run();
    // Comes before the early return on purpose: when the new fills have closed the position, the
    // old row must go although no new one follows.
    sql.deleteOpen.reset().bindAll(account.id, kTradingViewImport, instrument.name).run();
    if (!matched.open) return;
    // The export gives no later price, so the position is valued at its entry until the next import.
    const OpenRemainder &open = *matched.open;
    sql.insertOpen.reset()
        .bindAll(userId, account.id, instrument.symbol, open.direction, tidy(open.quantity),
                 open.averageEntry, open.averageEntry, open.openedAt, account.currency, open.positionId,
                 kTradingViewImport, instrument.name)
        .run();
}

// The MT5 account of a report: found by broker server and login among the user's own accounts.
struct Mt5Account {
    std::optional<std::int64_t> id; // none until the first commit creates it
    std::string name;
};

// Looks up the account for the report's login and the server the user entered. Without a match it
// returns no id and a proposed name: login 1234 on Example-Demo gives "MT5 1234 · Example-Demo".
// It creates nothing, so a preview can call it too.
Mt5Account findMt5Account(Store::Locked &db, const std::string &userId, const Mt5Import &input,
                          const Mt5Report &report)
{
    auto row = db.prepare("SELECT id, name, environment, currency FROM accounts WHERE user_id = ? AND "
                          "broker_server = ? AND broker_login = ?");
    row.bindAll(userId, input.brokerServer, report.login);
    if (!row.step()) return {std::nullopt, "MT5 " + report.login + " · " + input.brokerServer};
    // The account type is fixed by the first import. Without this check a later file could add
    // demo trades to a real account or the other way round.
    if (row.text(2) != input.environment)
        throw ImportRefused(422, "MT5 account " + report.login + " on " + input.brokerServer +
                                     " is already saved as a " + (row.text(2) == "live" ? "real" : "demo") +
                                     " account. Choose that account type.");
    // Trades are saved with the currency from the form, so it must equal the account's, or one
    // account would hold amounts in two currencies.
    if (row.text(3) != input.currency)
        throw ImportRefused(422, "MT5 account " + report.login + " on " + input.brokerServer +
                                     " is already saved with the currency " + row.text(3) + ".");
    return {row.int64(0), row.text(1)};
}

// Checks the fields the user typed. The environment must be one of the two words stored with
// accounts, since findMt5Account compares it with the saved one.
void checkMt5Form(const Mt5Import &input)
{
    if (input.environment != "paper" && input.environment != "live")
        throw ImportRefused(422, "The field \"environment\" must be \"paper\" or \"live\".");
    if (input.brokerServer.size() < 2)
        throw ImportRefused(422, "Enter the broker server name as MT5 shows it.");
    if (input.currency.size() != 3) throw ImportRefused(422, "Enter the account currency as three letters.");
}

// Goes from cheap to costly: form, size, time zone, and the HTML last. As with readOrders, errors
// in single rows are returned, not thrown.
Mt5Report readReport(const Mt5Import &input)
{
    checkMt5Form(input);
    if (input.content.size() > kMaxMt5TextBytes)
        throw ImportRefused(413, "Choose a report smaller than 2 MB.");
    const SourceZone zone = zoneOf(input.sourceTimezone);
    try {
        return readMt5Report(input.content, zone);
    } catch (const WrongFileKind &error) {
        throw ImportRefused(422, error.what());
    }
}

// The report's costs are already negative, so everything is added: profit 25, commission -3.5,
// swap -0.4 and fee 0 give 21.1. The preview and the saved net_pnl both use this, so they show the
// same figure.
double resultOf(const Mt5Position &position)
{
    return tidy(position.profit + position.commission + position.swap + position.fee);
}

// Every trade and open position of the user adds to the journal's sums: a commit that would carry them
// out of the range of numbers (with files imported before) is refused, inside its transaction.
void requireSummableJournal(Store::Locked &db, const std::string &userId)
{
    // Absolute values keep large gains and losses from cancelling out and hiding the size of the
    // sums. TOTAL gives 0.0 when there are no rows, where SUM would give NULL, so a user without
    // trades or open positions passes. Both subqueries share ?1, which is bound once.
    auto row = db.prepare(
        "SELECT (SELECT TOTAL(ABS(net_pnl)) + TOTAL(ABS(gross_pnl)) + TOTAL(ABS(fees)) + TOTAL(ABS(swap)) + "
        "TOTAL(ABS(quantity)) FROM trades WHERE user_id = ?1) + "
        "(SELECT TOTAL(ABS(quantity * average_entry)) + TOTAL(ABS(quantity)) FROM open_positions "
        "WHERE user_id = ?1)");
    row.bind(1, userId);
    if (row.step() && withinSums(row.real(0))) return;
    throw ImportRefused(422, "Nothing was imported: with the trades saved before, this file's amounts add up "
                             "to more than the journal can keep. Correct the file and preview it again.");
}

// Whether a position is saved already: one statement for all positions of a report.
class SavedPositions {
public:
    explicit SavedPositions(Store::Locked &db)
        : row_(db.prepare("SELECT 1 FROM trades WHERE account_id = ? AND source_position_id = ?"))
    {
    }

    // Position ids are compared within one account. Without an account nothing can be saved yet,
    // so the answer is false and no query runs.
    bool contains(const std::optional<std::int64_t> &accountId, const std::string &positionId)
    {
        if (!accountId) return false;
        // The statement is reused for the next position, so it is reset before new values are
        // bound.
        row_.reset().bindAll(*accountId, positionId);
        return row_.step();
    }

private:
    Statement row_;
};

// Differences between the report and the form that the user should see but that do not block the
// import: the entered values are the ones saved. A currency or server the report does not name
// gives no warning. The preview shows these; the commit does not compute them.
std::vector<std::string> mt5Warnings(const Mt5Import &input, const Mt5Report &report)
{
    std::vector<std::string> warnings;
    if (!report.currency.empty() && report.currency != input.currency)
        warnings.push_back("The report names the account currency " + report.currency + ", not " +
                           input.currency + ".");
    if (!report.server.empty() && report.server != input.brokerServer)
        warnings.push_back("The report names the server " + report.server + ", not " + input.brokerServer +
                           ". Positions are saved under the server name you entered.");
    if (report.positions.empty()) warnings.push_back("The report lists no closed positions.");
    return warnings;
}

// Saves the server and login that findMt5Account searches by, so the next report of this account
// finds the row made here. The name is the one the preview showed for an account not yet saved.
std::int64_t createMt5Account(Store::Locked &db, const std::string &userId, const Mt5Import &input,
                              const Mt5Report &report, const std::string &name)
{
    db.prepare("INSERT INTO accounts (user_id, name, environment, provider, currency, created_at, source, "
               "broker_server, broker_login) VALUES (?, ?, ?, 'metatrader5', ?, ?, ?, ?, ?)")
        .bindAll(userId, name, input.environment, input.currency, isoTime(Clock::now()), kMt5Import,
                 input.brokerServer, report.login)
        .run();
    return db.lastInsertId();
}

// The basis 'broker_reported' marks results taken from the report, not computed from fills. It is
// a literal between the placeholders, so the two values after it are the position id and the
// import source.
constexpr std::string_view kInsertMt5Trade =
    "INSERT INTO trades (user_id, account_id, symbol, direction, quantity, average_entry, average_exit, "
    "opened_at, closed_at, currency, gross_pnl, fees, swap, net_pnl, commission_currency, pnl_basis, "
    "source_position_id, import_source) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'broker_reported', ?, ?)";

// Saves one position as a trade. The fees column holds costs as positive numbers, so the report's
// sign is turned: commission -3.5 and fee 0 become 3.5. Swap keeps its sign, which makes the net
// equal gross minus fees plus swap.
void insertMt5Trade(Statement &insert, const std::string &userId, std::int64_t accountId,
                    const std::string &currency, const Mt5Position &position)
{
    insert.reset()
        .bindAll(userId, accountId, position.symbol, position.buy ? "long" : "short", position.volume,
                 position.openPrice, position.closePrice, position.openedAt, position.closedAt, currency,
                 position.profit, tidy(-(position.commission + position.fee)), position.swap,
                 resultOf(position), currency, position.positionId, kMt5Import)
        .run();
}

// The place of each fill among the file's fills, oldest first: an export lists its newest first, so
// of two fills in the same minute the lower row is the older.
std::vector<std::int64_t> agesInFile(const std::vector<TradingViewFill> &fills)
{
    const std::size_t count = fills.size();
    // Newest first unless the file plainly runs the other way.
    const bool newestFirst = !(count > 1 && fills.front().occurredAt < fills.back().occurredAt);
    std::vector<std::int64_t> ages(count);
    // Three fills listed newest first get 2, 1, 0, and listed oldest first 0, 1, 2. The direction
    // comes from the first and last time alone; a single fill, or equal times at both ends, counts
    // as newest first.
    for (std::size_t at = 0; at < count; ++at)
        ages[at] = static_cast<std::int64_t>(newestFirst ? count - 1 - at : at);
    return ages;
}

} // namespace

// Shows what a commit would do with the file, fill by fill. It works on a read of the store and
// leaves the accounts, fills and trades as they are.
boost::json::object previewTradingView(Store &store, const std::string &userId,
                                       const TradingViewImport &input)
{
    const TradingViewOrders orders = readOrders(input);
    auto db = store.read();
    const ImportAccount account = tradingViewAccount(db, userId, input.accountId);
    // A fill is known by its order id within the account, not by its time or price.
    Statement saved = db.prepare("SELECT 1 FROM imported_fills WHERE account_id = ? AND order_id = ?");
    boost::json::array rows;
    rows.reserve(orders.fills.size());
    std::int64_t fresh = 0;
    std::int64_t duplicates = 0;
    for (const TradingViewFill &fill : orders.fills) {
        saved.reset().bindAll(account.id, fill.orderId);
        const bool known = saved.step();
        ++(known ? duplicates : fresh);
        rows.push_back(boost::json::object{{"source_event_id", fill.orderId},
                                           {"occurred_at", timeText(fill.occurredAt)},
                                           {"symbol", fill.symbol},
                                           {"side", fill.buy ? "buy" : "sell"},
                                           {"quantity", fill.quantity},
                                           {"price", fill.price},
                                           {"commission", fill.commission},
                                           {"status", known ? "already saved" : "new"}});
    }
    // One row error blocks the whole import, as it does in the commit, and so does a file with
    // nothing new. Skipped rows are listed but block nothing.
    return {{"new_count", fresh},
            {"duplicate_count", duplicates},
            {"can_import", fresh > 0 && orders.errorCount == 0},
            {"rows", std::move(rows)},
            {"skipped", rowNotes(orders.skipped, "reason")},
            {"errors", rowNotes(orders.errors, "message")},
            {"error_count", static_cast<std::int64_t>(orders.errorCount)}};
}

// Saves the file's new fills and rebuilds the instruments they belong to. Parsing and the error
// check come before the transaction, so a bad file is refused without opening one. Importing the
// same file again adds nothing and counts its fills as already imported.
boost::json::object commitTradingView(Store &store, const std::string &userId, const TradingViewImport &input)
{
    const TradingViewOrders orders = readOrders(input);
    if (orders.errorCount > 0) {
        const RowNote &first = orders.errors.front();
        throw ImportRefused(422, "Nothing was imported: row " + std::to_string(first.row) +
                                     " has an error (" + first.text +
                                     "). Correct the file and preview it again.");
    }
    const std::vector<std::int64_t> ages = agesInFile(orders.fills);
    return store.transaction([&](Store::Locked &db) {
        const ImportAccount account = tradingViewAccount(db, userId, input.accountId);
        // This file's fills come after every fill saved before among those of the same time.
        auto last =
            db.prepare("SELECT COALESCE(MAX(file_order), 0) FROM imported_fills WHERE account_id = ?");
        last.bind(1, account.id);
        // COALESCE turns an account without fills into 0, so numbering starts at 1. With 7 as the
        // highest saved number, three fills listed newest first get 10, 9 and 8.
        const std::int64_t base = last.step() ? last.int64(0) + 1 : 1;
        std::int64_t imported = 0;
        std::int64_t already = 0;
        std::map<std::string, std::string> touched; // instrument → symbol
        // OR IGNORE passes over a fill that is already saved instead of failing the whole
        // transaction.
        Statement insert = db.prepare(
            "INSERT OR IGNORE INTO imported_fills (account_id, order_id, symbol, instrument, side, quantity, "
            "price, commission, occurred_at, file_order) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (std::size_t at = 0; at < orders.fills.size(); ++at) {
            const TradingViewFill &fill = orders.fills[at];
            insert.reset()
                .bindAll(account.id, fill.orderId, fill.symbol, fill.instrument, fill.buy ? "buy" : "sell",
                         fill.quantity, fill.price, fill.commission, fill.occurredAt, base + ages[at])
                .run();
            // Zero changed rows means the insert was ignored. This has to be read directly after
            // the insert, before another statement changes the count. An ignored fill leaves a gap
            // in file_order, which does no harm since just the order counts.
            if (db.changes() == 0) {
                ++already;
                continue;
            }
            ++imported;
            // Collects each instrument once, however many fills it gained; if its fills carry
            // different symbols, the first new one is kept.
            touched.emplace(fill.instrument, fill.symbol);
        }
        RebuildStatements sql(db);
        // A rebuild writes every trade whose fills it writes (or deletes it), which marks the trade's
        // text as changed: the fills' own marks are held back meanwhile (a rollback takes this too).
        // (A commit of nothing new writes nothing, so the journal's answers stay as they are.)
        if (!touched.empty()) db.execute("INSERT INTO trade_fill_marks_held (held) VALUES (1)");
        // Starts after all fills are in, so each instrument is matched once against its complete
        // set.
        for (const auto &[instrument, symbol] : touched)
            rebuildInstrument(sql, db, userId, account, {instrument, symbol});
        // The row must be gone before the transaction commits, or the marks of later changes to
        // fills would be held back as well.
        if (!touched.empty()) db.execute("DELETE FROM trade_fill_marks_held");
        // Comes last so that the sums include the rebuilt trades; a refusal here undoes the fills
        // and the rebuild together.
        requireSummableJournal(db, userId);
        return boost::json::object{{"imported", imported},
                                   {"already_imported", already},
                                   {"skipped", static_cast<std::int64_t>(orders.skipped.size())}};
    });
}

// Lists the report's positions with their results and whether each is saved already. An account
// that does not exist yet is shown under its proposed name and is not created. A conflict with a
// saved account's type or currency is refused here already.
boost::json::object previewMetatrader5(Store &store, const std::string &userId, const Mt5Import &input)
{
    const Mt5Report report = readReport(input);
    auto db = store.read();
    const Mt5Account account = findMt5Account(db, userId, input, report);
    SavedPositions saved(db);
    boost::json::array rows;
    rows.reserve(report.positions.size());
    std::int64_t fresh = 0;
    std::int64_t duplicates = 0;
    double total = 0;
    for (const Mt5Position &position : report.positions) {
        const bool known = saved.contains(account.id, position.positionId);
        ++(known ? duplicates : fresh);
        // Counts positions already saved too, so the total can be compared with the report itself
        // and not just with what is new. It is rounded to cents once, at the end.
        total += resultOf(position);
        rows.push_back(boost::json::object{{"source_event_id", position.positionId},
                                           {"symbol", position.symbol},
                                           {"direction", position.buy ? "long" : "short"},
                                           {"quantity", position.volume},
                                           {"opened_at", timeText(position.openedAt)},
                                           {"closed_at", timeText(position.closedAt)},
                                           {"profit", position.profit},
                                           {"commission", position.commission},
                                           {"swap", position.swap},
                                           {"fee", position.fee},
                                           {"net_pnl", resultOf(position)},
                                           {"status", known ? "already saved" : "new"}});
    }
    boost::json::array warnings;
    for (const std::string &warning : mt5Warnings(input, report))
        warnings.push_back(boost::json::string(warning));
    return {{"account_name", account.name},
            {"environment", input.environment},
            {"currency", input.currency},
            {"report_position_result", toCents(total)},
            {"new_count", fresh},
            {"duplicate_count", duplicates},
            {"can_import", fresh > 0 && report.errorCount == 0},
            {"rows", std::move(rows)},
            {"warnings", std::move(warnings)},
            {"errors", rowNotes(report.errors, "message")},
            {"error_count", static_cast<std::int64_t>(report.errorCount)}};
}

// Inserts the positions not saved yet and leaves the saved ones untouched, so importing
// overlapping reports adds each position once. One error in the report refuses all of it before
// the transaction starts.
boost::json::object commitMetatrader5(Store &store, const std::string &userId, const Mt5Import &input)
{
    const Mt5Report report = readReport(input);
    if (report.errorCount > 0) {
        const RowNote &first = report.errors.front();
        throw ImportRefused(422, "Nothing was imported: row " + std::to_string(first.row) +
                                     " has an error (" + first.text +
                                     "). Export the report again and preview it.");
    }
    return store.transaction([&](Store::Locked &db) {
        const Mt5Account account = findMt5Account(db, userId, input, report);
        std::int64_t imported = 0;
        std::int64_t already = 0;
        // Starts as the account found, if any, and is filled in by the loop when the account is
        // created.
        std::optional<std::int64_t> accountId = account.id;
        SavedPositions saved(db);
        Statement insert = db.prepare(kInsertMt5Trade);
        for (const Mt5Position &position : report.positions) {
            if (saved.contains(accountId, position.positionId)) {
                ++already;
                continue;
            }
            // Waits for the first new position, so a report without positions creates no account.
            // Later rounds find the id set and reuse it.
            if (!accountId) accountId = createMt5Account(db, userId, input, report, account.name);
            insertMt5Trade(insert, userId, *accountId, input.currency, position);
            ++imported;
        }
        // Runs after the inserts so that they are counted; a refusal takes back a newly created
        // account as well.
        requireSummableJournal(db, userId);
        return boost::json::object{{"imported", imported}, {"already_imported", already}};
    });
}

} // namespace ambrel::service
