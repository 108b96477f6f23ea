#pragma once

#include "common/gzip.h"
#include "journal/journal_cache.h"
#include "journal/recent_slots.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ambrel::service {

class JournalPieces;
class Store;

// The owner's read of one user's journal of every environment (GET /admin/users/<id>/trades), kept
// until the journal changes as GET /trades keeps its answer: its trades are the deflated stretches
// of each environment's journal answer, so after a change only the stretches whose trades changed
// are written and deflated again, and a repeat is served from the kept gzip. The text is the one
// everyEnvironmentJournalText writes, byte for byte.
class OwnerJournals {
public:
    class Answer {
    public:
        Answer(std::uint64_t version, std::vector<std::shared_ptr<const JournalPieces>> environments,
               const std::string &tail);

        std::uint64_t version() const { return version_; }
        const std::string &etag() const { return etag_; }
        // Inflated from the pieces while someone holds it: most clients take gzip.
        std::shared_ptr<const std::string> text() const;
        // Joined from the pieces when first asked for, then kept.
        std::shared_ptr<const std::string> gzipped() const;

    private:
        std::uint64_t version_;
        std::vector<std::shared_ptr<const JournalPieces>> environments_;
        DeflatedPiece head_;
        DeflatedPiece joint_; // the comma between two environments' trades
        DeflatedPiece tail_;
        std::vector<const DeflatedPiece *> order_;
        std::string etag_;
        mutable std::mutex madeMutex_;
        mutable std::weak_ptr<const std::string> inflated_;
        mutable std::shared_ptr<const std::string> gzipped_;
    };

    // The owner looks at a few users in turn.
    static constexpr std::size_t kMaxUsers = 4;

    explicit OwnerJournals(std::size_t maxUsers = kMaxUsers);

    // The answer for the user's journal as it is now: kept, or written from each environment's
    // stretches (after a change, only those that changed are read again).
    std::shared_ptr<const Answer> current(Store &store, const std::string &userId);

private:
    struct Slot {
        std::mutex building; // one writer per user; the others wait for its answer
        std::shared_ptr<const Answer> answer;
    };

    JournalCache environments_; // each environment's answer of those users, as GET /trades keeps it
    RecentSlots<Slot> slots_;
};

} // namespace ambrel::service
