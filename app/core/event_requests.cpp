/*
 * Asks for the source events of one environment through sessionRequest, sending the limit as query
 * text, and returns the answer without checking its shape.
 */
#include "core/event_requests.h"

#include "core/api.h"
#include "core/session_request.h"

namespace ambrel {

QCoro::Task<JsonDocument> sourceEvents(SignedInRequests &requests, QString environment)
{
    QueryItems query{{QStringLiteral("environment"), std::move(environment)},
                     {QStringLiteral("limit"), QString::number(kSourceEventLimit)}};
    co_return co_await sessionRequest(requests, HttpMethod::Get, QStringLiteral("/events"), std::nullopt,
                                      std::move(query));
}

} // namespace ambrel
