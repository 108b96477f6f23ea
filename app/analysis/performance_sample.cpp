#include "analysis/performance_sample.h"

#include "core/formatting.h"
#include "core/json.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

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
// waits on memory far more than it computes. The records of one answer come
// with their keys in one order, so each key is first looked for where the
// previous record had it (one entry and its key text, not the object's hash
// table); what is read a little ahead is asked for early so the waits overlap.
constexpr std::size_t kPrefetchDistance = 12;
constexpr std::size_t kPrefetchBytes = 1024;

void prefetchRecord(const RecordRefs &records, std::size_t index)
{
    if (index >= records.size()) return;
    // A record's values follow it in memory.
    const char *table = reinterpret_cast<const char *>(records[index]);
    for (std::size_t offset = 0; offset < kPrefetchBytes; offset += 64)
        __builtin_prefetch(table + offset);
}

// One key of many records, found as recordValue finds it (absent and null alike give none).
class KeyReader {
public:
    explicit KeyReader(boost::json::string_view key) : key_(key) {}

    const RecordValue *in(const TradeRecord &record)
    {
        const RecordValue *value = nullptr;
        if (hint_ < record.size() && (*(record.begin() + hint_)).key() == key_) {
            value = &(*(record.begin() + hint_)).value();
        } else {
            const auto found = record.find(key_);
            if (found == record.end()) return nullptr;
            hint_ = static_cast<std::size_t>(found - record.begin());
            value = &(*found).value();
        }
        return value->is_null() ? nullptr : value;
    }

    // Asks early for the text where the record is expected to hold it (texts sit apart from records).
    void prefetch(const TradeRecord &record) const
    {
        if (hint_ >= record.size()) return;
        const RecordValue &value = (*(record.begin() + hint_)).value();
        if (value.is_string()) __builtin_prefetch(value.get_string().data());
    }

private:
    boost::json::string_view key_;
    std::size_t hint_ = 0;
};

// Whether a record's text is the wanted one, as textIs compares: a text is
// compared in UTF-8, anything else by its plain text.
class TextMatcher {
public:
    explicit TextMatcher(const QString &wanted) : wanted_(wanted), utf8_(wanted.toStdString())
    {
        // Bytes compare as texts do unless the wanted text has no exact UTF-8 form (a lone
        // surrogate) or holds the character that bytes that are not UTF-8 would read as.
        exact_ = QString::fromStdString(utf8_) == wanted && !wanted.contains(QChar::ReplacementCharacter);
    }

    bool matches(const RecordValue &value) const
    {
        if (exact_ && value.is_string()) {
            const boost::json::string_view text = value.get_string();
            return std::string_view(text.data(), text.size()) == utf8_;
        }
        return QStringView(plainText(value)) == wanted_;
    }

private:
    QString wanted_;
    std::string utf8_;
    bool exact_ = false;
};

int sessionIndexOf(int utcHour)
{
    for (std::size_t i = 0; i < sessionWindows().size(); ++i) {
        if (sessionWindows()[i].end > utcHour) return static_cast<int>(i);
    }
    return static_cast<int>(sessionWindows().size()) - 1;
}

// The session-day slot of a trade's opening, as recordZonedTime reads it.
int slotOf(const RecordValue *openedAt)
{
    if (!openedAt || !openedAt->is_string()) return kNoSlot;
    const boost::json::string_view text = openedAt->get_string();
    const std::optional<UtcTime> opened = parseZonedIsoDateTime(std::string_view(text.data(), text.size()));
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

PerformanceSample::PerformanceSample(TradeList trades, std::optional<QString> currency)
{
    auto data = std::make_shared<Data>();
    data->currency = std::move(currency);
    data->trades = std::move(trades);
    std::vector<PricedEntry> entries;
    if (data->currency) {
        entries.reserve(data->trades.size());
        const TextMatcher wanted(*data->currency);
        KeyReader currency("currency");
        KeyReader netPnl("net_pnl");
        KeyReader openedAt("opened_at");
        const RecordRefs &all = data->trades.items;
        for (std::size_t i = 0; i < all.size(); ++i) {
            prefetchRecord(all, i + 2 * kPrefetchDistance);
            if (i + kPrefetchDistance < all.size()) {
                const TradeRecord &ahead = *all[i + kPrefetchDistance];
                currency.prefetch(ahead);
                netPnl.prefetch(ahead);
                openedAt.prefetch(ahead);
            }
            const TradeRecord *trade = all[i];
            const RecordValue *tradeCurrency = currency.in(*trade);
            if (!tradeCurrency || !wanted.matches(*tradeCurrency)) continue;
            // Not a finite number (NaN and the infinities included): not priced.
            const RecordValue *pnl = netPnl.in(*trade);
            const std::optional<double> result = pnl ? readNumber(*pnl) : std::nullopt;
            if (!result || !std::isfinite(*result)) continue;
            entries.push_back({trade, *result, slotOf(openedAt.in(*trade))});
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
    for (const TradeRecord *trade : trades)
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

TradeList PerformanceSample::listOf(const RecordRefs &trades) const
{
    return TradeList{data_->trades.owner, trades};
}

QString ratio(std::optional<double> a, std::optional<double> b)
{
    if (!a || !b || !(*b > 0)) return QStringLiteral("—");
    return formatDecimal(*a / *b, QStringLiteral("0.00"));
}

namespace {

template <typename Key> std::size_t groupBytes(const OrderedGroups<Key> &groups)
{
    std::size_t total = groups.capacity() * sizeof(TradeGroup<Key>);
    for (const TradeGroup<Key> &group : groups)
        total += group.trades.capacity() * sizeof(group.trades[0]);
    return total;
}

std::size_t refsBytes(const RecordRefs &refs)
{
    return refs.capacity() * sizeof(refs[0]);
}

} // namespace

std::size_t PerformanceSample::bytes() const
{
    const Data &data = *data_;
    return sizeof(Data) + data.trades.items.capacity() * sizeof(data.trades.items[0]) +
           refsBytes(data.priced) + refsBytes(data.wins) + refsBytes(data.losses) +
           data.results.capacity() * sizeof(double) + groupBytes(data.bySession) +
           groupBytes(data.bySessionDay);
}

} // namespace ambrel
