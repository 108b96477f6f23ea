#pragma once

#include "common/clock.h"
#include "common/gzip.h"
#include "store/store.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::service {

// The journal's day: a fixed UTC−05:00 with no daylight-saving change, as the app shows it.
inline constexpr std::chrono::hours kJournalOffset{-5};

inline constexpr std::size_t kMaxReviewTags = 10;
inline constexpr std::size_t kMaxReviewTagLength = 40;
inline constexpr std::string_view kTradeNotFound = "Trade not found.";

// The calendar day of a moment in the journal's zone.
std::chrono::year_month_day journalDay(Clock::time_point time);

bool isEnvironment(std::string_view text);

// The user's accounts of every environment, oldest first.
boost::json::array accountsJson(Store &store, const std::string &userId);
// {"environment", "trades", "open_positions", "issues"} of one environment; trades newest closed
// first. Written as JSON text straight from one snapshot of the rows.
std::string journalText(Store &store, const std::string &userId, std::string_view environment);

// The same answer as journalText kept as consecutive stretches of its text, each deflated on its own:
// a head, the trades in stretches, and a tail (the open positions and issues). A stretch ends after a
// trade whose id falls on a mark (about one in kMeanStretchTrades), after one on a weaker mark (one in
// 32) once it holds twice that, or at kMostStretchTrades, so its bounds stay where they are while
// trades elsewhere come and go. Written
// again from an earlier one, only stretches whose trades or their text revisions differ are read and
// deflated anew; the head and tail always are.
class JournalPieces {
public:
    static constexpr std::size_t kMeanStretchTrades = 512;
    static constexpr std::size_t kMostStretchTrades = 4096;

    // A trade as a stretch holds it: what its text is made from is named by its text revision.
    struct Mark {
        std::int64_t id;
        std::int64_t revision;
        bool operator==(const Mark &) const = default;
    };

    // Whether the trade of this id is a mark (a stretch ends after it).
    static bool endsStretch(std::int64_t id);

    static std::shared_ptr<const JournalPieces> write(Store &store, const std::string &userId,
                                                      std::string_view environment,
                                                      const JournalPieces *previous = nullptr);

    // Head, stretches and tail in order; the tail is made last.
    std::vector<const DeflatedPiece *> pieces() const;
    std::size_t textSize() const { return textSize_; }
    // A hash of the whole text, made from its pieces' own.
    std::uint64_t textHash() const { return textHash_; }
    std::size_t stretchCount() const { return stretches_.size(); }
    // How many stretches this one read and deflated anew.
    std::size_t writtenStretches() const { return written_; }

private:
    struct Stretch {
        std::vector<Mark> trades; // in the answer's order
        std::int64_t firstClosedAt = 0;
        bool first = false; // the first has no comma before it
        std::shared_ptr<const DeflatedPiece> piece;
        std::uint64_t textHash = 0;
    };

    std::vector<Stretch> stretches_;
    DeflatedPiece head_;
    DeflatedPiece tail_;
    std::size_t textSize_ = 0;
    std::uint64_t textHash_ = 0;
    std::size_t written_ = 0;
};

boost::json::object journalJson(Store &store, const std::string &userId, std::string_view environment);
// {"trades", "open_positions", "issues"} of every environment, for the owner's read of one user: the
// paper journal's rows, then the live one's, each issue with the environment of its account.
std::string everyEnvironmentJournalText(Store &store, const std::string &userId);
// That text from the end of its trades' list (the "]" included) to its end.
std::string everyEnvironmentJournalTail(Store &store, const std::string &userId);

class JsonText;
// Up to `most` trades of every user with ids above `afterId`, lowest id first, each written as the
// journal answer writes it (fills and review included) and with its "user_id". Returns the last id
// written, or none when no trade was left.
std::optional<std::int64_t> writeTradesOfEveryUser(JsonText &out, Store::Locked &db, std::int64_t afterId,
                                                   std::int64_t most);
// family is "mt5" or "mt4".

struct ReviewInput {
    std::string entryReason;
    std::string lessons;
    std::vector<std::string> tags;
};

// Stores the review of the user's own trade and returns it; none when the user has no such trade.
std::optional<boost::json::object> saveReview(Store &store, const std::string &userId,
                                              std::string_view tradeId, const ReviewInput &review,
                                              Clock::time_point now = Clock::now());

// The trade's id when `tradeId` names one of the user's own trades; none otherwise.
std::optional<std::int64_t> ownTradeId(Store::Locked &db, const std::string &userId,
                                       std::string_view tradeId);
// The trade's stored review (empty when it has none), its "status" first brought in line with
// reviewStatusOf after a write.
boost::json::object settledReview(Store::Locked &db, std::int64_t tradeId);

// What the performance figures cover. An absent currency means the scope's most used one.
struct PerformanceScope {
    std::string environment;
    std::optional<std::string> currency;
    std::optional<std::string> accountId;
    bool monthOnly = false;
    std::chrono::year_month month;
};

// {"filters", "issue_count", "metrics", "calendar", "insights"}: metrics and insights over the scope,
// the calendar over its month.
boost::json::object performanceJson(Store &store, const std::string &userId, const PerformanceScope &scope);

} // namespace ambrel::service
