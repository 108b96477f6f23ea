#pragma once

#include "common/http_message.h"
#include "store/store.h"

#include <boost/json/array.hpp>

#include <memory>
#include <string>

namespace ambrel::service {

// Every user, oldest first, as the owner's users grid reads them: id, display_name, email, role,
// account_count, event_count (the user's source events of every environment, as the source events
// list reads them: imported fills, two deals per MT5 report position, the fills of trades that came in
// any other way, wallet activity) and created_at. Nothing of their credentials.
boost::json::array ownerUsersJson(Store &store);

// The trading data of every user as one JSON object, written a piece at a time from one snapshot, so
// the whole never sits in memory: "exported_at", then "users" (no credentials), "accounts", "trades"
// (with fills and reviews), "open_positions", "workspace_documents", "exchange_connections" and
// "terminal_bridges" (neither with keys, key names or token hashes). The feed gives no more text once
// the object is closed.
std::shared_ptr<EventFeed> exportFeed(Store &store, std::string ownerId);

} // namespace ambrel::service
