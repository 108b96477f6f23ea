#pragma once

#include "common/clock.h"

#include <boost/json/object.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ambrel::service {

class Store;

inline constexpr std::string_view kPlaybookNotFound = "Playbook not found.";

// The user has no playbook document under the key asked for.
class PlaybookNotFound : public std::runtime_error {
public:
    PlaybookNotFound() : std::runtime_error(std::string(kPlaybookNotFound)) {}
};

// A review's status from what it holds: "reviewed" once both texts are written or every item of its
// playbook checklist is answered (true or false); "draft" once it holds any text, tag, answer or
// playbook; "to_review" otherwise.
std::string reviewStatusOf(const boost::json::object &review);

// Stores the checklist answers (item id to true, false or null) of the user's own trade and returns
// its review; none when the user has no such trade.
std::optional<boost::json::object> saveChecklist(Store &store, const std::string &userId,
                                                 std::string_view tradeId, const boost::json::object &values,
                                                 Clock::time_point now = Clock::now());

// Copies the user's playbook under `documentKey`, at its current revision, into the review of the
// user's own trade and clears the answers; none as the key removes the playbook. Returns the review;
// none when the user has no such trade. Throws PlaybookNotFound for an unknown key.
std::optional<boost::json::object> assignPlaybook(Store &store, const std::string &userId,
                                                  std::string_view tradeId,
                                                  const std::optional<std::string> &documentKey,
                                                  Clock::time_point now = Clock::now());

} // namespace ambrel::service
