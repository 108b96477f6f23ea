#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambrel::service {

// A Qt client quietly resends a request up to three times when its connection closes before any
// answer, so a drop covers those attempts too: one scripted drop is one failed request for the app.
inline constexpr int kDropAttempts = 4;

// A scripted misbehaviour for one request. With only a delay set, the real route answers after it.
struct Fault {
    std::optional<int> status{}; // answer with this status and body instead of the route
    std::string body{};
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers{}; // added to the scripted answer
    std::chrono::milliseconds delay{0};                         // wait before answering (or dropping)
    bool drop = false; // close the connection without answering (kDropAttempts times)
};

// Faults waiting for their method and path; each is used by the first request that matches
// (a drop by the first kDropAttempts).
class FaultScript {
public:
    void add(std::string method, std::string path, Fault fault);
    std::optional<Fault> take(std::string_view method, std::string_view path);
    // Whether a fault waits for that method and path; takes nothing.
    bool has(std::string_view method, std::string_view path);
    void clear();

private:
    struct Entry {
        std::string method;
        std::string path;
        Fault fault;
        int uses;
    };

    std::mutex mutex_;
    std::deque<Entry> entries_;
};

} // namespace ambrel::service
