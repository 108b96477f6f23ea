#include "request_log.h"

#include "auth.h"
#include "http_message.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cctype>

namespace ambrel::service {

namespace {

// An exchange private key is kept as its hash, so tests can still tell which key was sent. A body that
// may hold one but does not read as a JSON object is kept only as its hash.
std::string withoutPrivateKey(const std::string &body)
{
    if (body.find("private_key") == std::string::npos && body.find("\\u") == std::string::npos) return body;
    boost::system::error_code error;
    boost::json::value value = boost::json::parse(body, error);
    if (error || !value.is_object())
        return std::string(RecordedRequest::kWithheldBody).append(tokenHash(body));
    boost::json::value *key = value.as_object().if_contains("private_key");
    if (!key) return body;
    if (key->is_string()) *key = std::string(RecordedRequest::kHashed).append(tokenHash(key->as_string()));
    return boost::json::serialize(value);
}

RecordedRequest recordOf(const Request &request)
{
    RecordedRequest record{
        request.method, request.pathAsSent(), request.query, {}, withoutPrivateKey(request.body)};
    for (const auto &[name, value] : request.headers) {
        const bool secret = sameHeaderName(name, "Authorization");
        record.headers.emplace_back(name, secret ? std::string(RecordedRequest::kRedacted) : value);
    }
    return record;
}

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    for (const auto &[key, value] : headers) {
        if (sameHeaderName(key, name)) return value;
    }
    return std::nullopt;
}

void RequestLog::record(const Request &request)
{
    RecordedRequest record = recordOf(request);
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(record));
}

std::vector<RecordedRequest> RequestLog::all() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void RequestLog::clear()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

} // namespace ambrel::service
