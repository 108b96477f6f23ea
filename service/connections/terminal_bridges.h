#pragma once

#include "common/clock.h"
#include "store/store.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ambrel::service {

inline constexpr std::string_view kBridgeNotFound = "Connection not found.";

// A connection action that its state does not allow, with a text fit to show the user.
class BridgeStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for "mt5" and "mt4".
bool isTerminalFamily(std::string_view family);

// The user's connections of one family ("mt5" or "mt4"), oldest first: "id", "account_id" (absent when
// unlinked), "server", "login", "environment", "currency", "state", "enabled", "closed_count",
// "open_position_count", "issue_count" (each absent until counted), "history_complete",
// "last_synced_at" (absent before the first sync), then "family", "label" and "created_at".
boost::json::array bridgesJson(Store &store, const std::string &userId, std::string_view family);

// Runs "pause", "resume", "rescan" or "disconnect" on one of the user's own connections and gives the
// row as it is afterwards; none when the user has no connection of that family and id. Pausing,
// resuming or rescanning a revoked or expired connection throws BridgeStateError.
std::optional<boost::json::object> controlBridge(Store &store, const std::string &userId,
                                                 std::string_view family, std::string_view id,
                                                 std::string_view action,
                                                 Clock::time_point now = Clock::now());

// What a terminal reports of its signed-in account: the JSON object as sent, with the keys read here.
struct TerminalAccountInput {
    boost::json::object account;
    boost::json::value login; // a number or a non-empty text
    std::string server;
    std::string currency;
    bool real = false; // "trade_mode" 2: a real-money account, journalled as live
    std::optional<std::string> sourceTimezone;
};

// Reads the body of POST /mt5/bridges (the account itself) or /mt4/bridges ({"account",
// "source_timezone"}); throws HttpError 422 naming the field at fault.
TerminalAccountInput terminalAccountOf(const boost::json::value &body, std::string_view family);

// Creates a connection for the account, linked to the user's journal account of that terminal account
// (made when there is none yet). The answer is the new row with its "bridge_token", which is given out
// only here and kept only as a hash.
boost::json::object createBridge(Store &store, const std::string &userId, std::string_view family,
                                 const TerminalAccountInput &input, Clock::time_point now = Clock::now());

// The demo journal's terminal connections, inside the seeding transaction: two per family, each on a
// terminal account of its own and in a different state, and one revoked connection with no account.
void seedDemoBridges(Store::Locked &db, const std::string &userId, Clock::time_point now);

} // namespace ambrel::service
