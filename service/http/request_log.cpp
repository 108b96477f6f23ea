#include "http/request_log.h"

#include "accounts/auth.h"
#include "common/http_message.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cctype>

namespace ambrel::service {

namespace {

// Secrets are kept as their hash, so tests can still tell which one was sent: an exchange private key,
// and on the owner's routes the mail password and the Google client secret. A body that may hold one
// but does not read as a JSON object is kept only as its hash.
std::string withoutSecrets(const std::string &path, const std::string &body)
{
    const bool owner = path.starts_with("/admin/");
    if (!owner && body.find("private_key") == std::string::npos && body.find("\\u") == std::string::npos)
        return body;
    boost::system::error_code error;
    boost::json::value value = boost::json::parse(body, error);
    if (error || !value.is_object()) {
        if (owner && body.empty()) return body;
        return std::string(RecordedRequest::kWithheldBody).append(tokenHash(body));
    }
    bool hashed = false;
    for (const char *name : {"private_key", "password", "client_secret"}) {
        if (!owner && std::string_view(name) != "private_key") continue;
        boost::json::value *secret = value.as_object().if_contains(name);
        if (!secret || !secret->is_string()) continue;
        *secret = std::string(RecordedRequest::kHashed).append(tokenHash(secret->as_string()));
        hashed = true;
    }
    return hashed ? boost::json::serialize(value) : body;
}

RecordedRequest recordOf(const Request &request)
{
    RecordedRequest record{
        request.method, request.pathAsSent(), request.query, {}, withoutSecrets(request.path, request.body)};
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
