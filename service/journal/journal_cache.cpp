#include "journal/journal_cache.h"

#include "common/gzip.h"
#include "common/text.h"
#include "journal/journal_store.h"
#include "store/store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>

namespace ambrel::service {

namespace {

// Made from the journal's change count and the text itself: it changes with every write to the
// journal, and two answers that differ never share one, even across a restart.
std::string etagOf(std::uint64_t version, std::uint64_t hash, std::size_t size)
{
    char tag[64];
    std::snprintf(tag, sizeof tag, "\"%llx-%016llx-%zx\"", static_cast<unsigned long long>(version),
                  static_cast<unsigned long long>(hash), size);
    return tag;
}

std::string_view withoutWeakMark(std::string_view tag)
{
    return tag.starts_with("W/") ? tag.substr(2) : tag;
}

} // namespace

JournalCache::Entry::Entry(std::uint64_t version, std::string text)
    : version_(version), text_(std::make_shared<const std::string>(std::move(text)))
{
    etag_ = etagOf(version, std::hash<std::string>{}(*text_), text_->size());
}

// The pieces' hash stands for the text's: each stretch's text was hashed as it was written.
JournalCache::Entry::Entry(std::uint64_t version, std::shared_ptr<const JournalPieces> pieces,
                           std::string room)
    : version_(version), pieces_(std::move(pieces)),
      etag_(etagOf(version, pieces_->textHash(), pieces_->textSize())), room_(std::move(room))
{
}

std::string JournalCache::Entry::gzipRoom()
{
    std::lock_guard lock(madeMutex_);
    if (!gzipped_ || gzipped_.use_count() > 1) return std::exchange(room_, std::string());
    // Made below as a string of its own (not a const one), so it may be taken back.
    std::string room = std::move(const_cast<std::string &>(*gzipped_));
    gzipped_.reset();
    return room;
}

std::shared_ptr<const std::string> JournalCache::Entry::text() const
{
    if (text_) return text_;
    std::lock_guard lock(madeMutex_);
    std::shared_ptr<const std::string> text = inflated_.lock();
    if (!text) {
        text = std::make_shared<const std::string>(inflatedText(pieces_->pieces()));
        inflated_ = text;
    }
    return text;
}

std::shared_ptr<const std::string> JournalCache::Entry::gzipped() const
{
    std::lock_guard lock(madeMutex_);
    if (!gzipped_) {
        gzipped_ = std::make_shared<std::string>(
            pieces_ ? gzipOfPieces(pieces_->pieces(), std::exchange(room_, std::string()))
                    : service::gzipped(*text_));
    }
    return gzipped_;
}

std::shared_ptr<const JournalCache::Entry> JournalCache::current(Store &store, const std::string &userId,
                                                                 std::string_view environment)
{
    std::string key = userId;
    key += '\0';
    key += environment;
    const std::shared_ptr<Slot> slot = slots_.slotFor(key);
    std::lock_guard building(slot->building);
    const std::uint64_t version = store.journalVersion();
    if (slot->entry && slot->entry->version() == version) return slot->entry;
    // The earlier stretches are kept for the new answer; the earlier whole texts go first.
    std::shared_ptr<const JournalPieces> earlier = slot->entry ? slot->entry->pieces() : nullptr;
    std::string room = slot->entry ? slot->entry->gzipRoom() : std::string();
    slot->entry.reset();
    std::shared_ptr<const JournalPieces> pieces =
        JournalPieces::write(store, userId, environment, earlier.get());
    earlier.reset();
    slot->entry = std::make_shared<Entry>(version, std::move(pieces), std::move(room));
    return slot->entry;
}

std::shared_ptr<const JournalCache::Entry> JournalCache::current(Store &store, const std::string &key,
                                                                 const std::function<std::string()> &write)
{
    const std::shared_ptr<Slot> slot = slots_.slotFor(key);
    std::lock_guard building(slot->building);
    // Read before the rows: a write landing in between makes the entry look older than it is, so the
    // next request writes it again; the other way round it would be served stale.
    const std::uint64_t version = store.journalVersion();
    if (slot->entry && slot->entry->version() == version) return slot->entry;
    slot->entry.reset(); // the old text goes before the new one is written
    slot->entry = std::make_shared<Entry>(version, write());
    return slot->entry;
}

bool etagMatches(std::string_view ifNoneMatch, std::string_view etag)
{
    if (trimmed(ifNoneMatch) == "*") return true;
    while (!ifNoneMatch.empty()) {
        const std::size_t comma = std::min(ifNoneMatch.find(','), ifNoneMatch.size());
        if (withoutWeakMark(trimmed(ifNoneMatch.substr(0, comma))) == withoutWeakMark(etag)) return true;
        ifNoneMatch.remove_prefix(std::min(comma + 1, ifNoneMatch.size()));
    }
    return false;
}

} // namespace ambrel::service
