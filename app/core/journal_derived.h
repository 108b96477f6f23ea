#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace ambrel {

// What screens derive from one journal answer (a search index, a sample, grouped rows), kept by
// the controller rather than by the screen, which a page switch destroys. Each value is kept
// under a key that names what it is and of which scope; a kept value that `fits` rejects is made
// again. Only the last `capacity` values used are kept, so a few scopes visited in turn all find
// theirs; everything goes with the answer (clear()).
class JournalDerived {
public:
    explicit JournalDerived(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    template <typename T, typename Make, typename Fits>
    std::shared_ptr<const T> get(const std::string &key, Make make, Fits fits)
    {
        if (const auto found = kept_.find(key); found != kept_.end()) {
            auto kept = std::static_pointer_cast<const T>(found->second.value);
            if (fits(*kept)) {
                found->second.used = ++clock_;
                return kept;
            }
        }
        auto made = std::make_shared<const T>(make());
        keep(key, made);
        return made;
    }

    // Keeps `value`, made elsewhere, under `key` (a reader's `fits` still judges it when asked for).
    void offer(const std::string &key, std::shared_ptr<const void> value) { keep(key, std::move(value)); }
    void clear() { kept_.clear(); }
    // Everything kept, taken out (to be freed elsewhere: what a large journal derives takes a while
    // to free, and holds the journal it came from).
    std::shared_ptr<const void> takeAll()
    {
        auto taken = std::make_shared<const std::map<std::string, Kept>>(std::move(kept_));
        kept_.clear();
        return taken;
    }
    std::size_t size() const { return kept_.size(); }
    bool holds(const std::string &key) const { return kept_.contains(key); }

    static constexpr std::size_t kDefaultCapacity = 12;

private:
    struct Kept {
        std::shared_ptr<const void> value;
        std::uint64_t used = 0;
    };
    // Stores `value` under `key`, dropping the value used longest ago when full.
    void keep(const std::string &key, std::shared_ptr<const void> value);

    std::size_t capacity_;
    std::uint64_t clock_ = 0;
    std::map<std::string, Kept> kept_;
};

} // namespace ambrel
