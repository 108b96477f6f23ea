#pragma once

#include "store/store.h"

#include <boost/json/array.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace ambrel::service {

inline constexpr std::int64_t kMaxSourceEvents = 200;

// The latest source records imported into the user's accounts of one environment, newest first, at
// most `limit` (1 to kMaxSourceEvents): TradingView fills as imported, the opening and closing deals
// of MT5 report positions, the fills of trades that came in by any other way (the exchanges, the demo
// journal) and the exchange wallet's activity. Each event holds occurred_at, account_id, symbol, side,
// quantity, price, event_type and source, then the keys of the record it was read from.
boost::json::array sourceEventsJson(Store &store, const std::string &userId, std::string_view environment,
                                    std::int64_t limit);

} // namespace ambrel::service
