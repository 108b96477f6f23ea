#include "analysis/performance_sample.h"

#include "core/formatting.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace ambrel {
namespace {

using namespace std::chrono;

constexpr int kNoSlot = -1;

// What the first pass keeps of a priced trade: its result and its session-day
// slot (session index × 7 + weekday − 1), or kNoSlot when it is untimed.
struct PricedEntry {
    const TradeRecord *trade;
    double result;
    int slot;
};

// A large journal does not fit in any cache: reading three keys of each record
// waits on memory far more than it computes. Asking for the key table of a
// record a little ahead lets those waits overlap.
constexpr std::size_t kPrefetchDistance = 12;
constexpr std::size_t kPrefetchBytes = 1024;

void prefetchRecord(const RecordRefs &records, std::size_t index)
{
    if (index >= records.size() || records[index]->empty()) return;
    const char *table = reinterpret_cast<const char *>(&*records[index]->begin());
    for (std::size_t offset = 0; offset < kPrefetchBytes; offset += 64)
        __builtin_prefetch(table + offset);
}

int sessionIndexOf(int utcHour)
{
    for (std::size_t i = 0; i < sessionWindows().size(); ++i) {
        if (sessionWindows()[i].end > utcHour) return static_cast<int>(i);
    }
    return static_cast<int>(sessionWindows().size()) - 1;
}

int slotOf(const TradeRecord &trade)
{
    const std::optional<UtcTime> opened = recordZonedTime(trade, "opened_at");
    if (!opened) return kNoSlot;
    const auto day = floor<days>(*opened);
    const int hour = static_cast<int>(duration_cast<hours>(*opened - day).count());
    const int weekday = static_cast<int>(std::chrono::weekday(sys_days(day)).iso_encoding());
    return sessionIndexOf(hour) * 7 + weekday - 1;
}

// Groups in order of first appearance, each list sized once: on a large journal,
// lists grown step by step cost more in fresh pages than the reading itself.
template <typename Key, typename KeyOf>
OrderedGroups<Key> groupsOf(const std::vector<PricedEntry> &entries, int slotCount, KeyOf keyOf)
{
    std::vector<int> groupOfSlot(static_cast<std::size_t>(slotCount), kNoSlot);
    std::vector<std::size_t> sizes;
    OrderedGroups<Key> groups;
    for (const PricedEntry &entry : entries) {
        if (entry.slot == kNoSlot) continue;
        int &group = groupOfSlot[static_cast<std::size_t>(entry.slot)];
        if (group == kNoSlot) {
            const Key key = keyOf(entry.slot);
            const auto found = std::find_if(groups.begin(), groups.end(),
                                            [&key](const auto &existing) { return existing.key == key; });
            group = static_cast<int>(found - groups.begin());
            if (found == groups.end()) {
                groups.push_back(TradeGroup<Key>{key, {}, 0.0});
                sizes.push_back(0);
            }
        }
        ++sizes[static_cast<std::size_t>(group)];
    }
    for (std::size_t i = 0; i < groups.size(); ++i)
        groups[i].trades.reserve(sizes[i]);
    for (const PricedEntry &entry : entries) {
        if (entry.slot == kNoSlot) continue;
        TradeGroup<Key> &group =
            groups[static_cast<std::size_t>(groupOfSlot[static_cast<std::size_t>(entry.slot)])];
        group.trades.push_back(entry.trade);
        group.total += entry.result;
    }
    return groups;
}

std::optional<double> quotient(double total, std::size_t count)
{
    if (count == 0) return std::nullopt;
    return total / static_cast<double>(count);
}

} // namespace

const std::array<SessionWindow, 4> &sessionWindows()
{
    static const std::array<SessionWindow, 4> windows{{
        {7, QStringLiteral("00:00–07:00 UTC"), QStringLiteral("Asia")},
        {13, QStringLiteral("07:00–13:00 UTC"), QStringLiteral("London")},
        {22, QStringLiteral("13:00–22:00 UTC"), QStringLiteral("New York")},
        {24, QStringLiteral("22:00–00:00 UTC"), QStringLiteral("Off-hours")},
    }};
    return windows;
}

PerformanceSample::PerformanceSample() : data_(std::make_shared<const Data>())
{
}

PerformanceSample::PerformanceSample(RecordList trades, std::optional<QString> currency)
{
    auto data = std::make_shared<Data>();
    data->currency = std::move(currency);
    data->trades = std::move(trades);
    std::vector<PricedEntry> entries;
    if (data->currency) {
        entries.reserve(data->trades.size());
        const QString &wanted = *data->currency;
        const RecordRefs &all = data->trades.items;
        for (std::size_t i = 0; i < all.size(); ++i) {
            prefetchRecord(all, i + kPrefetchDistance);
            const boost::json::object *trade = all[i];
            if (!textIs(*trade, "currency", wanted)) continue;
            // Not a finite number (NaN and the infinities included): not priced.
            const std::optional<double> result = recordNumber(*trade, "net_pnl");
            if (!result) continue;
            entries.push_back({trade, *result, slotOf(*trade)});
        }
    }
    const auto wins =
        std::count_if(entries.begin(), entries.end(), [](const auto &e) { return e.result > 0; });
    const auto losses =
        std::count_if(entries.begin(), entries.end(), [](const auto &e) { return e.result < 0; });
    data->priced.reserve(entries.size());
    data->results.reserve(entries.size());
    data->wins.reserve(static_cast<std::size_t>(wins));
    data->losses.reserve(static_cast<std::size_t>(losses));
    for (const PricedEntry &entry : entries) {
        data->priced.push_back(entry.trade);
        data->results.push_back(entry.result);
        data->pricedTotal += entry.result;
        if (entry.result > 0) {
            data->wins.push_back(entry.trade);
            data->winTotal += entry.result;
        }
        // Exactly zero, minus zero included, is breakeven: in neither list.
        if (entry.result < 0) {
            data->losses.push_back(entry.trade);
            data->lossTotal += entry.result;
        }
    }
    const int slotCount = static_cast<int>(sessionWindows().size()) * 7;
    data->bySession =
        groupsOf<QString>(entries, slotCount, [](int slot) { return sessionWindows()[slot / 7].name; });
    data->bySessionDay = groupsOf<SessionDay>(entries, slotCount, [](int slot) {
        return SessionDay{sessionWindows()[slot / 7].name, slot % 7 + 1};
    });
    data_ = std::move(data);
}

double PerformanceSample::pnl(const TradeRecord &trade)
{
    return recordNumber(trade, "net_pnl").value_or(std::numeric_limits<double>::quiet_NaN());
}

double PerformanceSample::total(const RecordRefs &trades)
{
    double sum = 0.0;
    for (const boost::json::object *trade : trades)
        sum += pnl(*trade);
    return sum;
}

std::optional<double> PerformanceSample::mean(const RecordRefs &trades)
{
    if (trades.empty()) return std::nullopt;
    return total(trades) / static_cast<double>(trades.size());
}

std::optional<double> PerformanceSample::average() const
{
    return quotient(data_->pricedTotal, priced().size());
}

std::optional<double> PerformanceSample::avgWin() const
{
    return quotient(data_->winTotal, wins().size());
}

std::optional<double> PerformanceSample::avgLoss() const
{
    const std::optional<double> mean = quotient(data_->lossTotal, losses().size());
    if (!mean) return std::nullopt;
    return -*mean;
}

QString PerformanceSample::money(std::optional<double> value) const
{
    if (!value) return QStringLiteral("—");
    const QString sign = *value > 0 ? QStringLiteral("+") : *value < 0 ? QStringLiteral("−") : QString();
    const QString symbol = currency() == QLatin1String("USD") ? QStringLiteral("$") : QString();
    return sign + symbol + amount(std::fabs(*value));
}

QColor PerformanceSample::signColor(std::optional<double> value, const AppPalette &palette)
{
    return palette.color(signRole(value));
}

PaletteRole PerformanceSample::signRole(std::optional<double> value)
{
    if (!value || *value == 0) return PaletteRole::ink;
    return *value > 0 ? PaletteRole::positive : PaletteRole::negative;
}

RecordList PerformanceSample::listOf(const RecordRefs &trades) const
{
    return RecordList{data_->trades.owner, trades};
}

QString ratio(std::optional<double> a, std::optional<double> b)
{
    if (!a || !b || !(*b > 0)) return QStringLiteral("—");
    return formatDecimal(*a / *b, QStringLiteral("0.00"));
}

} // namespace ambrel
