#include "auth.h"
#include "http_json.h"
#include "router.h"
#include "routes/routes.h"
#include "store.h"

namespace ambrel::service {

namespace {

std::string textField(const boost::json::object &fields, std::string_view name)
{
    const boost::json::value *value = fields.if_contains(name);
    if (!value || !value->is_string())
        throw HttpError(422, boost::json::string("The field \"" + std::string(name) +
                                                 "\" is required and must be text."));
    return std::string(value->as_string());
}

bool rememberDevice(const boost::json::object &fields)
{
    const boost::json::value *value = fields.if_contains("remember_device");
    if (!value) return false;
    if (!value->is_bool()) throw HttpError(422, "The field \"remember_device\" must be true or false.");
    return value->as_bool();
}

} // namespace

void registerAuthRoutes(Router &router)
{
    Store &store = router.store();

    router.post("/auth/login", [&store](const httplib::Request &request, httplib::Response &response) {
        const boost::json::value body = jsonBody(request);
        if (!body.is_object()) throw HttpError(422, "The request body must be a JSON object.");
        const boost::json::object &fields = body.as_object();
        const std::string email = textField(fields, "email");
        const std::string password = textField(fields, "password");
        const bool remembered = rememberDevice(fields);

        const std::optional<User> user = checkPassword(store, email, password);
        if (!user) throw HttpError(401, boost::json::string(kBadLogin));
        const Session session = openSession(store, user->id, remembered);
        answerJson(response, boost::json::object{{"session_token", session.token},
                                                 {"expires_at", isoTime(session.expiresAt)},
                                                 {"remembered", session.remembered},
                                                 {"user", userJson(*user)}});
    });

    router.get("/auth/me", [&store](const httplib::Request &request, httplib::Response &response) {
        answerJson(response, userJson(requireUser(store, request)));
    });

    router.patch("/auth/me", [&store](const httplib::Request &request, httplib::Response &response) {
        const User user = requireUser(store, request);
        const boost::json::value body = jsonBody(request);
        if (!body.is_object()) throw HttpError(422, "The request body must be a JSON object.");
        try {
            answerJson(response,
                       userJson(renameUser(store, user.id, textField(body.as_object(), "display_name"))));
        } catch (const AccountError &error) {
            throw HttpError(422, error.what());
        }
    });

    router.post("/auth/logout", [&store](const httplib::Request &request, httplib::Response &response) {
        requireUser(store, request);
        closeSession(store, bearerToken(request));
        answerJson(response, boost::json::object{{"status", "ok"}});
    });
}

} // namespace ambrel::service
