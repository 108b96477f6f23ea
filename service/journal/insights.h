#pragma once

#include "store/store.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace ambrel::service {

// The comparisons GET /performance answers under "insights": the given trades
// (those its metrics cover) grouped by strategy tag, direction and entry
// session, with each group's count, average net result and latest trades.
boost::json::object insightsJson(Store &store, const std::string &userId, const std::string &environment,
                                 const std::set<std::int64_t> &tradeIds,
                                 const std::optional<std::string> &currency);

} // namespace ambrel::service
