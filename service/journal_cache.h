#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace ambrel::service {

class Store;

// The GET /trades answers last written, per user and environment, kept until the journal changes.
// A few users' journals at most are kept; the least recently asked for goes first.
class JournalCache {
public:
    // One journal's answer: its text, the same gzipped (made when first asked for) and its ETag.
    class Entry {
    public:
        Entry(std::uint64_t version, std::string text);

        std::uint64_t version() const { return version_; }
        const std::string &etag() const { return etag_; }
        const std::shared_ptr<const std::string> &text() const { return text_; }
        std::shared_ptr<const std::string> gzipped() const;

    private:
        std::uint64_t version_;
        std::shared_ptr<const std::string> text_;
        std::string etag_;
        mutable std::mutex gzipMutex_;
        mutable std::shared_ptr<const std::string> gzipped_;
    };

    static constexpr std::size_t kMaxEntries = 8;

    // The answer for the journal as it is now: cached, or written from the rows.
    std::shared_ptr<const Entry> current(Store &store, const std::string &userId,
                                         std::string_view environment);

private:
    struct Slot {
        std::mutex building; // one writer per journal; the others wait for its answer
        std::shared_ptr<const Entry> entry;
        std::uint64_t lastUse = 0;
    };

    std::shared_ptr<Slot> slotFor(const std::pair<std::string, std::string> &key);

    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<Slot>> slots_;
    std::uint64_t uses_ = 0;
};

// Whether an If-None-Match value names this ETag (or is "*"); weak tags compare by their value.
bool etagMatches(std::string_view ifNoneMatch, std::string_view etag);

} // namespace ambrel::service
