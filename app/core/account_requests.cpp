/*
 * Builds the JSON bodies for creating an account, resetting a password and changing the display
 * name, and sends them to the service. Both kinds of account creation share one body builder and
 * one sender. They and the reset go straight to JournalApi without a token, while the name change
 * runs through sessionRequest.
 */
#include "core/account_requests.h"

#include "core/api.h"
#include "core/session_request.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace ambrel {
namespace {

boost::json::string jsonText(const QString &text)
{
    // Named so that the UTF-8 bytes outlive the view taken of them on the next line.
    const QByteArray bytes = text.toUtf8();
    return boost::json::string(toJsonView(bytes));
}

boost::json::object accountBody(NewAccount account)
{
    boost::json::object body;
    body["email"] = jsonText(account.email);
    body["display_name"] = jsonText(account.displayName);
    body["password"] = jsonText(account.password);
    body["owner_access_acknowledged"] = true;
    return body;
}

QCoro::Task<JsonDocument> createAccount(JournalApi &api, QString path, boost::json::object body)
{
    // Moved into the request, so nothing here holds a copy of the password while it runs or after.
    const JsonDocument reply = co_await api.request(HttpMethod::Post, std::move(path), std::nullopt,
                                                    boost::json::value(std::move(body)));
    if (!reply) throw JsonShapeError("the account answer is empty");
    co_return reply;
}

} // namespace

QCoro::Task<JsonDocument> registerAccount(JournalApi &api, NewAccount account)
{
    // Not a coroutine itself: the body is built during this call, and createAccount's frame then
    // owns path and body. The api is held by reference, so it must outlive the task.
    return createAccount(api, QStringLiteral("/auth/register"), accountBody(std::move(account)));
}

QCoro::Task<JsonDocument> setUpOwner(JournalApi &api, NewAccount account, QString setupCode)
{
    boost::json::object body = accountBody(std::move(account));
    body["setup_code"] = jsonText(setupCode);
    return createAccount(api, QStringLiteral("/auth/setup"), std::move(body));
}

QCoro::Task<std::optional<QString>> resetPassword(JournalApi &api, QString token, QString password)
{
    boost::json::object body;
    body["token"] = jsonText(token);
    body["password"] = jsonText(password);
    // Cleared only after the body has its copy; the parameter would otherwise keep the text in the
    // coroutine frame throughout the wait.
    password.clear();
    const JsonDocument reply = co_await api.request(HttpMethod::Post, QStringLiteral("/auth/reset-password"),
                                                    std::nullopt, boost::json::value(std::move(body)));
    const auto *object = reply ? reply->if_object() : nullptr;
    const auto *message = object ? object->if_contains("message") : nullptr;
    // None still means the reset was accepted, since request throws on an error status. A reply of
    // {"message": 5} gives none, but an empty string is returned as it is.
    if (!message || !message->is_string()) co_return std::nullopt;
    co_return toQString(message->get_string());
}

QCoro::Task<JsonDocument> saveDisplayName(SignedInRequests &requests, QString displayName)
{
    boost::json::object body{{"display_name", displayName.toStdString()}};
    return sessionRequest(requests, HttpMethod::Patch, QStringLiteral("/auth/me"),
                          boost::json::value(std::move(body)));
}

} // namespace ambrel
