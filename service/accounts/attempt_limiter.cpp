/*
 * Keeps the times of recent attempts under each key and works out from them how long a key must
 * wait, then phrases that wait as an HTTP answer. wait() only asks and count() records, so a
 * caller needs both: the first before an attempt, the second for one that is to weigh on the key.
 * Both work on one map under one mutex and do nothing when the bound is 0.
 */
#include "accounts/attempt_limiter.h"

#include "common/http_json.h"
#include "common/http_message.h"

#include <algorithm>
#include <utility>

namespace ambrel::service {

AttemptLimiter::AttemptLimiter(std::size_t bound, std::chrono::seconds window,
                               std::function<Clock::time_point()> now)
    : bound_(bound), window_(window), now_(std::move(now))
{
}

std::optional<std::chrono::seconds> AttemptLimiter::wait(const std::string &key)
{
    if (bound_ == 0) return std::nullopt;
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    const auto found = attempts_.find(key);
    if (found == attempts_.end()) return std::nullopt;
    std::deque<Clock::time_point> &times = found->second;
    while (!times.empty() && times.front() + window_ <= now)
        times.pop_front();
    if (times.size() < bound_) return std::nullopt;
    // With a bound of 3, a window of 60 seconds and attempts at 0, 10 and 20, a call at 25 takes
    // the attempt at 0 and gives 35 seconds.
    const auto left = times[times.size() - bound_] + window_ - now;
    return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(left));
}

void AttemptLimiter::count(const std::string &key)
{
    if (bound_ == 0) return;
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    // Only a key not yet on record can make the map grow, so a known key never pushes another one
    // out.
    if (!attempts_.contains(key) && attempts_.size() >= kMaxKeys) forgetOld(now);
    std::deque<Clock::time_point> &times = attempts_[key];
    times.push_back(now);
    // Only the newest `bound_` attempts decide any wait.
    while (times.size() > bound_)
        times.pop_front();
}

void AttemptLimiter::forgetOld(Clock::time_point now)
{
    std::erase_if(attempts_, [&](const auto &entry) { return entry.second.back() + window_ <= now; });
    if (attempts_.size() < kMaxKeys) return;
    const auto oldest = std::ranges::min_element(
        attempts_, [](const auto &a, const auto &b) { return a.second.back() < b.second.back(); });
    attempts_.erase(oldest);
}

void answerTooManyAttempts(Response &response, std::string_view what, std::chrono::seconds wait)
{
    const long long seconds = wait.count();
    // Rounds up, so the text never promises too early a retry: 61 seconds reads as 2 minutes,
    // while Retry-After still says 61.
    const long long minutes = (seconds + 59) / 60;
    const std::string after = seconds < 60
                                  ? std::to_string(seconds) + (seconds == 1 ? " second" : " seconds")
                                  : std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
    answerDetail(response, 429, boost::json::string(std::string(what) + " Try again in " + after + "."));
    response.setHeader("Retry-After", std::to_string(seconds));
}

} // namespace ambrel::service
