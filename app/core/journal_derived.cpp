/*
 * Evicts by a full scan for the lowest use stamp, once per dropped value.
 */
#include "core/journal_derived.h"

#include <algorithm>

namespace ambrel {

void JournalDerived::keep(const std::string &key, std::shared_ptr<const void> value, std::size_t bytes)
{
    Kept &kept = kept_[key];
    // A new key subtracts 0; replacing 30 bytes with 50 turns 100 into 120.
    keptBytes_ = keptBytes_ - kept.bytes + bytes;
    kept = Kept{std::move(value), bytes, ++clock_};
    // The value just stored has the highest stamp, so it is never dropped.
    while (keptBytes_ > boundBytes_ && kept_.size() > 1) {
        const auto oldest = std::ranges::min_element(
            kept_, [](const auto &a, const auto &b) { return a.second.used < b.second.used; });
        keptBytes_ -= oldest->second.bytes;
        kept_.erase(oldest);
    }
}

} // namespace ambrel
