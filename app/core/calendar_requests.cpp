#include "core/calendar_requests.h"

#include "core/api.h"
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
    JsonDocument answer = co_await sessionRequest(controller, HttpMethod::Get, QStringLiteral("/performance"),
                                                  std::nullopt, std::move(query));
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
