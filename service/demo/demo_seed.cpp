/*
 * Builds a user's sample journal in one transaction. seedDemoJournal() goes on only for a user
 * with no account or with an untouched starter account; a Seeder then writes accounts and
 * playbooks, walks the past days from oldest to newest adding trades, and ends with open
 * positions, notifications, bridges and preferences. After that come a connection and the wallet
 * that needs its id. Prices, sizes, outcomes and review texts are drawn from one generator with a
 * fixed seed, so the order of draws is part of the result: an added or dropped draw changes what
 * comes after it.
 */
#include "demo/demo_seed.h"

#include "accounts/accounts.h"
#include "common/clock.h"
#include "connections/exchange_connections.h"
#include "connections/terminal_bridges.h"
#include "journal/journal_store.h"
#include "journal/workspace_documents.h"
#include "store/store.h"
#include "wallet/wallet_store.h"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace ambrel::service {

namespace {

using namespace std::chrono;
using Random = std::mt19937;

// The same seed repeats the same draws, but the standard distributions may turn them into
// different values under another standard library.
constexpr Random::result_type kSeed = 20240417;
// Days that get trades, counted back from yesterday. pricePaths() makes one entry more: index 0
// belongs to 122 days ago, 121 to yesterday and 122 to today.
constexpr int kDaysOfHistory = 122;

struct Instrument {
    const char *symbol;
    double startPrice;
    double dailyMove; // typical daily move as a fraction of the price
    int decimals;
    // Units of the instrument in one unit of size: a price gain of 0.0020 on 0.5 EURUSD is 0.5 *
    // 100000 * 0.0020 = 100 USD.
    double contractSize;
    std::array<double, 4> sizes;
    double sizeStep;
    minutes sessionOpen; // UTC, from midnight
    minutes sessionClose;
    bool weekends;
    double overnightSwap; // per unit of size and night, in USD
};

// Code below refers to entries by position: 2 is the weekend instrument, 3 the unpriced trade's,
// and addOpenPositions() uses all five indexes. Reordering or inserting changes which symbol those
// get.
const std::array<Instrument, 5> kInstruments{{
    {"EURUSD", 1.0850, 0.0045, 5, 100000, {0.2, 0.5, 1.0, 1.5}, 0.01, hours(7), hours(20), false, -6.5},
    {"XAUUSD", 2330.0, 0.0090, 2, 100, {0.1, 0.2, 0.3, 0.5}, 0.01, hours(7), hours(20), false, -24.0},
    {"BTCUSD", 64000.0, 0.0250, 2, 1, {0.05, 0.1, 0.2, 0.25}, 0.001, hours(0), hours(23), true, -14.0},
    {"NAS100", 19500.0, 0.0110, 1, 1, {2, 5, 10, 15}, 1, minutes(13 * 60 + 30), hours(20), false, -0.9},
    {"AAPL", 215.0, 0.0140, 2, 1, {25, 50, 100, 150}, 1, minutes(14 * 60 + 30), hours(20), false, 0},
}};

const std::array<const char *, 10> kTags{"breakout", "pullback",    "news",    "trend",      "reversal",
                                         "range",    "london-open", "ny-open", "overtraded", "a-setup"};
// The reasons of long and of short entries, drawn by the same index so the journal's draws stay as they were.
const std::array<const char *, 6> kLongEntryReasons{
    "Clean break of the Asian range with volume behind it.",
    "Pullback into the 20 EMA in a clear uptrend.",
    "Swept the prior day low twice; bought the reclaim.",
    "Entered on the retest after the CPI spike settled.",
    "Higher low on the 15-minute chart, in line with the daily trend.",
    "Range low held again; bought the reclaim."};
const std::array<const char *, 6> kShortEntryReasons{
    "Clean break below the Asian range with volume behind it.",
    "Pullback into the 20 EMA in a clear downtrend.",
    "Rejected the prior day high twice; faded the second test.",
    "Entered on the retest after the CPI spike settled.",
    "Lower high on the 15-minute chart, in line with the daily trend.",
    "Range high held again; sold the rejection."};
const std::array<const char *, 6> kLessons{
    "Moved the stop too early. Let the trade breathe to the planned level.",
    "Good patience on the entry; scale out earlier into news.",
    "Size was right for the setup. Repeat.",
    "Chased after missing the first entry. Wait for the next setup instead.",
    "Took profit at the planned target. Process followed.",
    "Should have skipped: no confirmation on the higher time frame."};

// One execution of an order. addTrade() sums these for the trade's totals and then stores each as
// a trade_fills row.
struct Fill {
    sys_time<milliseconds> at;
    std::string orderId;
    std::string role;
    std::string side;
    double quantity;
    double price;
    double commission;
};

struct Account {
    std::int64_t id;
    std::string name;
    std::string provider;
};

// Halves go away from zero. rounded(1.08537, 4) scales to 10853.7, rounds to 10854 and gives
// 1.0854.
double rounded(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

double uniform(Random &random, double low, double high)
{
    return std::uniform_real_distribution<double>(low, high)(random);
}

// Both ends can come up, so an index into a list needs size - 1 as high.
int between(Random &random, int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(random);
}

// Takes a draw whatever the answer, so a call that && or || skips shifts the later results.
bool chance(Random &random, double probability)
{
    return uniform(random, 0, 1) < probability;
}

// A step of 0.01 gives 2 and 0.001 gives 3; whole steps give 0. lround takes care of a logarithm
// that comes out slightly beside the whole number, which a plain cast would cut down.
int sizeDecimals(const Instrument &instrument)
{
    return instrument.sizeStep >= 1 ? 0 : static_cast<int>(std::lround(-std::log10(instrument.sizeStep)));
}

double commissionFor(const Instrument &instrument, double quantity, double price)
{
    const std::string_view symbol = instrument.symbol;
    if (symbol == "BTCUSD") return rounded(0.0005 * quantity * price, 2);
    if (symbol == "AAPL") return std::max(1.0, rounded(0.005 * quantity, 2));
    if (symbol == "NAS100") return 0;
    return rounded(3.5 * quantity, 2);
}

// The day's reference price of each instrument: a deterministic random walk over the whole history.
std::vector<std::array<double, kInstruments.size()>> pricePaths(Random &random)
{
    std::vector<std::array<double, kInstruments.size()>> days(kDaysOfHistory + 1);
    std::array<double, kInstruments.size()> price{};
    for (std::size_t i = 0; i < kInstruments.size(); ++i)
        price[i] = kInstruments[i].startPrice;
    std::normal_distribution<double> step(0.0002, 1.0);
    for (auto &day : days) {
        for (std::size_t i = 0; i < kInstruments.size(); ++i) {
            // Moves compound from day to day. A step of 1.5 takes EURUSD from 1.0850 to 1.0850 *
            // (1 + 0.0045 * 1.5) = 1.0923. The price moves before it is stored, so the first day
            // is already one step away from startPrice.
            price[i] *= 1.0 + kInstruments[i].dailyMove * step(random);
            day[i] = price[i];
        }
    }
    return days;
}

// Holds what the steps of one seeding share: the generator, the order and position counters and
// the journal's midnight. Use it for one run() only, since that uses up the starter account and
// advances the draws.
class Seeder {
public:
    // today_ is found by shifting now into journal time, cutting to the day and shifting back.
    // With a journal midnight at 05:00 UTC, 03:00 UTC on the 10th still belongs to the 9th, so
    // today_ is 05:00 UTC on the 9th.
    Seeder(Store::Locked &db, std::string userId, Clock::time_point now, std::optional<std::int64_t> starter)
        : db_(db), userId_(std::move(userId)), now_(now), starter_(starter),
          today_(floor<days>(now + kJournalOffset) - kJournalOffset), random_(kSeed)
    {
    }

    DemoSeed run()
    {
        // Accounts and playbooks come first because trades and reviews refer to them. The price
        // walk is drawn before the trades, so it does not depend on how many follow.
        const Account paper = addAccount("Paper Lab", "paper", "tradingview_paper");
        const Account live = addAccount("Main Account", "live", "tradingview");
        const auto playbooks = addPlaybooks();
        const auto paths = pricePaths(random_);
        DemoSeed result{true, 0, 0};
        // Oldest day first, so order and position numbers rise with the opening day. It stops at
        // yesterday, so no closed trade opens today.
        for (int back = kDaysOfHistory; back >= 1; --back) {
            const sys_days day = floor<days>(today_) - days(back);
            const bool weekend = weekday(day).iso_encoding() >= 6;
            const int count = weekend ? between(random_, 0, 1) : between(random_, 2, 5);
            for (int n = 0; n < count; ++n) {
                // A weekend day takes Bitcoin without a draw; on other days all five are equally
                // likely.
                const std::size_t which = weekend ? 2 : static_cast<std::size_t>(between(random_, 0, 4));
                const Account &account = chance(random_, 0.35) ? paper : live;
                // The path runs forward while back counts down: back 122 reads index 0 and back 1
                // reads index 121. The last entry, today's, is left for the open positions and the
                // unpriced trade.
                addTrade(account, kInstruments[which], paths[kDaysOfHistory - back][which],
                         today_ - days(back), back, playbooks);
                ++result.trades;
            }
        }
        // Neither this nor the steps after it draw from random_, so they can change without
        // disturbing the random trades above.
        addUnpricedTrade(paper, paths.back()[3]);
        ++result.trades;
        result.openPositions = addOpenPositions(paper, live, paths.back());
        addNotifications();
        seedDemoBridges(db_, userId_, now_);
        saveDocument(db_, userId_, "preferences", "display",
                     {{"density", "compact"}, {"date_format", "MMM d, yyyy"}, {"group_numbers", true}},
                     std::nullopt, historyStart());
        return result;
    }

private:
    using Playbook = std::pair<boost::json::object, std::vector<std::string>>; // record, checklist ids

    // One day before the first trade day, 123 days back, so accounts and playbooks are older than
    // the trades that use them.
    Clock::time_point historyStart() const { return today_ - days(kDaysOfHistory + 1); }

    Account addAccount(const std::string &name, const char *environment, const char *provider)
    {
        // The new user's empty starter account becomes the demo's paper account.
        if (starter_ && std::string_view(environment) == "paper") {
            // std::exchange empties starter_ as it reads it, so at most one account takes over the
            // starter row. The update leaves the row's id, environment, currency and source as
            // they are.
            const std::int64_t id = *std::exchange(starter_, std::nullopt);
            db_.prepare("UPDATE accounts SET name = ?, provider = ?, created_at = ? WHERE id = ?")
                .bindAll(name, provider, isoTime(historyStart()), id)
                .run();
            return {id, name, provider};
        }
        // Both sample accounts stand for TradingView ones, so a TradingView CSV can be imported into them.
        db_.prepare(
               "INSERT INTO accounts (user_id, name, environment, provider, currency, created_at, source) "
               "VALUES (?, ?, ?, ?, 'USD', ?, 'tradingview')")
            .bindAll(userId_, name, environment, provider, isoTime(historyStart()))
            .run();
        return {db_.lastInsertId(), name, provider};
    }

    // Saves the drafts in order, and that order matters: addReview() picks from index 0 and 1
    // only, so the archived playbook at index 2 is not used by a review.
    std::vector<Playbook> addPlaybooks()
    {
        struct Draft {
            const char *name;
            const char *description;
            std::vector<std::pair<const char *, const char *>> checklist;
            std::vector<const char *> tags;
            bool archived = false;
        };
        const std::vector<Draft> drafts{
            {"London breakout",
             "Trade the first clean break of the Asian range after the London open.",
             {{"confirmation", "Waited for confirmation"},
              {"exit_plan", "Planned the exit"},
              {"chart_evidence", "Captured both charts"}},
             {"breakout", "london-open"}},
            {"Trend pullback",
             "Join an established trend on a pullback to value.",
             {{"trend_aligned", "Higher time frame trend agrees"},
              {"exit_plan", "Planned the exit"},
              {"risk_fixed", "Risked at most 1% of the account"}},
             {"pullback", "trend"}},
            // Retired, so the playbooks page has an archived record to leave out of its list.
            {"Range fade",
             "Fade the edges of a quiet range before the news.",
             {{"range_defined", "Range touched at least twice"}, {"exit_plan", "Planned the exit"}},
             {"range"},
             true},
        };
        std::vector<Playbook> playbooks;
        const auto micros = duration_cast<microseconds>(historyStart().time_since_epoch()).count();
        for (std::size_t i = 0; i < drafts.size(); ++i) {
            boost::json::array checklist;
            std::vector<std::string> ids;
            for (const auto &[id, text] : drafts[i].checklist) {
                checklist.push_back(boost::json::object{{"id", id}, {"text", text}});
                ids.emplace_back(id);
            }
            boost::json::array tags;
            for (const char *tag : drafts[i].tags)
                tags.emplace_back(tag);
            const boost::json::object document{{"name", drafts[i].name},
                                               {"description", drafts[i].description},
                                               {"entry_prompt", "What confirmed the entry?"},
                                               {"lesson_prompt", "What will you carry forward?"},
                                               {"tags", std::move(tags)},
                                               {"checklist", std::move(checklist)},
                                               {"archived", drafts[i].archived}};
            // The index is added to one common time in microseconds, so the keys of a run are
            // consecutive numbers and cannot clash with each other.
            const std::string key = "playbook_" + std::to_string(micros + static_cast<long long>(i));
            // Keeps what saveDocument() returns instead of the draft, because snapshotOf() reads
            // the document key and revision from it.
            playbooks.emplace_back(
                saveDocument(db_, userId_, "playbook", key, document, std::nullopt, historyStart()),
                std::move(ids));
        }
        return playbooks;
    }

    std::string nextOrderId() { return "ORD-" + std::to_string(4810000 + ++orders_); }
    // First 930000007, then 930000014. Closed trades and open positions share the counter, so no
    // two of them get the same number.
    std::string nextPositionId() { return std::to_string(930000000 + ++positions_ * 7); }

    // One closed trade opened on the given day: its fills first, its summary computed from them.
    void addTrade(const Account &account, const Instrument &instrument, double reference,
                  Clock::time_point dayStart, int daysBack, const std::vector<Playbook> &playbooks)
    {
        const int direction = chance(random_, 0.56) ? 1 : -1;
        const double entry = reference * (1.0 + instrument.dailyMove * 0.3 * uniform(random_, -1, 1));
        // A price distance, not money: the planned loss of the trade, which scales the result and
        // the gap between split fills.
        const double risk = entry * instrument.dailyMove * uniform(random_, 0.15, 0.5);
        const bool win = chance(random_, 0.55);
        // Signed by outcome, not by direction. A win earns 0.4 to 2.8 times the risk and a loss
        // gives back 0.3 to 1.05 times, so some losses go slightly past it.
        const double move = risk * (win ? uniform(random_, 0.4, 2.8) : -uniform(random_, 0.3, 1.05));
        // For a short at 2330, a winning move of 12 exits at 2318 and a losing move of -12 at
        // 2342.
        const double exit = entry + direction * move;
        const double size = instrument.sizes[static_cast<std::size_t>(between(random_, 0, 3))];

        const auto sessionMinutes =
            duration_cast<minutes>(instrument.sessionClose - instrument.sessionOpen).count();
        // The session hours are UTC; the day starts at the journal's midnight (05:00 UTC).
        const auto utcMidnight = floor<days>(dayStart);
        // Openings fall in the first 60 % of the session to leave time before its end. EURUSD has
        // 780 minutes from 07:00, so the latest minute is 468, or 14:48 UTC.
        const auto opened = time_point_cast<milliseconds>(
            utcMidnight + instrument.sessionOpen +
            minutes(between(random_, 0, static_cast<int>(sessionMinutes * 0.6))) +
            seconds(between(random_, 0, 59)));
        // Only trades more than four days back may stay overnight, for at most three nights, so
        // their close still lies before today. For newer days && skips the draw.
        int nights = daysBack > 4 && chance(random_, 0.12) ? between(random_, 1, 3) : 0;
        // Looks at the closing day alone. From a Friday, one or two nights would end on the
        // weekend and become 0, while three end on Monday and stand.
        if (!instrument.weekends && weekday(utcMidnight + days(nights)).iso_encoding() >= 6) nights = 0;
        const auto held = minutes(between(random_, 4, 240)) + days(nights);
        auto closed = opened + held;
        const auto sessionEnd = floor<days>(closed) + instrument.sessionClose;
        // Brings a late close back into the session. AAPL opened at 17:48 and held 240 minutes
        // would end at 21:48, so it closes 1 to 20 minutes before 20:00 instead.
        if (closed > sessionEnd) closed = sessionEnd - minutes(between(random_, 1, 20));
        // Keeps the close after the opening even if the step above moved it too far; the fill
        // times below divide this span.
        if (closed <= opened) closed = opened + minutes(5);

        std::vector<Fill> fills;
        const int dp = sizeDecimals(instrument);
        const std::string openSide = direction > 0 ? "buy" : "sell";
        const std::string closeSide = direction > 0 ? "sell" : "buy";
        // Entry fills lie in the first quarter of the holding time and exit fills in the last
        // fifth. Held for 100 minutes, that is minutes 0 to 25 and 80 to 100, so no exit comes
        // before an entry.
        addLegs(fills, instrument, "entry", openSide, size, entry, risk * 0.1, opened,
                opened + (closed - opened) / 4, dp);
        addLegs(fills, instrument, "exit", closeSide, size, exit, risk * 0.15, closed - (closed - opened) / 5,
                closed, dp);

        // Totals come from the rounded fills rather than from entry and exit, so the trade row
        // agrees with the executions listed under it.
        double entryValue = 0;
        double exitValue = 0;
        double fees = 0;
        for (const Fill &fill : fills) {
            (fill.role == "entry" ? entryValue : exitValue) += fill.quantity * fill.price;
            fees += fill.commission;
        }
        // The direction turns a falling price into a gain for a short. Long 0.5 EURUSD from 1.0850
        // to 1.0870 gives 100000 * (0.5435 - 0.5425) = 100.
        const double gross = rounded(direction * instrument.contractSize * (exitValue - entryValue), 2);
        // The rates are zero or negative, so this is added to the net while fees, kept positive,
        // are taken off. Two nights at -6.5 on 0.5 give -6.50; with gross 100 and fees 3.50 the
        // net is 90.00.
        const double swap = rounded(nights * instrument.overnightSwap * size, 2);
        fees = rounded(fees, 2);
        const std::int64_t tradeId =
            insertTrade(account, instrument, direction, size, entryValue / size, exitValue / size, opened,
                        closed, gross, fees, swap, rounded(gross - fees + swap, 2));
        for (const Fill &fill : fills)
            insertFill(tradeId, fill);
        // Trades of the last two days get no review and take no draw. The id test that follows is
        // reached only when the draw fails, so a trade gets one review at most.
        if (daysBack > 2 && chance(random_, 0.45))
            addReview(tradeId, direction, closed, playbooks);
        else if (daysBack > 2 && tradeId % 6 == 0)
            addEmptyReview(tradeId, closed);
    }

    // A review saved with nothing in it yet, still to review. Chosen by the trade's id rather than a
    // draw, so the rest of the journal stays as it was seeded before.
    void addEmptyReview(std::int64_t tradeId, sys_time<milliseconds> closed)
    {
        db_.prepare("INSERT INTO trade_reviews (trade_id, entry_reason, lessons, tags, status, updated_at) "
                    "VALUES (?, '', '', '[]', 'to_review', ?)")
            .bindAll(tradeId, epochMilliseconds(closed + minutes(45)))
            .run();
    }

    // One fill, or two when the trader scaled in or out, between the two moments.
    void addLegs(std::vector<Fill> &fills, const Instrument &instrument, const char *role,
                 const std::string &side, double size, double price, double spread,
                 sys_time<milliseconds> first, sys_time<milliseconds> last, int sizeDp)
    {
        // Cut down to whole steps, so both parts are valid sizes: 25 AAPL gives 12 here and 13 for
        // the rest.
        const double half = rounded(std::floor(size / 2 / instrument.sizeStep) * instrument.sizeStep, sizeDp);
        // A size too small to halve gives 0 and stays one fill, without a draw.
        if (half <= 0 || !chance(random_, 0.25)) {
            const double at = rounded(price, instrument.decimals);
            fills.push_back({std::string_view(role) == "entry" ? first : last, nextOrderId(), role, side,
                             size, at, commissionFor(instrument, size, at)});
            return;
        }
        const double near = rounded(price + spread * uniform(random_, -1, 1), instrument.decimals);
        const double rest = rounded(size - half, sizeDp);
        // Solved so that the two fills average to price again. For size 1.0 at 100 with half 0.5
        // filled at 100.2, the rest fills at (100 - 50.1) / 0.5 = 99.8. Rounding to the
        // instrument's decimals can leave a tiny difference.
        const double far = rounded((price * size - near * half) / rest, instrument.decimals);
        fills.push_back(
            {first, nextOrderId(), role, side, half, near, commissionFor(instrument, half, near)});
        fills.push_back({last, nextOrderId(), role, side, rest, far, commissionFor(instrument, rest, far)});
    }

    // Empty gross and net are stored as null, which marks the result as unknown; 0 would read as
    // break-even.
    std::int64_t insertTrade(const Account &account, const Instrument &instrument, int direction, double size,
                             double averageEntry, double averageExit, sys_time<milliseconds> opened,
                             sys_time<milliseconds> closed, std::optional<double> gross, double fees,
                             double swap, std::optional<double> net)
    {
        auto insert = db_.prepare(
            "INSERT INTO trades (user_id, account_id, symbol, direction, quantity, average_entry, "
            "average_exit, "
            "opened_at, closed_at, currency, gross_pnl, fees, swap, net_pnl, commission_currency, pnl_basis, "
            "source_position_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'USD', ?, ?, ?, ?, 'USD', 'fills', ?)");
        // Covers parameters 1 to 9; the rest are bound by number below, so a change to the SQL
        // must keep both in step. Averages keep two more decimals than prices because two fills
        // can average between price steps.
        insert.bindAll(userId_, account.id, instrument.symbol, direction > 0 ? "long" : "short", size,
                       rounded(averageEntry, instrument.decimals + 2),
                       rounded(averageExit, instrument.decimals + 2), epochMilliseconds(opened),
                       epochMilliseconds(closed));
        if (gross)
            insert.bind(10, *gross);
        else
            insert.bind(10, nullptr);
        insert.bind(11, fees).bind(12, swap);
        if (net)
            insert.bind(13, *net);
        else
            insert.bind(13, nullptr);
        insert.bind(14, nextPositionId()).run();
        return db_.lastInsertId();
    }

    void insertFill(std::int64_t tradeId, const Fill &fill)
    {
        db_.prepare("INSERT INTO trade_fills (trade_id, occurred_at, order_id, role, side, quantity, price, "
                    "commission) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
            .bindAll(tradeId, epochMilliseconds(fill.at), fill.orderId, fill.role, fill.side, fill.quantity,
                     fill.price, fill.commission)
            .run();
    }

    // Copies the saved playbook into the review, so the review carries the revision and text it
    // was written with. at() throws if one of the three keys is missing.
    static boost::json::object snapshotOf(const Playbook &playbook)
    {
        const boost::json::object &record = playbook.first;
        return boost::json::object{{"document_key", record.at("document_key")},
                                   {"revision", record.at("revision")},
                                   {"document", record.at("document")}};
    }

    // Expects at least two playbooks, because it indexes 0 and 1.
    void addReview(std::int64_t tradeId, int direction, sys_time<milliseconds> closed,
                   const std::vector<Playbook> &playbooks)
    {
        boost::json::array tags;
        std::vector<std::size_t> picked;
        // Draws one to three times; a repeated tag is skipped but not drawn again, so three draws
        // can end with a single tag.
        for (int n = between(random_, 1, 3); n > 0; --n) {
            const auto tag = static_cast<std::size_t>(between(random_, 0, kTags.size() - 1));
            if (std::find(picked.begin(), picked.end(), tag) != picked.end()) continue;
            picked.push_back(tag);
            tags.emplace_back(kTags[tag]);
        }
        const bool finished = chance(random_, 0.8);
        const auto &reasons = direction > 0 ? kLongEntryReasons : kShortEntryReasons;
        const std::string reason = reasons[static_cast<std::size_t>(between(random_, 0, reasons.size() - 1))];
        const std::string lessons =
            finished ? kLessons[static_cast<std::size_t>(between(random_, 0, kLessons.size() - 1))] : "";
        auto insert =
            db_.prepare("INSERT INTO trade_reviews (trade_id, entry_reason, lessons, tags, status, "
                        "checklist_answers, playbook_snapshot, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        // Parameters 1 to 5; each branch below has to set 6 and 7, the checklist answers and the
        // playbook.
        insert.bindAll(tradeId, reason, lessons, boost::json::serialize(tags),
                       finished ? "reviewed" : "draft");
        // About six in ten finished reviews carry a playbook, and each of its items is answered
        // true with a chance of 0.8, otherwise false.
        if (finished && chance(random_, 0.6)) {
            const Playbook &playbook = playbooks[static_cast<std::size_t>(between(random_, 0, 1))];
            boost::json::object answers;
            for (const std::string &id : playbook.second)
                answers[id] = chance(random_, 0.8);
            insert.bind(6, boost::json::serialize(answers))
                .bind(7, boost::json::serialize(snapshotOf(playbook)));
        } else if (!finished && tradeId % 2 == 0) {
            // A draft half way through its checklist: the first item answered, the rest still open.
            const Playbook &playbook = playbooks[static_cast<std::size_t>(tradeId / 2 % 2)];
            // The playbook is chosen by the trade's id, without a draw, and alternates over even
            // ids: 4 picks 0, 6 picks 1, 8 picks 0.
            boost::json::object answers;
            // Since C++17 the right side of the assignment is evaluated first, so answers is still
            // empty for the first id, which gets true; the ids after it get null.
            for (const std::string &id : playbook.second)
                answers[id] = answers.empty() ? boost::json::value(true) : boost::json::value(nullptr);
            insert.bind(6, boost::json::serialize(answers))
                .bind(7, boost::json::serialize(snapshotOf(playbook)));
        } else {
            insert.bind(6, nullptr).bind(7, nullptr);
        }
        insert.bind(8, epochMilliseconds(closed + minutes(between(random_, 20, 180)))).run();
    }

    // A trade whose fills lacked a contract size: kept in the journal, left out of the results.
    void addUnpricedTrade(const Account &account, double reference)
    {
        const Instrument &instrument = kInstruments[3];
        // 15:02 UTC three days back, counted from UTC midnight rather than from the journal's.
        const auto opened =
            time_point_cast<milliseconds>(floor<days>(today_) - days(3) + hours(15) + minutes(2));
        const auto closed = opened + minutes(37);
        const double entry = rounded(reference, 1);
        const double exit = rounded(reference * 1.002, 1);
        // A long of 3 with complete prices; only gross and net are missing, while fees and swap
        // are a plain 0.
        const std::int64_t tradeId = insertTrade(account, instrument, 1, 3, entry, exit, opened, closed,
                                                 std::nullopt, 0, 0, std::nullopt);
        insertFill(tradeId, {opened, nextOrderId(), "entry", "buy", 3, entry, 0});
        insertFill(tradeId, {closed, nextOrderId(), "exit", "sell", 3, exit, 0});
        db_.prepare("INSERT INTO source_issues (user_id, account_id, symbol, message) VALUES (?, ?, ?, ?)")
            .bindAll(userId_, account.id, instrument.symbol,
                     "The imported fills for NAS100 carry no contract size, so their result is left out.")
            .run();
        // Two more rows of the same import, so the journal's issues line lists several.
        const std::pair<const char *, const char *> more[] = {
            {"US30", "A fill of the imported file has no price, so that execution is left out."},
            {"GBPJPY",
             "The imported file names a symbol this account does not trade; its rows were skipped."},
        };
        for (const auto &[symbol, message] : more) {
            db_.prepare(
                   "INSERT INTO source_issues (user_id, account_id, symbol, message) VALUES (?, ?, ?, ?)")
                .bindAll(userId_, account.id, symbol, message)
                .run();
        }
    }

    // Prices come from the last path entry, so the open positions continue the series the closed
    // trades used.
    int addOpenPositions(const Account &paper, const Account &live, const std::array<double, 5> &prices)
    {
        struct Open {
            const Account &account;
            std::size_t instrument;
            int direction;
            double size;
            double entryOffset; // in daily moves from the latest price
            int hoursAgo;
            bool protectedTrade;
        };
        // An offset below zero means an entry cheaper than the current price, which favours a long
        // and hurts a short. The EURUSD long at -0.25 is therefore ahead and the XAUUSD short at
        // -0.4 behind.
        const std::vector<Open> open{{live, 0, 1, 1.0, -0.25, 20, true},
                                     {live, 1, -1, 0.2, -0.4, 6, true},
                                     {live, 4, 1, 100, 0.15, 27, false},
                                     {paper, 2, 1, 0.1, -0.3, 9, true},
                                     {paper, 3, -1, 5, 0.2, 4, false}};
        for (const Open &position : open) {
            const Instrument &instrument = kInstruments[position.instrument];
            const double current = rounded(prices[position.instrument], instrument.decimals);
            const double move = current * instrument.dailyMove;
            const double entry = rounded(current + position.entryOffset * move, instrument.decimals);
            const double pnl =
                rounded(position.direction * (current - entry) * position.size * instrument.contractSize, 2);
            auto insert = db_.prepare(
                "INSERT INTO open_positions (user_id, account_id, symbol, direction, quantity, "
                "average_entry, "
                "current_price, open_pnl, stop_loss, take_profit, opened_at, currency, source_position_id) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'USD', ?)");
            insert.bindAll(userId_, position.account.id, instrument.symbol,
                           position.direction > 0 ? "long" : "short", position.size, entry, current, pnl);
            // The stop lies half a daily move against the position and the target 1.2 moves in its
            // favour. A long from 1.0800 with a move of 0.0050 gets 1.0775 and 1.0860; for a short
            // the stop is above the entry and the target below.
            if (position.protectedTrade) {
                insert.bind(9, rounded(entry - position.direction * 0.5 * move, instrument.decimals))
                    .bind(10, rounded(entry + position.direction * 1.2 * move, instrument.decimals));
            } else {
                insert.bind(9, nullptr).bind(10, nullptr);
            }
            // Counted back from the journal's midnight rather than from now, so seeding at another
            // hour of the same journal day gives the same opening time.
            insert
                .bind(11, epochMilliseconds(time_point_cast<milliseconds>(today_ - hours(position.hoursAgo))))
                .bind(12, nextPositionId())
                .run();
        }
        return static_cast<int>(open.size());
    }

    // Each item is stored as JSON text. The article_id values must match story ids in
    // demo_news.cpp, where those stories are written separately.
    void addNotifications()
    {
        const std::vector<boost::json::object> items{
            {{"id", "demo-welcome"},
             {"kind", "message"},
             {"title", "Welcome to your demo journal"},
             {"body", "Four months of sample trades are loaded in a paper and a live account."}},
            {{"id", "demo-review"},
             {"kind", "message"},
             {"title", "Trades waiting for review"},
             {"body", "Some of last week's trades have no review yet."}},
            {{"id", "demo-import"},
             {"kind", "sync"},
             {"title", "Paper Lab: one result left out"},
             {"body", "A NAS100 trade was imported without a contract size."}},
            {{"id", "demo-news-fed"},
             {"kind", "news"},
             {"article_id", "demo-news-fed-minutes"},
             {"title", "Market news: Fed minutes"},
             {"body", "Officials are split on the pace of rate cuts. Open the story for the details."}},
            {{"id", "demo-news-fx"},
             {"kind", "news"},
             {"article_id", "demo-news/eurusd"},
             {"title", "Market news: EUR/USD ahead of inflation figures"},
             {"body", "The pair holds near 1.08 before the euro-area flash estimate."}},
            {{"id", "demo-sync-mt5"},
             {"kind", "sync"},
             {"broker", "MT5"},
             {"title", "MT5 sync needs attention"},
             {"body",
              "The MT5 terminal on this computer has not reported for a while. Open its connections to "
              "check it."}},
            {{"id", "demo-sync-mt4"},
             {"kind", "sync"},
             {"broker", "MT4"},
             {"title", "MT4 connection paused"},
             {"body", "Automatic sync for your MT4 account is paused. Resume it from its connections."}},
            {{"id", "demo-update"},
             {"kind", "update"},
             {"title", "What's new in Ambrel"},
             {"body",
              "Market news now runs in the status bar: point at the headline to hold it, and open it for "
              "the story and a link to its publisher. The bell keeps your notifications: news opens its "
              "story, sync alerts open their terminal's connections, and everything else unfolds in "
              "place, like this note."}},
        };
        for (const boost::json::object &item : items) {
            db_.prepare("INSERT INTO notifications (user_id, item, created_at) VALUES (?, ?, ?)")
                .bindAll(userId_, boost::json::serialize(item), isoTime(today_ - hours(2)))
                .run();
        }
    }

    Store::Locked &db_;
    std::string userId_;
    // Passed on to seedDemoBridges(); the dates written by this class are derived from today_
    // instead.
    Clock::time_point now_;
    std::optional<std::int64_t> starter_;
    Clock::time_point today_; // the journal day's midnight, as a UTC moment
    Random random_;
    int orders_ = 0;
    int positions_ = 0;
};

} // namespace

DemoSeed seedDemoJournal(Store &store, const std::string &userId, Clock::time_point now)
{
    return store.transaction([&](Store::Locked &db) {
        const std::optional<std::int64_t> starter = untouchedStarterAccount(db, userId);
        auto existing = db.prepare("SELECT 1 FROM accounts WHERE user_id = ? LIMIT 1");
        existing.bind(1, userId);
        // The starter is tested first because it is itself an account row: without that, a new
        // user would count as having one and get nothing.
        if (!starter && existing.step()) return DemoSeed{};
        const DemoSeed seed = Seeder(db, userId, now, starter).run();
        seedDemoConnection(db, userId, now);
        // The wallet needs a connection id, so this runs after seedDemoConnection(). An aggregate
        // such as max() without grouping returns exactly one row, so step() has a row to read.
        auto connection = db.prepare("SELECT max(id) FROM exchange_connections WHERE user_id = ?");
        connection.bind(1, userId);
        connection.step();
        seedDemoWallet(db, userId, connection.int64(0), now);
        return seed;
    });
}

} // namespace ambrel::service
