#pragma once

#include <cstdint>

namespace ambrel::service {

// Every bit of `value` spread over the whole result (the splitmix64 finalizer): for marks and hashes
// built from ids and counters, whose low bits alone say little.
inline std::uint64_t mixed(std::uint64_t value)
{
    value ^= value >> 30;
    value *= 0xbf58476d1ce4e5b9ULL;
    value ^= value >> 27;
    value *= 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

} // namespace ambrel::service
