#pragma once

#include "http/http_message.h"
#include <boost/json/value.hpp>
#include <stdexcept>
#include <string_view>

namespace ambrel::service {

// Thrown by a route to answer {"detail": detail} with this status.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, boost::json::value detail);
    int status() const { return status_; }
    const boost::json::value &detail() const { return detail_; }

private:
    int status_;
    boost::json::value detail_;
};

void answerJson(Response &response, const boost::json::value &body, int status = 200);
void answerDetail(Response &response, int status, const boost::json::value &detail);
// A new answer of {"detail": detail} with this status.
Response detailAnswer(int status, std::string_view detail);

// The request's body as JSON; a body that is not JSON throws HttpError 422.
boost::json::value jsonBody(const Request &request);

} // namespace ambrel::service
