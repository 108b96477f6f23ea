#include "core/calendar_requests.h"

#include "core/api.h"
#include "core/controller.h"
#include "core/session_request.h"

#include <boost/json/value.hpp>

namespace ambrel {

QCoro::Task<JsonDocument> calendarMonthPerformance(JournalController &controller, CalendarMonth month)
{
    QueryItems query{{QStringLiteral("environment"), month.environment},
                     {QStringLiteral("period"), QStringLiteral("month")},
                     {QStringLiteral("month"), month.month}};
    if (month.accountId) query.append({QStringLiteral("account_id"), *month.accountId});
    if (month.currency) query.append({QStringLiteral("currency"), *month.currency});
    // The controller holds the latest months with their ETags, so an unchanged month comes back as a
    // 304 with the answer held for it.
    JsonDocument answer;
    try {
        answer = co_await controller.performanceFor(std::move(query));
    } catch (const JsonShapeError &) {
        throw ApiFailure(kGenericFailure);
    }
    if (!answer || !answer->is_object()) throw ApiFailure(kGenericFailure);
    co_return answer;
}

QCoro::Task<JsonDocument> sessionNoteDocuments(JournalController &controller, QString key)
{
    QueryItems query{{QStringLiteral("key"), std::move(key)}};
    co_return co_await sessionRequest(controller, HttpMethod::Get,
                                      QStringLiteral("/workspace/documents/session"), std::nullopt,
                                      std::move(query));
}

} // namespace ambrel
