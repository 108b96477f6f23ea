/*
 * Forwards to the two private virtuals that SignedInRequests opens to these functions as friends;
 * the arguments are moved on and the implementation's task is returned as it is, with no coroutine
 * frame added here.
 */
#include "core/session_request.h"

namespace ambrel {

QCoro::Task<JsonDocument> sessionRequest(SignedInRequests &requests, HttpMethod method, QString path,
                                         std::optional<boost::json::value> body,
                                         std::optional<QueryItems> query, Delivery delivery)
{
    return requests.request(method, std::move(path), std::move(body), std::move(query), delivery);
}

QCoro::Task<RecordDocument> sessionRecordsRequest(SignedInRequests &requests, HttpMethod method, QString path)
{
    return requests.recordsRequest(method, std::move(path));
}

} // namespace ambrel
