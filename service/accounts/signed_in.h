#pragma once

#include "accounts/auth.h"
#include "common/http_message.h"
#include "store/store.h"

#include <string_view>

namespace ambrel::service {

inline constexpr std::string_view kNotAuthenticated = "Not authenticated.";

// The signed-in user of the request; throws HttpError 401 otherwise. Every route but the open ones uses it.
User requireUser(Store &store, const Request &request);

} // namespace ambrel::service
