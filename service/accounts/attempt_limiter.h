#include "common/clock.h"
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ambrel::service {

// Attempts of one kind (failed sign-ins, registrations) counted per key, an address or an account,
// over a sliding window. Past the bound a key must wait until its oldest attempt leaves the window.
// Keys whose attempts have all left the window are forgotten, and past kMaxKeys the key tried longest
// ago goes, so made-up keys cannot grow it.
class AttemptLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxKeys = 4096;

    // A bound of 0 counts nothing and refuses nothing.
    AttemptLimiter(std::size_t bound, std::chrono::seconds window,
                   std::function<Clock::time_point()> now = &Clock::now);

    // How long the key must wait before its next attempt, whole seconds rounded up; none while it is
    // within the bound.
    std::optional<std::chrono::seconds> wait(const std::string &key);
    void count(const std::string &key);

private:
    void forgetOld(Clock::time_point now);

    const std::size_t bound_;
    const std::chrono::seconds window_;
    const std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<Clock::time_point>> attempts_;
};

struct Response;

// A 429 whose detail says what to wait for and how long, with that wait in Retry-After.
void answerTooManyAttempts(Response &response, std::string_view what, std::chrono::seconds wait);

} // namespace ambrel::service
