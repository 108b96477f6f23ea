#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambrel::service {

struct Request;

// One request as the service received it, so tests can assert what the app sent.
struct RecordedRequest {
    // Stands in for an Authorization value: tests see that one was sent, never the token.
    static constexpr std::string_view kRedacted = "[redacted]";
    // Stands in for a body's "private_key": this prefix and the hex SHA-256 of the key.
    static constexpr std::string_view kHashed = "sha256:";
    static constexpr std::string_view kWithheldBody = "[withheld] sha256:";

    std::string method;
    std::string path;  // as sent, before percent-decoding
    std::string query; // the raw text after '?', as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // as sent, but for a private key (see kHashed)

    // The first header of that name (names compare without case).
    std::optional<std::string> header(std::string_view name) const;
};

class RequestLog {
public:
    void record(const Request &request);
    std::vector<RecordedRequest> all() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

} // namespace ambrel::service
