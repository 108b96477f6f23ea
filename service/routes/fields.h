#pragma once

#include "common/http_message.h"
#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ambrel::service {

// Readers of a JSON request body; each refuses with HttpError 422 and a text that names the field.
boost::json::object objectBody(const Request &request);
std::string textField(const boost::json::object &fields, std::string_view name);
std::optional<std::string> optionalTextField(const boost::json::object &fields, std::string_view name);
// A missing field counts as the fallback.
bool boolField(const boost::json::object &fields, std::string_view name, bool fallback);

} // namespace ambrel::service
