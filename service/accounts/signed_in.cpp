/*
 * Turns the bearer token of a request into the user it belongs to, or ends the route with a 401.
 */
#include "accounts/signed_in.h"

#include "common/http_json.h"

#include <boost/json/string.hpp>

#include <optional>
#include <utility>

namespace ambrel::service {

User requireUser(Store &store, const Request &request)
{
    std::optional<User> user = userForToken(store, bearerToken(request));
    if (!user) throw HttpError(401, boost::json::string(kNotAuthenticated));
    return std::move(*user);
}

} // namespace ambrel::service
