/*
 * Builds the paths and JSON bodies of the exchange connection requests, hands them to
 * sessionRequest, and reads two decisions out of a connection row. The functions keep no state
 * between calls, and a failure reaches the caller as the exception its co_await throws. Ids enter
 * a path through pathSegment, while the word after the id comes from a fixed set. Terminal
 * connections share only the path builder and the disconnect, which passes them on to
 * controlBridge.
 */
#include "core/connection_requests.h"

#include "core/api.h"
#include "core/bridge_requests.h"
#include "core/session_request.h"
#include "core/trade_records.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>

namespace ambrel {
namespace {

const QString kConnections = QStringLiteral("/connections");

QString actionPath(const QString &connectionId, const QString &last)
{
    // Only the id is encoded; `last` goes in as it stands, so callers must pass a fixed word. Id
    // "a1" with "sync" gives /connections/a1/sync.
    return kConnections + u'/' + pathSegment(connectionId) + u'/' + last;
}

} // namespace

QCoro::Task<JsonDocument> connectionList(SignedInRequests &requests)
{
    return sessionRequest(requests, HttpMethod::Get, kConnections);
}

QCoro::Task<> connectCoinbase(SignedInRequests &requests, CoinbaseKey key)
{
    boost::json::object body{{"label", std::move(key.label)},
                             {"api_key_name", std::move(key.apiKeyName)},
                             {"private_key", std::move(key.privateKey)},
                             {"auto_enabled", key.autoEnabled}};
    co_await sessionRequest(requests, HttpMethod::Post, QStringLiteral("/connections/coinbase"),
                            boost::json::value(std::move(body)));
}

QCoro::Task<> changeConnection(SignedInRequests &requests, QString connectionId, ConnectionAction action)
{
    QString verb;
    // Stays empty for Disconnect, which therefore posts without a body and ignores `flag`.
    std::optional<boost::json::value> body;
    switch (action.kind) {
    case ConnectionAction::Kind::Sync:
        verb = QStringLiteral("sync");
        body = boost::json::object{{"full_rescan", action.flag}};
        break;
    case ConnectionAction::Kind::AutomaticSync:
        verb = QStringLiteral("automatic");
        body = boost::json::object{{"enabled", action.flag}};
        break;
    case ConnectionAction::Kind::RegularHistory:
        verb = QStringLiteral("regular");
        body = boost::json::object{{"enabled", action.flag}};
        break;
    case ConnectionAction::Kind::Disconnect:
        verb = QStringLiteral("disconnect");
        break;
    }
    co_await sessionRequest(requests, HttpMethod::Post, actionPath(connectionId, verb), std::move(body));
}

QCoro::Task<JsonDocument> connectionRecords(SignedInRequests &requests, QString connectionId, QString kind)
{
    // The kind is the path's last word: nothing but the two lists may go there.
    if (kind != kConnectionSyncHistory && kind != kConnectionExcludedFills) throw ApiFailure(kGenericFailure);
    // The kind has been compared with both list words by now, which is what lets it go into the
    // path unencoded.
    co_return co_await sessionRequest(requests, HttpMethod::Get, actionPath(connectionId, kind));
}

QString connectionPath(ConnectionKind kind, const QString &id)
{
    switch (kind) {
    case ConnectionKind::mt5:
        return QStringLiteral("/mt5/bridges/") + pathSegment(id);
    case ConnectionKind::mt4:
        return QStringLiteral("/mt4/bridges/") + pathSegment(id);
    case ConnectionKind::exchange:
        // Leaves the switch for the return below it, which also gives the function a result on
        // every path.
        break;
    }
    return kConnections + u'/' + pathSegment(id);
}

QCoro::Task<> requestExchangeSync(SignedInRequests &requests, QString id)
{
    // The false becomes {"full_rescan": false} in the body.
    co_await changeConnection(requests, std::move(id), {ConnectionAction::Kind::Sync, false});
}

QCoro::Task<> disconnectConnection(SignedInRequests &requests, ConnectionKind kind, QString id)
{
    if (kind == ConnectionKind::exchange) {
        co_await changeConnection(requests, std::move(id), {ConnectionAction::Kind::Disconnect});
        co_return;
    }
    // Exchange has returned above, so whatever is not mt4 here is mt5.
    co_await controlBridge(requests, kind == ConnectionKind::mt4 ? TerminalFamily::Mt4 : TerminalFamily::Mt5,
                           std::move(id), BridgeAction::Disconnect);
}

// The status decides first and the regular history only when the status is neither word. A row
// with status "error", regular_enabled true and regular_status "continuing" is listed; the same
// row with "disconnected" is not.
bool isExchangeListed(const boost::json::object &connection)
{
    const boost::json::value *status = connection.if_contains("status");
    const bool textStatus = status && status->is_string();
    if (textStatus && status->get_string() == "connected") return true;
    if (textStatus && status->get_string() == "disconnected") return false;
    const boost::json::value *regular = connection.if_contains("regular_enabled");
    const boost::json::value *progress = connection.if_contains("regular_status");
    // Each type is checked before its value is read, so a regular_enabled of 1 or "true" counts as
    // off.
    return regular && regular->is_bool() && regular->get_bool() && progress && progress->is_string() &&
           (progress->get_string() == "complete" || progress->get_string() == "continuing");
}

std::optional<QString> connectionAccountId(const boost::json::object &connection)
{
    return recordText(connection, "account_id");
}

} // namespace ambrel
