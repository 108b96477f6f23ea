#include "request_log.h"

#include "http_message.h"

#include <algorithm>
#include <cctype>

namespace ambrel::service {

namespace {

RecordedRequest recordOf(const Request &request)
{
    RecordedRequest record{request.method, request.pathAsSent(), request.query, {}, request.body};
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
