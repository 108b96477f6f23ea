/*
 * Sends the owner's admin requests through the signed-in session and picks records out of the
 * replies. Calls whose answer must be an object go through objectRequest(), which waits for the
 * session's reply and throws JsonShapeError for anything else; the users list and the export
 * return the session's task directly, with no check of shape here. Functions that send a body
 * build it before the request is made, so their arguments are already turned into JSON by then.
 * The second half is synchronous and reads replies already held, with one template giving
 * Boost.JSON and compact replies the same choice by environment.
 */
#include "core/owner_requests.h"

#include "core/api.h"
#include "core/formatting.h"
#include "core/json.h"
#include "core/session_request.h"
#include "core/trade_records.h"

#include <boost/json/value.hpp>

namespace ambrel {
namespace {

// The UTF-8 bytes stay in a named local because the view only points at them; the returned string
// owns its own copy.
boost::json::string jsonText(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return boost::json::string(toJsonView(bytes));
}

// Path and body are taken by value so that the coroutine's frame owns them while it waits.
// `requests` is held by reference and has to outlive the task.
QCoro::Task<boost::json::object> objectRequest(SignedInRequests &requests, HttpMethod method, QString path,
                                               std::optional<boost::json::value> body = std::nullopt)
{
    const JsonDocument reply = co_await sessionRequest(requests, method, std::move(path), std::move(body));
    // An empty reply is tested first, as there is nothing to ask for its kind.
    if (!reply || !reply->is_object()) throw JsonShapeError("the owner settings answer is not an object");
    co_return reply->get_object();
}

const QString kEmailSettings = QStringLiteral("/admin/email-settings");
const QString kGoogleSettings = QStringLiteral("/admin/google-signin");

} // namespace

QCoro::Task<boost::json::object> recoveryMailSettings(SignedInRequests &requests)
{
    return objectRequest(requests, HttpMethod::Get, kEmailSettings);
}

// One address serves as both the account name and the sender. The password is sent exactly as
// given, without the trimming that the two addresses get, so spaces in it count.
QCoro::Task<boost::json::object> saveRecoveryMailSettings(SignedInRequests &requests,
                                                          RecoveryMailChange change)
{
    const boost::json::string address = jsonText(change.address.trimmed());
    boost::json::object body;
    body["host"] = jsonText(kRecoveryMailHost);
    body["port"] = kRecoveryMailPort;
    body["username"] = address;
    body["from_email"] = address;
    body["password"] = jsonText(change.password);
    body["app_origin"] = jsonText(change.appOrigin.trimmed());
    // Cleared only after the body has taken its text; moving this line up would send an empty
    // password.
    change.password.clear();
    return objectRequest(requests, HttpMethod::Put, kEmailSettings, boost::json::value(std::move(body)));
}

QCoro::Task<boost::json::object> verifyRecoveryMail(SignedInRequests &requests)
{
    return objectRequest(requests, HttpMethod::Post, QStringLiteral("/admin/email-settings/verify"));
}

QCoro::Task<boost::json::object> backupStatus(SignedInRequests &requests)
{
    return objectRequest(requests, HttpMethod::Get, QStringLiteral("/admin/backups"));
}

QCoro::Task<boost::json::object> requestBackup(SignedInRequests &requests)
{
    return objectRequest(requests, HttpMethod::Post, QStringLiteral("/admin/backups/run"));
}

// Every trailing slash goes, not just one: a base ending in "//" loses both, so the joined path
// starts with a single slash. An empty base gives the bare path.
QString googleCallbackAddress(QString serviceBase)
{
    while (serviceBase.endsWith(QLatin1Char('/')))
        serviceBase.chop(1);
    return serviceBase + QStringLiteral("/auth/google/callback");
}

QCoro::Task<boost::json::object> googleSignInSettings(SignedInRequests &requests)
{
    return objectRequest(requests, HttpMethod::Get, kGoogleSettings);
}

// Here the secret is trimmed, unlike the mail password. A secret of spaces alone therefore goes
// out as an empty text.
QCoro::Task<boost::json::object> saveGoogleSignInSettings(SignedInRequests &requests,
                                                          GoogleClientChange change)
{
    boost::json::object body;
    body["client_id"] = jsonText(change.clientId.trimmed());
    body["client_secret"] = jsonText(change.clientSecret.trimmed());
    body["enabled"] = change.enabled;
    change.clientSecret.clear();
    return objectRequest(requests, HttpMethod::Put, kGoogleSettings, boost::json::value(std::move(body)));
}

QCoro::Task<boost::json::object> broadcastNotification(SignedInRequests &requests, QString title,
                                                       QString body)
{
    boost::json::object message;
    message["title"] = jsonText(title.trimmed());
    message["body"] = jsonText(body.trimmed());
    return objectRequest(requests, HttpMethod::Post, QStringLiteral("/admin/notifications"),
                         boost::json::value(std::move(message)));
}

QCoro::Task<JsonDocument> ownerUsers(SignedInRequests &requests)
{
    return sessionRequest(requests, HttpMethod::Get, QStringLiteral("/admin/users"));
}

// A coroutine of its own instead of a call to objectRequest(), because the reply arrives in the
// compact form and is handed on as the whole document, which the caller must hold while reading
// it.
QCoro::Task<RecordDocument> ownerUserTrades(SignedInRequests &requests, QString userId)
{
    // The id is encoded so that a "/" inside it cannot split the path into further segments.
    const QString path = QStringLiteral("/admin/users/") + pathSegment(userId) + QStringLiteral("/trades");
    RecordDocument reply = co_await sessionRecordsRequest(requests, HttpMethod::Get, path);
    if (!reply || !reply->is_object()) throw JsonShapeError("the user's trades are not an object");
    co_return reply;
}

QCoro::Task<JsonDocument> ownerExport(SignedInRequests &requests)
{
    return sessionRequest(requests, HttpMethod::Get, QStringLiteral("/admin/export"));
}

// A status without "runs" gives an empty list, so a caller can loop over the result without a
// check.
std::vector<boost::json::object> backupRuns(const boost::json::object &status)
{
    const boost::json::value *runs = status.if_contains("runs");
    return runs ? records(*runs) : std::vector<boost::json::object>();
}

// No value means that there was no message to show, which a caller can tell apart from a message
// with an empty text.
std::optional<QString> backupMessage(const boost::json::object &reply)
{
    const boost::json::value *message = recordValue(reply, "message");
    if (!message) return std::nullopt;
    return valueText(*message);
}

// Like the other readers of this class, it looks the field up in the referenced row on each call
// and keeps no text of its own.
QString OwnerUser::id() const
{
    return textFormUnder(row_, "id");
}

QString OwnerUser::displayName() const
{
    return textFormUnder(row_, "display_name");
}

QString OwnerUser::email() const
{
    return textFormUnder(row_, "email");
}

namespace {

// Of either form of the reply: Boost.JSON's, or the compact records'.
template <class Object>
bool recordShownFor(const Object &record, const QString &environment, const QByteArray &wanted, bool exact)
{
    // A null environment is a missing one.
    const auto *own = record.if_contains("environment");
    if (own && own->is_null()) own = nullptr;
    // A record naming no environment belongs to all of them in the loose mode and to none in the
    // exact one.
    if (!own) return !exact;
    // Strings are compared as UTF-8 against the bytes prepared once by the caller, which spares a
    // conversion per record. Other kinds, such as a number, are compared through their plain text.
    return own->is_string() ? own->get_string() == toJsonView(wanted) : plainText(*own) == environment;
}

// The two overloads let recordsOf() return Boost.JSON objects from either form of reply.
boost::json::object copied(const boost::json::object &record)
{
    return record;
}

boost::json::object copied(const RecordObject &record)
{
    return toJsonObject(record);
}

// Keeps the reply's order. With five matching records and a limit of 2, two are copied and
// `matched` becomes 5; without `matched` the loop ends at the third match. A limit of 0 with
// `matched` only counts.
template <class Document>
std::vector<boost::json::object> recordsOf(const Document &reply, std::string_view key,
                                           const QString &environment, bool exact, std::size_t limit,
                                           std::size_t *matched)
{
    std::vector<boost::json::object> shown;
    // Set before the early returns, so a missing reply or list reports 0 and not the caller's old
    // number.
    if (matched) *matched = 0;
    if (!reply || !reply->is_object()) return shown;
    const auto *list = reply->get_object().if_contains(key);
    if (!list || !list->is_array()) return shown;
    const QByteArray wanted = environment.toUtf8();
    for (const auto &item : list->get_array()) {
        const auto *record = item.if_object();
        // List items that are not objects are passed over and not counted.
        if (!record || !recordShownFor(*record, environment, wanted, exact)) continue;
        if (matched) ++*matched;
        if (shown.size() < limit)
            shown.push_back(copied(*record));
        else if (!matched)
            break;
    }
    return shown;
}

} // namespace

bool ownerRecordShownFor(const RecordObject &record, const QString &environment, const QByteArray &wanted,
                         bool exact)
{
    return recordShownFor(record, environment, wanted, exact);
}

std::vector<boost::json::object> ownerRecordsOf(const JsonDocument &reply, std::string_view key,
                                                const QString &environment, bool exact, std::size_t limit,
                                                std::size_t *matched)
{
    return recordsOf(reply, key, environment, exact, limit, matched);
}

std::vector<boost::json::object> ownerRecordsOf(const RecordDocument &reply, std::string_view key,
                                                const QString &environment, bool exact, std::size_t limit,
                                                std::size_t *matched)
{
    return recordsOf(reply, key, environment, exact, limit, matched);
}

} // namespace ambrel
