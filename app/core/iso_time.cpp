#include "core/iso_time.h"

#include <QDateTime>
#include <QRegularExpression>

namespace ambrel {
namespace {

using namespace std::chrono;

const QRegularExpression &isoPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)"
                       R"((?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?$)"));
    return pattern;
}

int number(const QRegularExpressionMatch &match, int group)
{
    return match.capturedView(group).toInt();
}

// Up to six fraction digits count; finer digits are dropped.
microseconds fraction(QStringView digits)
{
    const QString six = digits.left(6).toString().leftJustified(6, QLatin1Char('0'));
    return microseconds(six.toInt());
}

std::optional<UtcTime> localTime(const year_month_day &date, int hour, int minute, int second)
{
    const QDate day(int(date.year()), int(unsigned(date.month())), int(unsigned(date.day())));
    const QDateTime local(day, QTime(hour, minute, second), Qt::LocalTime);
    if (!local.isValid()) return std::nullopt;
    return UtcTime(milliseconds(local.toMSecsSinceEpoch()));
}

// The zone's distance ahead of UTC ("Z" is none); none when it is out of range.
std::optional<minutes> zoneOffset(const QRegularExpressionMatch &match)
{
    if (!match.hasCaptured(9)) return minutes(0);
    const int offsetHours = number(match, 10);
    const int offsetMinutes = match.hasCaptured(11) ? number(match, 11) : 0;
    if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
    const minutes offset = hours(offsetHours) + minutes(offsetMinutes);
    return match.capturedView(9) == u"-" ? -offset : offset;
}

} // namespace

UtcTime currentUtcTime()
{
    return time_point_cast<microseconds>(system_clock::now());
}

std::optional<UtcTime> parseIsoDateTime(QStringView text)
{
    const auto match = isoPattern().match(text);
    if (!match.hasMatch()) return std::nullopt;

    const year_month_day date{year(number(match, 1)), month(unsigned(number(match, 2))),
                              day(unsigned(number(match, 3)))};
    const int hour = number(match, 4);
    const int minute = number(match, 5);
    const int second = match.hasCaptured(6) ? number(match, 6) : 0;
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const microseconds fine = match.hasCaptured(7) ? fraction(match.capturedView(7)) : microseconds(0);

    if (!match.hasCaptured(8) && !match.hasCaptured(9)) {
        const auto local = localTime(date, hour, minute, second);
        if (!local) return std::nullopt;
        return *local + fine;
    }

    const auto offset = zoneOffset(match);
    if (!offset) return std::nullopt;
    return UtcTime(sys_days(date)) + hours(hour) + minutes(minute) + seconds(second) + fine - *offset;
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
