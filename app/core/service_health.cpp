/*
 * Sends one GET to /health and reduces the answer to yes or no: an empty answer, a non-object or a
 * status other than "ok" gives false.
 */
#include "core/service_health.h"

#include "core/api.h"

#include <boost/json/value.hpp>

namespace ambrel {

QCoro::Task<bool> serviceHealthy(JournalApi &api)
{
    const JsonDocument answer = co_await api.request(HttpMethod::Get, QStringLiteral("/health"));
    const auto *object = answer ? answer->if_object() : nullptr;
    const auto *status = object ? object->if_contains("status") : nullptr;
    co_return status && status->is_string() && status->get_string() == "ok";
}

} // namespace ambrel
