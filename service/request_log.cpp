#include "request_log.h"

#include <algorithm>
#include <cctype>
#include <httplib.h>

namespace ambrel::service {

namespace {

bool sameName(std::string_view a, std::string_view b)
{
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string queryOf(const std::string &target)
{
    const auto mark = target.find('?');
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

RecordedRequest recordOf(const httplib::Request &request)
{
    RecordedRequest record{request.method, pathAsSent(request), queryOf(request.target), {}, request.body};
    for (const auto &[name, value] : request.headers) {
        const bool secret = sameName(name, "Authorization");
        record.headers.emplace_back(name, secret ? std::string(RecordedRequest::kRedacted) : value);
    }
    return record;
}

} // namespace

std::string pathAsSent(const httplib::Request &request)
{
    return request.target.substr(0, request.target.find('?'));
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, name)) return value;
    }
    return std::nullopt;
}

void RequestLog::record(const httplib::Request &request)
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
