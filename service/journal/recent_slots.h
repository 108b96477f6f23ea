#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ambrel::service {

// The slots of a cache of per-journal answers, by key, at most `most` of them: asking for a key
// past the bound lets the least recently asked for go (its holders keep what they hold). A slot
// is made on first use; `Slot` is default-constructible and is filled by its caller.
template <class Slot> class RecentSlots {
public:
    explicit RecentSlots(std::size_t most) : most_(most) {}

    std::shared_ptr<Slot> slotFor(const std::string &key)
    {
        std::lock_guard lock(mutex_);
        Held &held = slots_[key];
        if (!held.slot) held.slot = std::make_shared<Slot>();
        held.lastUse = ++uses_;
        std::shared_ptr<Slot> found = held.slot;
        if (slots_.size() > most_) {
            const auto oldest = std::ranges::min_element(
                slots_, [](const auto &a, const auto &b) { return a.second.lastUse < b.second.lastUse; });
            slots_.erase(oldest);
        }
        return found;
    }

private:
    struct Held {
        std::shared_ptr<Slot> slot;
        std::uint64_t lastUse = 0;
    };

    std::size_t most_;
    std::mutex mutex_;
    std::map<std::string, Held> slots_;
    std::uint64_t uses_ = 0;
};

} // namespace ambrel::service
