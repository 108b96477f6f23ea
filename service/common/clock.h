#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ambrel::service {

using Clock = std::chrono::system_clock;

// ISO-8601 UTC with milliseconds and "Z".
std::string isoTime(Clock::time_point time);

// Moments as the store keeps them: milliseconds since the epoch.
std::int64_t epochMilliseconds(Clock::time_point time);
Clock::time_point timeOfMilliseconds(std::int64_t milliseconds);

} // namespace ambrel::service
