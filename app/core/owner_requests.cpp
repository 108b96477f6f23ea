#include "core/owner_requests.h"

#include "core/api.h"
#include "core/controller.h"
#include "core/json.h"

#include <boost/json/value.hpp>

namespace ambrel {
namespace {

boost::json::string jsonText(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return boost::json::string(toJsonView(bytes));
}

QCoro::Task<boost::json::object> objectRequest(JournalController &controller, QString method, QString path,
                                               std::optional<boost::json::value> body = std::nullopt)
{
    const JsonDocument reply =
        co_await controller.request(std::move(method), std::move(path), std::move(body));
    if (!reply || !reply->is_object()) throw JsonShapeError("the owner settings answer is not an object");
    co_return reply->get_object();
}

const QString kGet = QStringLiteral("GET");
const QString kPut = QStringLiteral("PUT");
const QString kPost = QStringLiteral("POST");
const QString kEmailSettings = QStringLiteral("/admin/email-settings");
const QString kGoogleSettings = QStringLiteral("/admin/google-signin");

} // namespace

QCoro::Task<boost::json::object> recoveryMailSettings(JournalController &controller)
{
    return objectRequest(controller, kGet, kEmailSettings);
}

QCoro::Task<boost::json::object> saveRecoveryMailSettings(JournalController &controller,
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
    change.password.clear();
    return objectRequest(controller, kPut, kEmailSettings, boost::json::value(std::move(body)));
}

QCoro::Task<boost::json::object> verifyRecoveryMail(JournalController &controller)
{
    return objectRequest(controller, kPost, QStringLiteral("/admin/email-settings/verify"));
}

QCoro::Task<boost::json::object> backupStatus(JournalController &controller)
{
    return objectRequest(controller, kGet, QStringLiteral("/admin/backups"));
}

QCoro::Task<boost::json::object> requestBackup(JournalController &controller)
{
    return objectRequest(controller, kPost, QStringLiteral("/admin/backups/run"));
}

QCoro::Task<boost::json::object> googleSignInSettings(JournalController &controller)
{
    return objectRequest(controller, kGet, kGoogleSettings);
}

QCoro::Task<boost::json::object> saveGoogleSignInSettings(JournalController &controller,
                                                          GoogleClientChange change)
{
    boost::json::object body;
    body["client_id"] = jsonText(change.clientId.trimmed());
    body["client_secret"] = jsonText(change.clientSecret.trimmed());
    body["enabled"] = change.enabled;
    change.clientSecret.clear();
    return objectRequest(controller, kPut, kGoogleSettings, boost::json::value(std::move(body)));
}

QCoro::Task<boost::json::object> broadcastNotification(JournalController &controller, QString title,
                                                       QString body)
{
    boost::json::object message;
    message["title"] = jsonText(title.trimmed());
    message["body"] = jsonText(body.trimmed());
    return objectRequest(controller, kPost, QStringLiteral("/admin/notifications"),
                         boost::json::value(std::move(message)));
}

QCoro::Task<JsonDocument> ownerUsers(JournalController &controller)
{
    return controller.request(kGet, QStringLiteral("/admin/users"));
}

QCoro::Task<JsonDocument> ownerUserTrades(JournalController &controller, QString userId)
{
    const QString path = QStringLiteral("/admin/users/") + pathSegment(userId) + QStringLiteral("/trades");
    JsonDocument reply = co_await controller.request(kGet, path);
    if (!reply || !reply->is_object()) throw JsonShapeError("the user's trades are not an object");
    co_return reply;
}

QCoro::Task<JsonDocument> ownerExport(JournalController &controller)
{
    return controller.request(kGet, QStringLiteral("/admin/export"));
}

} // namespace ambrel
