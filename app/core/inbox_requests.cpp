/*
 * Two calls on the notification routes: one passes the reply on as it came, the other sends keys
 * and drops the reply.
 */
#include "core/inbox_requests.h"

#include "core/session_request.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace ambrel {

QCoro::Task<JsonDocument> notificationSnapshot(SignedInRequests &requests)
{
    return sessionRequest(requests, HttpMethod::Get, QStringLiteral("/notifications"));
}

QCoro::Task<> sendNotificationsRead(SignedInRequests &requests, QStringList keys)
{
    boost::json::array list;
    // With no keys the request is still sent, carrying an empty array.
    for (const QString &key : keys)
        list.emplace_back(key.toStdString());
    boost::json::object body;
    body["keys"] = std::move(list);
    co_await sessionRequest(requests, HttpMethod::Post, QStringLiteral("/notifications/read"),
                            boost::json::value(std::move(body)));
}

} // namespace ambrel
