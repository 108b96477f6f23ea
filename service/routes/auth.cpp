#include "accounts/auth.h"
#include "http/http_json.h"
#include "notices/notifications.h"
#include "routes/fields.h"
#include "routes/router.h"
#include "routes/routes.h"
#include "store/store.h"

namespace ambrel::service {

void registerAuthRoutes(Router &router)
{
    Store &store = router.store();

    router.post("/auth/login", [&store](const Request &request, Response &response) {
        const boost::json::object fields = objectBody(request);
        const std::string email = textField(fields, "email");
        const std::string password = textField(fields, "password");
        const bool remembered = boolField(fields, "remember_device", false);

        const auto signedIn = signIn(store, email, password, remembered);
        if (!signedIn) throw HttpError(401, boost::json::string(kBadLogin));
        answerJson(response, sessionJson(signedIn->first, signedIn->second));
    });

    router.get("/auth/me", [&store](const Request &request, Response &response) {
        answerJson(response, userJson(requireUser(store, request)));
    });

    router.patch("/auth/me", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        const boost::json::object fields = objectBody(request);
        try {
            answerJson(response, userJson(renameUser(store, user.id, textField(fields, "display_name"))));
        } catch (const AccountError &error) {
            throw HttpError(422, error.what());
        }
    });

    NotificationHub &hub = router.hub();
    router.post("/auth/logout", [&store, &hub](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        closeSession(store, bearerToken(request));
        hub.sessionsChanged(user.id); // the session's event streams end now
        answerJson(response, boost::json::object{{"status", "ok"}});
    });
}

} // namespace ambrel::service
