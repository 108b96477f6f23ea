#include "core/wallet_requests.h"

#include "core/api.h"
#include "core/controller.h"
#include "core/formatting.h"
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

boost::json::object activityRow(const boost::json::object &record)
{
    boost::json::object row = record;
    const boost::json::value *summary = record.if_contains("summary");
    if (!summary || !summary->is_object()) return row;
    for (const auto &entry : summary->get_object())
        row[entry.key()] = entry.value();
    return row;
}

ActivityPage decodeActivityPage(const boost::json::value &reply)
{
    ActivityPage page;
    const boost::json::object *object = reply.if_object();
    if (!object) return page;
    if (const boost::json::value *total = object->if_contains("total"); total && total->is_number()) {
        // A total no whole number holds (12.5, 1e30) counts as none rather than failing the page.
        boost::system::error_code error;
        const auto whole = total->to_number<std::int64_t>(error);
        if (!error) page.total = whole;
    }
    if (const boost::json::value *records = object->if_contains("records"))
        for (const boost::json::object &record : ambrel::records(*records))
            page.rows.push_back(activityRow(record));
    return page;
}

QCoro::Task<ActivityPage> activityPage(JournalController &controller, int offset)
{
    QueryItems query{{QStringLiteral("offset"), QString::number(offset)},
                     {QStringLiteral("limit"), QString::number(kActivityPageSize)}};
    JsonDocument reply = co_await sessionRequest(
        controller, HttpMethod::Get, QStringLiteral("/connections/activity"), std::nullopt, std::move(query));
    co_return decodeActivityPage(*requireObject(std::move(reply), "the activity page is not an object"));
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
