/*
 * Serves a user's source events for one environment, checking the session, then the environment,
 * then the limit, so the first of these to fail decides the refusal.
 */
#include "accounts/auth.h"
#include "accounts/signed_in.h"
#include "common/http_json.h"
#include "journal/journal_store.h"
#include "journal/source_events.h"
#include "routes/router.h"
#include "routes/routes.h"
#include "store/store.h"

#include <charconv>

namespace ambrel::service {

namespace {

std::int64_t limitOf(const Request &request)
{
    const std::string text = request.param("limit");
    // Without a limit, the largest allowed number is used.
    if (text.empty()) return kMaxSourceEvents;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be the number: "20x" parses as 20 but stops before the x, and is
    // refused like "0", "-5" or a value too large for 64 bits.
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxSourceEvents)
        throw HttpError(422, boost::json::string("The query \"limit\" must be a whole number from 1 to " +
                                                 std::to_string(kMaxSourceEvents) + "."));
    return value;
}

} // namespace

void registerEventRoutes(Router &router)
{
    Store &store = router.store();

    router.get("/events", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        const std::string environment = request.param("environment");
        if (!isEnvironment(environment))
            throw HttpError(422, "The query \"environment\" must be \"paper\" or \"live\".");
        answerJson(response, sourceEventsJson(store, user.id, environment, limitOf(request)));
    });
}

} // namespace ambrel::service
