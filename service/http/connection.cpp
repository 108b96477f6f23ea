#include "http/connection.h"

#include "common/gzip.h"
#include "common/http_json.h"
#include "http/heap.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string_view>

namespace ambrel::service {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr std::size_t kMaxHeaderFields = 100;
// Below this, compressing costs more than it saves.
constexpr std::size_t kGzipMinimumBytes = 1024;
constexpr std::chrono::milliseconds kDrainTime{1000};
constexpr std::size_t kMaxDrainBytes = 16 * 1024 * 1024;

Response withoutBody(Response response)
{
    response.body.clear();
    response.sharedBody.reset();
    response.sharedGzipBody.reset();
    return response;
}

} // namespace

Connection::Connection(Network &network, tcp::socket socket)
    : network_(network), stream_(std::move(socket), network.tls), events_(*this, network, stream_, discard_),
      firstByteTimer_(stream_.get_executor())
{
    ErrorCode ignored;
    const tcp::endpoint remote = beast::get_lowest_layer(stream_).socket().remote_endpoint(ignored);
    remotePort_ = remote.port();
    peer = remote.address();
    if (peer.is_v6() && peer.to_v6().is_v4_mapped())
        peer = asio::ip::address(asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6()));
    sharesPeer = !peer.is_loopback();
    socketHandle = beast::get_lowest_layer(stream_).socket().native_handle();
}

Connection::~Connection()
{
    large_.restore();
    network_.forget(this);
}

void Connection::start()
{
    firstByteTimer_.expires_after(network_.options.firstByteDeadline);
    firstByteTimer_.async_wait([weak = weak_from_this()](ErrorCode error) {
        if (error) return;
        if (const auto self = weak.lock()) self->close();
    });
    beast::get_lowest_layer(stream_).socket().async_wait(
        tcp::socket::wait_read, [self = shared_from_this()](ErrorCode error) {
            self->firstByteTimer_.cancel();
            if (error) return self->close();
            self->heard = true;
            self->network_.spoke(self.get());
            beast::get_lowest_layer(self->stream_).expires_after(self->network_.options.handshakeDeadline);
            self->stream_.async_handshake(ssl::stream_base::server, [self](ErrorCode error) {
                if (error) return self->close();
                self->readRequest();
            });
        });
}

void Connection::closeSoon()
{
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
}

void Connection::shutDown()
{
    ::shutdown(beast::get_lowest_layer(stream_).socket().native_handle(), SHUT_RDWR);
}

void Connection::abandon()
{
    events_.end();
    ErrorCode ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
}

void Connection::readRequest()
{
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    // The body's limit is the route's own, set once the head is in.
    parser_->body_limit(boost::none);
    if (!pending) {
        since = now();
        idle = true;
    }
    readUntil_ = std::chrono::steady_clock::now() + network_.options.readDeadline;
    beast::get_lowest_layer(stream_).expires_at(readUntil_);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](ErrorCode error, std::size_t) { self->onHeader(error); });
}

// The body's limit and whether the head must be signed in first are the route's, so they are asked
// for once the target is known.
void Connection::onHeader(ErrorCode error)
{
    if (error) return onRead(error);
    idle = false;
    if (pending && !network_.establish(this))
        return answer(detailAnswer(503, "The service is busy. Try again in a moment."), false);
    const auto &header = parser_->get();
    const std::string_view target = header.target();
    route_ = network_.responder.routeOptions(header.method_string(), target.substr(0, target.find('?')));
    const boost::optional<std::uint64_t> length = parser_->content_length();
    if (length && *length > route_.bodyLimit) return onRead(http::error::body_limit);
    parser_->body_limit(route_.bodyLimit);
    if (!route_.signedInBeforeBody) return readBody();
    Request head;
    head.method = std::string(header.method_string());
    head.target = std::string(target);
    if (const auto found = header.find(http::field::authorization); found != header.end())
        head.headers.emplace_back("Authorization", std::string(found->value()));
    asio::post(network_.workers, [self = shared_from_this(), head = std::move(head)] {
        std::optional<Response> refusal = self->network_.responder.refusesBody(head);
        asio::post(self->stream_.get_executor(), [self, refusal = std::move(refusal)]() mutable {
            if (refusal) return self->answer(std::move(*refusal), false);
            self->readBody();
        });
    });
}

// A body is read a piece at a time, each piece due by when the body as a whole would fall behind
// the minimum rate (after the grace), and never past the request's own read deadline.
void Connection::readBody()
{
    if (parser_->is_done()) return onRead({});
    if (!reading && !network_.beginBody(this))
        return answer(detailAnswer(503, "The service is busy. Try again in a moment."), false);
    const auto started =
        std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(bodySince));
    const auto rate = static_cast<double>(std::max<std::size_t>(1, network_.options.minBodyBytesPerSecond));
    const auto credit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bodyBytes) / rate));
    beast::get_lowest_layer(stream_).expires_at(
        std::min(readUntil_, started + network_.options.bodyGrace + credit));
    http::async_read_some(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](ErrorCode error, std::size_t size) { self->bodyRead(error, size); });
}

void Connection::bodyRead(ErrorCode error, std::size_t size)
{
    bodyBytes += size;
    if (!error && !parser_->is_done()) return readBody();
    reading = false;
    onRead(error);
}

void Connection::onRead(ErrorCode error)
{
    if (error == http::error::body_limit)
        return answer(detailAnswer(413, "The request body is too large."), false);
    if (error == http::error::header_limit)
        return answer(detailAnswer(431, "The request header is too large."), false);
    if (error) {
        // A broken request is answered; a closed, reset or timed-out connection is just closed.
        const bool malformed = error.category() == make_error_code(http::error::bad_method).category() &&
                               error != http::error::end_of_stream && error != http::error::partial_message;
        if (!malformed) return close();
        return answer(detailAnswer(400, "Bad request."), false);
    }

    http::request<http::string_body> message = parser_->release();
    parser_.reset();
    if (static_cast<std::size_t>(std::distance(message.begin(), message.end())) > kMaxHeaderFields)
        return answer(detailAnswer(431, "The request has too many header fields."), false);
    dispatch(requestOf(std::move(message)));
}

Request Connection::requestOf(http::request<http::string_body> message)
{
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    const std::size_t mark = request.target.find('?');
    request.path = percentDecoded(request.pathAsSent(), false);
    if (mark != std::string::npos) request.query = request.target.substr(mark + 1);
    for (const auto &field : message)
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request.body = std::move(message.body());
    request.remoteAddress = peer.to_string();
    request.remotePort = remotePort_;
    keepAlive_ = message.keep_alive();
    gzipAccepted_ = acceptsGzip(request.header("Accept-Encoding"));
    return request;
}

void Connection::dispatch(Request request)
{
    beast::get_lowest_layer(stream_).expires_never();
    switch (route_.lane) {
    case RouteLane::Inline:
        return answer(network_.responder.respond(request), keepAlive_);
    case RouteLane::Imports:
        return dispatchApart(std::move(request), network_.imports, network_.importsWaiting,
                             static_cast<std::size_t>(std::max(1, network_.options.importWorkers)) +
                                 network_.options.maxWaitingImports,
                             "Too many imports are running. Try again in a moment.");
    case RouteLane::Slow:
        return dispatchApart(std::move(request), network_.slowChecks, network_.slowChecksWaiting,
                             static_cast<std::size_t>(std::max(1, network_.options.passwordWorkers)) +
                                 network_.options.maxWaitingPasswordChecks,
                             "The service is busy checking passwords. Try again in a moment.");
    case RouteLane::Workers:
        break;
    }
    asio::post(network_.workers, [self = shared_from_this(), request = std::move(request)]() mutable {
        Response response = self->network_.responder.respond(request);
        asio::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
            self->answer(std::move(response), self->keepAlive_);
        });
    });
}

// Imports and password checks run on threads of their own, a few at once; past the waiting bound
// one is refused.
void Connection::dispatchApart(Request request, asio::thread_pool &pool, std::atomic<std::size_t> &waiting,
                               std::size_t bound, std::string_view busy)
{
    if (waiting.fetch_add(1) >= bound) {
        --waiting;
        return answer(detailAnswer(429, busy), keepAlive_);
    }
    const bool import = &pool == &network_.imports;
    asio::post(pool, [self = shared_from_this(), request = std::move(request), &waiting, import]() mutable {
        Response response = self->network_.responder.respond(request);
        request = {};
        --waiting;
        // A file's reading leaves large freed blocks behind.
        if (import) releaseFreeHeap();
        asio::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
            self->answer(std::move(response), self->keepAlive_);
        });
    });
}

void Connection::answer(Response response, bool keepAlive)
{
    if (response.drop) return close();
    if (response.events && response.status == 200) return events_.open(std::move(response));

    auto message = std::make_shared<Answer>();
    std::shared_ptr<const std::string> body;
    try {
        message->result(static_cast<unsigned>(response.status));
        message->version(11);
        for (const auto &[name, value] : response.headers)
            message->set(name, value);
        // These statuses carry no body, whatever a scripted answer held.
        const unsigned status = static_cast<unsigned>(response.status);
        if (status / 100 == 1 || status == 204 || status == 304) response = withoutBody(std::move(response));
        body = bodyOf(std::move(response), *message);
        message->body() = {body->data(), body->size()};
        message->keep_alive(keepAlive);
        message->prepare_payload();
    } catch (const std::exception &error) {
        // An answer that cannot be written (a scripted header no HTTP message can hold) ends the
        // connection rather than the connection's thread.
        std::cerr << "ambrel-service: cannot write an answer: " << error.what() << '\n';
        return close();
    }
    beast::get_lowest_layer(stream_).expires_after(network_.options.writeDeadline);
    if (body->size() >= kLargeAnswerBytes) return writeLarge(*message, std::move(body), keepAlive);
    http::async_write(stream_, *message,
                      [self = shared_from_this(), message, body, keepAlive](ErrorCode error, std::size_t) {
                          if (error) return self->close();
                          self->answered(keepAlive);
                      });
}

// An answer is out: the connection waits for the next request or, when it is not kept, ends.
void Connection::answered(bool keepAlive)
{
    if (!keepAlive) return closeAfterDraining();
    readRequest();
}

// The header and body sealed into records here, a batch at a time, each batch written to the
// socket at once; the TLS stream's own output goes back in place once the answer is out. Nothing
// else uses the connection's TLS state meanwhile: its next request is read only after this.
void Connection::writeLarge(const Answer &message, std::shared_ptr<const std::string> body, bool keepAlive)
{
    std::ostringstream head;
    head << message.base();
    if (!large_.begin(stream_.native_handle(), head.str(), std::move(body), keepAlive)) return close();
    writeNextBatch();
}

void Connection::writeNextBatch()
{
    if (!large_.sealNext()) {
        large_.restore();
        return close();
    }
    if (large_.batch().empty()) {
        const bool keepAlive = large_.finish();
        asio::post(network_.workers, releaseFreeHeap);
        return answered(keepAlive);
    }
    asio::async_write(beast::get_lowest_layer(stream_), asio::buffer(large_.batch()),
                      [self = shared_from_this()](ErrorCode error, std::size_t) {
                          if (!error) return self->writeNextBatch();
                          self->large_.restore();
                          self->close();
                      });
}

// The body to send, gzipped when the client takes it and it is worth it.
std::shared_ptr<const std::string> Connection::bodyOf(Response response, Answer &message)
{
    if (response.sharedGzipBody && gzipAccepted_ && !response.header("Content-Encoding")) {
        message.set(http::field::vary, "Accept-Encoding");
        message.set(http::field::content_encoding, "gzip");
        return std::move(response.sharedGzipBody);
    }
    std::shared_ptr<const std::string> body =
        response.sharedBody ? std::move(response.sharedBody)
                            : std::make_shared<const std::string>(std::move(response.body));
    const bool compressible = body->size() >= kGzipMinimumBytes && !response.header("Content-Encoding");
    if (!compressible) return body;
    message.set(http::field::vary, "Accept-Encoding");
    if (!gzipAccepted_) return body;
    message.set(http::field::content_encoding, "gzip");
    if (response.sharedGzipBody) return std::move(response.sharedGzipBody);
    return std::make_shared<const std::string>(gzipped(*body));
}

// A refused client may still be sending its body, and it reads the answer only once it has sent
// it: what it sends is read and dropped for a moment (and up to a bound) before the close.
void Connection::closeAfterDraining()
{
    beast::get_lowest_layer(stream_).expires_after(kDrainTime);
    drained_ = 0;
    drain();
}

void Connection::drain()
{
    stream_.async_read_some(asio::buffer(discard_),
                            [self = shared_from_this()](ErrorCode error, std::size_t size) {
                                self->drained_ += size;
                                if (error || self->drained_ > kMaxDrainBytes) return self->close();
                                self->drain();
                            });
}

void Connection::close()
{
    events_.end();
    events_.cancelWrite();
    firstByteTimer_.cancel();
    ErrorCode ignored;
    auto &socket = beast::get_lowest_layer(stream_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

} // namespace ambrel::service
