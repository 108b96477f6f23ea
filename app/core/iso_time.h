#pragma once

#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>
#include <string_view>

namespace ambrel {

// A point in time with microsecond precision: the service's times may carry
// microseconds, and they must survive a round trip through the keychain.
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

UtcTime currentUtcTime();

// Parses an ISO-8601 date and time ("2025-03-01T14:30:00.123456Z", "... 14:30+02:00",
// "...T14:30:05"); a time without a zone is local time. None when it does not parse,
// names a date or time that does not exist, or falls outside the UTC years 0000-9999.
std::optional<UtcTime> parseIsoDateTime(QStringView text);
// The same reading of UTF-8 text, as the journal's records hold it: no UTF-16 copy is made.
std::optional<UtcTime> parseIsoDateTime(std::string_view text);
// The same reading of UTF-8 text, for a time that names its zone ("Z" or an
// offset) only: a zone-less time gives none rather than local time.
std::optional<UtcTime> parseZonedIsoDateTime(std::string_view text);

// The time in UTC, ISO-8601 extended form with "Z": three fraction digits, or six
// when the time has microseconds ("2025-03-01T14:30:00.000Z", "...00.000250Z").
QString isoUtcText(UtcTime time);

} // namespace ambrel
