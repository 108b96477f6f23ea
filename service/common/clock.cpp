/*
 * Converts between clock moments, whole milliseconds since the epoch and ISO text. isoTime starts
 * from epochMilliseconds, then builds the usual dates by hand and leaves the rest to the C
 * library.
 */
#include "common/clock.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace ambrel::service {

std::int64_t epochMilliseconds(Clock::time_point time)
{
    // Anything finer than a millisecond is cut off, so a moment stored and read back can differ
    // from the original by less than one.
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

Clock::time_point timeOfMilliseconds(std::int64_t milliseconds)
{
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(milliseconds)));
}

std::string isoTime(Clock::time_point time)
{
    const std::int64_t ms = epochMilliseconds(time);
    // Years 1970 to 9999 from the calendar's arithmetic, digit by digit: large answers write one
    // time per row, and a formatted print costs several times this.
    if (ms >= 0 && ms < 253402300800000) {
        const std::chrono::sys_days day{std::chrono::days(ms / 86400000)};
        const std::chrono::year_month_day date{day};
        const auto put = [](char *at, unsigned value, int width) {
            // Fills from the right, so short values get leading zeros: 7 at width 3 becomes "007".
            for (int i = width - 1; i >= 0; --i, value /= 10)
                at[i] = static_cast<char>('0' + value % 10);
        };
        std::string text = "0000-00-00T00:00:00.000Z";
        // 45296789 ms into the day gives 12, 34, 56 and 789 below, written as 12:34:56.789.
        const auto inDay = static_cast<unsigned>(ms % 86400000);
        put(&text[0], static_cast<unsigned>(static_cast<int>(date.year())), 4);
        put(&text[5], static_cast<unsigned>(date.month()), 2);
        put(&text[8], static_cast<unsigned>(date.day()), 2);
        put(&text[11], inDay / 3600000, 2);
        put(&text[14], inDay / 60000 % 60, 2);
        put(&text[17], inDay / 1000 % 60, 2);
        put(&text[20], inDay % 1000, 3);
        return text;
    }
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    // gmtime_r writes into the local struct, so threads calling this share no buffer.
    gmtime_r(&seconds, &parts);
    std::array<char, 96> text{}; // room for any int the compiler can imagine
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(ms % 1000));
    return text.data();
}

} // namespace ambrel::service
