#pragma once

#include "journal/journal_store.h"
#include "journal/recent_slots.h"
#include "store/store.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::service {

// One environment's closed trades as the performance figures need them, read in one pass: every
// scope (account, currency, period, month) is then worked out in memory. Texts that recur (symbols,
// currencies, accounts, tag lists) are held once and named by index, so 100,000 trades take a few MB.
class ScoredJournal {
public:
    // Read from the rows; given an earlier read of the same journal, only trades that are new or
    // whose text revision differs are read again (all of them past kMostReadAgain).
    static std::shared_ptr<const ScoredJournal> read(Store &store, const std::string &userId,
                                                     std::string_view environment,
                                                     const ScoredJournal *earlier = nullptr);
    static constexpr std::size_t kMostReadAgain = 4096;

    // {"filters", "currencies", "issue_count", "metrics", "calendar", "insights"} of the scope.
    boost::json::object performance(const PerformanceScope &scope) const;

    // What the figures read of one trade.
    struct Trade {
        std::int64_t id;
        std::int64_t openedAt;
        std::int64_t closedAt;
        double netPnl; // when priced
        std::uint32_t account;
        std::uint32_t symbol;
        std::uint32_t currency;
        std::uint32_t direction;
        std::uint32_t tags;
        bool priced;
        std::int64_t revision; // the trade's text revision when read
    };
    struct Account {
        std::string id; // as the answers write it
        std::string name;
        std::int64_t number;
    };

    const std::string &name(std::uint32_t index) const { return names_[index]; }
    const Account &account(std::uint32_t index) const { return accounts_[index]; }
    const std::vector<std::string> &tags(std::uint32_t index) const { return tagLists_[index]; }

private:
    // By close time, then id, oldest first.
    std::vector<Trade> trades_;
    std::vector<std::string> names_;
    std::vector<Account> accounts_;
    std::vector<std::vector<std::string>> tagLists_; // [0]: no tags
    std::vector<std::string> tagTexts_;              // each list's text as stored
    // Trades read again from the rows at the last read (all of them when read whole).
    std::size_t readAgain_ = 0;

public:
    std::size_t tradesReadAgain() const { return readAgain_; }

private:
    std::vector<std::string> issueAccounts_; // the account id of each source issue
};

// The scored journal of each user and environment, kept until the journal changes; a few at most,
// the least recently asked for going first.
class ScoredJournals {
public:
    static constexpr std::size_t kMaxEntries = 8;

    explicit ScoredJournals(std::size_t maxEntries = kMaxEntries) : slots_(maxEntries) {}

    std::shared_ptr<const ScoredJournal> current(Store &store, const std::string &userId,
                                                 std::string_view environment);

private:
    struct Slot {
        std::mutex building; // one reader per journal; the others wait for its result
        std::uint64_t version = 0;
        std::shared_ptr<const ScoredJournal> journal;
    };

    RecentSlots<Slot> slots_;
};

} // namespace ambrel::service
