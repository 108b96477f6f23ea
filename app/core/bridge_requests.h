#pragma once

#include "core/json.h"
#include "core/mt5_profiles.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QString>
#include <QStringView>

#include <optional>

namespace ambrel {

class SignedInRequests;

// The terminal bridges of the signed-in user: the service's side of each terminal reader, under
// "/mt5/bridges" or "/mt4/bridges" by the terminal family. Each throws ApiFailure.

// What a bridge's card can ask of the service, by the last word of its path.
enum class BridgeAction { Pause, Resume, Rescan, Disconnect };

// The action of a path word ("pause", "resume", "rescan", "disconnect"); none for any other.
std::optional<BridgeAction> bridgeActionNamed(QStringView word);

// What the terminal screens decide on in a bridge row or a signed-in terminal account.
// A real-money account ("trade_mode" a number equal to 2), journalled as live; any other is paper.
bool isRealTradeMode(const boost::json::object &account);
// A bridge row whose "enabled" is exactly true.
bool isBridgeEnabled(const boost::json::object &row);
// The journal account a bridge row is linked to ("account_id" in its text form); none when absent
// or null.
std::optional<QString> bridgeAccountId(const boost::json::object &row);

// GET /{family}/bridges: the rows as sent.
QCoro::Task<JsonDocument> terminalBridges(SignedInRequests &requests, TerminalFamily family);
// POST /{family}/bridges/{id}/{action}.
QCoro::Task<> controlBridge(SignedInRequests &requests, TerminalFamily family, QString bridgeId,
                            BridgeAction action);
// POST /{family}/bridges for a signed-in terminal account: the account itself for MT5; for MT4
// {"account", "source_timezone"} with the broker server's zone. The new bridge's row; JsonShapeError
// for an answer that is no object.
QCoro::Task<boost::json::object> createBridge(SignedInRequests &requests, TerminalFamily family,
                                              boost::json::object account, QString sourceTimeZone);

} // namespace ambrel
