#include "core/wallet_requests.h"

#include "core/api.h"
#include "core/controller.h"
#include "core/session_request.h"

#include <boost/json/value.hpp>

namespace ambrel {
namespace {

JsonDocument requireObject(JsonDocument reply, const char *what)
{
    if (!reply || !reply->is_object()) throw JsonShapeError(what);
    return reply;
}

} // namespace

QCoro::Task<JsonDocument> activityPage(JournalController &controller, int offset)
{
    QueryItems query{{QStringLiteral("offset"), QString::number(offset)},
                     {QStringLiteral("limit"), QString::number(kActivityPageSize)}};
    JsonDocument reply = co_await sessionRequest(
        controller, HttpMethod::Get, QStringLiteral("/connections/activity"), std::nullopt, std::move(query));
    co_return requireObject(std::move(reply), "the activity page is not an object");
}

QCoro::Task<JsonDocument> portfolio(JournalController &controller, std::optional<QString> userId)
{
    const QString path =
        userId ? QStringLiteral("/admin/users/") + pathSegment(*userId) + QStringLiteral("/portfolio")
               : QStringLiteral("/connections/portfolio");
    JsonDocument reply = co_await sessionRequest(controller, HttpMethod::Get, path);
    co_return requireObject(std::move(reply), "the portfolio is not an object");
}

QCoro::Task<JsonDocument> reconciliationPage(JournalController &controller, int offset)
{
    QueryItems query{{QStringLiteral("offset"), QString::number(offset)},
                     {QStringLiteral("limit"), QString::number(kReconciliationPageSize)}};
    JsonDocument reply = co_await sessionRequest(
        controller, HttpMethod::Get, QStringLiteral("/reconciliations"), std::nullopt, std::move(query));
    co_return requireObject(std::move(reply), "the reconciliation page is not an object");
}

QCoro::Task<JsonDocument> reconciliationHistory(JournalController &controller, int offset,
                                                std::optional<QString> activityId)
{
    QueryItems query{{QStringLiteral("offset"), QString::number(offset)}};
    if (activityId) query.append({QStringLiteral("activity_id"), *activityId});
    co_return co_await sessionRequest(controller, HttpMethod::Get, QStringLiteral("/reconciliations/history"),
                                      std::nullopt, std::move(query));
}

QCoro::Task<JsonDocument> sendReconciliation(JournalController &controller, QString activityId,
                                             ReconciliationStep step, boost::json::object body)
{
    const QString path =
        QStringLiteral("/reconciliations/") + pathSegment(activityId) + u'/' +
        (step == ReconciliationStep::save ? QStringLiteral("save") : QStringLiteral("preview"));
    JsonDocument reply =
        co_await sessionRequest(controller, HttpMethod::Post, path, boost::json::value(std::move(body)));
    co_return requireObject(std::move(reply), "the reconciliation answer is not an object");
}

} // namespace ambrel
