#pragma once

#include "core/json.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QString>

#include <optional>
#include <string>

namespace ambrel {

class SignedInRequests;

// The exchange connections of the signed-in user: the list, a new key, the changes a connection's
// card asks for, and a connection's two record lists. Each throws ApiFailure.

// The words that name a connection's record lists: its latest sync runs and the fills the service
// excluded (the service decides how many rows come: 30 runs, 100 fills).
inline const QString kConnectionSyncHistory = QStringLiteral("history");
inline const QString kConnectionExcludedFills = QStringLiteral("review");

// One change to a connection.
struct ConnectionAction {
    enum class Kind {
        Sync,           // `flag`: scan the whole history again
        AutomaticSync,  // `flag`: enabled
        RegularHistory, // `flag`: enabled (regular Coinbase buys and sells)
        Disconnect,     // the stored key goes; trades and notes stay
    };
    Kind kind;
    bool flag = false;
};

// A new Coinbase key. Moved into the request, so no caller's frame keeps a copy while it waits.
struct CoinbaseKey {
    std::string label;
    std::string apiKeyName;
    std::string privateKey;
    bool autoEnabled = true;
};

// What the connection screens decide on in a connection row.
// Listed in the status-bar menu: "connected", never when "disconnected", else while its regular
// history sync is on (exactly true) and "complete" or "continuing".
bool isExchangeListed(const boost::json::object &connection);
// The journal account the row belongs to ("account_id" in its text form); none when absent or null.
std::optional<QString> connectionAccountId(const boost::json::object &connection);

// GET /connections: the rows as sent.
QCoro::Task<JsonDocument> connectionList(SignedInRequests &requests);
// POST /connections/coinbase with label, api_key_name, private_key and auto_enabled.
QCoro::Task<> connectCoinbase(SignedInRequests &requests, CoinbaseKey key);
// POST /connections/{id}/sync ({"full_rescan"}), /automatic or /regular ({"enabled"}), or /disconnect.
QCoro::Task<> changeConnection(SignedInRequests &requests, QString connectionId, ConnectionAction action);
// GET /connections/{id}/{kind}, kind one of the two words above (any other throws the generic failure
// unsent): the rows as sent.
QCoro::Task<JsonDocument> connectionRecords(SignedInRequests &requests, QString connectionId, QString kind);

// Which service collection a connection lives in: an exchange API-key connection, or a terminal
// connection of the MT5 or MT4 family.
enum class ConnectionKind { exchange, mt5, mt4 };

// The connection's own path: /connections/<id>, /mt5/bridges/<id> or /mt4/bridges/<id>, the id
// encoded as one path segment.
QString connectionPath(ConnectionKind kind, const QString &id);

// POST /connections/<id>/sync asking for what is new (no full rescan). The reply is not read.
QCoro::Task<> requestExchangeSync(SignedInRequests &requests, QString id);

// POST <connection path>/disconnect without a body. The reply is not read.
QCoro::Task<> disconnectConnection(SignedInRequests &requests, ConnectionKind kind, QString id);

} // namespace ambrel
