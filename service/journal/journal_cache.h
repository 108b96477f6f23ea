#pragma once

#include "journal/recent_slots.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace ambrel::service {

class Store;
class JournalPieces;

// Answers last written, per key (GET /trades: user and environment; GET /performance: user and
// scope), kept until the journal changes. A few at most are kept; the least recently asked for
// goes first.
class JournalCache {
public:
    // One journal's answer: its text, the same gzipped and its ETag. Made from a text, the gzip is
    // made when first asked for; made from deflated pieces, the gzip joins them when first asked
    // for, and the text is inflated from them while someone holds it (most clients take gzip, and
    // the text is several times its size).
    class Entry {
    public:
        Entry(std::uint64_t version, std::string text);
        // `room`: memory for the gzip, reused from an earlier answer.
        Entry(std::uint64_t version, std::shared_ptr<const JournalPieces> pieces, std::string room = {});

        std::uint64_t version() const { return version_; }
        const std::string &etag() const { return etag_; }
        std::shared_ptr<const std::string> text() const;
        std::shared_ptr<const std::string> gzipped() const;
        // Those it was made from; none when it was made from a text.
        const std::shared_ptr<const JournalPieces> &pieces() const { return pieces_; }
        // The gzip's memory for the next answer, when nobody else holds the gzip; the entry is not
        // used again after.
        std::string gzipRoom();

    private:
        std::uint64_t version_;
        std::shared_ptr<const JournalPieces> pieces_;
        std::string etag_;
        mutable std::mutex madeMutex_;
        std::shared_ptr<const std::string> text_;
        mutable std::weak_ptr<const std::string> inflated_;
        mutable std::shared_ptr<const std::string> gzipped_;
        mutable std::string room_;
    };

    static constexpr std::size_t kMaxEntries = 8;

    explicit JournalCache(std::size_t maxEntries = kMaxEntries) : slots_(maxEntries) {}

    // The GET /trades answer for the journal as it is now: cached, or written from the rows (after a
    // change, only the stretches of the answer that changed).
    std::shared_ptr<const Entry> current(Store &store, const std::string &userId,
                                         std::string_view environment);
    // The answer under `key` for the journal as it is now: cached, or written by `write`. The key
    // names everything the answer depends on besides the journal.
    std::shared_ptr<const Entry> current(Store &store, const std::string &key,
                                         const std::function<std::string()> &write);

private:
    struct Slot {
        std::mutex building; // one writer per journal; the others wait for its answer
        std::shared_ptr<Entry> entry;
    };

    RecentSlots<Slot> slots_;
};

// Whether an If-None-Match value names this ETag (or is "*"); weak tags compare by their value.
bool etagMatches(std::string_view ifNoneMatch, std::string_view etag);

} // namespace ambrel::service
