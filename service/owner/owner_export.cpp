/*
 * Lists the users for the owner and writes all trading data as one JSON object, piece by piece. A
 * cursor moves through three stages: a head with users and accounts, the trades, then the plain
 * tables in their listed order. Each step appends to one text buffer, which is handed out and
 * emptied before the next step. Paging goes by the last id written, and a page without rows closes
 * the current array. The feed's callback owns the cursor and with it the open read handle.
 */
#include "owner/owner_export.h"

#include "common/clock.h"
#include "common/json_text.h"
#include "journal/journal_store.h"

#include <boost/json/parse.hpp>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace ambrel::service {

namespace {

// Rows per piece of the export: about a megabyte of text for trades of the usual shape.
constexpr std::int64_t kTradesPerPiece = 1000;
constexpr std::int64_t kRowsPerPiece = 2000;

// How a column of a plain table goes out.
enum class Column { Text, Integer, Real, Time, Flag, Json, IdText };

// The name becomes the JSON key, the kind picks the branch in writeColumn.
struct Field {
    const char *name;
    Column kind;
};

// A plain table of the export: its SELECT (the row id first, unnamed, then one column per field, with
// "WHERE id > ?1 ORDER BY id LIMIT ?2") and how each column is written. Columns that hold a secret are
// never selected.
struct Table {
    const char *key;
    const char *select;
    // Must follow the SELECT's order: field i is read from column i + 1, because column 0 is the
    // paging id. Adding a column to only one of the two puts later values under the wrong keys.
    std::vector<Field> fields;
};

// The order here is the order in the export, and the cursor stops after the last entry, so a table
// added here is exported without further changes. Each SELECT names the id twice, once for paging
// and once as a field. Open positions are joined to their account for its name and environment, so
// a position without an account row is left out.
const std::vector<Table> &tablesAfterTrades()
{
    static const std::vector<Table> tables{
        {"open_positions",
         "SELECT p.id, p.id, p.user_id, p.account_id, a.name, a.environment, p.symbol, p.direction, "
         "p.quantity, "
         "p.average_entry, p.current_price, p.open_pnl, p.stop_loss, p.take_profit, p.opened_at, p.currency, "
         "p.source_position_id FROM open_positions p JOIN accounts a ON a.id = p.account_id "
         "WHERE p.id > ?1 ORDER BY p.id LIMIT ?2",
         {{"id", Column::Integer},
          {"user_id", Column::Text},
          {"account_id", Column::IdText},
          {"account_name", Column::Text},
          {"environment", Column::Text},
          {"symbol", Column::Text},
          {"direction", Column::Text},
          {"quantity", Column::Real},
          {"average_entry", Column::Real},
          {"current_price", Column::Real},
          {"open_pnl", Column::Real},
          {"stop_loss", Column::Real},
          {"take_profit", Column::Real},
          {"opened_at", Column::Time},
          {"currency", Column::Text},
          {"source_position_id", Column::Text}}},
        {"workspace_documents",
         "SELECT id, id, user_id, kind, document_key, revision, document, updated_at FROM "
         "workspace_documents "
         "WHERE id > ?1 ORDER BY id LIMIT ?2",
         {{"id", Column::Integer},
          {"user_id", Column::Text},
          {"kind", Column::Text},
          {"document_key", Column::Text},
          {"revision", Column::Integer},
          {"document", Column::Json},
          {"updated_at", Column::Time}}},
        {"exchange_connections",
         "SELECT id, id, user_id, provider, name, label, environment, market, account_id, status, state, "
         "history_complete, last_sync_at, created_at FROM exchange_connections "
         "WHERE id > ?1 ORDER BY id LIMIT ?2",
         {{"id", Column::Integer},
          {"user_id", Column::Text},
          {"provider", Column::Text},
          {"name", Column::Text},
          {"label", Column::Text},
          {"environment", Column::Text},
          {"market", Column::Text},
          {"account_id", Column::IdText},
          {"status", Column::Text},
          {"state", Column::Text},
          {"history_complete", Column::Flag},
          {"last_sync_at", Column::Time},
          {"created_at", Column::Text}}},
        {"terminal_bridges",
         "SELECT id, id, user_id, family, label, environment, account_id, enabled, state, server, login, "
         "currency, last_synced_at, created_at FROM terminal_bridges WHERE id > ?1 ORDER BY id LIMIT ?2",
         {{"id", Column::Integer},
          {"user_id", Column::Text},
          {"family", Column::Text},
          {"label", Column::Text},
          {"environment", Column::Text},
          {"account_id", Column::IdText},
          {"enabled", Column::Flag},
          {"state", Column::Text},
          {"server", Column::Text},
          {"login", Column::Text},
          {"currency", Column::Text},
          {"last_synced_at", Column::Time},
          {"created_at", Column::Text}}},
    };
    return tables;
}

std::string timeTextOf(std::int64_t milliseconds)
{
    return isoTime(timeOfMilliseconds(milliseconds));
}

void writeColumn(JsonText &out, const Statement &row, int column, Column kind)
{
    // Tested before the kind, so a position without a stop loss goes out as null and an unsynced
    // connection has a null last_sync_at instead of a made-up time.
    if (row.isNull(column)) return out.null();
    switch (kind) {
    case Column::Text:
        return out.string(row.textView(column));
    case Column::Integer:
        return out.integer(row.int64(column));
    case Column::Real:
        return out.real(row.real(column));
    case Column::Time:
        return out.string(timeTextOf(row.int64(column)));
    case Column::Flag:
        return out.boolean(row.int64(column) != 0);
    // Written as text, in the same form as the "id" of the accounts list, so account_id "7"
    // matches the account "7".
    case Column::IdText:
        return out.string(std::to_string(row.int64(column)));
    // A stored document is embedded as a JSON value, not as quoted text. One that does not parse
    // goes out as a plain string, which keeps the whole export valid JSON.
    case Column::Json: {
        boost::system::error_code error;
        const boost::json::value parsed = boost::json::parse(row.textView(column), error);
        return error ? out.string(row.textView(column)) : out.value(parsed);
    }
    }
}

// Writes up to kRowsPerPiece rows of the table after `afterId`; the last id written, none when none
// was left.
std::optional<std::int64_t> writeRows(JsonText &out, Store::Locked &db, const Table &table,
                                      std::int64_t afterId)
{
    auto rows = db.prepare(table.select);
    rows.bindAll(afterId, kRowsPerPiece);
    std::optional<std::int64_t> last;
    while (rows.step()) {
        // Rows come in ascending id order, so the last one read is where the next page starts.
        last = rows.int64(0);
        out.beginObject();
        for (std::size_t i = 0; i < table.fields.size(); ++i) {
            out.key(table.fields[i].name);
            writeColumn(out, rows, static_cast<int>(i) + 1, table.fields[i].kind);
        }
        out.endObject();
    }
    // A short page is not taken as the end. With 4500 rows the calls write 2000, 2000 and 500
    // rows, and a fourth finds nothing and returns none.
    return last;
}

// The users as the owner sees them, oldest first and those made in one second in the order they
// were made (their ids are random); the export leaves out the counts.
boost::json::array usersRows(Store::Locked &db, bool withCounts)
{
    boost::json::array users;
    // The sixth and seventh columns are the account count and the event count. A user with 3
    // imported fills, 2 MT5 report trades, 4 fills of trades without an import source and 1 wallet
    // activity has 3 + 2 * 2 + 4 + 1 = 12 events. Wallet activity counts only when its connection
    // belongs to the same user.
    auto rows = db.prepare("SELECT u.id, u.display_name, u.email, u.role, u.created_at, "
                           "(SELECT COUNT(*) FROM accounts a WHERE a.user_id = u.id), "
                           "(SELECT COUNT(*) FROM imported_fills f JOIN accounts a ON a.id = f.account_id "
                           "WHERE a.user_id = u.id) "
                           "+ 2 * (SELECT COUNT(*) FROM trades t WHERE t.user_id = u.id "
                           "AND t.import_source = 'mt5_report') "
                           "+ (SELECT COUNT(*) FROM trade_fills f JOIN trades t ON t.id = f.trade_id "
                           "WHERE t.user_id = u.id AND t.import_source IS NULL) "
                           "+ (SELECT COUNT(*) FROM wallet_activity w JOIN exchange_connections c "
                           "ON c.id = w.connection_id WHERE w.user_id = u.id AND c.user_id = u.id) "
                           "FROM users u ORDER BY u.created_at, u.rowid");
    while (rows.step()) {
        boost::json::object user{{"id", rows.text(0)},
                                 {"display_name", rows.text(1)},
                                 {"email", rows.text(2)},
                                 {"role", rows.text(3)}};
        // The query works out both counts either way; this only decides whether they are written.
        if (withCounts) {
            user["account_count"] = rows.int64(5);
            user["event_count"] = rows.int64(6);
        }
        user["created_at"] = rows.text(4);
        users.push_back(std::move(user));
    }
    return users;
}

// One export under way: its snapshot, where it has got to and the text not yet handed out.
class ExportCursor {
public:
    explicit ExportCursor(Store &store) : db_(store.read()), out_(text_) {}

    // Does one step per call and returns its text. The piece that closes the object is still
    // returned; only the call after it gives none.
    std::optional<std::string> next()
    {
        if (done_) return std::nullopt;
        if (stage_ == 0) {
            writeHead();
        } else if (stage_ == 1) {
            const std::optional<std::int64_t> last =
                writeTradesOfEveryUser(out_, db_, afterId_, kTradesPerPiece);
            if (last) {
                afterId_ = *last;
            } else {
                // No trades were left, so the array opened by writeHead is closed here. The
                // position goes back to 0 because the tables that follow have ids of their own.
                out_.endArray();
                stage_ = 2;
                afterId_ = 0;
            }
        } else {
            const std::vector<Table> &tables = tablesAfterTrades();
            const Table &table = tables[static_cast<std::size_t>(table_)];
            // A table may take several calls, but its key and opening bracket are written only on
            // the first. An empty table gets key, "[" and "]" in a single call and so still
            // appears in the export.
            if (!opened_) {
                out_.key(table.key);
                out_.beginArray();
                opened_ = true;
            }
            const std::optional<std::int64_t> last = writeRows(out_, db_, table, afterId_);
            if (last) {
                afterId_ = *last;
            } else {
                out_.endArray();
                opened_ = false;
                afterId_ = 0;
                // Moves on to the next table; after the last one the outer object opened in
                // writeHead is closed.
                if (++table_ == static_cast<int>(tables.size())) {
                    out_.endObject();
                    done_ = true;
                }
            }
        }
        // Must come before the swap, so that text still held by the writer ends up in this piece.
        out_.flush();
        // An empty text would read as "nothing to send yet"; each step above writes at least a bracket
        // or a row, except a piece of trades that ends exactly on the last one.
        std::string piece;
        // Takes the text and leaves the buffer empty, while the writer goes on writing into the
        // same string object.
        piece.swap(text_);
        // The repeated call makes progress, since the step that wrote nothing has already moved
        // the position or the stage.
        if (piece.empty() && !done_) return next();
        return piece;
    }

private:
    // Writes users and accounts whole, however many there are; paging begins with the trades. It
    // leaves the outer object and the trades array open for the later steps to close.
    void writeHead()
    {
        out_.beginObject();
        out_.key("exported_at");
        // The time of the first next() call; the snapshot itself was opened earlier, in the
        // constructor.
        out_.string(isoTime(Clock::now()));
        out_.key("users");
        out_.value(usersRows(db_, false));
        out_.key("accounts");
        out_.beginArray();
        auto accounts = db_.prepare("SELECT id, user_id, name, environment, provider, currency, source, "
                                    "broker_server, broker_login, created_at FROM accounts ORDER BY id");
        const Field fields[] = {
            {"user_id", Column::Text},       {"name", Column::Text},         {"environment", Column::Text},
            {"provider", Column::Text},      {"currency", Column::Text},     {"source", Column::Text},
            {"broker_server", Column::Text}, {"broker_login", Column::Text}, {"created_at", Column::Text}};
        while (accounts.step()) {
            out_.beginObject();
            out_.key("id");
            out_.string(std::to_string(accounts.int64(0)));
            // The same shift as in writeRows: column 0 is the id, written above as text, and field
            // i comes from column i + 1.
            for (std::size_t i = 0; i < std::size(fields); ++i) {
                out_.key(fields[i].name);
                writeColumn(out_, accounts, static_cast<int>(i) + 1, fields[i].kind);
            }
            out_.endObject();
        }
        out_.endArray();
        out_.key("trades");
        out_.beginArray();
        stage_ = 1;
    }

    // Held for the cursor's whole life, so that all pieces come from one snapshot; it is released
    // only when the cursor goes.
    Store::Locked db_;
    // Must stay declared before out_, which is constructed on it and keeps writing into it.
    std::string text_;
    JsonText out_;
    // 0 is the head, 1 the trades, 2 the plain tables, where table_ says which one.
    int stage_ = 0;
    int table_ = 0;
    bool opened_ = false;
    bool done_ = false;
    // The last id written in the current list, 0 at its start. The queries ask for ids above it,
    // so they rely on ids being positive.
    std::int64_t afterId_ = 0;
};

} // namespace

boost::json::array ownerUsersJson(Store &store)
{
    Store::Locked db = store.read();
    return usersRows(db, true);
}

std::shared_ptr<EventFeed> exportFeed(Store &store, std::string ownerId)
{
    auto cursor = std::make_shared<ExportCursor>(store);
    auto feed = std::make_shared<EventFeed>();
    // Only marks whose feed this is; the rows are not filtered by it.
    feed->userId = std::move(ownerId);
    feed->continuous = true;
    feed->next = [cursor](StreamWake) -> EventText {
        std::optional<std::string> piece = cursor->next();
        // A null text ends the feed, unlike an empty one, which would only mean there is nothing
        // to send yet.
        if (!piece) return nullptr;
        return std::make_shared<const std::string>(std::move(*piece));
    };
    return feed;
}

} // namespace ambrel::service
