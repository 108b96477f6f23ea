#pragma once

#include "core/iso_time.h"

#include <boost/json/value.hpp>

#include <QString>
#include <QUrl>

#include <optional>

namespace ambrel {

// The age of a story time (its text form): "Just now" under a minute (a time ahead of `now` too),
// "{m}m ago" under an hour, "{h}h ago" under a day, else the time in the computer's zone as
// "MMM d · HH:mm". An ISO-8601 date, or date and time with "T" or a blank, with an optional "Z" or
// offset; a time without a zone is local time, a bare date local midnight. "Time unavailable" when
// it does not parse.
QString newsTime(const boost::json::value &value, UtcTime now = currentUtcTime());

// A story's link when the app may open it: http or https, no user-info, a host with a dot that is
// not 127.0.0.1. Links to the central bank's reference-rate hosts get their leading slashes folded
// into one; every other accepted link comes back as it was. None for anything else (null included).
std::optional<QUrl> newsSourceUri(const boost::json::value &value);

} // namespace ambrel
