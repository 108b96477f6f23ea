/*
 * Writes JSON answers into httplib responses and parses request bodies as JSON, turning text that
 * does not parse into an HttpError with status 422.
 */
#include "http_json.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <string>

namespace ambrel::service {

HttpError::HttpError(int status, boost::json::value detail)
    : std::runtime_error("HTTP " + std::to_string(status)), status_(status), detail_(std::move(detail))
{
}

void answerJson(httplib::Response &response, const boost::json::value &body, int status)
{
    response.status = status;
    response.set_content(boost::json::serialize(body), "application/json");
}

void answerDetail(httplib::Response &response, int status, const boost::json::value &detail)
{
    answerJson(response, boost::json::object{{"detail", detail}}, status);
}

boost::json::value jsonBody(const httplib::Request &request)
{
    // With an error_code, parse reports bad input here instead of throwing, so malformed text, an
    // empty body included, becomes the HttpError below.
    boost::system::error_code error;
    boost::json::value body = boost::json::parse(request.body, error);
    if (error) throw HttpError(422, "The request body is not valid JSON.");
    return body;
}

} // namespace ambrel::service
