#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambrel::service {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as a route sees it. The server fills it in; routes never see the HTTP library's types.
struct Request {
    std::string method;
    std::string target; // path and query as sent
    std::string path;   // percent-decoded, as routes are matched
    std::string query;  // the raw text after '?'
    HeaderList headers;
    std::string body;
    std::vector<std::string> pathParams; // the route pattern's groups, in order
    std::string routePattern;            // the pattern of the route that matched
    std::string remoteAddress;           // the client's IP address as text
    int remotePort = 0;

    // The first header of that name (names compare without case), or empty.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    // The first query value of that name, percent-decoded ('+' as a space), or empty.
    std::string param(std::string_view name) const;
    // The path as it was sent: scripted faults and the log keep "%2F" apart from "/".
    std::string pathAsSent() const { return target.substr(0, target.find('?')); }
};

// Why the server woke an open event stream.
enum class StreamWake { Opened, Changed, Idle };

// What an event stream sends next, shared with every other stream sending the same: none ends the
// stream, an empty text sends nothing now.
using EventText = std::shared_ptr<const std::string>;

// A stream's place among the open ones: whoever counts them may take it back for a newer stream,
// which ends this one.
class StreamSlot {
public:
    virtual ~StreamSlot() = default;
    // How the stream is ended from another thread (it must only schedule work); called at once
    // when the place was already taken back.
    virtual void onTakenBack(std::function<void()> end) = 0;
};

// An event stream a route opened: the server asks it for text to send when it opens, when the user's
// notifications change and when it has been idle for a while. The server calls it from a worker
// thread, never twice at once, and drops it as soon as the client goes away.
struct EventFeed {
    std::string userId; // whose changes wake it
    std::function<EventText(StreamWake)> next;
    // A long answer sent in pieces rather than events: asked again as soon as each piece is out,
    // until it gives none.
    bool continuous = false;
    // Held while the stream is open; none for a stream that is not counted.
    std::shared_ptr<StreamSlot> slot;
};

// The answer a route gives: a status, headers and a body, or an event stream.
struct Response {
    int status = 200;
    HeaderList headers;
    std::string body;
    // An answer kept for several requests (a cached journal) is shared rather than copied.
    std::shared_ptr<const std::string> sharedBody;
    // The same body gzipped, when the route keeps that too; sent to a client that takes gzip. A route
    // that sets it for such a client (acceptsGzip) may leave the plain body out.
    std::shared_ptr<const std::string> sharedGzipBody;
    std::shared_ptr<EventFeed> events;
    // Closes the connection without an answer (a scripted drop).
    bool drop = false;

    void setContent(std::string content, std::string_view contentType);
    // Replaces a header of that name (names compare without case).
    void setHeader(std::string_view name, std::string value);
    std::optional<std::string> header(std::string_view name) const;
};

bool sameHeaderName(std::string_view a, std::string_view b);
// The bearer token of the request's Authorization header, or empty.
std::string bearerToken(const Request &request);
std::string percentDecoded(std::string_view text, bool plusIsSpace);

} // namespace ambrel::service
