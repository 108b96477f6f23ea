#pragma once

#include "common/http_message.h"
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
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

// A whole-number field of a body as the signed 64-bit number every reader takes; none for text, a
// fraction, or a whole number beyond that range (which the parser keeps as an unsigned number).
std::optional<std::int64_t> wholeNumberOf(const boost::json::value &value);

} // namespace ambrel::service
