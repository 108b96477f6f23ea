#include "core/iso_time.h"

#include <QDateTime>

#include <string_view>
#include <type_traits>

namespace ambrel {
namespace {

using namespace std::chrono;

// The fields of an ISO-8601 date-time text, before any range check.
struct IsoFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    microseconds fine{0};
    bool zoned = false;
    int offsetSign = 1;
    int offsetHours = 0, offsetMinutes = 0;
};

// "yyyy-MM-dd", "T", "t" or a blank, "HH:mm", optional ":ss" with an optional
// fraction after "." or ",", then optional "Z", "z" or an offset "+HH", "+HHmm"
// or "+HH:mm". Written out by hand rather than as a pattern: the performance
// views read every trade's time, and a pattern match costs a microsecond each.
template <typename Text> class IsoScanner {
public:
    explicit IsoScanner(const Text &text) : text_(text) {}

    std::optional<IsoFields> scan()
    {
        IsoFields f;
        if (!number(4, f.year) || !take('-') || !number(2, f.month) || !take('-') || !number(2, f.day))
            return std::nullopt;
        if (!take('T') && !take('t') && !take(' ')) return std::nullopt;
        if (!number(2, f.hour) || !take(':') || !number(2, f.minute)) return std::nullopt;
        if (take(':')) {
            if (!number(2, f.second)) return std::nullopt;
            if ((take('.') || take(',')) && !fraction(f.fine)) return std::nullopt;
        }
        if (take('Z') || take('z')) {
            f.zoned = true;
        } else if (at('+') || at('-')) {
            f.zoned = true;
            f.offsetSign = at('-') ? -1 : 1;
            ++index_;
            if (!number(2, f.offsetHours)) return std::nullopt;
            if (take(':') || digitAt(index_)) {
                if (!number(2, f.offsetMinutes)) return std::nullopt;
            }
        }
        if (index_ != size()) return std::nullopt;
        return f;
    }

private:
    std::size_t size() const { return static_cast<std::size_t>(text_.size()); }
    [[gnu::always_inline]] char32_t charAt(std::size_t i) const
    {
        if constexpr (std::is_same_v<Text, QStringView>)
            return text_[static_cast<qsizetype>(i)].unicode();
        else
            return static_cast<unsigned char>(text_[i]);
    }
    [[gnu::always_inline]] bool digitAt(std::size_t i) const
    {
        return i < size() && charAt(i) >= '0' && charAt(i) <= '9';
    }
    [[gnu::always_inline]] bool at(char c) const
    {
        return index_ < size() && charAt(index_) == static_cast<char32_t>(c);
    }
    [[gnu::always_inline]] bool take(char c)
    {
        if (!at(c)) return false;
        ++index_;
        return true;
    }
    [[gnu::always_inline]] bool number(int digits, int &out)
    {
        int value = 0;
        for (int k = 0; k < digits; ++k) {
            if (!digitAt(index_)) return false;
            value = value * 10 + static_cast<int>(charAt(index_++) - '0');
        }
        out = value;
        return true;
    }
    // Up to six fraction digits count; finer digits are dropped.
    bool fraction(microseconds &out)
    {
        const std::size_t first = index_;
        int value = 0;
        while (digitAt(index_)) {
            if (index_ - first < 6) value = value * 10 + static_cast<int>(charAt(index_) - '0');
            ++index_;
        }
        const std::size_t count = index_ - first;
        if (count == 0) return false;
        for (std::size_t k = count; k < 6; ++k)
            value *= 10;
        out = microseconds(value);
        return true;
    }

    const Text &text_;
    std::size_t index_ = 0;
};

std::optional<UtcTime> localTime(const year_month_day &date, int hour, int minute, int second)
{
    const QDate day(int(date.year()), int(unsigned(date.month())), int(unsigned(date.day())));
    const QDateTime local(day, QTime(hour, minute, second), Qt::LocalTime);
    if (!local.isValid()) return std::nullopt;
    return UtcTime(milliseconds(local.toMSecsSinceEpoch()));
}

// A zone offset can move a time of the years 0000 and 9999 into a UTC year
// that the four-digit form cannot write; such a time is refused, so every time
// read can be written and read back.
std::optional<UtcTime> writable(UtcTime time)
{
    // The same as asking for the UTC year, without working out the date.
    constexpr UtcTime kFirst{sys_days(year(0) / January / 1)};
    constexpr UtcTime kPastLast{sys_days(year(10000) / January / 1)};
    if (time < kFirst || time >= kPastLast) return std::nullopt;
    return time;
}

// The instant the fields name; a zone-less time is local time. None for a
// date, time or offset that does not exist, or a UTC year outside 0000-9999.
std::optional<UtcTime> instantOf(const IsoFields &f)
{
    const year_month_day date{year(f.year), month(unsigned(f.month)), day(unsigned(f.day))};
    if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
    if (!f.zoned) {
        const auto local = localTime(date, f.hour, f.minute, f.second);
        if (!local) return std::nullopt;
        return writable(*local + f.fine);
    }
    if (f.offsetHours > 23 || f.offsetMinutes > 59) return std::nullopt;
    const minutes offset = f.offsetSign * (hours(f.offsetHours) + minutes(f.offsetMinutes));
    return writable(UtcTime(sys_days(date)) + hours(f.hour) + minutes(f.minute) + seconds(f.second) + f.fine -
                    offset);
}

} // namespace

UtcTime currentUtcTime()
{
    return time_point_cast<microseconds>(system_clock::now());
}

std::optional<UtcTime> parseIsoDateTime(QStringView text)
{
    const std::optional<IsoFields> fields = IsoScanner<QStringView>(text).scan();
    if (!fields) return std::nullopt;
    return instantOf(*fields);
}

std::optional<UtcTime> parseIsoDateTime(std::string_view text)
{
    const std::optional<IsoFields> fields = IsoScanner<std::string_view>(text).scan();
    if (!fields) return std::nullopt;
    return instantOf(*fields);
}

std::optional<UtcTime> parseZonedIsoDateTime(std::string_view text)
{
    const std::optional<IsoFields> fields = IsoScanner<std::string_view>(text).scan();
    if (!fields || !fields->zoned) return std::nullopt;
    return instantOf(*fields);
}

QString isoUtcText(UtcTime time)
{
    const auto dayStart = floor<days>(time);
    const year_month_day date(dayStart);
    const hh_mm_ss<microseconds> clock(time - dayStart);
    const qint64 micros = clock.subseconds().count();
    const QString fractionText = micros % 1000 == 0 ? QString::number(micros / 1000).rightJustified(3, u'0')
                                                    : QString::number(micros).rightJustified(6, u'0');
    return QStringLiteral("%1-%2-%3T%4:%5:%6.%7Z")
        .arg(int(date.year()), 4, 10, QLatin1Char('0'))
        .arg(unsigned(date.month()), 2, 10, QLatin1Char('0'))
        .arg(unsigned(date.day()), 2, 10, QLatin1Char('0'))
        .arg(clock.hours().count(), 2, 10, QLatin1Char('0'))
        .arg(clock.minutes().count(), 2, 10, QLatin1Char('0'))
        .arg(clock.seconds().count(), 2, 10, QLatin1Char('0'))
        .arg(fractionText);
}

} // namespace ambrel
