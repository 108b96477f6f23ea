/*
 * Groups a scope's closed trades three ways, by tag, by direction and by UTC hour of entry, and
 * returns the comparison as JSON. insightsJson drops the unpriced trades, hands the rest to byTag,
 * byDirection and bySession, and gives each list of groups to sectionJson, which ranks it and may
 * name a highest and a lowest group. Groups hold pointers to the caller's trades, so those must
 * outlive the call. Input order matters: a group keeps its trades as they came and takes its
 * evidence from the back.
 */
#include "journal/insights.h"

#include "common/clock.h"
#include "journal/journal_store.h"
#include "store/statement.h"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ambrel::service {
namespace {

// Fewer trades than this in a group leave it descriptive only; fewer priced
// trades than kMinimumTotal in the scope give no highlight.
constexpr int kMinimumGroup = 3;
constexpr int kMinimumTotal = 10;
// Caps on what is listed only: counts, averages and the ranking still cover the trades and groups
// beyond them.
constexpr std::size_t kEvidenceRows = 5;
constexpr std::size_t kListedGroups = 20;

// Spells out kMinimumGroup, kMinimumTotal and the hours of sessionOf in words; a change to one of
// them needs the same change here.
constexpr const char *kMethodology =
    "Each comparison groups the priced closed trades of the current scope (environment, account, currency "
    "and "
    "period): by the strategy tags of their reviews (a trade with several tags counts in each tag's group), "
    "by "
    "direction, and by the UTC hour of entry (Asia before 07:00, London before 13:00, New York before 22:00, "
    "off-hours after). A group's average net is its trades' summed net P/L after fees divided by their "
    "count. "
    "Groups with at least 3 trades are eligible; the highlight, shown once 10 trades are priced, names the "
    "eligible group with the highest average and the one with the lowest, and needs two eligible groups. "
    "Trades without a net P/L are left out and counted as excluded. Groups are listed eligible first, then "
    "by "
    "average net; the supporting trades are each group's most recent. This is a historical description, not "
    "a "
    "forecast.";

using Trade = ScoredJournal::Trade;

// total is a running sum that Grouping::add keeps in step with trades; adding to trades alone
// would falsify the average.
struct Group {
    std::string key;
    std::string label;
    std::vector<const Trade *> trades; // in the journal's order: oldest closed first
    double total = 0;
    double average() const { return trades.empty() ? 0 : total / static_cast<double>(trades.size()); }
    bool eligible() const { return trades.size() >= kMinimumGroup; }
};

// Rounds for output only, 12.346 becoming 12.35; groups are ranked by their unrounded averages.
double cents(double value)
{
    return std::round(value * 100) / 100;
}

constexpr const char *kSessions[] = {"Asia", "London", "New York", "Off-hours"};

// The index in kSessions of the entry's session.
std::size_t sessionOf(std::int64_t openedAt)
{
    // The remainder of a negative hour count is negative, so 24 is added before the second
    // remainder: -3'600'000 gives -1, then 23. 46'800'000 gives 13, which is New York, as each
    // upper bound belongs to the next session.
    const std::int64_t hour = ((openedAt / 3'600'000) % 24 + 24) % 24;
    if (hour < 7) return 0;
    if (hour < 13) return 1;
    if (hour < 22) return 2;
    return 3;
}

// A trade refers to its symbol, account and direction by reference into the journal, which turns
// them into names here. The net result goes out unrounded.
boost::json::object evidenceRow(const ScoredJournal &journal, const Trade &trade)
{
    return {{"id", trade.id},
            {"symbol", journal.name(trade.symbol)},
            {"account_name", journal.account(trade.account).name},
            {"direction", journal.name(trade.direction)},
            {"net_pnl", trade.netPnl},
            {"closed_at", isoTime(timeOfMilliseconds(trade.closedAt))}};
}

boost::json::object groupJson(const ScoredJournal &journal, const Group &group)
{
    // The most recent first: closed latest, the higher id first on a tie, which is the journal's
    // order backwards.
    boost::json::array evidence;
    for (auto trade = group.trades.rbegin(); trade != group.trades.rend() && evidence.size() < kEvidenceRows;
         ++trade)
        evidence.push_back(evidenceRow(journal, **trade));
    // count and evidence_total are the size of the whole group, so a group of 8 trades shows 5 as
    // evidence and a total of 8.
    return {{"key", group.key},
            {"label", group.label},
            {"count", group.trades.size()},
            {"average_net", cents(group.average())},
            {"eligible", group.eligible()},
            {"evidence", std::move(evidence)},
            {"evidence_total", group.trades.size()}};
}

boost::json::object sectionJson(const ScoredJournal &journal, const std::string &title,
                                std::vector<Group> groups, std::size_t priced)
{
    // Eligible groups come first whatever their average: averages 50 (2 trades), 10 (3 trades) and
    // -4 (5 trades) sort as 10, -4, 50. Equal groups keep the order in which they first appeared.
    std::stable_sort(groups.begin(), groups.end(), [](const Group &a, const Group &b) {
        if (a.eligible() != b.eligible()) return a.eligible();
        return a.average() > b.average();
    });
    boost::json::array listed;
    for (std::size_t i = 0; i < groups.size() && i < kListedGroups; ++i)
        listed.push_back(groupJson(journal, groups[i]));
    boost::json::object section{
        {"title", title}, {"groups", std::move(listed)}, {"group_count", groups.size()}};
    // Taken after the sort, so the front has the highest average and the back the lowest. It
    // covers groups past kListedGroups too, so the finding may name one that is not listed. The
    // pointers hold because groups is not changed again.
    std::vector<const Group *> eligible;
    for (const Group &group : groups)
        if (group.eligible()) eligible.push_back(&group);
    // priced counts the trades of the whole scope, not those of this section. Two eligible groups
    // are needed so that highest and lowest are different ones.
    if (priced >= kMinimumTotal && eligible.size() >= 2) {
        const Group &high = *eligible.front();
        const Group &low = *eligible.back();
        section["finding"] = boost::json::object{{"highest_key", high.key},
                                                 {"highest_label", high.label},
                                                 {"highest_average", cents(high.average())},
                                                 {"highest_count", high.trades.size()},
                                                 {"lowest_label", low.label},
                                                 {"lowest_average", cents(low.average())},
                                                 {"lowest_count", low.trades.size()}};
    }
    return section;
}

// Groups in the order their keys first appear among the trades.
class Grouping {
public:
    std::size_t groupOf(const std::string &key, const std::string &label)
    {
        // The index stored for a new key is the place its group is about to take. For a known key
        // the label is ignored.
        const auto [at, fresh] = index_.try_emplace(key, groups_.size());
        if (fresh) groups_.push_back(Group{key, label, {}, 0});
        return at->second;
    }
    // The index must come from groupOf of this same object.
    void add(std::size_t group, const Trade &trade)
    {
        groups_[group].trades.push_back(&trade);
        groups_[group].total += trade.netPnl;
    }
    // Ends the object's use: index_ keeps its entries while the groups they point at are gone.
    std::vector<Group> take() { return std::move(groups_); }

private:
    std::vector<Group> groups_;
    std::map<std::string, std::size_t> index_;
};

// A trade with several tags counts in each tag's group. The groups of each distinct tag list are
// looked up once, when the list first comes by.
std::vector<Group> byTag(const ScoredJournal &journal, const std::vector<const Trade *> &trades)
{
    Grouping grouping;
    // Keyed by the trade's tag list; lists that share a tag lead to the same group, since groupOf
    // goes by the tag's own key.
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> groupsOfList;
    for (const Trade *trade : trades) {
        auto [found, fresh] = groupsOfList.try_emplace(trade->tags);
        if (fresh) {
            for (const std::string &tag : journal.tags(trade->tags))
                found->second.push_back(grouping.groupOf("tag:" + tag, tag));
        }
        // A trade with an empty tag list joins no group here, though it still counts as priced.
        for (const std::size_t group : found->second)
            grouping.add(group, *trade);
    }
    return grouping.take();
}

std::vector<Group> byDirection(const ScoredJournal &journal, const std::vector<const Trade *> &trades)
{
    Grouping grouping;
    for (const Trade *trade : trades) {
        // Whatever is not "long" goes to the short group.
        const bool isLong = journal.name(trade->direction) == "long";
        grouping.add(isLong ? grouping.groupOf("direction:long", "Long")
                            : grouping.groupOf("direction:short", "Short"),
                     *trade);
    }
    return grouping.take();
}

std::vector<Group> bySession(const std::vector<const Trade *> &trades)
{
    Grouping grouping;
    // Remembers each session's group, so its key is built and looked up once; empty until a trade
    // of that session comes by.
    std::array<std::optional<std::size_t>, std::size(kSessions)> groupOfSession;
    for (const Trade *trade : trades) {
        const std::size_t session = sessionOf(trade->openedAt);
        std::optional<std::size_t> &group = groupOfSession[session];
        if (!group)
            group = grouping.groupOf(std::string("session:") + kSessions[session], kSessions[session]);
        grouping.add(*group, *trade);
    }
    return grouping.take();
}

} // namespace

boost::json::object insightsJson(const ScoredJournal &journal, const std::vector<const Trade *> &covered,
                                 const std::optional<std::string> &currency)
{
    std::vector<const Trade *> trades;
    trades.reserve(covered.size());
    for (const Trade *trade : covered) {
        if (trade->priced) trades.push_back(trade);
    }
    const std::size_t excluded = covered.size() - trades.size();
    // Counted among the priced trades only, so it never exceeds priced_count.
    std::size_t tagged = 0;
    for (const Trade *trade : trades)
        if (!journal.tags(trade->tags).empty()) ++tagged;
    const std::size_t priced = trades.size();
    boost::json::array sections;
    sections.push_back(sectionJson(journal, "Strategy tag", byTag(journal, trades), priced));
    sections.push_back(sectionJson(journal, "Direction", byDirection(journal, trades), priced));
    sections.push_back(sectionJson(journal, "Entry session", bySession(trades), priced));
    boost::json::object insights{{"sections", std::move(sections)}, {"priced_count", priced},
                                 {"minimum_total", kMinimumTotal},  {"tagged_count", tagged},
                                 {"excluded_count", excluded},      {"methodology", kMethodology}};
    // Without a currency the key is left out, not written as null.
    if (currency) insights["currency"] = *currency;
    return insights;
}

} // namespace ambrel::service
