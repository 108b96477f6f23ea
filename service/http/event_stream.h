#pragma once

#include "common/http_message.h"
#include "http/network.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace ambrel::service {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// An event stream on one connection: a chunked answer that stays open. Each event is made on a
// worker when the user's notifications change, the stream opens, or it has been quiet for the
// keep-alive time; wakes that come while one is made or written fold into one, so a client that has
// not taken its last event gets only the newest state once it does. A read stays pending only to
// notice the client going away, which frees the stream's slot at once.
class EventStream {
public:
    // Lives as long as the connection, which its handlers hold while they wait.
    EventStream(Connection &connection, Network &network, TlsStream &stream,
                std::array<char, 16 * 1024> &discard);

    // Writes the stream's head and starts its events.
    void open(Response response);
    // Stops listening and lets go of the feed (the stream's slot); the connection is not closed.
    void end();
    // Stops waiting for the client to take an event.
    void cancelWrite() { writeTimer_.cancel(); }

private:
    void watchForClose();
    void wake(StreamWake wake);
    void pump();
    template <class Then> void writeEvent(EventText text, bool chunked, Then then);
    void armKeepAlive();
    void finish();
    void endAndClose();
    void takenBack();

    Connection &connection_;
    Network &network_;
    TlsStream &stream_;
    std::array<char, 16 * 1024> &discard_;
    std::shared_ptr<EventFeed> feed_;
    std::uint64_t listener_ = 0;
    asio::steady_timer keepAliveTimer_;
    asio::steady_timer writeTimer_;
    // Held only while it is written: the text may be a snapshot all the user's streams share.
    EventText event_;
    std::string chunkHead_;
    bool busy_ = false;
    bool hasPending_ = false;
    StreamWake pending_ = StreamWake::Idle;
};

} // namespace ambrel::service
