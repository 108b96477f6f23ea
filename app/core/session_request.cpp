#include "core/session_request.h"

#include "core/controller.h"

namespace ambrel {

QCoro::Task<JsonDocument> sessionRequest(JournalController &controller, HttpMethod method, QString path,
                                         std::optional<boost::json::value> body,
                                         std::optional<QueryItems> query, Delivery delivery)
{
    return controller.request(method, std::move(path), std::move(body), std::move(query), delivery);
}

} // namespace ambrel
