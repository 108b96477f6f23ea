/*
 * Turns a list of executions into closed trades and what is left open. The fills are sorted into a
 * total order, then walked once while a queue holds the open lots, all of one direction and oldest
 * first. A fill against that direction takes from the front of the queue and yields one trade, and
 * whatever it has left becomes a lot the other way. Commission follows quantity through every
 * split.
 */
#include "imports/fifo_trades.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <tuple>

namespace ambrel::service {

namespace {

// Quantities below this are what is left of rounding, not a position.
constexpr double kQuantityEpsilon = 1e-9;

// remaining shrinks as closes take from the lot, while fill keeps the opened quantity, which
// shareOf divides by.
struct Lot {
    ExecutedFill fill;
    double remaining = 0;
};

double shareOf(const ExecutedFill &fill, double quantity)
{
    return fill.quantity > 0 ? fill.commission * quantity / fill.quantity : 0;
}

AllocatedFill allocated(const ExecutedFill &fill, const char *role, double quantity)
{
    return {fill.orderId, fill.occurredAt,        role, fill.buy ? "buy" : "sell", quantity,
            fill.price,   shareOf(fill, quantity)};
}

// Closes up to the fill's quantity against the oldest lots; returns what of the fill is left.
double closeAgainst(std::deque<Lot> &lots, const ExecutedFill &fill, FifoResult &result)
{
    // lots must not be empty and the fill must exceed kQuantityEpsilon: the front lot is read at
    // once, and the averages divide by the quantity taken.
    MatchedTrade trade;
    trade.positionId = fill.orderId;
    trade.direction = fill.buy ? "short" : "long";
    trade.closedAt = fill.occurredAt;
    trade.openedAt = lots.front().fill.occurredAt;
    double left = fill.quantity;
    double entryValue = 0;
    while (left > kQuantityEpsilon && !lots.empty()) {
        Lot &lot = lots.front();
        const double taken = std::min(left, lot.remaining);
        trade.fills.push_back(allocated(lot.fill, "entry", taken));
        trade.fees += trade.fills.back().commission;
        entryValue += taken * lot.fill.price;
        trade.quantity += taken;
        lot.remaining -= taken;
        left -= taken;
        if (lot.remaining <= kQuantityEpsilon) lots.pop_front();
    }
    trade.fills.push_back(allocated(fill, "exit", trade.quantity));
    trade.fees += trade.fills.back().commission;
    trade.averageEntry = entryValue / trade.quantity;
    trade.averageExit = fill.price;
    // A buy closes shorts, which gain as the price falls: 2 sold at 10 and bought back at 8 give
    // -(16 - 20) = 4.
    const double sign = fill.buy ? -1.0 : 1.0;
    trade.grossPnl = sign * (trade.averageExit * trade.quantity - entryValue);
    result.trades.push_back(std::move(trade));
    return left > kQuantityEpsilon ? left : 0;
}

// Order ids of digits compare by their value, any others as text (after all numbers).
bool orderIdBefore(const std::string &a, const std::string &b)
{
    const auto digits = [](const std::string &id) {
        return !id.empty() && std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
    };
    const bool aNumber = digits(a);
    const bool bNumber = digits(b);
    if (aNumber != bNumber) return aNumber;
    if (!aNumber) return a < b;
    // Without leading zeros the longer number is the larger, so ids too long for an integer
    // compare too: "999" is shorter than "1000".
    const std::string_view x = std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string_view y = std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
    if (x.size() != y.size()) return x.size() < y.size();
    if (x != y) return x < y;
    return a < b; // "007" and "7": a total order still
}

} // namespace

FifoResult matchFirstInFirstOut(std::vector<ExecutedFill> fills)
{
    // A total order, so fills that share a time and an order id still come out the same every time.
    std::sort(fills.begin(), fills.end(), [](const ExecutedFill &a, const ExecutedFill &b) {
        if (a.occurredAt != b.occurredAt) return a.occurredAt < b.occurredAt;
        if (a.sequence != b.sequence) return a.sequence < b.sequence;
        if (a.orderId != b.orderId) return orderIdBefore(a.orderId, b.orderId);
        return std::tie(a.buy, a.quantity, a.price, a.commission) <
               std::tie(b.buy, b.quantity, b.price, b.commission);
    });
    FifoResult result;
    std::deque<Lot> lots; // all long or all short
    bool lotsLong = true;
    for (const ExecutedFill &fill : fills) {
        if (fill.quantity <= kQuantityEpsilon) continue;
        double rest = fill.quantity;
        if (!lots.empty() && lotsLong != fill.buy) rest = closeAgainst(lots, fill, result);
        if (rest <= 0) continue;
        // The lot carries only its own part of the commission: a buy of 10 costing 5 that closes 4
        // leaves a lot of 6 with 3, and the trade has the other 2.
        ExecutedFill opening = fill;
        opening.quantity = rest;
        opening.commission = shareOf(fill, rest);
        // A rest after closing means that the queue was emptied, so the direction can change here
        // without mixing lots.
        lotsLong = fill.buy;
        lots.push_back({opening, rest});
    }
    if (lots.empty()) return result;
    OpenRemainder open{lots.front().fill.orderId, lotsLong ? "long" : "short", 0, 0,
                       lots.front().fill.occurredAt};
    double value = 0;
    for (const Lot &lot : lots) {
        open.quantity += lot.remaining;
        value += lot.remaining * lot.fill.price;
    }
    open.averageEntry = value / open.quantity;
    result.open = open;
    return result;
}

} // namespace ambrel::service
