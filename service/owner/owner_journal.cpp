#include "owner/owner_journal.h"

#include "common/json_text.h"
#include "common/mixed_bits.h"
#include "journal/journal_store.h"
#include "store/store.h"

#include <cstdio>
#include <functional>
#include <string_view>

namespace ambrel::service {

namespace {

constexpr std::string_view kEnvironments[] = {"paper", "live"};

// A write landing while an answer is read may leave its environments of two moments: it is read
// again, at most this many times in all, and otherwise sent as it is (its older version keeps it
// from being served again).
constexpr int kMostReads = 3;

std::string headText()
{
    std::string head;
    JsonText out(head);
    out.beginObject();
    out.key("trades");
    out.beginArray();
    out.flush();
    return head;
}

} // namespace

OwnerJournals::Answer::Answer(std::uint64_t version,
                              std::vector<std::shared_ptr<const JournalPieces>> environments,
                              const std::string &tail)
    : version_(version), environments_(std::move(environments))
{
    const std::string head = headText();
    head_ = deflatedPiece(head, false);
    joint_ = deflatedPiece(",", false);
    tail_ = deflatedPiece(tail, true);
    // Each environment's answer is its own head, its stretches and its own tail: the stretches alone
    // are taken, with a comma between two environments' trades.
    std::uint64_t hash = mixed(std::hash<std::string_view>{}(head));
    std::size_t size = head.size() + tail.size();
    bool trades = false;
    order_.push_back(&head_);
    for (const std::shared_ptr<const JournalPieces> &environment : environments_) {
        if (environment->stretchCount() == 0) continue;
        if (trades) {
            order_.push_back(&joint_);
            size += joint_.textSize;
        }
        trades = true;
        const std::vector<const DeflatedPiece *> pieces = environment->pieces();
        for (std::size_t at = 1; at + 1 < pieces.size(); ++at) {
            order_.push_back(pieces[at]);
            size += pieces[at]->textSize;
        }
        hash = mixed(hash ^ environment->textHash());
    }
    order_.push_back(&tail_);
    hash = mixed(hash ^ std::hash<std::string_view>{}(tail));
    char tag[80];
    std::snprintf(tag, sizeof tag, "\"o%llx-%016llx-%zx\"", static_cast<unsigned long long>(version),
                  static_cast<unsigned long long>(hash), size);
    etag_ = tag;
}

std::shared_ptr<const std::string> OwnerJournals::Answer::text() const
{
    std::lock_guard lock(madeMutex_);
    std::shared_ptr<const std::string> text = inflated_.lock();
    if (!text) {
        text = std::make_shared<const std::string>(inflatedText(order_));
        inflated_ = text;
    }
    return text;
}

std::shared_ptr<const std::string> OwnerJournals::Answer::gzipped() const
{
    std::lock_guard lock(madeMutex_);
    if (!gzipped_) gzipped_ = std::make_shared<const std::string>(gzipOfPieces(order_));
    return gzipped_;
}

OwnerJournals::OwnerJournals(std::size_t maxUsers)
    : environments_(maxUsers * std::size(kEnvironments)), slots_(maxUsers)
{
}

std::shared_ptr<const OwnerJournals::Answer> OwnerJournals::current(Store &store, const std::string &userId)
{
    const std::shared_ptr<Slot> slot = slots_.slotFor(userId);
    std::lock_guard building(slot->building);
    for (int read = 1;; ++read) {
        // Read before the rows, as JournalCache does: a write landing in between makes the answer
        // look older than it is, so the next request writes it again.
        const std::uint64_t version = store.journalVersion();
        if (slot->answer && slot->answer->version() == version) return slot->answer;
        std::vector<std::shared_ptr<const JournalPieces>> environments;
        for (const std::string_view environment : kEnvironments)
            environments.push_back(environments_.current(store, userId, environment)->pieces());
        const std::string tail = everyEnvironmentJournalTail(store, userId);
        slot->answer = std::make_shared<const Answer>(version, std::move(environments), tail);
        if (store.journalVersion() == version || read == kMostReads) return slot->answer;
    }
}

} // namespace ambrel::service
