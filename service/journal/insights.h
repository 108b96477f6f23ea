#pragma once

#include "journal/scored_journal.h"

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <vector>

namespace ambrel::service {

// The comparisons GET /performance answers under "insights": the given trades
// of the journal (those its metrics cover, in the journal's order) grouped by
// strategy tag, direction and entry session, with each group's count, average
// net result and latest trades.
boost::json::object insightsJson(const ScoredJournal &journal,
                                 const std::vector<const ScoredJournal::Trade *> &trades,
                                 const std::optional<std::string> &currency);

} // namespace ambrel::service
