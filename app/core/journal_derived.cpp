#include "core/journal_derived.h"

#include <algorithm>

namespace ambrel {

void JournalDerived::keep(const std::string &key, std::shared_ptr<const void> value)
{
    if (!kept_.contains(key) && kept_.size() >= capacity_ && !kept_.empty()) {
        const auto oldest = std::ranges::min_element(
            kept_, [](const auto &a, const auto &b) { return a.second.used < b.second.used; });
        kept_.erase(oldest);
    }
    kept_[key] = Kept{std::move(value), ++clock_};
}

} // namespace ambrel
