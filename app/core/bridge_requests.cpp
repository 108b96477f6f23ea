/*
 * Builds the terminal bridge requests and reads the few row fields that decisions rest on. Each
 * request takes its path from one helper and goes out through sessionRequest for the signed-in
 * user, while the readers work on JSON already received and send nothing. One table of action
 * words serves both directions, so the word parsed is also the word sent.
 */
#include "core/bridge_requests.h"

#include "core/api.h"
#include "core/session_request.h"
#include "core/trade_records.h"

#include <boost/json/value.hpp>

#include <QLatin1String>

#include <array>
#include <utility>

namespace ambrel {
namespace {

constexpr std::array<std::pair<BridgeAction, const char *>, 4> kActionWords{{
    {BridgeAction::Pause, "pause"},
    {BridgeAction::Resume, "resume"},
    {BridgeAction::Rescan, "rescan"},
    {BridgeAction::Disconnect, "disconnect"},
}};

QString bridgesPath(TerminalFamily family)
{
    return QStringLiteral("/") + terminalFamilyName(family) + QStringLiteral("/bridges");
}

QString actionWord(BridgeAction action)
{
    // An action missing from the table gives an empty word, so a new BridgeAction needs its row
    // there too.
    for (const auto &[known, word] : kActionWords) {
        if (known == action) return QString::fromLatin1(word);
    }
    return {};
}

} // namespace

std::optional<BridgeAction> bridgeActionNamed(QStringView word)
{
    for (const auto &[action, text] : kActionWords) {
        if (word == QLatin1String(text)) return action;
    }
    return std::nullopt;
}

QCoro::Task<JsonDocument> terminalBridges(SignedInRequests &requests, TerminalFamily family)
{
    return sessionRequest(requests, HttpMethod::Get, bridgesPath(family));
}

QCoro::Task<> controlBridge(SignedInRequests &requests, TerminalFamily family, QString bridgeId,
                            BridgeAction action)
{
    // The id is encoded as one segment, so a "/" inside it cannot change the route.
    co_await sessionRequest(requests, HttpMethod::Post,
                            bridgesPath(family) + u'/' + pathSegment(bridgeId) + u'/' + actionWord(action));
}

QCoro::Task<boost::json::object> createBridge(SignedInRequests &requests, TerminalFamily family,
                                              boost::json::object account, QString sourceTimeZone)
{
    boost::json::value body;
    // Only MT4 wraps the account with its time zone; otherwise the account is the whole body and
    // sourceTimeZone goes unused.
    if (family == TerminalFamily::Mt4)
        body = boost::json::object{{"account", account}, {"source_timezone", sourceTimeZone.toStdString()}};
    else
        body = std::move(account);
    const JsonDocument reply =
        co_await sessionRequest(requests, HttpMethod::Post, bridgesPath(family), std::move(body));
    if (!reply || !reply->is_object()) throw JsonShapeError("the new connection is not an object");
    // Copies the row into default storage, so it does not depend on the reply's memory.
    co_return boost::json::object(reply->get_object(), boost::json::storage_ptr());
}

bool isRealTradeMode(const boost::json::object &account)
{
    const boost::json::value *mode = account.if_contains("trade_mode");
    // The kind is tested first because to_number throws on a non-number; 2 and 2.0 match, the text
    // "2" does not.
    return mode && mode->is_number() && mode->to_number<double>() == 2;
}

bool isBridgeEnabled(const boost::json::object &row)
{
    const boost::json::value *enabled = row.if_contains("enabled");
    return enabled && enabled->is_bool() && enabled->get_bool();
}

std::optional<QString> bridgeAccountId(const boost::json::object &row)
{
    return recordText(row, "account_id");
}

} // namespace ambrel
