/*
 * Reads the times, amounts and time-zone names found in exported files; text that does not fit the
 * accepted forms gives no value. The small readers take characters off the front of a string_view,
 * and readLocalTime chains them for the date, then the clock, then the range check. readAmount
 * normalizes spaces, unit and sign before the digits are parsed. SourceZone holds either a fixed
 * offset or an ICU calendar, and toUtc turns a LocalTime into epoch milliseconds with whichever it
 * has.
 */
#include "imports/import_text.h"

#include "common/text.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <vector>

namespace ambrel::service {

namespace {

// Plain ASCII, whatever the locale, and unlike std::isdigit it takes a negative char.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads up to maxDigits digits at the front of text and moves past them.
std::optional<int> takeNumber(std::string_view &text, std::size_t maxDigits)
{
    std::size_t length = 0;
    while (length < text.size() && length < maxDigits && isDigit(text[length]))
        ++length;
    if (length == 0) return std::nullopt;
    // Callers ask for at most four digits, so the value fits an int and from_chars cannot
    // overflow.
    int value = 0;
    std::from_chars(text.data(), text.data() + length, value);
    text.remove_prefix(length);
    return value;
}

bool take(std::string_view &text, char c)
{
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

bool readDate(std::string_view &text, LocalTime &time)
{
    // Parsed on a copy, so text moves past the date only when the whole date was read.
    std::string_view rest = text;
    const std::optional<int> first = takeNumber(rest, 4);
    if (!first || rest.empty()) return false;
    const char separator = rest.front();
    if (separator == '-' || separator == '.') {
        rest.remove_prefix(1);
        const std::optional<int> month = takeNumber(rest, 2);
        // Year, separator and month must take six characters or more: "2025-8" does, "25-08" takes
        // five and is refused. A three-digit year with a two-digit month gets through here and
        // fails in validDate.
        if (text.size() - rest.size() < 6 || !month || !take(rest, separator)) return false;
        const std::optional<int> day = takeNumber(rest, 2);
        if (!day) return false;
        time.year = *first;
        time.month = *month;
        time.day = *day;
    } else if (separator == '/') {
        rest.remove_prefix(1);
        const std::optional<int> day = takeNumber(rest, 2);
        if (!day || !take(rest, '/')) return false;
        const std::size_t before = rest.size();
        const std::optional<int> year = takeNumber(rest, 4);
        // The count of digits tells "26" from "026", which have the same value: two mean 2000 and
        // up, four are a full year, and other lengths are refused.
        const std::size_t digits = before - rest.size();
        if (!year || (digits != 2 && digits != 4)) return false;
        time.month = *first;
        time.day = *day;
        time.year = digits == 2 ? 2000 + *year : *year;
    } else {
        return false;
    }
    text = rest;
    return true;
}

bool readClock(std::string_view text, LocalTime &time)
{
    const std::optional<int> hour = takeNumber(text, 2);
    if (!hour || !take(text, ':')) return false;
    const std::optional<int> minute = takeNumber(text, 2);
    if (!minute) return false;
    int second = 0;
    if (take(text, ':')) {
        const std::optional<int> seconds = takeNumber(text, 2);
        if (!seconds) return false;
        second = *seconds;
        // Fractions of a second are dropped.
        if (take(text, '.'))
            while (!text.empty() && isDigit(text.front()))
                text.remove_prefix(1);
    }
    int hours = *hour;
    text = trimmed(text);
    const std::string meridiem = lowered(text);
    if (meridiem == "am" || meridiem == "pm") {
        if (hours < 1 || hours > 12) return false;
        // 12 AM becomes 0, 12 PM stays 12 and 4 PM becomes 16.
        hours = hours % 12 + (meridiem == "pm" ? 12 : 0);
    } else if (!text.empty()) {
        return false;
    }
    time.hour = hours;
    time.minute = *minute;
    time.second = second;
    return true;
}

bool validDate(const LocalTime &time)
{
    using namespace std::chrono;
    if (time.year < 1970 || time.year > 2200) return false;
    // ok() knows month lengths and leap years, so 30 February fails. The clock needs upper bounds
    // only, because takeNumber reads no sign.
    const year_month_day day{year{time.year}, month{static_cast<unsigned>(time.month)},
                             std::chrono::day{static_cast<unsigned>(time.day)}};
    return day.ok() && time.hour <= 23 && time.minute <= 59 && time.second <= 59;
}

std::int64_t utcMilliseconds(const LocalTime &time)
{
    using namespace std::chrono;
    // Takes the wall clock as if it were UTC; toUtc then subtracts the zone's offset.
    const sys_days day = year_month_day{year{time.year}, month{static_cast<unsigned>(time.month)},
                                        std::chrono::day{static_cast<unsigned>(time.day)}};
    const sys_seconds moment = day + hours{time.hour} + minutes{time.minute} + seconds{time.second};
    return duration_cast<milliseconds>(moment.time_since_epoch()).count();
}

// "+02:00", "-5", "+0530", "" after a UTC or GMT prefix; none when it is not an offset.
std::optional<int> offsetMinutes(std::string_view text)
{
    if (text.empty()) return 0;
    const char sign = text.front();
    if (sign != '+' && sign != '-') return std::nullopt;
    text.remove_prefix(1);
    const std::size_t before = text.size();
    const std::optional<int> hours = takeNumber(text, 2);
    if (!hours) return std::nullopt;
    int minutes = 0;
    // Minutes follow a colon, or directly after a two-digit hour: "+0530" is 330. "+530" reads as
    // 53 hours and is refused by the limit below.
    if (take(text, ':') || (before - text.size() == 2 && !text.empty())) {
        const std::optional<int> parsed = takeNumber(text, 2);
        if (!parsed || *parsed > 59) return std::nullopt;
        minutes = *parsed;
    }
    if (!text.empty() || *hours > 14) return std::nullopt;
    const int total = *hours * 60 + minutes;
    return sign == '-' ? -total : total;
}

// Thousands groups of three digits between the separators, the last group before the point.
std::optional<std::string> withoutGroups(std::string_view digits)
{
    std::string plain;
    // group counts the digits since the last separator. In "1,415.61" the comma comes after one
    // digit and the point after three, so the result is "1415.61"; "1,41" ends on a group of two
    // and gives none.
    std::size_t group = 0;
    bool grouped = false;
    bool point = false;
    for (const char c : digits) {
        if (isDigit(c)) {
            plain += c;
            ++group;
        } else if ((c == ',' || c == ' ') && !point) {
            if (plain.empty() || (grouped && group != 3) || (!grouped && group > 3)) return std::nullopt;
            grouped = true;
            group = 0;
        } else if (c == '.' && !point) {
            if (grouped && group != 3) return std::nullopt;
            point = true;
            // Digits after the point are not grouped, so the final check must not count them.
            grouped = false;
            plain += c;
        } else {
            return std::nullopt;
        }
    }
    if (grouped && group != 3) return std::nullopt;
    return plain;
}

// Spaces that exports use inside numbers (no-break and narrow no-break) become plain ones.
std::string plainSpaces(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 2) == "\xC2\xA0") {
            out += ' ';
            ++i;
        } else if (text.substr(i, 3) == "\xE2\x80\xAF" || text.substr(i, 3) == "\xE2\x80\x89") {
            out += ' ';
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::string lowered(std::string_view text)
{
    // The cast below matters: std::tolower is undefined for negative values other than EOF. Bytes
    // map one to one, so positions in the result match those in text, which htmlTableRows relies
    // on.
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<LocalTime> readLocalTime(std::string_view text)
{
    text = trimmed(text);
    LocalTime time;
    if (!readDate(text, time)) return std::nullopt;
    if (text.empty() || (text.front() != ' ' && text.front() != 'T')) return std::nullopt;
    text.remove_prefix(1);
    if (!readClock(trimmed(text), time) || !validDate(time)) return std::nullopt;
    return time;
}

std::optional<double> readAmount(std::string_view text)
{
    std::string plain = plainSpaces(trimmed(text));
    // Trimmed again, since a no-break space at either end has only now become a plain one.
    std::string_view rest = trimmed(plain);
    // A trailing unit such as "USD" or "%"... only letters count as a unit.
    std::size_t end = rest.size();
    while (end > 0 && std::isalpha(static_cast<unsigned char>(rest[end - 1])))
        --end;
    rest = trimmed(rest.substr(0, end));
    if (rest.empty()) return std::nullopt;
    bool negative = false;
    if (rest.starts_with("\xE2\x88\x92")) {
        negative = true;
        rest.remove_prefix(3);
    } else if (rest.front() == '-' || rest.front() == '+') {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    const std::optional<std::string> digits = withoutGroups(rest);
    // A leading point, as in ".5", is refused here; from_chars alone would take it.
    if (!digits || digits->empty() || !isDigit(digits->front())) return std::nullopt;
    double value = 0;
    const auto [ptr, error] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
    if (error != std::errc() || ptr != digits->data() + digits->size()) return std::nullopt;
    return negative ? -value : value;
}

SourceZone SourceZone::parse(std::string_view text)
{
    const std::string_view name = trimmed(text);
    const std::string lower = lowered(name);
    SourceZone zone;
    for (const std::string_view prefix : {"utc", "gmt"}) {
        if (!lower.starts_with(prefix)) continue;
        const std::optional<int> offset = offsetMinutes(trimmed(name.substr(prefix.size())));
        // Not an offset after all: the whole text is tried as a zone name below.
        if (!offset) break;
        zone.fixedMinutes_ = *offset;
        return zone;
    }
    if (name.empty()) return zone;
    if (const std::optional<int> offset = offsetMinutes(name)) {
        zone.fixedMinutes_ = *offset;
        return zone;
    }
    std::unique_ptr<icu::TimeZone> found(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), name.size()))));
    icu::UnicodeString id;
    if (found) found->getID(id);
    // ICU answers an unknown name with the zone Etc/Unknown, not with null, so the id has to be
    // compared.
    if (!found || id == icu::UnicodeString(u"Etc/Unknown"))
        throw UnknownTimeZone("Unknown time zone \"" + std::string(name) +
                              "\". Use a UTC offset such as UTC+02:00 or a name such as Europe/Helsinki.");
    UErrorCode status = U_ZERO_ERROR;
    // The calendar adopts the zone.
    auto calendar = std::make_shared<icu::GregorianCalendar>(found.release(), status);
    if (U_FAILURE(status)) throw std::runtime_error("The time zone could not be used.");
    // By default ICU takes the later moment of a repeated hour, so FIRST has to be set for the
    // earlier one.
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    zone.calendar_ = std::move(calendar);
    return zone;
}

std::int64_t SourceZone::toUtc(const LocalTime &time) const
{
    // At UTC+02:00, 04:31 local is 02:31 UTC: 120 * 60000 ms are subtracted.
    if (!calendar_) return utcMilliseconds(time) - std::int64_t(fixedMinutes_) * 60000;
    UErrorCode status = U_ZERO_ERROR;
    icu::Calendar &calendar = *calendar_;
    // The calendar still holds the previous call's fields; set() does not touch the milliseconds,
    // so without clear() they would end up in the result.
    calendar.clear();
    // ICU counts months from 0.
    calendar.set(time.year, time.month - 1, time.day, time.hour, time.minute, time.second);
    const UDate moment = calendar.getTime(status);
    if (U_FAILURE(status)) throw std::runtime_error("The time could not be read in its time zone.");
    return static_cast<std::int64_t>(moment);
}

} // namespace ambrel::service
