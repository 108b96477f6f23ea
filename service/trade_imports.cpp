/*
 * Turns a TradingView order export or an MT5 report into saved trades in two separate calls: a
 * preview that reads one snapshot and writes nothing, and a commit that runs in one store
 * transaction. Both parse the file themselves before they touch the store, and refusals leave as
 * ImportRefused with an HTTP status. TradingView fills go into imported_fills first; each symbol
 * that gained a fill then has its trades and open position rebuilt from all its saved fills. MT5
 * positions are already closed, so each becomes a trade directly, under an account found or
 * created by server and login.
 */
#include "trade_imports.h"

#include "auth.h"
#include "fifo_trades.h"
#include "import_text.h"
#include "journal_store.h"
#include "mt5_report.h"
#include "store.h"
#include "tradingview_csv.h"

#include <cmath>
#include <map>
#include <set>

namespace ambrel::service {

namespace {

// Stored as import_source on trades and open positions, and used by rebuildSymbol to find its own
// rows again. If the text changed, rows already saved would no longer be found, and their trades
// would be taken for new ones.
constexpr std::string_view kTradingViewImport = "tradingview";
// Marks what an MT5 commit creates: the account's source and each trade's import_source.
constexpr std::string_view kMt5Import = "mt5_report";

// What the rebuild needs from the account row. The currency is written to each trade twice, as its
// own currency and as its commission currency.
struct ImportAccount {
    std::int64_t id = 0;
    std::string currency;
};

// Float noise goes; what an export reported with more digits than this is not money anyway.
double tidy(double value)
{
    // Keeps eight decimals: 0.1 + 0.2 arrives as 0.30000000000000004, becomes 30000000 after
    // scaling and rounding, and leaves as 0.3.
    return std::round(value * 1e8) / 1e8;
}

// For preview rows only; imported_fills and the MT5 trades are given the millisecond number
// itself.
std::string timeText(std::int64_t milliseconds)
{
    return isoTime(timeOfMilliseconds(milliseconds));
}

SourceZone zoneOf(std::string_view text)
{
    try {
        return SourceZone::parse(text);
    } catch (const UnknownTimeZone &error) {
        // An unknown zone name is an input mistake, so it becomes a 422 with the parser's message,
        // the same for both kinds of import.
        throw ImportRefused(422, error.what());
    }
}

// Searches among the user's own accounts, so another user's id gives the same 404 as an id that
// does not exist.
ImportAccount tradingViewAccount(Store::Locked &db, const std::string &userId, std::string_view accountId)
{
    // The id comes as text and is compared as text: "7" finds account 7, while "07" or "7x" finds
    // nothing and needs no number parsing.
    auto row = db.prepare("SELECT id, currency, environment, provider, source FROM accounts "
                          "WHERE user_id = ? AND CAST(id AS TEXT) = ?");
    row.bindAll(userId, accountId);
    if (!row.step()) throw ImportRefused(404, "Account not found.");
    // Either the source or the provider may name TradingView. An account that does so is still
    // refused unless its environment is "paper".
    const bool tradingView = row.text(4) == "tradingview" || row.text(3) == "tradingview";
    if (row.text(2) != "paper" || !tradingView)
        throw ImportRefused(422, "Choose a TradingView paper account for this import.");
    return {row.int64(0), row.text(1)};
}

TradingViewOrders readOrders(const TradingViewImport &input)
{
    // Checked before parsing, so an oversized file costs no parse. A file of exactly the limit
    // still passes.
    if (input.content.size() > kMaxTradingViewBytes)
        throw ImportRefused(413, "Choose a CSV smaller than 2 MB.");
    const SourceZone zone = zoneOf(input.sourceTimezone);
    try {
        return readTradingViewOrders(input.content, zone);
    } catch (const WrongFileKind &error) {
        throw ImportRefused(422, error.what());
    }
}

// An order id identifies a fill within one account only; the same id under another account counts
// as new. The preview asks this, while the commit learns it from its insert.
bool fillSaved(Store::Locked &db, std::int64_t accountId, const std::string &orderId)
{
    auto row = db.prepare("SELECT 1 FROM imported_fills WHERE account_id = ? AND order_id = ?");
    row.bindAll(accountId, orderId);
    return row.step();
}

// The caller names the text field: skipped rows use "reason", errors use "message". No notes give
// an empty array, so the field is present in either case.
boost::json::array rowNotes(const std::vector<RowNote> &notes, const char *key)
{
    boost::json::array out;
    for (const RowNote &note : notes)
        out.push_back(boost::json::object{{"row", note.row}, {key, note.text}});
    return out;
}

// Only adds rows, so a caller that reuses a trade must clear its old fills first. Quantity and
// commission are tidied; the price is stored as it came.
void insertTradeFills(Store::Locked &db, std::int64_t tradeId, const std::vector<AllocatedFill> &fills)
{
    for (const AllocatedFill &fill : fills) {
        db.prepare("INSERT INTO trade_fills (trade_id, occurred_at, order_id, role, side, quantity, price, "
                   "commission) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
            .bindAll(tradeId, fill.occurredAt, fill.orderId, fill.role, fill.side, tidy(fill.quantity),
                     fill.price, tidy(fill.commission))
            .run();
    }
}

// Writes the trade over the one an earlier import made for the same closing order (its review
// stays), or adds it.
void saveMatchedTrade(Store::Locked &db, const std::string &userId, const ImportAccount &account,
                      const std::string &symbol, const MatchedTrade &trade,
                      std::map<std::string, std::int64_t> &earlier)
{
    // Gross and fees are rounded before the net is taken from them, so the three stored columns
    // agree: 12.5 gross and 0.7 fees give 11.8 net.
    const double gross = tidy(trade.grossPnl);
    const double fees = tidy(trade.fees);
    const auto found = earlier.find(trade.positionId);
    std::int64_t tradeId = 0;
    if (found != earlier.end()) {
        tradeId = found->second;
        // Leaving the map marks the trade as still valid; rebuildSymbol deletes whatever remains
        // in it.
        earlier.erase(found);
        // An update keeps the row's id and every column not named here, which a delete and a new
        // insert would lose.
        db.prepare("UPDATE trades SET direction = ?, quantity = ?, average_entry = ?, average_exit = ?, "
                   "opened_at = ?, closed_at = ?, currency = ?, gross_pnl = ?, fees = ?, net_pnl = ?, "
                   "commission_currency = ? WHERE id = ?")
            .bindAll(trade.direction, tidy(trade.quantity), trade.averageEntry, trade.averageExit,
                     trade.openedAt, trade.closedAt, account.currency, gross, fees, tidy(gross - fees),
                     account.currency, tradeId)
            .run();
        // The full set of fills is inserted again below; without this the trade would hold the old
        // and the new set together.
        db.prepare("DELETE FROM trade_fills WHERE trade_id = ?").bind(1, tradeId).run();
    } else {
        db.prepare("INSERT INTO trades (user_id, account_id, symbol, direction, quantity, average_entry, "
                   "average_exit, opened_at, closed_at, currency, gross_pnl, fees, swap, net_pnl, "
                   "commission_currency, pnl_basis, source_position_id, import_source) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, 'fills', ?, ?)")
            .bindAll(userId, account.id, symbol, trade.direction, tidy(trade.quantity), trade.averageEntry,
                     trade.averageExit, trade.openedAt, trade.closedAt, account.currency, gross, fees,
                     tidy(gross - fees), account.currency, trade.positionId, kTradingViewImport)
            .run();
        // Read before the fills go in, because their inserts can change the connection's last row
        // id.
        tradeId = db.lastInsertId();
    }
    insertTradeFills(db, tradeId, trade.fills);
}

// Collects the fills of all imports for this account and symbol, not just the current file's. The
// query has no ORDER BY, so the rows come in no promised order.
std::vector<ExecutedFill> savedFills(Store::Locked &db, std::int64_t accountId, const std::string &symbol)
{
    std::vector<ExecutedFill> fills;
    auto rows =
        db.prepare("SELECT order_id, occurred_at, side, quantity, price, commission FROM imported_fills "
                   "WHERE account_id = ? AND symbol = ?");
    rows.bindAll(accountId, symbol);
    // The stored side becomes a flag again: "buy" is true and other text is false. The commit
    // writes only "buy" or "sell".
    while (rows.step())
        fills.push_back(
            {rows.text(0), rows.int64(1), rows.text(2) == "buy", rows.real(3), rows.real(4), rows.real(5)});
    return fills;
}

// The symbol's trades and open position, made again from every fill saved for it.
void rebuildSymbol(Store::Locked &db, const std::string &userId, const ImportAccount &account,
                   const std::string &symbol)
{
    // Matching starts over because a later import can bring an older fill. With a buy at 100 saved
    // and an earlier buy at 90 added afterwards, a sell that used to close the 100 now closes the
    // 90 first, which changes its entry price and result.
    const FifoResult matched = matchFirstInFirstOut(savedFills(db, account.id, symbol));
    std::map<std::string, std::int64_t> earlier;
    // The import_source filter keeps trades from other sources out of the map, so the rebuild can
    // neither overwrite nor delete them.
    auto rows = db.prepare("SELECT source_position_id, id FROM trades WHERE account_id = ? AND symbol = ? "
                           "AND import_source = ?");
    rows.bindAll(account.id, symbol, kTradingViewImport);
    while (rows.step())
        earlier.emplace(rows.text(0), rows.int64(1));
    // Must finish before the deletion below: each trade matched again takes its entry out of the
    // map, and only then are the leftovers truly obsolete.
    for (const MatchedTrade &trade : matched.trades)
        saveMatchedTrade(db, userId, account, symbol, trade, earlier);
    // These trades no longer come out of the matching. If three were saved and two matched again,
    // the third is deleted here.
    for (const auto &[positionId, tradeId] : earlier)
        db.prepare("DELETE FROM trades WHERE id = ?").bind(1, tradeId).run();
    // Runs before the check for an open remainder, so a symbol that is now flat loses its old
    // position too.
    db.prepare("DELETE FROM open_positions WHERE account_id = ? AND symbol = ? AND import_source = ?")
        .bindAll(account.id, symbol, kTradingViewImport)
        .run();
    if (!matched.open) return;
    // The export gives no later price, so the position is valued at its entry until the next import.
    const OpenRemainder &open = *matched.open;
    db.prepare("INSERT INTO open_positions (user_id, account_id, symbol, direction, quantity, average_entry, "
               "current_price, open_pnl, opened_at, currency, source_position_id, import_source) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?)")
        .bindAll(userId, account.id, symbol, open.direction, tidy(open.quantity), open.averageEntry,
                 open.averageEntry, open.openedAt, account.currency, open.positionId, kTradingViewImport)
        .run();
}

// The MT5 account of a report: found by broker server and login among the user's own accounts.
struct Mt5Account {
    std::optional<std::int64_t> id; // none until the first commit creates it
    // The saved account's name or, when there is none yet, the name the first commit will give it.
    std::string name;
};

// Used by preview and commit alike, so a conflict with the saved account already shows in the
// preview. The environment and currency of an existing account are compared with the form, never
// changed.
Mt5Account findMt5Account(Store::Locked &db, const std::string &userId, const Mt5Import &input,
                          const Mt5Report &report)
{
    auto row = db.prepare("SELECT id, name, environment, currency FROM accounts WHERE user_id = ? AND "
                          "broker_server = ? AND broker_login = ?");
    row.bindAll(userId, input.brokerServer, report.login);
    // Not a refusal: the preview shows this proposed name, and the commit creates the account
    // under it if there is a position to save.
    if (!row.step()) return {std::nullopt, "MT5 " + report.login + " · " + input.brokerServer};
    if (row.text(2) != input.environment)
        throw ImportRefused(422, "MT5 account " + report.login + " on " + input.brokerServer +
                                     " is already saved as a " + (row.text(2) == "live" ? "real" : "demo") +
                                     " account. Choose that account type.");
    // Trades take their currency from the form, so accepting another one here would mix currencies
    // within one account.
    if (row.text(3) != input.currency)
        throw ImportRefused(422, "MT5 account " + report.login + " on " + input.brokerServer +
                                     " is already saved with the currency " + row.text(3) + ".");
    return {row.int64(0), row.text(1)};
}

// These values are stored on a new account as entered and compared with the saved one later, so
// they are checked before anything else.
void checkMt5Form(const Mt5Import &input)
{
    if (input.environment != "paper" && input.environment != "live")
        throw ImportRefused(422, "The field \"environment\" must be \"paper\" or \"live\".");
    if (input.brokerServer.size() < 2)
        throw ImportRefused(422, "Enter the broker server name as MT5 shows it.");
    if (input.currency.size() != 3) throw ImportRefused(422, "Enter the account currency as three letters.");
}

Mt5Report readReport(const Mt5Import &input)
{
    // The form comes first, so a mistake in it is reported without parsing the report.
    checkMt5Form(input);
    const SourceZone zone = zoneOf(input.sourceTimezone);
    try {
        return readMt5Report(input.content, zone);
    } catch (const WrongFileKind &error) {
        throw ImportRefused(422, error.what());
    }
}

// The parts are signed and simply added: profit 50, commission -3, swap -1.5 and fee -0.5 give 45.
double resultOf(const Mt5Position &position)
{
    return tidy(position.profit + position.commission + position.swap + position.fee);
}

// Looks at every trade of the account whatever its import_source, so a position id saved in
// another way also counts as a duplicate.
bool positionSaved(Store::Locked &db, const std::optional<std::int64_t> &accountId,
                   const std::string &positionId)
{
    // An account that does not exist yet has no trades, so every position is new.
    if (!accountId) return false;
    auto row = db.prepare("SELECT 1 FROM trades WHERE account_id = ? AND source_position_id = ?");
    row.bindAll(*accountId, positionId);
    return row.step();
}

// Warnings appear in the preview and do not stop an import. A currency or server that the report
// leaves empty is not compared, so its absence raises none.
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

// Must run inside the commit's transaction: if a later position fails, the new account is rolled
// back with the trades.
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

void insertMt5Trade(Store::Locked &db, const std::string &userId, std::int64_t accountId,
                    const std::string &currency, const Mt5Position &position)
{
    // Fees are stored as a positive cost, so the signs of commission and fee are turned: -3 and
    // -0.5 become 3.5. Swap keeps its sign, so net is gross minus fees plus swap: 50 - 3.5 - 1.5 =
    // 45.
    db.prepare("INSERT INTO trades (user_id, account_id, symbol, direction, quantity, average_entry, "
               "average_exit, opened_at, closed_at, currency, gross_pnl, fees, swap, net_pnl, "
               "commission_currency, pnl_basis, source_position_id, import_source) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'broker_reported', ?, ?)")
        .bindAll(userId, accountId, position.symbol, position.buy ? "long" : "short", position.volume,
                 position.openPrice, position.closePrice, position.openedAt, position.closedAt, currency,
                 position.profit, tidy(-(position.commission + position.fee)), position.swap,
                 resultOf(position), currency, position.positionId, kMt5Import)
        .run();
}

} // namespace

boost::json::object previewTradingView(Store &store, const std::string &userId,
                                       const TradingViewImport &input)
{
    const TradingViewOrders orders = readOrders(input);
    // One view serves the account lookup and all the duplicate checks, so the counts belong to a
    // single state of the journal even while another import commits.
    auto db = store.read();
    const ImportAccount account = tradingViewAccount(db, userId, input.accountId);
    boost::json::array rows;
    std::int64_t fresh = 0;
    std::int64_t duplicates = 0;
    for (const TradingViewFill &fill : orders.fills) {
        const bool saved = fillSaved(db, account.id, fill.orderId);
        // The conditional yields the counter itself, so exactly one of the two grows for each row.
        ++(saved ? duplicates : fresh);
        rows.push_back(boost::json::object{{"source_event_id", fill.orderId},
                                           {"occurred_at", timeText(fill.occurredAt)},
                                           {"symbol", fill.symbol},
                                           {"side", fill.buy ? "buy" : "sell"},
                                           {"quantity", fill.quantity},
                                           {"price", fill.price},
                                           {"commission", fill.commission},
                                           {"status", saved ? "already saved" : "new"}});
    }
    // An import needs at least one new fill and no row errors; skipped rows are listed but do not
    // block it.
    return {{"new_count", fresh},
            {"duplicate_count", duplicates},
            {"can_import", fresh > 0 && orders.errors.empty()},
            {"rows", std::move(rows)},
            {"skipped", rowNotes(orders.skipped, "reason")},
            {"errors", rowNotes(orders.errors, "message")}};
}

boost::json::object commitTradingView(Store &store, const std::string &userId, const TradingViewImport &input)
{
    const TradingViewOrders orders = readOrders(input);
    // One faulty row refuses the whole file, since a missing fill would make the matching pair the
    // wrong orders. Only the first error is named.
    if (!orders.errors.empty()) {
        const RowNote &first = orders.errors.front();
        throw ImportRefused(422, "Nothing was imported: row " + std::to_string(first.row) +
                                     " has an error (" + first.text +
                                     "). Correct the file and preview it again.");
    }
    // Fills and rebuilt trades are committed together or not at all. The helpers work on this db;
    // taking the store's lock again in here would deadlock.
    return store.transaction([&](Store::Locked &db) {
        const ImportAccount account = tradingViewAccount(db, userId, input.accountId);
        std::int64_t imported = 0;
        std::int64_t already = 0;
        std::set<std::string> touched;
        for (const TradingViewFill &fill : orders.fills) {
            db.prepare("INSERT OR IGNORE INTO imported_fills (account_id, order_id, symbol, side, quantity, "
                       "price, commission, occurred_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
                .bindAll(account.id, fill.orderId, fill.symbol, fill.buy ? "buy" : "sell", fill.quantity,
                         fill.price, fill.commission, fill.occurredAt)
                .run();
            // An ignored insert changes no rows, which is how a known fill is recognised. It has
            // to be read right after the insert, before another write replaces the count.
            if (db.changes() == 0) {
                ++already;
                continue;
            }
            ++imported;
            // A set, so a symbol with many new fills is rebuilt once, and symbols with only known
            // fills keep their trades untouched.
            touched.insert(fill.symbol);
        }
        // Starts after the last insert, because each rebuild reads its fills back from the table.
        for (const std::string &symbol : touched)
            rebuildSymbol(db, userId, account, symbol);
        return boost::json::object{{"imported", imported},
                                   {"already_imported", already},
                                   {"skipped", static_cast<std::int64_t>(orders.skipped.size())}};
    });
}

boost::json::object previewMetatrader5(Store &store, const std::string &userId, const Mt5Import &input)
{
    const Mt5Report report = readReport(input);
    auto db = store.read();
    const Mt5Account account = findMt5Account(db, userId, input, report);
    boost::json::array rows;
    std::int64_t fresh = 0;
    std::int64_t duplicates = 0;
    double total = 0;
    for (const Mt5Position &position : report.positions) {
        const bool saved = positionSaved(db, account.id, position.positionId);
        ++(saved ? duplicates : fresh);
        // Already saved positions are included, so the sum covers the whole report and not just
        // what would be imported.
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
                                           {"status", saved ? "already saved" : "new"}});
    }
    boost::json::array warnings;
    for (const std::string &warning : mt5Warnings(input, report))
        warnings.push_back(boost::json::string(warning));
    // The result is rounded to two decimals only here, after summing: 1234.5678 is shown as
    // 1234.57.
    return {{"account_name", account.name},
            {"environment", input.environment},
            {"currency", input.currency},
            {"report_position_result", std::round(total * 100) / 100},
            {"new_count", fresh},
            {"duplicate_count", duplicates},
            {"can_import", fresh > 0 && report.errors.empty()},
            {"rows", std::move(rows)},
            {"warnings", std::move(warnings)},
            {"errors", rowNotes(report.errors, "message")}};
}

boost::json::object commitMetatrader5(Store &store, const std::string &userId, const Mt5Import &input)
{
    const Mt5Report report = readReport(input);
    // As with TradingView, a single row error stops the import before the transaction opens, so
    // neither an account nor a trade is written.
    if (!report.errors.empty()) {
        const RowNote &first = report.errors.front();
        throw ImportRefused(422, "Nothing was imported: row " + std::to_string(first.row) +
                                     " has an error (" + first.text +
                                     "). Export the report again and preview it.");
    }
    return store.transaction([&](Store::Locked &db) {
        const Mt5Account account = findMt5Account(db, userId, input, report);
        std::int64_t imported = 0;
        std::int64_t already = 0;
        // Starts empty for an unknown account and is filled by the first new position, so the
        // later ones reuse the same account.
        std::optional<std::int64_t> accountId = account.id;
        for (const Mt5Position &position : report.positions) {
            // Sees the trades this loop has just inserted, so a position id repeated within one
            // report is saved once and then counted as already imported.
            if (positionSaved(db, accountId, position.positionId)) {
                ++already;
                continue;
            }
            // Created only when there is a trade to put in it; a report without positions leaves
            // no empty account behind.
            if (!accountId) accountId = createMt5Account(db, userId, input, report, account.name);
            insertMt5Trade(db, userId, *accountId, input.currency, position);
            ++imported;
        }
        return boost::json::object{{"imported", imported}, {"already_imported", already}};
    });
}

} // namespace ambrel::service
