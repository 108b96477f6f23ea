#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace ambrel {

// What a kept value takes, in bytes: its size for a plain value; a type that holds more (a vector
// per trade, an index of texts) says what with a `bytes()` member.
template <typename T> std::size_t derivedBytes(const T &value)
{
    if constexpr (requires { value.bytes(); })
        return value.bytes();
    else
        return sizeof(T);
}

// What screens derive from one journal answer (a search index, a sample, grouped rows), kept by
// the controller rather than by the screen, which a page switch destroys. Each value is kept
// under a key that names what it is and of which scope; a kept value that `fits` rejects is made
// again. The values used last are kept up to `boundBytes` together (one large journal's few
// indexes, or many small journals' scopes), so a few scopes visited in turn all find theirs; a
// value larger than the bound alone is still kept, alone. Everything goes with the answer
// (clear()).
class JournalDerived {
public:
    explicit JournalDerived(std::size_t boundBytes = kDefaultBytes) : boundBytes_(boundBytes) {}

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
        keep(key, made, derivedBytes(*made));
        return made;
    }

    // Keeps `value`, made elsewhere and taking `bytes`, under `key` (a reader's `fits` still judges
    // it when asked for).
    void offer(const std::string &key, std::shared_ptr<const void> value, std::size_t bytes)
    {
        keep(key, std::move(value), bytes);
    }
    void clear()
    {
        kept_.clear();
        keptBytes_ = 0;
    }
    // Everything kept, taken out (to be freed elsewhere: what a large journal derives takes a while
    // to free, and holds the journal it came from).
    std::shared_ptr<const void> takeAll()
    {
        auto taken = std::make_shared<const std::map<std::string, Kept>>(std::move(kept_));
        clear();
        return taken;
    }
    std::size_t size() const { return kept_.size(); }
    // What the kept values take together, as their makers count it.
    std::size_t bytes() const { return keptBytes_; }
    bool holds(const std::string &key) const { return kept_.contains(key); }

    static constexpr std::size_t kDefaultBytes = 48 << 20;

private:
    struct Kept {
        std::shared_ptr<const void> value;
        std::size_t bytes = 0;
        std::uint64_t used = 0;
    };
    // Stores `value` under `key`, then drops the values used longest ago while past the bound.
    void keep(const std::string &key, std::shared_ptr<const void> value, std::size_t bytes);

    std::size_t boundBytes_;
    std::size_t keptBytes_ = 0;
    std::uint64_t clock_ = 0;
    std::map<std::string, Kept> kept_;
};

} // namespace ambrel
