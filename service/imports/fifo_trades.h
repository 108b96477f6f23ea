#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::service {

// One execution of one symbol in one account. commission is the cost as reported (positive).
struct ExecutedFill {
    std::string orderId;
    std::int64_t occurredAt = 0; // milliseconds since the epoch
    bool buy = true;
    double quantity = 0;
    double price = 0;
    double commission = 0;
    // Its place among executions of the same time, smaller being older (exports give times to the
    // minute); 0 when unknown.
    std::int64_t sequence = 0;
};

// A fill's share in one trade: the part of an execution the trade opened or closed with.
struct AllocatedFill {
    std::string orderId;
    std::int64_t occurredAt = 0;
    std::string role; // "entry" or "exit"
    std::string side; // "buy" or "sell"
    double quantity = 0;
    double price = 0;
    double commission = 0;
};

// A closed trade made by one closing execution, matched first-in first-out against the open lots.
// Its id is the closing order's id, so importing the same fills again finds the same trade.
struct MatchedTrade {
    std::string positionId;
    std::string direction; // "long" or "short"
    double quantity = 0;
    double averageEntry = 0;
    double averageExit = 0;
    std::int64_t openedAt = 0;
    std::int64_t closedAt = 0;
    double grossPnl = 0;
    double fees = 0;
    std::vector<AllocatedFill> fills;
};

// What is still open after the last execution.
struct OpenRemainder {
    std::string positionId; // the order id of the oldest open lot
    std::string direction;
    double quantity = 0;
    double averageEntry = 0;
    std::int64_t openedAt = 0;
};

struct FifoResult {
    std::vector<MatchedTrade> trades;
    std::optional<OpenRemainder> open;
};

// Matches the executions of one account and instrument in time order (ties by sequence, then by order
// id, numbers by their value: "999" before "1000"). A buy with no
// short lots open opens a long lot, a sell with no long lots open opens a short; an execution larger
// than what is open closes it all and opens the rest the other way. Commission is shared out by
// quantity between the parts of an execution.
FifoResult matchFirstInFirstOut(std::vector<ExecutedFill> fills);

} // namespace ambrel::service
