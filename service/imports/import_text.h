#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

namespace ambrel::service {

// A file that is not of the kind the import reads; the message says which file to export instead.
class WrongFileKind : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A time zone the service cannot read.
class UnknownTimeZone : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A wall-clock time as an export writes it, without a zone.
struct LocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// "2025-08-26 04:31:18", "2025.08.26 04:31", "2025-08-26T04:31:18" and the US form "2/9/26 16:40" or
// "2/9/2026 4:40:05 PM" (month first: 2/9/26 is 9 February 2026). Seconds may be left out.
std::optional<LocalTime> readLocalTime(std::string_view text);

// An amount as exports write it: "1,415.61 USD", "-3 000.00", "−12.5", "+4". Thousands separators
// (commas or spaces) must group by three; a trailing unit of letters is dropped. Empty text is none.
std::optional<double> readAmount(std::string_view text);

// Whether amounts whose magnitudes add up to this stay well inside the range of numbers once summed,
// averaged and turned into cents by whatever reads them: what an import stores must.
inline bool withinSums(double magnitude)
{
    return std::isfinite(magnitude * 1024);
}

// The zone an export's times are written in: empty text or "UTC" is UTC; "UTC+02:00", "UTC-5" and
// "GMT+2" are fixed offsets; anything else is a time-zone name such as "America/New_York". A named
// zone's calendar is made once and reused for every time: a zone (and its copies) is read on one
// thread at a time.
class SourceZone {
public:
    // Throws UnknownTimeZone.
    static SourceZone parse(std::string_view text);

    // Milliseconds since the epoch. In a daylight-saving gap the time is read with the offset in force
    // before the change (2:30 on a spring-forward night is 3:30 daylight time); in an overlap the first
    // of the two moments is taken (1:30 on a fall-back night is 1:30 daylight time).
    std::int64_t toUtc(const LocalTime &time) const;

private:
    int fixedMinutes_ = 0;
    std::shared_ptr<icu::Calendar> calendar_;
};

// Lower-case ASCII.
std::string lowered(std::string_view text);

} // namespace ambrel::service
