/*
 * Reads a user's journal from the store, writes it as JSON text and saves trade reviews. Trade
 * keys are read newest closed first and cut into ranges, which threads write side by side from
 * views of one snapshot. journalText joins the ranges into one string; JournalPieces::write
 * deflates them in stretches and reuses those whose trades are unchanged since the previous
 * answer. The writers read columns by number, so they and the SELECT texts must change together.
 */
#include "journal/journal_store.h"
#include "journal/trade_reviews.h"

#include "common/json_text.h"
#include "common/mixed_bits.h"
#include "common/side_by_side.h"
#include "journal/insights.h"
#include "journal/scored_journal.h"
#include "store/store.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>

namespace ambrel::service {

namespace {

// Takes the text only when all of it is a positive number that fits: "12x", "+5", "0", "-3", an
// empty text and an overflowing one give nothing.
std::optional<std::int64_t> idOf(std::string_view text)
{
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
    return id;
}

std::string timeText(std::int64_t milliseconds)
{
    return isoTime(timeOfMilliseconds(milliseconds));
}

boost::json::value textOrNull(const Statement &row, int column)
{
    if (row.isNull(column)) return nullptr;
    return boost::json::string(row.text(column));
}

// reviewOfRow and writeReview read these by offset from the first, and the trade queries repeat
// the list after r.trade_id, so the order must stay the same in all of them.
constexpr std::string_view kReviewColumns =
    "r.entry_reason, r.lessons, r.tags, r.status, r.updated_at, r.checklist_answers, r.playbook_snapshot";

// The review columns of kReviewColumns, starting at first.
boost::json::object reviewOfRow(const Statement &row, int first)
{
    boost::json::object review{{"entry_reason", row.text(first)},
                               {"lessons", row.text(first + 1)},
                               {"tags", boost::json::parse(row.text(first + 2))},
                               {"status", row.text(first + 3)},
                               {"updated_at", timeText(row.int64(first + 4))}};
    // The last two columns are optional: a null leaves the key out, as writeReview does too.
    if (!row.isNull(first + 5)) review["checklist_answers"] = boost::json::parse(row.text(first + 5));
    if (!row.isNull(first + 6)) review["playbook_snapshot"] = boost::json::parse(row.text(first + 6));
    return review;
}

// The same text as timeText, written without the C library's formatting: the journal answer has
// a few times per trade. Moments outside 1970 to 2255 take timeText's own way.
void writeTime(JsonText &out, std::int64_t milliseconds)
{
    // This moment lies in the year 2255, so the year has four digits and fits the template below.
    constexpr std::int64_t kLastPlainMoment = 9'000'000'000'000;
    if (milliseconds < 0 || milliseconds > kLastPlainMoment) return out.string(timeText(milliseconds));
    using namespace std::chrono;
    const std::int64_t msPerDay = 86'400'000;
    // Days give the date and the remainder the time: 90'061'001 is 1 day and 3'661'001 ms, which
    // becomes 1970-01-02T01:01:01.001Z.
    const std::chrono::year_month_day date{sys_days{days{milliseconds / msPerDay}}};
    std::int64_t rest = milliseconds % msPerDay;
    char text[] = "0000-00-00T00:00:00.000Z";
    // Writes the digits from the right and pads with zeros: put(5, 2, 3) sets "03" at positions 5
    // and 6. Digits beyond the width would be dropped.
    const auto put = [&text](int at, int width, std::int64_t number) {
        for (int i = at + width - 1; i >= at; --i, number /= 10)
            text[i] = static_cast<char>('0' + number % 10);
    };
    put(0, 4, static_cast<int>(date.year()));
    put(5, 2, static_cast<unsigned>(date.month()));
    put(8, 2, static_cast<unsigned>(date.day()));
    put(11, 2, rest / 3'600'000);
    rest %= 3'600'000;
    put(14, 2, rest / 60'000);
    rest %= 60'000;
    put(17, 2, rest / 1000);
    put(20, 3, rest % 1000);
    // The size of the array counts the closing zero byte, which must not go out.
    out.string(std::string_view(text, sizeof text - 1));
}

void writeRealOrNull(JsonText &out, const Statement &row, int column)
{
    if (row.isNull(column))
        out.null();
    else
        out.real(row.real(column));
}

// Review columns that hold JSON go out as Boost.JSON writes them back once parsed. The same tags,
// checklist answers and playbook recur across many trades, so each distinct text is parsed once
// per answer (short texts only, and a bounded number of them).
class DocumentTexts {
public:
    // The view returned must be used before the next call: a text that is not remembered lives in
    // last_, which the next such text overwrites. Remembered ones stay in place, as the map does
    // not move its elements when it grows. Text that is not valid JSON makes the parse throw.
    std::string_view written(std::string_view stored)
    {
        const auto found = seen_.find(stored);
        if (found != seen_.end()) return found->second;
        std::string text = boost::json::serialize(boost::json::parse(stored));
        // Once the map is full, texts already in it are still found; new ones are parsed each time
        // they come.
        if (stored.size() > kMaxRememberedBytes || seen_.size() >= kMaxRemembered) {
            last_ = std::move(text);
            return last_;
        }
        return seen_.emplace(std::string(stored), std::move(text)).first->second;
    }

private:
    static constexpr std::size_t kMaxRemembered = 1024;
    static constexpr std::size_t kMaxRememberedBytes = 4096;

    // Marked transparent, together with std::equal_to<>, so that find takes the column's view
    // without building a std::string for each lookup.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> seen_;
    std::string last_;
};

// The review columns of kReviewColumns, starting at first, as reviewOfRow's object is written.
void writeReview(JsonText &out, const Statement &row, int first, DocumentTexts &documents)
{
    out.beginObject();
    out.key("entry_reason");
    out.documentString(row.textView(first));
    out.key("lessons");
    out.documentString(row.textView(first + 1));
    // This column already holds JSON, so it goes in raw; written as a string it would be quoted a
    // second time.
    out.key("tags");
    out.raw(documents.written(row.textView(first + 2)));
    out.key("status");
    out.documentString(row.textView(first + 3));
    out.key("updated_at");
    writeTime(out, row.int64(first + 4));
    if (!row.isNull(first + 5)) {
        out.key("checklist_answers");
        out.raw(documents.written(row.textView(first + 5)));
    }
    if (!row.isNull(first + 6)) {
        out.key("playbook_snapshot");
        out.raw(documents.written(row.textView(first + 6)));
    }
    out.endObject();
}

// Expects the columns in the order of kFillRows. Column 0, the trade's id, is not written:
// writeFillsAndReview uses it to match fills to trades.
void writeFill(JsonText &out, const Statement &row)
{
    out.beginObject();
    out.key("occurred_at");
    writeTime(out, row.int64(1));
    out.key("order_id");
    out.string(row.textView(2));
    out.key("role");
    out.string(row.textView(3));
    out.key("side");
    out.string(row.textView(4));
    out.key("quantity");
    out.real(row.real(5));
    out.key("price");
    out.real(row.real(6));
    out.key("commission");
    out.real(row.real(7));
    out.endObject();
}

// The trade's own fields, up to its fills.
void writeTradeHead(JsonText &out, const Statement &row)
{
    // Columns 0 to 19 of kTradeRows, which the query in writeTradesOfEveryUser repeats in the same
    // order. The caller opens the object before and closes it after, so that it can add an owner,
    // the fills and the review.
    const std::int64_t openedAt = row.int64(10);
    const std::int64_t closedAt = row.int64(11);
    out.key("id");
    out.integer(row.int64(0));
    out.key("account_id");
    // The account's id goes out as a string, the trade's own id as a number. A 64-bit number takes
    // at most 20 characters with its sign, so 24 are enough.
    char accountId[24];
    const auto end = std::to_chars(accountId, accountId + sizeof accountId, row.int64(1)).ptr;
    out.string(std::string_view(accountId, static_cast<std::size_t>(end - accountId)));
    const std::pair<const char *, int> texts[] = {
        {"account_name", 2}, {"provider", 3}, {"environment", 4}, {"symbol", 5}, {"direction", 6}};
    for (const auto &[name, column] : texts) {
        out.key(name);
        out.string(row.textView(column));
    }
    const std::pair<const char *, int> prices[] = {
        {"quantity", 7}, {"average_entry", 8}, {"average_exit", 9}};
    for (const auto &[name, column] : prices) {
        out.key(name);
        out.real(row.real(column));
    }
    out.key("opened_at");
    writeTime(out, openedAt);
    out.key("closed_at");
    writeTime(out, closedAt);
    out.key("duration_seconds");
    // Whole seconds, the rest cut off: 1'999 ms give 1.
    out.integer((closedAt - openedAt) / 1000);
    out.key("currency");
    out.string(row.textView(12));
    out.key("gross_pnl");
    writeRealOrNull(out, row, 13);
    out.key("fees");
    out.real(row.real(14));
    out.key("swap");
    out.real(row.real(15));
    out.key("net_pnl");
    writeRealOrNull(out, row, 16);
    out.key("commission_currency");
    out.string(row.textView(17));
    out.key("pnl_basis");
    out.string(row.textView(18));
    out.key("source_position_id");
    if (row.isNull(19))
        out.null();
    else
        out.string(row.textView(19));
    // Column 16 is the net result; a trade that has none carries the reason beside its null.
    if (row.isNull(16)) {
        out.key("unavailable_reasons");
        out.beginArray();
        out.string("The result could not be priced from the fills.");
        out.endArray();
    }
}

// The column of r.trade_id, null when the left join found no review. The review's own columns
// start one after it.
constexpr int kReviewColumn = 20;

// A trade's place in the answer: newest closed first, the higher id first on a tie.
struct TradeKey {
    std::int64_t closedAt;
    std::int64_t id;
};

// Has the same filter and order as kTradeRows and kFillRows, so a pair of these keys bounds the
// same trades there. With the keys (900, 7), (900, 4) and (800, 9), the range from the first to
// the second holds exactly two trades, since time and id are compared as a pair.
constexpr std::string_view kTradeKeys =
    "SELECT t.closed_at, t.id FROM trades t JOIN accounts a ON a.id = t.account_id"
    " WHERE t.user_id = ?1 AND a.environment = ?2"
    " ORDER BY t.closed_at DESC, t.id DESC";

// The trades from the key (?3, ?4) to the key (?5, ?6), both included, with their account and
// review: one row each.
constexpr std::string_view kTradeRows =
    "SELECT t.id, t.account_id, a.name, a.provider, a.environment, t.symbol, t.direction, t.quantity, "
    "t.average_entry, t.average_exit, t.opened_at, t.closed_at, t.currency, t.gross_pnl, t.fees, t.swap, "
    "t.net_pnl, t.commission_currency, t.pnl_basis, t.source_position_id, r.trade_id, "
    "r.entry_reason, r.lessons, r.tags, r.status, r.updated_at, r.checklist_answers, r.playbook_snapshot"
    " FROM trades t JOIN accounts a ON a.id = t.account_id LEFT JOIN trade_reviews r ON r.trade_id = t.id"
    " WHERE t.user_id = ?1 AND a.environment = ?2 AND (t.closed_at, t.id) <= (?3, ?4)"
    " AND (t.closed_at, t.id) >= (?5, ?6) ORDER BY t.closed_at DESC, t.id DESC";

// Their fills in the same trade order, each trade's by time.
constexpr std::string_view kFillRows =
    "SELECT f.trade_id, f.occurred_at, f.order_id, f.role, f.side, f.quantity, f.price, f.commission"
    " FROM trades t JOIN accounts a ON a.id = t.account_id JOIN trade_fills f ON f.trade_id = t.id"
    " WHERE t.user_id = ?1 AND a.environment = ?2 AND (t.closed_at, t.id) <= (?3, ?4)"
    " AND (t.closed_at, t.id) >= (?5, ?6) ORDER BY t.closed_at DESC, t.id DESC, f.occurred_at, f.id";

std::vector<TradeKey> tradeKeys(Store::Locked &db, const std::string &userId, std::string_view environment)
{
    std::vector<TradeKey> keys;
    auto rows = db.prepare(kTradeKeys);
    rows.bindAll(userId, environment);
    while (rows.step())
        keys.push_back({rows.int64(0), rows.int64(1)});
    return keys;
}

// The trade's "fills", from the fill rows of its id at `fills` (which it steps past), and its
// "review" when the row has one.
void writeFillsAndReview(JsonText &out, Statement &trades, Statement &fills, bool &moreFills, std::int64_t id,
                         DocumentTexts &documents)
{
    out.key("fills");
    out.beginArray();
    // Stops at the first fill of another trade and leaves that row current for the trade it
    // belongs to. With fill rows of trades 7, 7 and 4, trade 7 takes two, a trade 5 in between
    // gets an empty array, and trade 4 takes the last. This works only while both queries run in
    // the same trade order.
    for (; moreFills && fills.int64(0) == id; moreFills = fills.step())
        writeFill(out, fills);
    out.endArray();
    if (!trades.isNull(kReviewColumn)) {
        out.key("review");
        writeReview(out, trades, kReviewColumn + 1, documents);
    }
}

// The trade objects from `newest` to `oldest`, comma-separated. Two passes side by side in the same
// order: the trades, and their fills. Each trade is written as its row goes by, with the fill rows
// of its id that follow, so nothing is gathered and no trade's columns are read again per fill.
void writeTradeObjects(JsonText &out, Store::Locked &db, const std::string &userId,
                       std::string_view environment, TradeKey newest, TradeKey oldest)
{
    auto trades = db.prepare(kTradeRows);
    trades.bindAll(userId, environment, newest.closedAt, newest.id, oldest.closedAt, oldest.id);
    auto fills = db.prepare(kFillRows);
    fills.bindAll(userId, environment, newest.closedAt, newest.id, oldest.closedAt, oldest.id);
    // One per call, so threads writing side by side share no state and need no lock.
    DocumentTexts documents;
    // The first fill must be current before the first trade is written; from then on moreFills
    // tells whether the statement still stands on a row.
    bool moreFills = fills.step();
    while (trades.step()) {
        const std::int64_t id = trades.int64(0);
        out.beginObject();
        writeTradeHead(out, trades);
        writeFillsAndReview(out, trades, fills, moreFills, id, documents);
        out.endObject();
    }
}

// Room for a text up front, so it is never copied while it grows: pages reserved but not written
// cost no memory, so the guess errs on the large side (a trade of the demo's shape takes about
// 1 KiB; one with many fills may still make the text grow).
constexpr std::size_t kRoomPerTrade = 2048;

// A large journal is written in consecutive stretches on several threads, each from its own view
// of the same snapshot, and the pieces are joined in order.
constexpr std::size_t kMostJournalThreads = 8;
// Below twice this number one thread does all the work: 4'999 trades give 1, 6'000 give 2.
constexpr std::size_t kLeastTradesPerThread = 2500;

// Writes the first stretch straight into `out` on this thread, and returns the others' texts in
// order (the first left empty) for the caller to append.
std::vector<std::string> writeTradesInPieces(JsonText &out,
                                             const std::vector<std::unique_ptr<Store::Locked>> &views,
                                             const std::vector<TradeKey> &keys, const std::string &userId,
                                             std::string_view environment)
{
    // There must be no more views than keys: an empty range would read the key before its start.
    // journalText sees to it by its clamp and by not calling this without keys.
    const std::size_t parts = views.size();
    std::vector<std::string> texts(parts);
    runSideBySide(parts, [&](std::size_t part) {
        // Each range ends where the next begins, so no trade is lost or doubled by the rounding:
        // 10 keys in 4 parts are cut at 0, 2, 5, 7 and 10.
        const std::size_t first = keys.size() * part / parts;
        const std::size_t end = keys.size() * (part + 1) / parts;
        // The first part needs no copy, as it follows directly on what the caller has already
        // written into out.
        if (part == 0)
            return writeTradeObjects(out, *views[part], userId, environment, keys[first], keys[end - 1]);
        texts[part].reserve((end - first) * kRoomPerTrade);
        JsonText own(texts[part]);
        writeTradeObjects(own, *views[part], userId, environment, keys[first], keys[end - 1]);
        own.flush();
    });
    return texts;
}

// The answer's open positions, latest opened first, read through the caller's view so that they
// belong to the same snapshot as the trades.
boost::json::array positionsJson(Store::Locked &db, const std::string &userId, std::string_view environment)
{
    boost::json::array positions;
    auto rows =
        db.prepare("SELECT p.account_id, a.name, a.provider, a.environment, p.symbol, p.direction, "
                   "p.quantity, p.average_entry, p.current_price, p.open_pnl, p.stop_loss, p.take_profit, "
                   "p.opened_at, p.currency, p.source_position_id FROM open_positions p "
                   "JOIN accounts a ON a.id = p.account_id WHERE p.user_id = ? AND a.environment = ? "
                   "ORDER BY p.opened_at DESC, p.id DESC");
    rows.bindAll(userId, environment);
    while (rows.step()) {
        boost::json::object position{{"account_id", std::to_string(rows.int64(0))},
                                     {"account_name", rows.text(1)},
                                     {"provider", rows.text(2)},
                                     {"environment", rows.text(3)},
                                     {"symbol", rows.text(4)},
                                     {"direction", rows.text(5)},
                                     {"quantity", rows.real(6)},
                                     {"average_entry", rows.real(7)},
                                     {"current_price", rows.real(8)},
                                     {"open_pnl", rows.real(9)}};
        // A position without a stop or a target lacks the key, whereas a missing
        // source_position_id is written as null.
        if (!rows.isNull(10)) position["stop_loss"] = rows.real(10);
        if (!rows.isNull(11)) position["take_profit"] = rows.real(11);
        position["opened_at"] = timeText(rows.int64(12));
        position["currency"] = rows.text(13);
        position["source_position_id"] = textOrNull(rows, 14);
        positions.push_back(std::move(position));
    }
    return positions;
}

// The order by id keeps the text the same from one answer to the next while the issues do not
// change, which the hash of the tail relies on.
boost::json::array issuesJson(Store::Locked &db, const std::string &userId, std::string_view environment)
{
    boost::json::array issues;
    auto rows = db.prepare("SELECT i.id, i.account_id, i.symbol, i.message FROM source_issues i "
                           "JOIN accounts a ON a.id = i.account_id WHERE i.user_id = ? AND a.environment = ? "
                           "ORDER BY i.id");
    rows.bindAll(userId, environment);
    while (rows.step()) {
        issues.push_back(boost::json::object{{"id", rows.int64(0)},
                                             {"account_id", std::to_string(rows.int64(1))},
                                             {"symbol", rows.text(2)},
                                             {"message", rows.text(3)}});
    }
    return issues;
}

// The journal answer up to its first trade, and from after its last one.
void writeJournalHead(JsonText &out, std::string_view environment)
{
    // Leaves the object and the trades array open; the trades follow, and writeJournalTail closes
    // both.
    out.beginObject();
    out.key("environment");
    out.string(environment);
    out.key("trades");
    out.beginArray();
}

// JournalPieces::write gives head and tail a JsonText each, so the closing calls here also run on
// a writer that never saw the opening ones.
void writeJournalTail(JsonText &out, Store::Locked &db, const std::string &userId,
                      std::string_view environment)
{
    out.endArray();
    out.key("open_positions");
    out.value(positionsJson(db, userId, environment));
    out.key("issues");
    out.value(issuesJson(db, userId, environment));
    out.endObject();
}

} // namespace

std::chrono::year_month_day journalDay(Clock::time_point time)
{
    // Shifted first, then rounded down to a day: floor also puts moments before 1970 on their own
    // day, where a plain conversion would round them toward 1970.
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(time + kJournalOffset)};
}

// The same two words as kEveryEnvironment; a new environment has to be added to both.
bool isEnvironment(std::string_view text)
{
    return text == "paper" || text == "live";
}

boost::json::array accountsJson(Store &store, const std::string &userId)
{
    boost::json::array accounts;
    auto db = store.read();
    auto rows =
        db.prepare("SELECT id, name, environment, provider, currency, created_at, source FROM accounts "
                   "WHERE user_id = ? ORDER BY id");
    rows.bind(1, userId);
    while (rows.step()) {
        // created_at is handed on as the text stored, unlike the times of trades and positions,
        // which are stored as milliseconds.
        accounts.push_back(boost::json::object{{"id", std::to_string(rows.int64(0))},
                                               {"name", rows.text(1)},
                                               {"environment", rows.text(2)},
                                               {"provider", rows.text(3)},
                                               {"source", rows.text(6)},
                                               {"currency", rows.text(4)},
                                               {"created_at", rows.text(5)}});
    }
    return accounts;
}

std::string journalText(Store &store, const std::string &userId, std::string_view environment)
{
    // All views are taken in one call before anything is read, so keys, trades, positions and
    // issues come from the same snapshot. Keys read from another one could bound rows that have
    // since changed.
    std::vector<std::unique_ptr<Store::Locked>> views = store.readTogether(kMostJournalThreads);
    // The reference outlives the resize below: at least one view is kept, the first, and each sits
    // behind its own pointer.
    Store::Locked &db = *views.front();
    const std::vector<TradeKey> keys = tradeKeys(db, userId, environment);
    // Views beyond what the journal is worth go back at once; an empty journal needs one.
    views.resize(std::clamp<std::size_t>(keys.size() / kLeastTradesPerThread, 1, views.size()));
    std::string text;
    text.reserve(64 * 1024 + keys.size() * kRoomPerTrade);
    JsonText out(text);
    writeJournalHead(out, environment);
    // Without trades there are no first and last key to bound a range, and the array stays empty.
    if (!keys.empty()) {
        std::vector<std::string> parts = writeTradesInPieces(out, views, keys, userId, environment);
        // Each piece goes once copied, so the pieces and the whole are never all held at once.
        for (std::size_t part = 1; part < parts.size(); ++part)
            out.raw(std::exchange(parts[part], std::string()));
    }
    writeJournalTail(out, db, userId, environment);
    out.flush();
    return text;
}

namespace {

// The user's trades in the answer's order with their accounts and text revisions, from the
// answer-order index alone; those of the environment's accounts are kept (a lookup of the account
// per row would cost more than the whole pass).
constexpr std::string_view kTradeMarks =
    "SELECT closed_at, id, text_revision, account_id FROM trades WHERE user_id = ?1"
    " AND (closed_at, id) <= (?2, ?3) AND (closed_at, id) > (?4, ?5) ORDER BY closed_at DESC, id DESC";
// Sorted by id because JournalPieces::write searches the list by halves.
constexpr std::string_view kEnvironmentAccounts =
    "SELECT id FROM accounts WHERE user_id = ?1 AND environment = ?2 ORDER BY id";

std::uint64_t hashOf(std::string_view text)
{
    return std::hash<std::string_view>{}(text);
}

// A stretch of the answer being written: its trades from `first` to `end` in the keys read.
struct StretchPlan {
    // end is one past the last trade, and both are indexes into the keys and marks of this answer.
    std::size_t first;
    std::size_t end;
    std::size_t reused; // index of the earlier stretch with the same trades, or none
};

constexpr std::size_t kNoStretch = std::numeric_limits<std::size_t>::max();
// A changed stretch is written in parts of at least this many trades, on several threads.
constexpr std::size_t kLeastTradesPerPart = 64;

} // namespace

// About one id in kMeanStretchTrades ends a stretch, wherever the trade stands. As the id alone
// decides, a trade added or removed in one place leaves most bounds elsewhere as they were.
// JournalPieces::write makes the same test on a hash it keeps, so the two must agree.
bool JournalPieces::endsStretch(std::int64_t id)
{
    return mixed(static_cast<std::uint64_t>(id)) % kMeanStretchTrades == 0;
}

// Works in four steps: reads an id and a revision per trade, cuts them into stretches, takes over
// the earlier stretches that match, and writes and deflates the others. Head and tail are written
// anew each time. previous may be null, in which case every stretch is written; otherwise it is
// only read, and the new answer shares its pieces.
std::shared_ptr<const JournalPieces> JournalPieces::write(Store &store, const std::string &userId,
                                                          std::string_view environment,
                                                          const JournalPieces *previous)
{
    std::vector<std::unique_ptr<Store::Locked>> views = store.readTogether(kMostJournalThreads);
    Store::Locked &db = *views.front();
    // keys and marks run in parallel: the same index means the same trade in both.
    std::vector<TradeKey> keys;
    std::vector<Mark> marks;
    {
        std::vector<std::int64_t> accounts;
        auto accountRows = db.prepare(kEnvironmentAccounts);
        accountRows.bindAll(userId, environment);
        while (accountRows.step())
            accounts.push_back(accountRows.int64(0));
        // Read in ranges side by side, cut where earlier stretches began (one range at first).
        constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
        constexpr std::int64_t kAll = std::numeric_limits<std::int64_t>::max();
        // Upper bounds of the ranges, newest first. The first one lies above every trade, so
        // trades newer than the previous answer fall into the first range.
        std::vector<TradeKey> cuts{{kAll, kAll}};
        if (previous) {
            const std::size_t count = previous->stretches_.size();
            for (std::size_t range = 1; range < views.size(); ++range) {
                // Spreads the cuts evenly over the earlier stretches: 10 stretches and 4 views cut
                // at 2, 5 and 7. With 2 stretches the values are 0, 1 and 1; the 0 is skipped here
                // and the repeated one below, which leaves two ranges.
                const std::size_t at = count * range / views.size();
                if (at == 0) continue;
                const Stretch &stretch = previous->stretches_[at];
                // Serves only as a bound, so it does no harm when that trade has been deleted or
                // has moved since: the ranges still cover everything between them.
                const TradeKey cut{stretch.firstClosedAt, stretch.trades.front().id};
                if (cut.id != cuts.back().id) cuts.push_back(cut);
            }
        }
        struct Range {
            std::vector<TradeKey> keys;
            std::vector<Mark> marks;
        };
        std::vector<Range> ranges(cuts.size());
        runSideBySide(cuts.size(), [&](std::size_t range) {
            // The lower bound is excluded and the upper one included, so the trade at a cut
            // belongs to the range it opens and is read once. The last range reaches down to the
            // smallest value.
            const TradeKey lower = range + 1 < cuts.size() ? cuts[range + 1] : TradeKey{kNone, kNone};
            auto rows = views[range]->prepare(kTradeMarks);
            rows.bindAll(userId, cuts[range].closedAt, cuts[range].id, lower.closedAt, lower.id);
            while (rows.step()) {
                // The query covers all of the user's accounts; trades of another environment are
                // dropped here.
                if (!std::ranges::binary_search(accounts, rows.int64(3))) continue;
                // Each range fills only its own slot, so the threads need no lock.
                ranges[range].keys.push_back({rows.int64(0), rows.int64(1)});
                ranges[range].marks.push_back({rows.int64(1), rows.int64(2)});
            }
        });
        // Ranges joined in this order give the whole answer's order again. Each is emptied once
        // copied, to keep memory down.
        for (Range &range : ranges) {
            keys.insert(keys.end(), range.keys.begin(), range.keys.end());
            marks.insert(marks.end(), range.marks.begin(), range.marks.end());
            range = {};
        }
    }
    // The earlier stretches by their first trade.
    std::unordered_map<std::int64_t, std::size_t> earlier;
    // The first trade is enough to find a candidate, since a trade stands in one stretch only and
    // no stretch is empty. Whether the rest matches is checked below.
    if (previous) {
        for (std::size_t index = 0; index < previous->stretches_.size(); ++index)
            earlier.emplace(previous->stretches_[index].trades.front().id, index);
    }
    std::vector<StretchPlan> plans;
    for (std::size_t first = 0; first < marks.size();) {
        // At least one trade is always taken, so the loop moves on, and the trade whose hash ends
        // the stretch is its last.
        std::size_t end = first;
        while (end < marks.size()) {
            const std::uint64_t hash = mixed(static_cast<std::uint64_t>(marks[end].id));
            ++end;
            // Past twice the mean, a weaker mark ends it too: bounds stay where the trades are.
            const std::size_t length = end - first;
            // The first test uses the remainder of the hash and the second its upper half, so the
            // weaker one, met by about 1 id in 32, finds other trades than the first. The cap ends
            // a stretch that neither test has ended. A bound set by length depends on where the
            // stretch began, but the next id that passes the first test brings the cuts back in
            // line with the earlier answer.
            if (hash % kMeanStretchTrades == 0 ||
                (length >= 2 * kMeanStretchTrades && (hash >> 32) % 32 == 0) || length == kMostStretchTrades)
                break;
        }
        StretchPlan plan{first, end, kNoStretch};
        // Ids and revisions alone decide on reuse, in the same order and number. Whatever the
        // trade's text shows must therefore change its text_revision when it changes, or the old
        // text would be served again.
        if (const auto found = earlier.find(marks[first].id); found != earlier.end()) {
            const Stretch &old = previous->stretches_[found->second];
            // Every stretch but the first starts with a comma. When a new trade forms a stretch of
            // its own in front, the former first one still has the same trades but lacks that
            // comma, so it has to be written again.
            if (old.first == (first == 0) &&
                std::ranges::equal(old.trades, std::span(marks).subspan(first, end - first)))
                plan.reused = found->second;
        }
        plans.push_back(plan);
        first = end;
    }

    auto pieces = std::make_shared<JournalPieces>();
    pieces->stretches_.resize(plans.size());
    std::vector<std::size_t> toWrite;
    for (std::size_t index = 0; index < plans.size(); ++index) {
        Stretch &stretch = pieces->stretches_[index];
        const StretchPlan &plan = plans[index];
        stretch.first = index == 0;
        if (plan.reused != kNoStretch) {
            // The piece is shared, not copied, so the previous answer can be dropped while this
            // one lives on. The stored hash saves reading the text again.
            const Stretch &old = previous->stretches_[plan.reused];
            stretch.trades = old.trades;
            stretch.firstClosedAt = old.firstClosedAt;
            stretch.piece = old.piece;
            stretch.textHash = old.textHash;
        } else {
            stretch.trades.assign(marks.begin() + static_cast<std::ptrdiff_t>(plan.first),
                                  marks.begin() + static_cast<std::ptrdiff_t>(plan.end));
            // Kept for the next answer, which cuts its ranges at the first trades of these
            // stretches.
            stretch.firstClosedAt = keys[plan.first].closedAt;
            toWrite.push_back(index);
        }
    }
    // The stretches hold their own copies by now; keys is still needed to bound the parts.
    marks = {};
    // Counts the stretches written anew; those taken over are not in it.
    pieces->written_ = toWrite.size();

    // The stretches to write, each cut into parts shared out among the views (each of the same
    // snapshot): one changed stretch is written on every thread. Each part is deflated on its own and
    // ends with a full flush, so the parts' bytes joined are the stretch's piece.
    struct Part {
        std::size_t stretch;
        std::size_t first;
        std::size_t end;
        std::uint64_t textHash = 0;
        DeflatedPiece piece;
    };
    std::vector<Part> parts;
    for (const std::size_t index : toWrite) {
        const StretchPlan &plan = plans[index];
        const std::size_t count = plan.end - plan.first;
        // Cut only while there are fewer stretches than threads: each cut costs a little gzip size.
        const std::size_t share = (kMostJournalThreads + toWrite.size() - 1) / toWrite.size();
        // share is 8 divided by the number of stretches, rounded up: 1 stretch may have 8 parts, 3
        // may have 3 each, and 8 or more have one. The length limits it further: a single stretch
        // of 200 trades would get 200 / 64 = 3 parts, of 66, 67 and 67 trades.
        const std::size_t cuts = std::clamp<std::size_t>(count / kLeastTradesPerPart, 1, share);
        for (std::size_t cut = 0; cut < cuts; ++cut)
            parts.push_back(
                {index, plan.first + count * cut / cuts, plan.first + count * (cut + 1) / cuts, 0, {}});
    }
    // One view stays even when nothing is to be written, because db refers to the first and the
    // tail is read through it.
    views.resize(std::clamp<std::size_t>(parts.size(), 1, views.size()));
    // Threads take the next part from this counter as they finish one, so a thread with short
    // parts does more of them. The increment is atomic, so no part is written twice.
    std::atomic<std::size_t> next = 0;
    runSideBySide(views.size(), [&](std::size_t view) {
        try {
            for (std::size_t at; (at = next++) < parts.size();) {
                Part &part = parts[at];
                std::string text;
                text.reserve((part.end - part.first) * kRoomPerTrade);
                // The part starts with a fresh writer, which knows of no trade before it, so the
                // comma is put in by hand. Only the part with the answer's very first trade has
                // none.
                if (part.first != 0) text.push_back(',');
                {
                    JsonText out(text);
                    writeTradeObjects(out, *views[view], userId, environment, keys[part.first],
                                      keys[part.end - 1]);
                }
                part.piece = deflatedPiece(text, false);
                // Taken over the whole text with its comma, and together with the deflating the
                // last use of it; the text is gone after this round.
                part.textHash = hashOf(text);
            }
        } catch (...) {
            // A thread in the middle of a part finishes it and then finds none left; the exception
            // goes on to runSideBySide.
            next = parts.size(); // the others stop too
            throw;
        }
    });
    // The parts were listed stretch by stretch and in order, so those of one stretch are
    // neighbours and can be joined in one pass.
    for (std::size_t at = 0; at < parts.size();) {
        Stretch &stretch = pieces->stretches_[parts[at].stretch];
        std::size_t end = at;
        std::size_t bytes = 0;
        for (; end < parts.size() && parts[end].stretch == parts[at].stretch; ++end)
            bytes += parts[end].piece.bytes.size();
        // Its hash is made from its parts' (a stretch cut otherwise would hash otherwise: its ETag
        // changes with each new answer anyway).
        std::uint64_t hash = 0;
        DeflatedPiece piece;
        piece.bytes.reserve(end - at > 1 ? bytes : 0);
        // A lone part is moved rather than copied. Its hash is what the loop below would give when
        // starting from 0.
        if (end - at == 1) {
            hash = mixed(parts[at].textHash) + parts[at].piece.textSize;
            piece = std::move(parts[at].piece);
        }
        for (std::size_t part = at; end - at > 1 && part < end; ++part) {
            hash = mixed(hash ^ parts[part].textHash) + parts[part].piece.textSize;
            piece.bytes += parts[part].piece.bytes;
            // The joined text's check comes from the two checks and the second text's length, so
            // the text need not exist any more.
            piece.check = combinedCheck(piece.check, parts[part].piece.check, parts[part].piece.textSize);
            piece.textSize += parts[part].piece.textSize;
        }
        stretch.textHash = hash;
        stretch.piece = std::make_shared<const DeflatedPiece>(std::move(piece));
        at = end;
    }
    std::string head;
    {
        JsonText out(head);
        writeJournalHead(out, environment);
    }
    std::string tail;
    {
        // Read after the trades but from the same snapshot, so a position or issue written
        // meanwhile does not show up beside older trades.
        JsonText out(tail);
        writeJournalTail(out, db, userId, environment);
    }
    // Head, stretches and tail are deflated apart and joined in that order; only the tail, which
    // comes last, is passed true.
    pieces->head_ = deflatedPiece(head, false);
    pieces->tail_ = deflatedPiece(tail, true);
    // Chained in the answer's order from head to tail, so the same stretches in another order give
    // another hash. As the tail is part of it, a changed position changes the hash even when no
    // stretch was written.
    std::uint64_t hash = mixed(hashOf(head) ^ head.size());
    std::size_t size = head.size();
    for (const Stretch &stretch : pieces->stretches_) {
        hash = mixed(hash ^ stretch.textHash) + stretch.piece->textSize;
        size += stretch.piece->textSize;
    }
    pieces->textHash_ = mixed(hash ^ hashOf(tail)) + tail.size();
    // The length of the text before deflating; together with textHash_ it goes into the answer's
    // ETag.
    pieces->textSize_ = size + tail.size();
    return pieces;
}

// The pointers lead into this object and its stretches, so they are good only while it lives. The
// order is that of the bytes in the joined stream.
std::vector<const DeflatedPiece *> JournalPieces::pieces() const
{
    std::vector<const DeflatedPiece *> order;
    order.reserve(stretches_.size() + 2);
    order.push_back(&head_);
    for (const Stretch &stretch : stretches_)
        order.push_back(stretch.piece.get());
    order.push_back(&tail_);
    return order;
}

boost::json::object journalJson(Store &store, const std::string &userId, std::string_view environment)
{
    // Parsing the written text keeps this object in step with the text answer, at the price of
    // holding both for a moment.
    return boost::json::parse(journalText(store, userId, environment)).as_object();
}

namespace {

// Also the order of the output: all paper trades come before all live ones, each part newest
// closed first, with no common order by time.
constexpr std::string_view kEveryEnvironment[] = {"paper", "live"};

void writeEveryEnvironmentTail(JsonText &out, Store::Locked &db, const std::string &userId)
{
    out.endArray();
    out.key("open_positions");
    out.beginArray();
    for (std::string_view environment : kEveryEnvironment) {
        for (const boost::json::value &position : positionsJson(db, userId, environment))
            out.value(position);
    }
    out.endArray();
    out.key("issues");
    out.beginArray();
    for (std::string_view environment : kEveryEnvironment) {
        for (boost::json::value &issue : issuesJson(db, userId, environment)) {
            // issuesJson leaves the environment out, as its other caller names it once for the
            // whole answer; here the two are mixed, so each issue needs it. Positions carry theirs
            // already.
            issue.as_object()["environment"] = environment;
            out.value(issue);
        }
    }
    out.endArray();
    out.endObject();
}

} // namespace

std::string everyEnvironmentJournalText(Store &store, const std::string &userId)
{
    // One view serves both environments and the tail, so they show the same moment.
    Store::Locked db = store.read();
    std::string text;
    JsonText out(text);
    out.beginObject();
    out.key("trades");
    out.beginArray();
    for (std::string_view environment : kEveryEnvironment) {
        const std::vector<TradeKey> keys = tradeKeys(db, userId, environment);
        // The first and last key bound the whole environment, which is written on this thread into
        // the same writer as the one before it.
        if (!keys.empty()) writeTradeObjects(out, db, userId, environment, keys.front(), keys.back());
    }
    writeEveryEnvironmentTail(out, db, userId);
    out.flush();
    return text;
}

// The text begins by closing the trades array, so it belongs behind a text that has opened the
// object and that array.
std::string everyEnvironmentJournalTail(Store &store, const std::string &userId)
{
    Store::Locked db = store.read();
    std::string text;
    JsonText out(text);
    writeEveryEnvironmentTail(out, db, userId);
    out.flush();
    return text;
}

// Writes one batch in the order of ids, and returns the id to pass as afterId for the next;
// nothing means that no trade is left. The caller has the array open.
std::optional<std::int64_t> writeTradesOfEveryUser(JsonText &out, Store::Locked &db, std::int64_t afterId,
                                                   std::int64_t most)
{
    // The batch's end comes from trades alone, before any join: with ids 3, 5 and 9, after 3 and
    // at most 1, it is 5. Both queries below then cover the same ids.
    auto last = db.prepare("SELECT max(id) FROM (SELECT id FROM trades WHERE id > ?1 ORDER BY id LIMIT ?2)");
    last.bindAll(afterId, most);
    // max over no rows still gives a row, holding null, so the null is what tells the end.
    if (!last.step() || last.isNull(0)) return std::nullopt;
    const std::int64_t lastId = last.int64(0);
    // kTradeRows' columns, with the owner of each trade after them.
    auto trades = db.prepare(
        "SELECT t.id, t.account_id, a.name, a.provider, a.environment, t.symbol, t.direction, t.quantity, "
        "t.average_entry, t.average_exit, t.opened_at, t.closed_at, t.currency, t.gross_pnl, t.fees, t.swap, "
        "t.net_pnl, t.commission_currency, t.pnl_basis, t.source_position_id, r.trade_id, "
        "r.entry_reason, r.lessons, r.tags, r.status, r.updated_at, r.checklist_answers, "
        "r.playbook_snapshot, "
        "t.user_id FROM trades t JOIN accounts a ON a.id = t.account_id "
        "LEFT JOIN trade_reviews r ON r.trade_id = t.id WHERE t.id > ?1 AND t.id <= ?2 ORDER BY t.id");
    trades.bindAll(afterId, lastId);
    auto fills = db.prepare(
        "SELECT trade_id, occurred_at, order_id, role, side, quantity, price, commission FROM trade_fills "
        "WHERE trade_id > ?1 AND trade_id <= ?2 ORDER BY trade_id, occurred_at, id");
    fills.bindAll(afterId, lastId);
    // kTradeRows' columns take 0 to 27, so the owner added after them is 28.
    constexpr int kUserColumn = 28;
    DocumentTexts documents;
    bool moreFills = fills.step();
    while (trades.step()) {
        const std::int64_t id = trades.int64(0);
        out.beginObject();
        out.key("user_id");
        out.string(trades.textView(kUserColumn));
        writeTradeHead(out, trades);
        // Fills of a trade the join left out (one without its account) are passed over.
        for (; moreFills && fills.int64(0) < id; moreFills = fills.step()) {
        }
        writeFillsAndReview(out, trades, fills, moreFills, id, documents);
        out.endObject();
    }
    // Returned even when the join left out each trade of the batch, so the caller goes on to later
    // ids and does not stop there.
    return lastId;
}

std::optional<boost::json::object> saveReview(Store &store, const std::string &userId,
                                              std::string_view tradeId, const ReviewInput &review,
                                              Clock::time_point now)
{
    boost::json::array tags;
    for (const std::string &tag : review.tags)
        tags.emplace_back(tag);
    // The owner check, the write and the status are one transaction, so no reader sees the
    // provisional status set below.
    return store.transaction([&](Store::Locked &db) -> std::optional<boost::json::object> {
        const std::optional<std::int64_t> id = ownTradeId(db, userId, tradeId);
        if (!id) return std::nullopt;
        // A second save replaces the first. checklist_answers and playbook_snapshot are not named
        // in the update, so an existing review keeps them.
        db.prepare("INSERT INTO trade_reviews (trade_id, entry_reason, lessons, tags, status, updated_at) "
                   "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (trade_id) DO UPDATE SET "
                   "entry_reason = excluded.entry_reason, lessons = excluded.lessons, tags = excluded.tags, "
                   "status = excluded.status, updated_at = excluded.updated_at")
            .bindAll(*id, review.entryReason, review.lessons, boost::json::serialize(tags), "to_review",
                     epochMilliseconds(now))
            .run();
        // The status written above is only a start: this works it out from the stored review,
        // including the columns that were kept, and returns what is now stored.
        return settledReview(db, *id);
    });
}

// A malformed id, an unknown trade and another user's trade all give nothing, so the caller cannot
// tell them apart.
std::optional<std::int64_t> ownTradeId(Store::Locked &db, const std::string &userId, std::string_view tradeId)
{
    const std::optional<std::int64_t> id = idOf(tradeId);
    if (!id) return std::nullopt;
    auto owned = db.prepare("SELECT 1 FROM trades WHERE id = ? AND user_id = ?");
    owned.bindAll(*id, userId);
    if (!owned.step()) return std::nullopt;
    return id;
}

// Brings the stored status in line with the review's content and returns the review; an empty
// object when the trade has none. To be called after each change to a review, within the same
// transaction.
boost::json::object settledReview(Store::Locked &db, std::int64_t tradeId)
{
    auto stored =
        db.prepare("SELECT " + std::string(kReviewColumns) + " FROM trade_reviews r WHERE r.trade_id = ?");
    stored.bind(1, tradeId);
    if (!stored.step()) return {};
    boost::json::object review = reviewOfRow(stored, 0);
    const std::string status = reviewStatusOf(review);
    // The row is written only when the status differs, and the object is corrected along with it
    // to save a second read. updated_at stays as it was.
    if (review.at("status") != boost::json::value(status)) {
        db.prepare("UPDATE trade_reviews SET status = ? WHERE trade_id = ?").bindAll(status, tradeId).run();
        review["status"] = status;
    }
    return review;
}

boost::json::object performanceJson(Store &store, const std::string &userId, const PerformanceScope &scope)
{
    // Only the scope's environment decides what is read; the whole scope then goes to the journal
    // read, which works out the answer.
    return ScoredJournal::read(store, userId, scope.environment)->performance(scope);
}

} // namespace ambrel::service
