/*
 * Looks up fields of a parsed JSON object by name and turns a wrong kind into a 422; texts are not
 * trimmed, and how an absent or null field counts differs from reader to reader.
 */
#include "routes/fields.h"

#include "common/http_json.h"

namespace ambrel::service {

boost::json::object objectBody(const Request &request)
{
    boost::json::value body = jsonBody(request);
    if (!body.is_object()) throw HttpError(422, "The request body must be a JSON object.");
    // Moved out of the local value, so a large body is not copied.
    return std::move(body.as_object());
}

std::string textField(const boost::json::object &fields, std::string_view name)
{
    const boost::json::value *value = fields.if_contains(name);
    // Null is refused like a missing field, but an empty text passes.
    if (!value || !value->is_string())
        throw HttpError(422, boost::json::string("The field \"" + std::string(name) +
                                                 "\" is required and must be text."));
    return std::string(value->as_string());
}

std::optional<std::string> optionalTextField(const boost::json::object &fields, std::string_view name)
{
    const boost::json::value *value = fields.if_contains(name);
    // Null and absence both mean no value, whereas "" comes back as a present, empty text.
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string())
        throw HttpError(422, boost::json::string("The field \"" + std::string(name) + "\" must be text."));
    return std::string(value->as_string());
}

bool boolField(const boost::json::object &fields, std::string_view name, bool fallback)
{
    const boost::json::value *value = fields.if_contains(name);
    if (!value) return fallback;
    // An explicit null gets this far and is refused; only absence takes the fallback.
    if (!value->is_bool())
        throw HttpError(
            422, boost::json::string("The field \"" + std::string(name) + "\" must be true or false."));
    return value->as_bool();
}

} // namespace ambrel::service
