/*
 * Turns JSON values into answers and request bodies into JSON values. Every answer made here
 * passes through answerJson, which refuses numbers that are not finite; jsonBody applies the same
 * test on the way in, but reports it as the client's error, a 422. HttpError carries a status and
 * a detail for a route that gives up.
 */
#include "common/http_json.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cmath>
#include <limits>
#include <string>

namespace ambrel::service {

HttpError::HttpError(int status, boost::json::value detail)
    : std::runtime_error("HTTP " + std::to_string(status)), status_(status), detail_(std::move(detail))
{
}

namespace {

// A number beyond a double's range parses as infinity, which no JSON text can hold afterwards; a
// sum beyond it is infinity too.
bool hasOutOfRangeNumber(const boost::json::value &value)
{
    // Arrays and objects are searched to any depth, up to the first hit; whole numbers, texts,
    // booleans and null are never out of range.
    if (value.is_double()) return !std::isfinite(value.get_double());
    if (value.is_array())
        return std::ranges::any_of(value.get_array(),
                                   [](const auto &item) { return hasOutOfRangeNumber(item); });
    if (value.is_object())
        return std::ranges::any_of(value.get_object(),
                                   [](const auto &entry) { return hasOutOfRangeNumber(entry.value()); });
    return false;
}

} // namespace

void answerJson(Response &response, const boost::json::value &body, int status)
{
    // No JSON text holds Infinity or NaN: an answer with one is the service's fault, never sent.
    if (hasOutOfRangeNumber(body)) throw std::logic_error("an answer holds a number that is not finite");
    // Set only after the check, so a refused body leaves the response as it was.
    response.status = status;
    response.setContent(boost::json::serialize(body), "application/json");
}

void answerDetail(Response &response, int status, const boost::json::value &detail)
{
    answerJson(response, boost::json::object{{"detail", detail}}, status);
}

boost::json::value jsonBody(const Request &request)
{
    // Given an error code, parse reports bad text there instead of throwing, and the client gets a
    // 422.
    boost::system::error_code error;
    boost::json::value body = boost::json::parse(request.body, error);
    if (error) throw HttpError(422, "The request body is not valid JSON.");
    if (hasOutOfRangeNumber(body)) throw HttpError(422, "A number in the request body is out of range.");
    return body;
}

std::optional<std::int64_t> wholeNumberOf(const boost::json::value &value)
{
    if (value.is_int64()) return value.get_int64();
    // A value may be held as unsigned and still fit: 9223372036854775807 converts, one more gives
    // none.
    if (value.is_uint64() &&
        value.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(value.get_uint64());
    return std::nullopt;
}

Response detailAnswer(int status, std::string_view detail)
{
    Response response;
    answerDetail(response, status, boost::json::string(detail));
    return response;
}

} // namespace ambrel::service
