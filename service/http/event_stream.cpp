/*
 * Sends events to one client as a chunked HTTP answer, making their text on worker threads and
 * writing it from the connection's executor. Opening registers for changes and writes the head;
 * after that a wake is recorded, a pump turns it into text, and the end of the write pumps again.
 * The busy flag covers both making and writing, so one event is under way at a time and later
 * wakes wait. An empty feed marks the stream as over, and late handlers check for it before going
 * on.
 */
#include "http/event_stream.h"

#include "notices/notifications.h"

#include "http/connection.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstdio>
#include <iostream>
#include <utility>

namespace ambrel::service {

namespace {

const std::string kChunkEnd = "\r\n";

} // namespace

EventStream::EventStream(Connection &connection, Network &network, TlsStream &stream,
                         std::array<char, 16 * 1024> &discard)
    : connection_(connection), network_(network), stream_(stream), discard_(discard),
      keepAliveTimer_(stream.get_executor()), writeTimer_(stream.get_executor())
{
}

void EventStream::open(Response response)
{
    feed_ = std::move(response.events);
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += "Transfer-Encoding: chunked\r\n\r\n";
    // The watching read stays pending as long as the stream does, so a deadline on the socket
    // stream would end it; writes get their own timer instead.
    boost::beast::get_lowest_layer(stream_).expires_never();
    std::weak_ptr<Connection> weak = connection_.weak_from_this();
    auto executor = stream_.get_executor();
    // The callback only posts, so the stream's state is touched on the connection's executor; the
    // weak pointer is locked first because this object lives inside the connection.
    listener_ = network_.hub.listen(feed_->userId, [this, weak, executor] {
        asio::post(executor, [this, weak] {
            if (const auto self = weak.lock()) wake(StreamWake::Changed);
        });
    });
    if (feed_->slot) {
        feed_->slot->onTakenBack([this, weak, executor] {
            asio::post(executor, [this, weak] {
                if (const auto self = weak.lock()) takenBack();
            });
        });
    }
    watchForClose();
    // The write marks the stream busy, so a change arriving before the head is out waits and is
    // absorbed by the opening wake.
    writeEvent(std::make_shared<const std::string>(std::move(head)), false,
               [this, self = connection_.shared_from_this()] { wake(StreamWake::Opened); });
}

// A newer stream took this one's place: it ends in order unless it is mid-way through an event.
void EventStream::takenBack()
{
    if (!feed_) return;
    // Busy also covers an event still being made; its text is dropped when it comes back, since
    // the feed is gone by then.
    if (busy_) return endAndClose();
    finish();
}

void EventStream::watchForClose()
{
    stream_.async_read_some(
        asio::buffer(discard_), [this, self = connection_.shared_from_this()](ErrorCode, std::size_t) {
            endAndClose(); // a client of a stream has nothing more to say: data or not, it is over
        });
}

void EventStream::wake(StreamWake wake)
{
    if (!feed_) return;
    // An opening outranks a change, which outranks a keep-alive.
    if (!hasPending_ || wake == StreamWake::Opened ||
        (wake == StreamWake::Changed && pending_ == StreamWake::Idle))
        pending_ = wake;
    hasPending_ = true;
    if (!busy_) pump();
}

void EventStream::pump()
{
    if (!feed_ || !hasPending_) return;
    busy_ = true;
    hasPending_ = false;
    const StreamWake wake = std::exchange(pending_, StreamWake::Idle);
    // The worker holds its own reference to the feed, so ending the stream meanwhile does not
    // destroy it under the call.
    asio::post(network_.workers, [this, self = connection_.shared_from_this(), feed = feed_, wake] {
        EventText text;
        try {
            text = feed->next(wake);
        } catch (const std::exception &error) {
            std::cerr << "ambrel-service: notification stream failed: " << error.what() << '\n';
        }
        asio::post(stream_.get_executor(), [this, self, text = std::move(text)]() mutable {
            busy_ = false;
            if (!feed_) return;
            if (!text) return finish();
            // An empty text must not be written: a chunk of size zero would end the whole answer.
            // Wakes recorded meanwhile are still pumped.
            if (text->empty()) {
                armKeepAlive();
                return pump();
            }
            writeEvent(std::move(text), true, [this, self] {
                if (feed_ && feed_->continuous) return this->wake(StreamWake::Changed);
                pump();
            });
        });
    });
}

template <class Then> void EventStream::writeEvent(EventText text, bool chunked, Then then)
{
    busy_ = true;
    event_ = std::move(text);
    chunkHead_.clear();
    if (chunked) {
        // A 300-byte event gets the head "12c" and a line end. Sixteen hex digits, the line end
        // and the terminator take 19 bytes at most.
        char size[20];
        const int length = std::snprintf(size, sizeof size, "%zx\r\n", event_->size());
        chunkHead_.assign(size, static_cast<std::size_t>(length));
    }
    // The write does not copy the bytes, so the head and text stay in members until it completes.
    const std::array<asio::const_buffer, 3> buffers = {asio::buffer(chunkHead_), asio::buffer(*event_),
                                                       chunked ? asio::buffer(kChunkEnd)
                                                               : asio::const_buffer()};
    writeTimer_.expires_after(network_.options.writeDeadline);
    writeTimer_.async_wait([this, self = connection_.shared_from_this()](ErrorCode error) {
        if (!error) connection_.close(); // the client stopped reading
    });
    asio::async_write(stream_, buffers,
                      [this, self = connection_.shared_from_this(), then](ErrorCode error, std::size_t) {
                          writeTimer_.cancel();
                          busy_ = false;
                          event_.reset();
                          if (error || !feed_) return endAndClose();
                          armKeepAlive();
                          then();
                      });
}

void EventStream::armKeepAlive()
{
    // Setting a new expiry cancels the earlier wait, so the quiet time counts from the latest
    // event.
    keepAliveTimer_.expires_after(network_.hub.keepAlive());
    keepAliveTimer_.async_wait([this, weak = connection_.weak_from_this()](ErrorCode error) {
        if (error) return;
        if (const auto self = weak.lock()) wake(StreamWake::Idle);
    });
}

// The stream ends in order: the last chunk, then the connection.
void EventStream::finish()
{
    end();
    static const std::string last = "0\r\n\r\n";
    busy_ = true;
    asio::async_write(
        stream_, asio::buffer(last),
        [this, self = connection_.shared_from_this()](ErrorCode, std::size_t) { connection_.close(); });
}

void EventStream::endAndClose()
{
    end();
    connection_.close();
}

// May run more than once, as closing the connection calls it too: the listener number is swapped
// for zero, so it is given back once.
void EventStream::end()
{
    if (listener_) network_.hub.unlisten(std::exchange(listener_, 0));
    feed_.reset();
    keepAliveTimer_.cancel();
}

} // namespace ambrel::service
