/*
 * Fetches a calendar month's performance and a session's note documents, and reads the values a
 * calendar needs from them. The month's answer is checked to be an object when fetched, yet the
 * readers accept a null or differently shaped document and fall back to empty results. The day
 * readers take one object from the list that calendarDays returns.
 */
#include "core/calendar_requests.h"

#include "core/api.h"
#include "core/formatting.h"
#include "core/performance_records.h"
#include "core/session_request.h"
#include "core/trade_records.h"
#include "core/workspace_records.h"

#include <algorithm>

#include <boost/json/value.hpp>

namespace ambrel {

QCoro::Task<JsonDocument> calendarMonthPerformance(SignedInRequests &requests, CalendarMonth month)
{
    QueryItems query{{QStringLiteral("environment"), month.environment},
                     {QStringLiteral("period"), QStringLiteral("month")},
                     {QStringLiteral("month"), month.month}};
    // Account and currency are sent only when chosen; an absent filter adds no key at all.
    if (month.accountId) query.append({QStringLiteral("account_id"), *month.accountId});
    if (month.currency) query.append({QStringLiteral("currency"), *month.currency});
    // The controller holds the latest months with their ETags, so an unchanged month comes back as a
    // 304 with the answer held for it.
    JsonDocument answer;
    try {
        answer = co_await requests.performanceFor(std::move(query));
    } catch (const JsonShapeError &) {
        // Callers handle ApiFailure, whose message the user reads, so a shape error becomes the
        // generic text; an ApiFailure from the request passes through unchanged.
        throw ApiFailure(kGenericFailure);
    }
    if (!answer || !answer->is_object()) throw ApiFailure(kGenericFailure);
    co_return answer;
}

QCoro::Task<JsonDocument> sessionNoteDocuments(SignedInRequests &requests, QString key)
{
    QueryItems query{{QStringLiteral("key"), std::move(key)}};
    co_return co_await sessionRequest(requests, HttpMethod::Get,
                                      QStringLiteral("/workspace/documents/session"), std::nullopt,
                                      std::move(query));
}

const boost::json::object *monthCalendar(const JsonDocument &performance)
{
    if (!performance || !performance->is_object()) return nullptr;
    return recordObject(performance->get_object(), "calendar");
}

// The pointers refer into the performance document, so the caller must hold it while using them.
std::vector<const boost::json::object *> calendarDays(const JsonDocument &performance)
{
    const boost::json::object *calendar = monthCalendar(performance);
    return calendar ? recordObjects(*calendar, "days") : std::vector<const boost::json::object *>();
}

int leadingEmptyDays(const JsonDocument &performance)
{
    const boost::json::object *calendar = monthCalendar(performance);
    const std::optional<double> number =
        calendar ? recordNumber(*calendar, "leading_empty_days") : std::nullopt;
    // Clamped before the cast, so a huge number cannot overflow int and at most six cells stay
    // empty: 9 gives 6, -1 gives 0 and 2.7 gives 2.
    return number ? static_cast<int>(std::clamp(*number, 0.0, 6.0)) : 0;
}

std::optional<QString> monthCurrency(const JsonDocument &performance)
{
    if (!performance || !performance->is_object()) return std::nullopt;
    return filteredCurrency(performance->get_object());
}

std::int64_t dayClosedCount(const boost::json::object &day)
{
    const boost::json::value *value = day.if_contains("closed_count");
    const std::optional<double> number = value ? readNumber(*value) : std::nullopt;
    // A count that is absent, not readable as a number or refused by wholePart becomes 0.
    return number ? wholePart(*number).value_or(0) : 0;
}

SessionNote sessionNoteOf(const boost::json::object &record)
{
    // Notes and tags are read from the record's document fields, not from the record itself.
    const boost::json::object &document = documentFields(record);
    return {textUnder(document, "notes"), recordTexts(document, "tags")};
}

} // namespace ambrel
