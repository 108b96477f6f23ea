/*
 * Gathers a user's newest source events in one environment into a single JSON list, newest first.
 * Each reader queries one kind of record, shapes its rows through a common set of fields, adds
 * fields of its own and appends to a shared vector. The entry point bounds the limit, runs the
 * readers on one read view, sorts what they gathered by time and cuts it to the limit. As each
 * reader applies the full limit itself, an event missing from its part could not have made the
 * final list.
 */
#include "journal/source_events.h"

#include "common/clock.h"
#include "journal/journal_store.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace ambrel::service {

namespace {

// The time is kept beside the record so that sorting compares numbers and need not look into the
// JSON.
struct Event {
    std::int64_t at = 0; // milliseconds since the epoch
    boost::json::object record;
};

// Fields that every event has, whatever its source. Side, quantity and price are JSON values
// because the wallet passes null or decimal text where the other readers pass numbers.
boost::json::object eventOf(std::int64_t at, std::int64_t accountId, std::string symbol,
                            boost::json::value side, boost::json::value quantity, boost::json::value price,
                            std::string_view eventType, std::string source)
{
    return {{"occurred_at", isoTime(timeOfMilliseconds(at))},
            {"account_id", accountId},
            {"symbol", std::move(symbol)},
            {"side", std::move(side)},
            {"quantity", std::move(quantity)},
            {"price", std::move(price)},
            {"event_type", eventType},
            {"source", std::move(source)}};
}

boost::json::value optionalText(const Statement &row, int column)
{
    // Keeps a missing value (null) apart from a text that is stored but empty.
    if (row.isNull(column)) return nullptr;
    return boost::json::string(row.textView(column));
}

// Each reader gives its newest `limit` events, newest first; the merge keeps the newest of them all.
void tradingViewFills(Store::Locked &db, const std::string &userId, std::string_view environment,
                      std::int64_t limit, std::vector<Event> &events)
{
    auto rows =
        db.prepare("SELECT f.occurred_at, f.account_id, f.symbol, f.side, f.quantity, f.price, f.order_id, "
                   "f.instrument, f.commission FROM imported_fills f JOIN accounts a ON a.id = f.account_id "
                   "WHERE a.user_id = ? AND a.environment = ? ORDER BY f.occurred_at DESC, f.id DESC "
                   "LIMIT ?");
    rows.bindAll(userId, environment, limit);
    while (rows.step()) {
        boost::json::object record =
            eventOf(rows.int64(0), rows.int64(1), rows.text(2), boost::json::string(rows.textView(3)),
                    rows.real(4), rows.real(5), "fill", "tradingview");
        record["order_id"] = rows.text(6);
        record["instrument"] = rows.text(7);
        record["commission"] = rows.real(8);
        events.push_back({rows.int64(0), std::move(record)});
    }
}

// A report position is two deals: the one that opened it and the one that closed it.
void mt5ReportDeals(Store::Locked &db, const std::string &userId, std::string_view environment,
                    std::int64_t limit, bool closing, std::vector<Event> &events)
{
    // A bound parameter can't stand for a column name, so the column is chosen from two literals.
    // The same one is selected and sorted by, which makes the limit count the newest openings or
    // the newest closings.
    const std::string at = closing ? "t.closed_at" : "t.opened_at";
    auto rows =
        db.prepare("SELECT " + at +
                   ", t.account_id, t.symbol, t.direction, t.quantity, t.average_entry, t.average_exit, "
                   "t.source_position_id, t.gross_pnl, t.fees, t.swap FROM trades t "
                   "JOIN accounts a ON a.id = t.account_id WHERE t.user_id = ? AND a.environment = ? "
                   "AND t.import_source = 'mt5_report' ORDER BY " +
                   at + " DESC, t.id DESC LIMIT ?");
    rows.bindAll(userId, environment, limit);
    while (rows.step()) {
        // Closing turns the side around: a long opens with a buy and closes with a sell, a short
        // opens with a sell and closes with a buy. Any direction other than long is handled as a
        // short.
        const bool buying = (rows.text(3) == "long") != closing;
        boost::json::object record =
            eventOf(rows.int64(0), rows.int64(1), rows.text(2), buying ? "buy" : "sell", rows.real(4),
                    rows.real(closing ? 6 : 5), "deal", "metatrader5");
        record["position_id"] = optionalText(rows, 7);
        record["entry"] = closing ? "out" : "in";
        // The result belongs to the deal that ends the position, so an opening deal carries no
        // profit, fees or swap.
        if (closing) {
            record["profit"] =
                rows.isNull(8) ? boost::json::value(nullptr) : boost::json::value(rows.real(8));
            record["fees"] = rows.real(9);
            record["swap"] = rows.real(10);
        }
        events.push_back({rows.int64(0), std::move(record)});
    }
}

// Fills of trades that no file import rebuilt: an exchange's, or the demo journal's in place of an import.
void tradeFills(Store::Locked &db, const std::string &userId, std::string_view environment,
                std::int64_t limit, std::vector<Event> &events)
{
    // The import_source condition keeps these trades apart from those mt5ReportDeals lists, so no
    // trade appears through both. An account whose source is empty or null is shown under its
    // provider.
    auto rows = db.prepare(
        "SELECT f.occurred_at, t.account_id, t.symbol, f.side, f.quantity, f.price, "
        "CASE WHEN a.source <> '' THEN a.source ELSE a.provider END, f.order_id, f.role, f.commission, t.id "
        "FROM trade_fills f JOIN trades t ON t.id = f.trade_id JOIN accounts a ON a.id = t.account_id "
        "WHERE t.user_id = ? AND a.environment = ? AND t.import_source IS NULL "
        "ORDER BY f.occurred_at DESC, f.id DESC LIMIT ?");
    rows.bindAll(userId, environment, limit);
    while (rows.step()) {
        boost::json::object record =
            eventOf(rows.int64(0), rows.int64(1), rows.text(2), boost::json::string(rows.textView(3)),
                    rows.real(4), rows.real(5), "fill", rows.text(6));
        record["order_id"] = rows.text(7);
        record["role"] = rows.text(8);
        record["commission"] = rows.real(9);
        record["trade_id"] = rows.int64(10);
        events.push_back({rows.int64(0), std::move(record)});
    }
}

// The wallet's amounts stay the exact decimal texts they were stored as; a valuation is no price.
void walletActivity(Store::Locked &db, const std::string &userId, std::string_view environment,
                    std::int64_t limit, std::vector<Event> &events)
{
    // A connection may have no account: the LEFT JOIN keeps its activity, and COALESCE then goes
    // by the connection's own environment.
    auto rows = db.prepare(
        "SELECT w.occurred_at, c.account_id, w.asset, w.type, w.amount, c.provider, w.external_id, w.status, "
        "w.native_amount, w.native_currency, w.subtotal, w.total, w.fee, w.conversion_id "
        "FROM wallet_activity w JOIN exchange_connections c ON c.id = w.connection_id "
        "LEFT JOIN accounts a ON a.id = c.account_id "
        "WHERE w.user_id = ? AND c.user_id = ? AND COALESCE(a.environment, c.environment) = ? "
        "ORDER BY w.occurred_at DESC, w.id DESC LIMIT ?");
    // The user id is bound twice because the plain placeholders are filled by position and the
    // query tests both the activity's and the connection's owner.
    rows.bindAll(userId, userId, environment, limit);
    while (rows.step()) {
        const std::string type = rows.text(3);
        boost::json::value side = nullptr;
        // Only buys and sells have a side; other activity types leave it null.
        if (type == "buy" || type == "sell") side = boost::json::string(type);
        boost::json::object record =
            eventOf(rows.int64(0), 0, rows.text(2), std::move(side), boost::json::string(rows.textView(4)),
                    nullptr, type, rows.text(5));
        record["account_id"] =
            rows.isNull(1) ? boost::json::value(nullptr) : boost::json::value(rows.int64(1));
        record["external_id"] = rows.text(6);
        record["status"] = rows.text(7);
        record["native_amount"] = optionalText(rows, 8);
        record["native_currency"] = rows.text(9);
        record["subtotal"] = optionalText(rows, 10);
        record["total"] = optionalText(rows, 11);
        record["fee"] = optionalText(rows, 12);
        record["conversion_id"] = optionalText(rows, 13);
        events.push_back({rows.int64(0), std::move(record)});
    }
}

} // namespace

boost::json::array sourceEventsJson(Store &store, const std::string &userId, std::string_view environment,
                                    std::int64_t limit)
{
    // A limit of 0 or less becomes 1 and one above the maximum is lowered to it, so the later cast
    // to an unsigned size can't wrap.
    limit = std::clamp<std::int64_t>(limit, 1, kMaxSourceEvents);
    std::vector<Event> events;
    {
        // All five reads go through this one view, and the block ends it before the sorting
        // starts.
        auto db = store.read();
        tradingViewFills(db, userId, environment, limit, events);
        mt5ReportDeals(db, userId, environment, limit, false, events);
        mt5ReportDeals(db, userId, environment, limit, true, events);
        tradeFills(db, userId, environment, limit, events);
        walletActivity(db, userId, environment, limit, events);
    }
    // Stability keeps the readers' order among events of the same millisecond, so a position
    // opened and closed at one instant shows its opening deal first.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event &a, const Event &b) { return a.at > b.at; });
    boost::json::array answer;
    // With a limit of 100 the readers may bring up to 500 events, of which the first 100 are
    // answered.
    const auto shown = std::min<std::size_t>(events.size(), static_cast<std::size_t>(limit));
    answer.reserve(shown);
    for (std::size_t at = 0; at < shown; ++at)
        answer.push_back(std::move(events[at].record));
    return answer;
}

} // namespace ambrel::service
