#pragma once

#include "common/http_message.h"
#include "http/event_stream.h"
#include "http/network.h"
#include "http/responder.h"
#include "http/tls_batches.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace ambrel::service {

// One client connection: reads requests under a deadline and limits, hands each to a worker, writes
// the answer (or keeps an event stream going) without ever holding a thread while it waits.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Network &network, tcp::socket socket);
    ~Connection();

    // Where it stands, for the bounds on connections; written under the network's connections lock
    // (heard and idle also without it).
    asio::ip::address peer;
    bool sharesPeer = true; // counts against its address's bound (loopback ones do not)
    int socketHandle = -1;  // looked at, never read, from other threads
    bool pending = true;    // no whole request header yet
    bool evicted = false;
    std::atomic<bool> heard = false;         // has sent a byte
    std::atomic<bool> idle = false;          // established, waiting for its next request
    std::atomic<std::int64_t> since = now(); // arrival, then idle since (steady clock ticks)
    std::atomic<bool> reading = false;       // a request body is coming in
    std::atomic<std::int64_t> bodySince = 0;
    std::atomic<std::uint64_t> bodyBytes = 0;

    static std::int64_t now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

    // A connection gets a short while to say anything and then to finish its TLS handshake: a silent
    // socket holds no slot for long.
    void start();
    // From another thread: ends the connection on its own thread.
    void closeSoon();
    // From another thread: ends the connection at the socket, so every pending operation ends too.
    void shutDown();
    // Once no thread runs the connections any more: lets go of an open stream's ticket now.
    void abandon();
    // On the connection's own thread: ends it now.
    void close();

private:
    using Answer = boost::beast::http::response<boost::beast::http::span_body<const char>>;

    void readRequest();
    void onHeader(ErrorCode error);
    void readBody();
    void bodyRead(ErrorCode error, std::size_t size);
    void onRead(ErrorCode error);
    Request requestOf(boost::beast::http::request<boost::beast::http::string_body> message);
    void dispatch(Request request);
    void dispatchApart(Request request, asio::thread_pool &pool, std::atomic<std::size_t> &waiting,
                       std::size_t bound, std::string_view busy);
    void answer(Response response, bool keepAlive);
    void answered(bool keepAlive);
    void writeLarge(const Answer &message, std::shared_ptr<const std::string> body, bool keepAlive);
    void writeNextBatch();
    std::shared_ptr<const std::string> bodyOf(Response response, Answer &message);
    void closeAfterDraining();
    void drain();

    Network &network_;
    TlsStream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    int remotePort_ = 0;
    std::chrono::steady_clock::time_point readUntil_; // the current request's read deadline
    RouteOptions route_; // the current request's route, known once its head is in
    bool keepAlive_ = false;
    bool gzipAccepted_ = false;
    std::size_t drained_ = 0;
    TlsBatches large_;
    std::array<char, 16 * 1024> discard_{};
    EventStream events_;
    asio::steady_timer firstByteTimer_;
};

} // namespace ambrel::service
