#include "analysis/performance_sample.h"

#include "core/formatting.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace ambrel {
namespace {

using namespace std::chrono;

template <typename Key> RecordRefs &groupOf(OrderedGroups<Key> &groups, const Key &key)
{
    // At most four sessions and twenty-eight session days: a scan beats a hash here.
    for (auto &[existing, trades] : groups) {
        if (existing == key) return trades;
    }
    return groups.emplace_back(key, RecordRefs()).second;
}

const SessionWindow &sessionOf(int utcHour)
{
    for (const SessionWindow &window : sessionWindows()) {
        if (window.end > utcHour) return window;
    }
    return sessionWindows().back();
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
    if (data->currency) {
        const QString &wanted = *data->currency;
        for (const boost::json::object *trade : data->trades) {
            if (!textIs(*trade, "currency", wanted)) continue;
            // Not a finite number (NaN and the infinities included): not priced.
            const std::optional<double> result = recordNumber(*trade, "net_pnl");
            if (!result) continue;
            data->priced.push_back(trade);
            if (*result > 0) data->wins.push_back(trade);
            if (*result < 0) data->losses.push_back(trade);
            const std::optional<UtcTime> opened = recordZonedTime(*trade, "opened_at");
            if (!opened) continue;
            const auto day = floor<days>(*opened);
            const int hour = static_cast<int>(duration_cast<hours>(*opened - day).count());
            const QString &session = sessionOf(hour).name;
            const int weekday = static_cast<int>(std::chrono::weekday(sys_days(day)).iso_encoding());
            groupOf(data->bySession, session).push_back(trade);
            groupOf(data->bySessionDay, SessionDay{session, weekday}).push_back(trade);
        }
    }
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

std::optional<double> PerformanceSample::avgLoss() const
{
    if (losses().empty()) return std::nullopt;
    return -total(losses()) / static_cast<double>(losses().size());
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
