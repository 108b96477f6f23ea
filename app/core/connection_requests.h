#pragma once

#include <QCoroTask>
#include <QString>

namespace ambrel {

class JournalController;

// Which service collection a connection lives in: an exchange API-key connection, or a terminal
// connection of the MT5 or MT4 family.
enum class ConnectionKind { exchange, mt5, mt4 };

// The connection's own path: /connections/<id>, /mt5/bridges/<id> or /mt4/bridges/<id>, the id
// encoded as one path segment.
QString connectionPath(ConnectionKind kind, const QString &id);

// POST /connections/<id>/sync asking for what is new (no full rescan). The reply is not read.
// Throws the request's ApiFailure.
QCoro::Task<> requestExchangeSync(JournalController &controller, QString id);

// POST <connection path>/disconnect without a body. The reply is not read. Throws the request's
// ApiFailure.
QCoro::Task<> disconnectConnection(JournalController &controller, ConnectionKind kind, QString id);

} // namespace ambrel
