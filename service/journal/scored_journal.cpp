/*
 * Keeps one user's closed trades of an environment in memory and works out performance figures
 * from them without a query. A read takes all rows or, given an earlier journal, lists marks
 * (close time, id, text revision), merges them with the earlier trades and fetches only the
 * changed rows. Trades name texts, accounts and tag lists by index into their own journal's
 * tables, so indices are translated when a trade is carried over. Merge and month lookup both need
 * the trades sorted by close time. The cache supplies its last journal as the earlier one.
 */
#include "journal/scored_journal.h"

#include "common/clock.h"
#include "common/side_by_side.h"
#include "journal/insights.h"
#include "journal/journal_store.h"
#include "store/statement.h"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <unordered_map>

namespace ambrel::service {

namespace {

using Trade = ScoredJournal::Trade;

// Marks an index not worked out yet, or a currency that no trade in scope has; real indices count
// up from 0.
constexpr std::uint32_t kNoName = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kDayMilliseconds = 86'400'000;

// Both queries share these columns because tradeOfRow reads them by position. The LEFT JOIN keeps
// trades without a review; their tags come back null.
#define AMBREL_SCORED_COLUMNS                                                                                \
    "SELECT t.id, t.account_id, a.name, t.symbol, t.currency, t.net_pnl, t.opened_at, t.closed_at, "         \
    "t.direction, r.tags, t.text_revision FROM trades t JOIN accounts a ON a.id = t.account_id "             \
    "LEFT JOIN trade_reviews r ON r.trade_id = t.id "

// The order must be that of kScoredMarks: the next read merges its marks against these trades in
// one forward pass.
constexpr std::string_view kScoredRows =
    AMBREL_SCORED_COLUMNS "WHERE t.user_id = ?1 AND a.environment = ?2 ORDER BY t.closed_at, t.id";
// One trade of those, read again.
constexpr std::string_view kScoredRow =
    AMBREL_SCORED_COLUMNS "WHERE t.id = ?1 AND t.user_id = ?2 AND a.environment = ?3";
#undef AMBREL_SCORED_COLUMNS

// The same trades in the same order with their text revisions, from the answer-order index alone.
// The user's trades in a range of that order with their accounts, kept for the environment's
// accounts: a lookup of the account per row would cost more than the whole pass.
constexpr std::string_view kScoredMarks =
    "SELECT closed_at, id, text_revision, account_id FROM trades WHERE user_id = ?1 "
    "AND (closed_at, id) >= (?2, ?3) AND (closed_at, id) < (?4, ?5) ORDER BY closed_at, id";
// Sorted by id because marksOf looks accounts up by binary search.
constexpr std::string_view kEnvironmentAccounts =
    "SELECT id FROM accounts WHERE user_id = ?1 AND environment = ?2 ORDER BY id";
constexpr std::size_t kMostReadThreads = 8;

// What tells whether an earlier trade still stands: the first two fields place it in the order,
// the revision shows a change.
struct Mark {
    std::int64_t closedAt;
    std::int64_t id;
    std::int64_t revision;
};

// The environment's trades by close time, then id, with their text revisions: read in ranges side
// by side on the views, cut at evenly spaced trades of the earlier read.
std::vector<Mark> marksOf(const std::vector<std::unique_ptr<Store::Locked>> &views, const std::string &userId,
                          std::string_view environment, const std::vector<Trade> &before)
{
    std::vector<std::int64_t> accounts;
    auto accountRows = views.front()->prepare(kEnvironmentAccounts);
    accountRows.bindAll(userId, environment);
    while (accountRows.step())
        accounts.push_back(accountRows.int64(0));
    constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    // Each range runs from one cut up to, but not including, the next, so a trade on a cut is read
    // once. With 10 earlier trades and 4 views the inner cuts are trades 2, 5 and 7. The outer
    // bounds take in trades older or newer than those of the earlier read.
    std::vector<std::pair<std::int64_t, std::int64_t>> cuts{{kLeast, kLeast}};
    for (std::size_t range = 1; range < views.size(); ++range) {
        const std::size_t at = before.size() * range / views.size();
        // With fewer earlier trades than views, some positions come out as 0 or repeat. Skipping
        // them, and cuts that do not move forward, avoids empty ranges; there are then fewer
        // ranges than views, never more.
        if (at == 0) continue;
        if (std::pair(before[at].closedAt, before[at].id) > cuts.back())
            cuts.emplace_back(before[at].closedAt, before[at].id);
    }
    cuts.emplace_back(kMost, kMost);
    std::vector<std::vector<Mark>> ranges(cuts.size() - 1);
    // Each range has its own view and its own vector, so the parallel passes share only data that
    // none of them changes.
    runSideBySide(ranges.size(), [&](std::size_t range) {
        auto rows = views[range]->prepare(kScoredMarks);
        rows.bindAll(userId, cuts[range].first, cuts[range].second, cuts[range + 1].first,
                     cuts[range + 1].second);
        while (rows.step()) {
            if (std::ranges::binary_search(accounts, rows.int64(3)))
                ranges[range].push_back({rows.int64(0), rows.int64(1), rows.int64(2)});
        }
    });
    std::vector<Mark> marks;
    // Joining the ranges in cut order keeps the whole list sorted without another sort.
    for (const std::vector<Mark> &range : ranges)
        marks.insert(marks.end(), range.begin(), range.end());
    return marks;
}

// One row per issue, so an account with three issues comes three times and counts as three.
constexpr std::string_view kIssueAccounts =
    "SELECT i.account_id FROM source_issues i JOIN accounts a ON a.id = i.account_id "
    "WHERE i.user_id = ?1 AND a.environment = ?2";

// Together with std::equal_to<> this lets a map keyed by std::string be searched with a
// string_view, without building a string for each row.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <typename Value> using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// A review's distinct, non-empty strategy tags in their order; none when the text is no list.
std::vector<std::string> tagsOf(std::string_view text)
{
    std::vector<std::string> tags;
    boost::system::error_code error;
    // The error code overload reports malformed text instead of throwing, so one bad review does
    // not stop the read.
    const boost::json::value parsed = boost::json::parse(text, error);
    if (error || !parsed.is_array()) return tags;
    for (const auto &tag : parsed.as_array()) {
        // Entries that are not strings are passed over and the rest kept: gap, 3, news, gap gives
        // gap, news.
        if (!tag.is_string() || tag.as_string().empty()) continue;
        const std::string name(tag.as_string());
        if (std::find(tags.begin(), tags.end(), name) == tags.end()) tags.push_back(name);
    }
    return tags;
}

// Each distinct text once, by index.
std::uint32_t indexOf(std::string_view text, TextMap<std::uint32_t> &seen, std::vector<std::string> &texts)
{
    if (const auto found = seen.find(text); found != seen.end()) return found->second;
    // The size before the append is the new text's position, so the first text gets 0 and the map
    // always agrees with the vector.
    const auto index = static_cast<std::uint32_t>(texts.size());
    texts.emplace_back(text);
    seen.emplace(std::string(text), index);
    return index;
}

// Two decimals, halves away from zero: 12.346 becomes 1234.6, then 1235, then 12.35. It is applied
// to finished sums, so rounding does not add up over trades.
double cents(double value)
{
    return std::round(value * 100.0) / 100.0;
}

// Trades without a price count as closed and excluded but touch neither the net nor the win rate.
// Results of 10, -4, 0 and one unpriced give a net of 6, a win rate of 33.33 (1 of 3), 4 closed
// and 1 excluded. A result of 0 is no win but stays in the divisor.
boost::json::object metricsJson(const std::vector<const Trade *> &trades)
{
    double net = 0;
    std::int64_t priced = 0;
    std::int64_t wins = 0;
    for (const Trade *trade : trades) {
        if (!trade->priced) continue;
        ++priced;
        net += trade->netPnl;
        if (trade->netPnl > 0) ++wins;
    }
    const auto closed = static_cast<std::int64_t>(trades.size());
    // Stays null when nothing is priced, which also avoids a division by zero.
    boost::json::value winRate = nullptr;
    if (priced > 0) winRate = cents(100.0 * static_cast<double>(wins) / static_cast<double>(priced));
    return {{"net_pnl", cents(net)},
            {"win_rate", winRate},
            {"closed_count", closed},
            {"excluded_count", closed - priced}};
}

std::string dateText(std::chrono::year_month_day day)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

std::string monthText(std::chrono::year_month month)
{
    // The first seven characters of the date are the year and month: 2024-03-01 gives 2024-03.
    return dateText(month / std::chrono::day{1}).substr(0, 7);
}

// The first moment of the month's first day in the journal's zone, in epoch milliseconds.
std::int64_t monthStart(std::chrono::year_month month)
{
    // Midnight UTC of the 1st, moved back by the zone's offset: for a zone two hours ahead of UTC,
    // the month starts at 22:00 UTC on the day before.
    return epochMilliseconds(Clock::time_point(std::chrono::sys_days{month / std::chrono::day{1}}) -
                             kJournalOffset);
}

// Every day of the month from the 1st (`trades`: those closed in that month, in the journal's
// order), and the empty cells before it in weeks that start on Monday.
boost::json::object calendarJson(const ScoredJournal &journal, const std::vector<const Trade *> &trades,
                                 std::chrono::year_month month)
{
    using namespace std::chrono;
    const unsigned length = static_cast<unsigned>((month / last).day());
    const std::int64_t start = monthStart(month);
    std::vector<std::vector<const Trade *>> byDay(length);
    // The caller must pass only trades closed within this month, since the day number is used as
    // an index unchecked. A close 30 hours after the start is 108,000,000 ms in, which divides to
    // 1, the 2nd of the month.
    for (const Trade *trade : trades)
        byDay[static_cast<std::size_t>((trade->closedAt - start) / kDayMilliseconds)].push_back(trade);
    boost::json::array days;
    for (unsigned index = 0; index < length; ++index) {
        boost::json::array dayTrades;
        // Empty until a priced trade comes by, so a day without one answers null while a day that
        // breaks even answers 0.
        std::optional<double> net;
        for (const Trade *trade : byDay[index]) {
            dayTrades.push_back(boost::json::object{
                {"id", trade->id},
                {"symbol", journal.name(trade->symbol)},
                {"net_pnl", trade->priced ? boost::json::value(trade->netPnl) : nullptr}});
            if (trade->priced) net = net.value_or(0) + trade->netPnl;
        }
        const auto count = static_cast<std::int64_t>(byDay[index].size());
        days.push_back(boost::json::object{{"date", dateText(month / day{index + 1})},
                                           {"net_pnl", net ? boost::json::value(cents(*net)) : nullptr},
                                           {"closed_count", count},
                                           {"trade_count", count},
                                           {"trades", std::move(dayTrades)}});
    }
    const weekday first{sys_days{month / day{1}}};
    return {{"month", monthText(month)},
            {"days", std::move(days)},
            {"leading_empty_days", static_cast<std::int64_t>(first.iso_encoding() - 1)}};
}

} // namespace

// Builds a new journal and leaves the earlier one untouched, so those who still hold that one can
// go on reading it. Only the trades are carried over; source issues are queried afresh each time.
std::shared_ptr<const ScoredJournal> ScoredJournal::read(Store &store, const std::string &userId,
                                                         std::string_view environment,
                                                         const ScoredJournal *earlier)
{
    auto journal = std::make_shared<ScoredJournal>();
    // Index 0 is taken for trades without tags before any text is seen. Both vectors get an entry
    // so that a list and its text keep the same index.
    journal->tagLists_.emplace_back();
    journal->tagTexts_.emplace_back();
    // Each distinct text, account and tag list is given its index where it first comes by, the same
    // whether its trade was read again or kept from the earlier read.
    TextMap<std::uint32_t> names;
    TextMap<std::uint32_t> tagTexts;
    std::unordered_map<std::int64_t, std::uint32_t> accounts;
    const auto accountIndex = [&](std::int64_t id, std::string_view name) {
        const auto [account, fresh] =
            accounts.try_emplace(id, static_cast<std::uint32_t>(journal->accounts_.size()));
        if (fresh) journal->accounts_.push_back({std::to_string(id), std::string(name), id});
        return account->second;
    };
    // Lists are told apart by their stored text, not their parsed content. A carried trade passes
    // its parsed list along, which saves parsing the JSON again.
    const auto tagsIndex = [&](std::string_view text, const std::vector<std::string> *tags) {
        const auto found = tagTexts.find(text);
        if (found != tagTexts.end()) return found->second;
        const auto index = static_cast<std::uint32_t>(journal->tagLists_.size());
        journal->tagLists_.push_back(tags ? *tags : tagsOf(text));
        journal->tagTexts_.emplace_back(text);
        tagTexts.emplace(std::string(text), index);
        return index;
    };
    const auto tradeOfRow = [&](const Statement &rows) {
        // Zeroes every field, so a null tags column leaves the trade at list 0.
        Trade trade{};
        trade.id = rows.int64(0);
        trade.account = accountIndex(rows.int64(1), rows.textView(2));
        trade.symbol = indexOf(rows.textView(3), names, journal->names_);
        trade.currency = indexOf(rows.textView(4), names, journal->names_);
        trade.priced = !rows.isNull(5);
        trade.netPnl = trade.priced ? rows.real(5) : 0;
        trade.openedAt = rows.int64(6);
        trade.closedAt = rows.int64(7);
        trade.direction = indexOf(rows.textView(8), names, journal->names_);
        if (!rows.isNull(9)) trade.tags = tagsIndex(rows.textView(9), nullptr);
        trade.revision = rows.int64(10);
        return trade;
    };

    // Only the marks pass runs in parallel; a whole read needs a single view.
    std::vector<std::unique_ptr<Store::Locked>> views = store.readTogether(earlier ? kMostReadThreads : 1);
    Store::Locked &db = *views.front();
    // Which earlier trade each trade is, when it is one unchanged: both go by close time, then id.
    constexpr std::size_t kNotKept = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> kept;
    std::vector<std::int64_t> readIds; // of the trades not kept, in order
    std::size_t readAgain = 0;
    if (earlier) {
        const std::vector<Trade> &before = earlier->trades_;
        std::size_t at = 0;
        for (const Mark &mark : marksOf(views, userId, environment, before)) {
            // Earlier trades that sort before the mark are gone or have moved, so they are
            // dropped. With earlier ids 1, 2, 3 closed at 10, 20, 30 and marks at 10 (id 1), 25
            // (id 4) and 30 (id 3, new revision), trade 1 is kept, 2 is dropped, and 4 and 3 are
            // read.
            while (at < before.size() && (before[at].closedAt < mark.closedAt ||
                                          (before[at].closedAt == mark.closedAt && before[at].id < mark.id)))
                ++at;
            if (at < before.size() && before[at].closedAt == mark.closedAt && before[at].id == mark.id &&
                before[at].revision == mark.revision) {
                kept.push_back(at++);
            } else {
                kept.push_back(kNotKept);
                readIds.push_back(mark.id);
                // Stopping early leaves the kept list incomplete, which does no harm because the
                // whole read below ignores it. Exactly kMostReadAgain changes are still read one
                // by one; one more switches over.
                if (++readAgain > kMostReadAgain) break;
            }
        }
        // Lets the extra views go before the rows are read. The first one stays, and db still
        // refers to it.
        views.resize(1);
    }
    if (!earlier || readAgain > kMostReadAgain) {
        auto rows = db.prepare(kScoredRows);
        rows.bindAll(userId, environment);
        while (rows.step())
            journal->trades_.push_back(tradeOfRow(rows));
        journal->readAgain_ = journal->trades_.size();
    } else {
        // Translation from the earlier journal's indices to this one's, filled on first use.
        // Texts, accounts and tag lists that no remaining trade uses are thus left behind.
        std::vector<std::uint32_t> nameOf(earlier->names_.size(), kNoName);
        std::vector<std::uint32_t> accountOf(earlier->accounts_.size(), kNoName);
        std::vector<std::uint32_t> tagsOfList(earlier->tagLists_.size(), kNoName);
        const auto name = [&](std::uint32_t index) {
            std::uint32_t &now = nameOf[index];
            if (now == kNoName) now = indexOf(earlier->names_[index], names, journal->names_);
            return now;
        };
        auto row = db.prepare(kScoredRow);
        auto readId = readIds.begin();
        journal->trades_.reserve(kept.size());
        for (const std::size_t index : kept) {
            if (index == kNotKept) {
                // The same snapshot as the marks: the row is there.
                row.reset().bindAll(*readId++, userId, environment);
                if (!row.step()) throw StoreError("a trade of the journal could not be read again");
                journal->trades_.push_back(tradeOfRow(row));
                continue;
            }
            Trade trade = earlier->trades_[index];
            std::uint32_t &account = accountOf[trade.account];
            if (account == kNoName) {
                const Account &was = earlier->accounts_[trade.account];
                account = accountIndex(was.number, was.name);
            }
            trade.account = account;
            trade.symbol = name(trade.symbol);
            trade.currency = name(trade.currency);
            trade.direction = name(trade.direction);
            // List 0 means no tags in both journals and needs no translation.
            if (trade.tags != 0) {
                std::uint32_t &tags = tagsOfList[trade.tags];
                if (tags == kNoName)
                    tags = tagsIndex(earlier->tagTexts_[trade.tags], &earlier->tagLists_[trade.tags]);
                trade.tags = tags;
            }
            journal->trades_.push_back(trade);
        }
        journal->readAgain_ = readAgain;
    }
    auto issues = db.prepare(kIssueAccounts);
    issues.bindAll(userId, environment);
    while (issues.step())
        journal->issueAccounts_.push_back(std::to_string(issues.int64(0)));
    journal->trades_.shrink_to_fit();
    return journal;
}

boost::json::object ScoredJournal::performance(const PerformanceScope &scope) const
{
    // The trades of the scope's account (all of them without one).
    std::vector<char> accountInScope(accounts_.size(), 1);
    if (scope.accountId) {
        for (std::size_t index = 0; index < accounts_.size(); ++index)
            accountInScope[index] = accounts_[index].id == *scope.accountId;
    }
    const auto inAccount = [&accountInScope](const Trade &trade) {
        return accountInScope[trade.account] != 0;
    };

    // The scope's currencies; its usual one is that of most trades, the first by name on a tie.
    std::vector<std::size_t> counts(names_.size());
    for (const Trade &trade : trades_) {
        if (inAccount(trade)) ++counts[trade.currency];
    }
    std::vector<std::uint32_t> used;
    for (std::uint32_t index = 0; index < counts.size(); ++index) {
        if (counts[index] > 0) used.push_back(index);
    }
    std::ranges::sort(used, [this](std::uint32_t a, std::uint32_t b) { return names_[a] < names_[b]; });
    boost::json::array currencies;
    std::optional<std::uint32_t> usual;
    for (const std::uint32_t index : used) {
        if (!names_[index].empty()) currencies.emplace_back(names_[index]);
        // The strict comparison over names in sorted order settles ties: EUR 5 and USD 5 gives
        // EUR, EUR 3 and USD 5 gives USD.
        if (!usual || counts[index] > counts[*usual]) usual = index;
    }
    std::optional<std::string> currency = scope.currency;
    if (!currency && usual) currency = names_[*usual];
    // A requested currency that no trade in the account scope has leaves this at kNoName, which
    // matches no trade, so the figures come out empty rather than covering all currencies.
    std::uint32_t currencyIndex = kNoName;
    for (const std::uint32_t index : used) {
        if (currency && names_[index] == *currency) currencyIndex = index;
    }
    const auto inCurrency = [&](const Trade &trade) {
        return inAccount(trade) && (!currency || trade.currency == currencyIndex);
    };

    // The month's trades lie together: the trades go by close time.
    const std::int64_t start = monthStart(scope.month);
    const std::int64_t end = monthStart(scope.month + std::chrono::months{1});
    const auto byClose = [](const Trade &trade, std::int64_t moment) { return trade.closedAt < moment; };
    // The range takes in the month's first moment and leaves out the next month's, so a close
    // exactly on the boundary falls in the later month.
    const auto first = std::lower_bound(trades_.begin(), trades_.end(), start, byClose);
    const auto past = std::lower_bound(first, trades_.end(), end, byClose);
    std::vector<const Trade *> inMonth;
    for (auto trade = first; trade != past; ++trade) {
        if (inCurrency(*trade)) inMonth.push_back(&*trade);
    }
    std::vector<const Trade *> everyPeriod;
    if (!scope.monthOnly) {
        for (const Trade &trade : trades_) {
            if (inCurrency(trade)) everyPeriod.push_back(&trade);
        }
    }
    // The period choice governs metrics and insights; the calendar shows the scope's month either
    // way.
    const std::vector<const Trade *> &inPeriod = scope.monthOnly ? inMonth : everyPeriod;

    const auto issueCount =
        static_cast<std::int64_t>(std::ranges::count_if(issueAccounts_, [&scope](const std::string &account) {
            return !scope.accountId || account == *scope.accountId;
        }));
    return {{"filters",
             {{"environment", scope.environment},
              {"currency", currency ? boost::json::value(*currency) : nullptr},
              {"account_id", scope.accountId ? boost::json::value(*scope.accountId) : nullptr},
              {"period", scope.monthOnly ? "month" : "all"},
              {"month", monthText(scope.month)}}},
            {"currencies", std::move(currencies)},
            {"issue_count", issueCount},
            {"metrics", metricsJson(inPeriod)},
            {"calendar", calendarJson(*this, inMonth, scope.month)},
            {"insights", insightsJson(*this, inPeriod, currency)}};
}

std::shared_ptr<const ScoredJournal> ScoredJournals::current(Store &store, const std::string &userId,
                                                             std::string_view environment)
{
    std::string key = userId;
    // The separator keeps pairs apart that would otherwise join to the same text, such as ab with
    // c and a with bc.
    key += '\0';
    key += environment;
    // Holding the slot here keeps it alive through a long read even if other keys push it out of
    // the cache meanwhile. Its own mutex is the one held while building, so other journals are not
    // kept waiting.
    const std::shared_ptr<Slot> slot = slots_.slotFor(key);
    std::lock_guard building(slot->building);
    // Read before the rows, as JournalCache does: a write landing in between makes the result look
    // older than it is, never newer.
    const std::uint64_t version = store.journalVersion();
    if (slot->journal && slot->version == version) return slot->journal;
    // Only the trades that changed since are read again.
    slot->journal = ScoredJournal::read(store, userId, environment, slot->journal.get());
    // Set only after the read has succeeded: if it throws, the slot keeps its former journal and
    // version, and the next call tries again.
    slot->version = version;
    return slot->journal;
}

} // namespace ambrel::service
