#include "journal/insights.h"

#include "accounts/auth.h"
#include "journal/journal_store.h"
#include "store/statement.h"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace ambrel::service {
namespace {

// Fewer trades than this in a group leave it descriptive only; fewer priced
// trades than kMinimumTotal in the scope give no highlight.
constexpr int kMinimumGroup = 3;
constexpr int kMinimumTotal = 10;
constexpr std::size_t kEvidenceRows = 5;
constexpr std::size_t kListedGroups = 20;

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

struct InsightTrade {
    std::int64_t id;
    std::string symbol;
    std::string accountName;
    std::string direction;
    double netPnl;
    std::int64_t openedAt;
    std::int64_t closedAt;
    std::vector<std::string> tags;
};

struct Group {
    std::string key;
    std::string label;
    std::vector<const InsightTrade *> trades;
    double total = 0;
    double average() const { return trades.empty() ? 0 : total / static_cast<double>(trades.size()); }
    bool eligible() const { return trades.size() >= kMinimumGroup; }
};

double cents(double value)
{
    return std::round(value * 100) / 100;
}

std::string sessionOf(std::int64_t openedAt)
{
    const std::int64_t hour = ((openedAt / 3'600'000) % 24 + 24) % 24;
    if (hour < 7) return "Asia";
    if (hour < 13) return "London";
    if (hour < 22) return "New York";
    return "Off-hours";
}

std::vector<std::string> tagsOf(const std::string &text)
{
    std::vector<std::string> tags;
    boost::system::error_code error;
    const boost::json::value parsed = boost::json::parse(text, error);
    if (error || !parsed.is_array()) return tags;
    for (const auto &tag : parsed.as_array()) {
        if (!tag.is_string() || tag.as_string().empty()) continue;
        const std::string name(tag.as_string());
        if (std::find(tags.begin(), tags.end(), name) == tags.end()) tags.push_back(name);
    }
    return tags;
}

boost::json::object evidenceRow(const InsightTrade &trade)
{
    return {{"id", trade.id},
            {"symbol", trade.symbol},
            {"account_name", trade.accountName},
            {"direction", trade.direction},
            {"net_pnl", trade.netPnl},
            {"closed_at", isoTime(timeOfMilliseconds(trade.closedAt))}};
}

boost::json::object groupJson(const Group &group)
{
    std::vector<const InsightTrade *> latest = group.trades;
    std::sort(latest.begin(), latest.end(), [](const InsightTrade *a, const InsightTrade *b) {
        return a->closedAt != b->closedAt ? a->closedAt > b->closedAt : a->id > b->id;
    });
    boost::json::array evidence;
    for (std::size_t i = 0; i < latest.size() && i < kEvidenceRows; ++i)
        evidence.push_back(evidenceRow(*latest[i]));
    return {{"key", group.key},
            {"label", group.label},
            {"count", group.trades.size()},
            {"average_net", cents(group.average())},
            {"eligible", group.eligible()},
            {"evidence", std::move(evidence)},
            {"evidence_total", group.trades.size()}};
}

boost::json::object sectionJson(const std::string &title, std::vector<Group> groups, std::size_t priced)
{
    std::stable_sort(groups.begin(), groups.end(), [](const Group &a, const Group &b) {
        if (a.eligible() != b.eligible()) return a.eligible();
        return a.average() > b.average();
    });
    boost::json::array listed;
    for (std::size_t i = 0; i < groups.size() && i < kListedGroups; ++i)
        listed.push_back(groupJson(groups[i]));
    boost::json::object section{
        {"title", title}, {"groups", std::move(listed)}, {"group_count", groups.size()}};
    std::vector<const Group *> eligible;
    for (const Group &group : groups)
        if (group.eligible()) eligible.push_back(&group);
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
template <typename KeysOf> std::vector<Group> groupBy(const std::vector<InsightTrade> &trades, KeysOf keysOf)
{
    std::vector<Group> groups;
    std::map<std::string, std::size_t> index;
    for (const InsightTrade &trade : trades) {
        for (const auto &[key, label] : keysOf(trade)) {
            const auto [at, fresh] = index.try_emplace(key, groups.size());
            if (fresh) groups.push_back(Group{key, label, {}, 0});
            Group &group = groups[at->second];
            group.trades.push_back(&trade);
            group.total += trade.netPnl;
        }
    }
    return groups;
}

} // namespace

boost::json::object insightsJson(Store &store, const std::string &userId, const std::string &environment,
                                 const std::set<std::int64_t> &tradeIds,
                                 const std::optional<std::string> &currency)
{
    std::vector<InsightTrade> trades;
    std::size_t excluded = 0;
    {
        auto db = store.lock();
        auto rows = db.prepare(
            "SELECT t.id, t.symbol, a.name, t.direction, t.net_pnl, t.opened_at, t.closed_at, "
            "r.tags FROM trades t JOIN accounts a ON a.id = t.account_id LEFT JOIN trade_reviews r "
            "ON r.trade_id = t.id WHERE t.user_id = ? AND a.environment = ? "
            "ORDER BY t.closed_at, t.id");
        rows.bindAll(userId, environment);
        while (rows.step()) {
            if (!tradeIds.contains(rows.int64(0))) continue;
            if (rows.isNull(4)) {
                ++excluded;
                continue;
            }
            trades.push_back(InsightTrade{
                rows.int64(0), rows.text(1), rows.text(2), rows.text(3), rows.real(4), rows.int64(5),
                rows.int64(6), rows.isNull(7) ? std::vector<std::string>() : tagsOf(rows.text(7))});
        }
    }
    using Keys = std::vector<std::pair<std::string, std::string>>;
    std::size_t tagged = 0;
    for (const InsightTrade &trade : trades)
        if (!trade.tags.empty()) ++tagged;
    const std::size_t priced = trades.size();
    boost::json::array sections;
    sections.push_back(sectionJson("Strategy tag",
                                   groupBy(trades,
                                           [](const InsightTrade &trade) {
                                               Keys keys;
                                               for (const std::string &tag : trade.tags)
                                                   keys.emplace_back("tag:" + tag, tag);
                                               return keys;
                                           }),
                                   priced));
    sections.push_back(sectionJson(
        "Direction",
        groupBy(trades,
                [](const InsightTrade &trade) {
                    const bool isLong = trade.direction == "long";
                    return Keys{{isLong ? "direction:long" : "direction:short", isLong ? "Long" : "Short"}};
                }),
        priced));
    sections.push_back(sectionJson("Entry session",
                                   groupBy(trades,
                                           [](const InsightTrade &trade) {
                                               const std::string session = sessionOf(trade.openedAt);
                                               return Keys{{"session:" + session, session}};
                                           }),
                                   priced));
    boost::json::object insights{{"sections", std::move(sections)}, {"priced_count", priced},
                                 {"minimum_total", kMinimumTotal},  {"tagged_count", tagged},
                                 {"excluded_count", excluded},      {"methodology", kMethodology}};
    if (currency) insights["currency"] = *currency;
    return insights;
}

} // namespace ambrel::service
