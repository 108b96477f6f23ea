#include "server.h"

#include "accounts/accounts.h"
#include "accounts/auth.h"
#include "http/gzip.h"
#include "http/heap.h"
#include "http/http_json.h"
#include "routes/router.h"
#include "routes/routes.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace ambrel::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

const char *const kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};

// No request of the app comes near these (a workspace document is at most 256 KiB); the limits hold
// for a chunked body as for one with a length.
constexpr std::size_t kMaxRequestBodyBytes = 1024 * 1024;
// A trade file's import carries the whole file: a 2,000,000-byte UTF-16 report is about 3 MB as JSON.
constexpr std::size_t kMaxImportBodyBytes = 8 * 1024 * 1024;
// The routes that take such a body: a trade file's preview and commit.
constexpr std::array<std::string_view, 4> kImportRoutes = {
    "/imports/tradingview/preview", "/imports/tradingview/commit", "/imports/metatrader5/preview",
    "/imports/metatrader5/commit"};
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr std::size_t kMaxHeaderFields = 100;
// Below this, compressing costs more than it saves.
constexpr std::size_t kGzipMinimumBytes = 1024;
constexpr int kNetworkThreads = 4;
// From this size on an answer is sealed here in batches of this much and each batch goes to the
// socket in one write: through the TLS stream every 16 KiB record would be a write of its own.
constexpr std::size_t kLargeAnswerBytes = 256 * 1024;
// TLS 1.3 suites, fastest first where the processor has AES instructions; a client that puts
// ChaCha20 first (one without them) still gets it (SSL_OP_PRIORITIZE_CHACHA).
constexpr const char *kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr std::chrono::milliseconds kDrainTime{1000};
constexpr std::size_t kMaxDrainBytes = 16 * 1024 * 1024;

bool importRoute(std::string_view method, std::string_view pathAsSent)
{
    return method == "POST" && std::ranges::find(kImportRoutes, pathAsSent) != kImportRoutes.end();
}

void runRoute(const Route &route, const Request &request, Response &response)
{
    try {
        route.handler(request, response);
    } catch (const HttpError &error) {
        response = {};
        answerDetail(response, error.status(), error.detail());
    } catch (const std::exception &error) {
        // Only the route's own pattern is printed: paths and messages here carry no token or password.
        std::cerr << "ambrel-service: " << request.method << ' ' << route.pattern
                  << " failed: " << error.what() << '\n';
        response = {};
        answerDetail(response, 500, "Internal server error.");
    } catch (...) {
        response = {};
        answerDetail(response, 500, "Internal server error.");
    }
}

Response detailAnswer(int status, std::string_view detail)
{
    Response response;
    answerDetail(response, status, boost::json::string(detail));
    return response;
}

std::string chunkOf(const std::string &text)
{
    char size[20];
    const int length = std::snprintf(size, sizeof size, "%zx\r\n", text.size());
    return std::string(size, static_cast<std::size_t>(length)) + text + "\r\n";
}

// A write-only OpenSSL BIO that appends what it is given to a string: TLS records are sealed into it
// and sent as one buffer. It never blocks, so a write into it always completes.
int collectWrite(BIO *bio, const char *data, std::size_t size, std::size_t *written)
{
    static_cast<std::string *>(BIO_get_data(bio))->append(data, size);
    *written = size;
    return 1;
}

long collectControl(BIO *, int command, long, void *)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int collectCreate(BIO *bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

BIO *collectingBio(std::string &into)
{
    static BIO_METHOD *const method = [] {
        BIO_METHOD *made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ambrel collect");
        BIO_meth_set_write_ex(made, collectWrite);
        BIO_meth_set_ctrl(made, collectControl);
        BIO_meth_set_create(made, collectCreate);
        return made;
    }();
    BIO *bio = method ? BIO_new(method) : nullptr;
    if (bio) BIO_set_data(bio, &into);
    return bio;
}

class Connection;

// A handler that throws must not take a network thread with it: the thread logs it and goes on.
void runNetwork(asio::io_context &io)
{
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception &error) {
            std::cerr << "ambrel-service: a connection failed: " << error.what() << '\n';
        }
    }
}

} // namespace

struct Server::CompiledRoute {
    Route route;
    std::regex pattern;
};

// Everything on the network side: the TLS context, the accepting socket, the threads that run the
// connections and the workers that run routes.
struct Server::Network {
    Network(Server &server, const ServerOptions &options)
        : server(server), options(options), workers(static_cast<std::size_t>(options.workers)),
          imports(static_cast<std::size_t>(std::max(1, options.importWorkers)))
    {
        for (auto &context : contexts)
            idle.emplace_back(context.get_executor());
    }

    // The next connection's own thread: each network thread runs its own connections, so a
    // large answer's many writes continue on one thread instead of waking another for each.
    asio::io_context &nextContext() { return contexts[nextConnection++ % contexts.size()]; }

    void accept();
    void forget(Connection *connection);
    // A new connection past the bounds of connections still waiting for their first request closes
    // the oldest of them, silent ones first (see ServerOptions).
    void admit(const std::shared_ptr<Connection> &connection);
    // The connection has sent a whole request header: it now counts among the established ones;
    // false when it must close because all of those are busy.
    bool establish(Connection *connection);

    Server &server;
    const ServerOptions &options;
    mutable std::mutex connectionsMutex;
    std::unordered_map<Connection *, std::weak_ptr<Connection>> connections;
    ssl::context tls{ssl::context::tls_server};
    std::array<asio::io_context, kNetworkThreads> contexts;
    // Keeps a thread's context running while it has no connection.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> idle;
    std::size_t nextConnection = 0;
    // On the last context, which is destroyed first: its waiting accept holds the next peer's
    // socket, bound to another context's strand, and that context must still exist when the
    // accept is destroyed with its context.
    tcp::acceptor acceptor{contexts.back()};
    asio::thread_pool workers;
    // Trade-file imports, queued or running.
    asio::thread_pool imports;
    std::atomic<std::size_t> importsWaiting = 0;
    std::vector<std::thread> threads;
};

namespace {

// One client connection: reads requests under a deadline and limits, hands each to a worker, writes
// the answer (or keeps an event stream going) without ever holding a thread while it waits.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Server::Network &network, tcp::socket socket)
        : network_(network), stream_(std::move(socket), network.tls), keepAliveTimer_(stream_.get_executor()),
          writeTimer_(stream_.get_executor()), firstByteTimer_(stream_.get_executor())
    {
        ErrorCode ignored;
        const tcp::endpoint remote = beast::get_lowest_layer(stream_).socket().remote_endpoint(ignored);
        remotePort_ = remote.port();
        peer = remote.address();
    }

    // Where it stands, for the bounds on connections; written under the network's connections lock
    // (heard and idle also without it).
    asio::ip::address peer;
    bool pending = true; // no whole request header yet
    bool evicted = false;
    std::atomic<bool> heard = false;         // has sent a byte
    std::atomic<bool> idle = false;          // established, waiting for its next request
    std::atomic<std::int64_t> since = now(); // arrival, then idle since (steady clock ticks)

    static std::int64_t now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

    ~Connection()
    {
        restoreStreamBio();
        network_.forget(this);
    }

    // A connection gets a short while to say anything and then to finish its TLS handshake: a silent
    // socket holds no slot for long.
    void start()
    {
        firstByteTimer_.expires_after(network_.options.firstByteDeadline);
        firstByteTimer_.async_wait([weak = weak_from_this()](ErrorCode error) {
            if (error) return;
            if (const auto self = weak.lock()) self->close();
        });
        beast::get_lowest_layer(stream_).socket().async_wait(tcp::socket::wait_read, [self =
                                                                                          shared_from_this()](
                                                                                         ErrorCode error) {
            self->firstByteTimer_.cancel();
            if (error) return self->close();
            self->heard = true;
            beast::get_lowest_layer(self->stream_).expires_after(self->network_.options.handshakeDeadline);
            self->stream_.async_handshake(ssl::stream_base::server, [self](ErrorCode error) {
                if (error) return self->close();
                self->readRequest();
            });
        });
    }

    // From another thread: ends the connection on its own thread.
    void closeSoon()
    {
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
    }

    // From another thread: ends the connection at the socket, so every pending operation ends too.
    void shutDown() { ::shutdown(beast::get_lowest_layer(stream_).socket().native_handle(), SHUT_RDWR); }

    // Once no thread runs the connections any more: lets go of an open stream's ticket now.
    void abandon()
    {
        endStreamState();
        ErrorCode ignored;
        beast::get_lowest_layer(stream_).socket().close(ignored);
    }

private:
    void readRequest()
    {
        parser_.emplace();
        parser_->header_limit(kMaxHeaderBytes);
        // The header is checked against the largest limit; the route's own follows once it is known.
        parser_->body_limit(kMaxImportBodyBytes);
        if (!pending) {
            since = now();
            idle = true;
        }
        beast::get_lowest_layer(stream_).expires_after(network_.options.readDeadline);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](ErrorCode error, std::size_t) { self->onHeader(error); });
    }

    // The body's limit depends on the route, so it is set once the target is known; the import
    // routes' large allowance is for a signed-in user only, so their token is checked before the body
    // is read.
    void onHeader(ErrorCode error)
    {
        if (error) return onRead(error);
        idle = false;
        if (pending && !network_.establish(this))
            return answer(detailAnswer(503, "The service is busy. Try again in a moment."), false);
        const auto &header = parser_->get();
        const std::string_view target = header.target();
        const std::string_view path = target.substr(0, target.find('?'));
        const boost::optional<std::uint64_t> length = parser_->content_length();
        if (!importRoute(header.method_string(), path)) {
            if (length && *length > kMaxRequestBodyBytes) return onRead(http::error::body_limit);
            parser_->body_limit(kMaxRequestBodyBytes);
            return readBody();
        }
        if (length && *length > kMaxImportBodyBytes) return onRead(http::error::body_limit);
        Request probe;
        probe.method = std::string(header.method_string());
        probe.target = std::string(target);
        if (const auto found = header.find(http::field::authorization); found != header.end())
            probe.headers.emplace_back("Authorization", std::string(found->value()));
        asio::post(network_.workers, [self = shared_from_this(), probe = std::move(probe)] {
            Server &server = self->network_.server;
            bool allowed = false;
            try {
                allowed = server.hasScript(probe.method, probe.pathAsSent()) ||
                          userForToken(server.store(), bearerToken(probe)).has_value();
            } catch (const std::exception &error) {
                std::cerr << "ambrel-service: cannot check an import's session: " << error.what() << '\n';
            }
            asio::post(self->stream_.get_executor(), [self, allowed] {
                if (!allowed) return self->answer(detailAnswer(401, kNotAuthenticated), false);
                self->readBody();
            });
        });
    }

    void readBody()
    {
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](ErrorCode error, std::size_t) { self->onRead(error); });
    }

    void onRead(ErrorCode error)
    {
        if (error == http::error::body_limit)
            return answer(detailAnswer(413, "The request body is too large."), false);
        if (error == http::error::header_limit)
            return answer(detailAnswer(431, "The request header is too large."), false);
        if (error) {
            // A broken request is answered; a closed, reset or timed-out connection is just closed.
            const bool malformed = error.category() == make_error_code(http::error::bad_method).category() &&
                                   error != http::error::end_of_stream &&
                                   error != http::error::partial_message;
            if (!malformed) return close();
            return answer(detailAnswer(400, "Bad request."), false);
        }

        http::request<http::string_body> message = parser_->release();
        parser_.reset();
        if (static_cast<std::size_t>(std::distance(message.begin(), message.end())) > kMaxHeaderFields)
            return answer(detailAnswer(431, "The request has too many header fields."), false);
        dispatch(requestOf(std::move(message)));
    }

    Request requestOf(http::request<http::string_body> message)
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
        request.remotePort = remotePort_;
        keepAlive_ = message.keep_alive();
        gzipAccepted_ = acceptsGzip(request.header("Accept-Encoding"));
        return request;
    }

    void dispatch(Request request)
    {
        beast::get_lowest_layer(stream_).expires_never();
        Server &server = network_.server;
        // The health check waits for no worker: it is answered here unless a test scripted it.
        if (request.method == "GET" && request.pathAsSent() == "/health" &&
            !server.hasScript("GET", "/health"))
            return answer(server.respond(request), keepAlive_);
        if (importRoute(request.method, request.pathAsSent())) return dispatchImport(std::move(request));
        asio::post(network_.workers, [self = shared_from_this(), request = std::move(request)]() mutable {
            Response response = self->network_.server.respond(request);
            asio::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
                self->answer(std::move(response), self->keepAlive_);
            });
        });
    }

    // Imports run on their own threads, a few at once; past the waiting bound one is refused.
    void dispatchImport(Request request)
    {
        const auto bound = static_cast<std::size_t>(std::max(1, network_.options.importWorkers)) +
                           network_.options.maxWaitingImports;
        if (network_.importsWaiting.fetch_add(1) >= bound) {
            --network_.importsWaiting;
            return answer(detailAnswer(429, "Too many imports are running. Try again in a moment."),
                          keepAlive_);
        }
        asio::post(network_.imports, [self = shared_from_this(), request = std::move(request)]() mutable {
            Response response = self->network_.server.respond(request);
            request = {};
            --self->network_.importsWaiting;
            // A file's reading leaves large freed blocks behind.
            releaseFreeHeap();
            asio::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
                self->answer(std::move(response), self->keepAlive_);
            });
        });
    }

    void answer(Response response, bool keepAlive)
    {
        if (response.drop) return close();
        if (response.events && response.status == 200) return openStream(std::move(response));

        auto message = std::make_shared<http::response<http::span_body<const char>>>();
        std::shared_ptr<const std::string> body;
        try {
            message->result(static_cast<unsigned>(response.status));
            message->version(11);
            for (const auto &[name, value] : response.headers)
                message->set(name, value);
            // These statuses carry no body, whatever a scripted answer held.
            const unsigned status = static_cast<unsigned>(response.status);
            if (status / 100 == 1 || status == 204 || status == 304)
                response = withoutBody(std::move(response));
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
        http::async_write(
            stream_, *message,
            [self = shared_from_this(), message, body, keepAlive](ErrorCode error, std::size_t) {
                if (error) return self->close();
                self->answered(keepAlive);
            });
    }

    // An answer is out: the connection waits for the next request or, when it is not kept, ends.
    void answered(bool keepAlive)
    {
        if (!keepAlive) return closeAfterDraining();
        readRequest();
    }

    // The header and body sealed into records here, a batch at a time, each batch written to the
    // socket at once; the TLS stream's own output goes back in place once the answer is out. Nothing
    // else uses the connection's TLS state meanwhile: its next request is read only after this.
    void writeLarge(const http::response<http::span_body<const char>> &message,
                    std::shared_ptr<const std::string> body, bool keepAlive)
    {
        std::ostringstream head;
        head << message.base();
        large_ = {head.str(), std::move(body), 0, keepAlive};
        SSL *tls = stream_.native_handle();
        BIO *collect = collectingBio(sealed_);
        if (!collect) return close();
        streamBio_ = SSL_get_wbio(tls);
        BIO_up_ref(streamBio_);
        SSL_set0_wbio(tls, collect);
        writeNextBatch();
    }

    void writeNextBatch()
    {
        sealed_.clear();
        if (!sealNextBatch()) {
            restoreStreamBio();
            return close();
        }
        if (sealed_.empty()) {
            restoreStreamBio();
            std::string().swap(sealed_);
            const bool keepAlive = large_.keepAlive;
            large_ = {};
            asio::post(network_.workers, releaseFreeHeap);
            return answered(keepAlive);
        }
        asio::async_write(beast::get_lowest_layer(stream_), asio::buffer(sealed_),
                          [self = shared_from_this()](ErrorCode error, std::size_t) {
                              if (!error) return self->writeNextBatch();
                              self->restoreStreamBio();
                              self->close();
                          });
    }

    // Seals up to one batch of what is left (the header first, then the body) into sealed_.
    bool sealNextBatch()
    {
        SSL *tls = stream_.native_handle();
        // Into a BIO that never blocks one call seals the whole batch, record after record.
        SSL_clear_mode(tls, SSL_MODE_ENABLE_PARTIAL_WRITE);
        bool sealed = true;
        const std::size_t total = large_.head.size() + large_.body->size();
        for (std::size_t batch = 0; sealed && batch < kLargeAnswerBytes && large_.sent < total;) {
            const bool inHead = large_.sent < large_.head.size();
            const std::string_view part =
                inHead ? std::string_view(large_.head).substr(large_.sent)
                       : std::string_view(*large_.body).substr(large_.sent - large_.head.size());
            const std::size_t size = std::min(part.size(), kLargeAnswerBytes - batch);
            std::size_t written = 0;
            sealed = SSL_write_ex(tls, part.data(), size, &written) == 1 && written == size;
            large_.sent += written;
            batch += written;
        }
        SSL_set_mode(tls, SSL_MODE_ENABLE_PARTIAL_WRITE);
        return sealed;
    }

    void restoreStreamBio()
    {
        if (streamBio_) SSL_set0_wbio(stream_.native_handle(), std::exchange(streamBio_, nullptr));
    }

    static Response withoutBody(Response response)
    {
        response.body.clear();
        response.sharedBody.reset();
        response.sharedGzipBody.reset();
        return response;
    }

    // The body to send, gzipped when the client takes it and it is worth it.
    std::shared_ptr<const std::string> bodyOf(Response response,
                                              http::response<http::span_body<const char>> &message)
    {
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

    // An event stream: a chunked answer that stays open. A read stays pending only to notice the
    // client going away, which frees the stream's slot at once.
    void openStream(Response response)
    {
        feed_ = std::move(response.events);
        std::string head = "HTTP/1.1 200 OK\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        head += "Transfer-Encoding: chunked\r\n\r\n";
        beast::get_lowest_layer(stream_).expires_never();
        std::weak_ptr<Connection> weak = weak_from_this();
        auto executor = stream_.get_executor();
        listener_ = network_.server.notifications().listen(feed_->userId, [weak, executor] {
            asio::post(executor, [weak] {
                if (const auto self = weak.lock()) self->wake(StreamWake::Changed);
            });
        });
        watchForClose();
        writeEvent(std::move(head), [self = shared_from_this()] { self->wake(StreamWake::Opened); });
    }

    void watchForClose()
    {
        stream_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](ErrorCode, std::size_t) {
            self->endStream(); // a client of a stream has nothing more to say: data or not, it is over
        });
    }

    void wake(StreamWake wake)
    {
        if (!feed_) return;
        // An opening outranks a change, which outranks a keep-alive.
        if (!hasPending_ || wake == StreamWake::Opened ||
            (wake == StreamWake::Changed && pending_ == StreamWake::Idle))
            pending_ = wake;
        hasPending_ = true;
        if (!busy_) pump();
    }

    void pump()
    {
        if (!feed_ || !hasPending_) return;
        busy_ = true;
        hasPending_ = false;
        const StreamWake wake = std::exchange(pending_, StreamWake::Idle);
        asio::post(network_.workers, [self = shared_from_this(), feed = feed_, wake] {
            std::optional<std::string> text;
            try {
                text = feed->next(wake);
            } catch (const std::exception &error) {
                std::cerr << "ambrel-service: notification stream failed: " << error.what() << '\n';
            }
            asio::post(self->stream_.get_executor(), [self, text = std::move(text)]() mutable {
                self->busy_ = false;
                if (!self->feed_) return;
                if (!text) return self->finishStream();
                if (text->empty()) {
                    self->armKeepAlive();
                    return self->pump();
                }
                self->writeEvent(chunkOf(*text), [self] {
                    if (self->feed_ && self->feed_->continuous) return self->wake(StreamWake::Changed);
                    self->pump();
                });
            });
        });
    }

    template <class Then> void writeEvent(std::string text, Then then)
    {
        busy_ = true;
        event_ = std::move(text);
        writeTimer_.expires_after(network_.options.writeDeadline);
        writeTimer_.async_wait([self = shared_from_this()](ErrorCode error) {
            if (!error) self->close(); // the client stopped reading
        });
        asio::async_write(stream_, asio::buffer(event_),
                          [self = shared_from_this(), then](ErrorCode error, std::size_t) {
                              self->writeTimer_.cancel();
                              self->busy_ = false;
                              if (error || !self->feed_) return self->endStream();
                              self->armKeepAlive();
                              then();
                          });
    }

    void armKeepAlive()
    {
        keepAliveTimer_.expires_after(network_.server.notifications().keepAlive());
        keepAliveTimer_.async_wait([weak = weak_from_this()](ErrorCode error) {
            if (error) return;
            if (const auto self = weak.lock()) self->wake(StreamWake::Idle);
        });
    }

    // A refused client may still be sending its body, and it reads the answer only once it has sent
    // it: what it sends is read and dropped for a moment (and up to a bound) before the close.
    void closeAfterDraining()
    {
        beast::get_lowest_layer(stream_).expires_after(kDrainTime);
        drained_ = 0;
        drain();
    }

    void drain()
    {
        stream_.async_read_some(asio::buffer(discard_),
                                [self = shared_from_this()](ErrorCode error, std::size_t size) {
                                    self->drained_ += size;
                                    if (error || self->drained_ > kMaxDrainBytes) return self->close();
                                    self->drain();
                                });
    }

    // The stream ends in order: the last chunk, then the connection.
    void finishStream()
    {
        endStreamState();
        event_ = "0\r\n\r\n";
        asio::async_write(stream_, asio::buffer(event_),
                          [self = shared_from_this()](ErrorCode, std::size_t) { self->close(); });
    }

    void endStream()
    {
        endStreamState();
        close();
    }

    void endStreamState()
    {
        if (listener_) network_.server.notifications().unlisten(std::exchange(listener_, 0));
        feed_.reset();
        keepAliveTimer_.cancel();
    }

    void close()
    {
        endStreamState();
        writeTimer_.cancel();
        firstByteTimer_.cancel();
        ErrorCode ignored;
        auto &socket = beast::get_lowest_layer(stream_).socket();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    Server::Network &network_;
    beast::ssl_stream<beast::tcp_stream> stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    int remotePort_ = 0;
    bool keepAlive_ = false;
    bool gzipAccepted_ = false;
    std::size_t drained_ = 0;

    struct LargeAnswer {
        std::string head;
        std::shared_ptr<const std::string> body;
        std::size_t sent = 0; // of head and body together
        bool keepAlive = false;
    };
    LargeAnswer large_;
    std::string sealed_;
    BIO *streamBio_ = nullptr; // the TLS stream's own output while a large answer is sealed here

    std::shared_ptr<EventFeed> feed_;
    std::uint64_t listener_ = 0;
    asio::steady_timer keepAliveTimer_;
    asio::steady_timer writeTimer_;
    asio::steady_timer firstByteTimer_;
    std::string event_;
    std::array<char, 16 * 1024> discard_{};
    bool busy_ = false;
    bool hasPending_ = false;
    StreamWake pending_ = StreamWake::Idle;
};

} // namespace

void Server::Network::accept()
{
    acceptor.async_accept(asio::make_strand(nextContext()), [this](ErrorCode error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
        if (!error) {
            // A connection that ends at once forgets itself under the same lock, so it is started,
            // and may die, only once the lock is released.
            socket.set_option(tcp::no_delay(true), error);
            const auto connection = std::make_shared<Connection>(*this, std::move(socket));
            admit(connection);
            connection->start();
        }
        accept();
    });
}

void Server::Network::admit(const std::shared_ptr<Connection> &connection)
{
    std::shared_ptr<Connection> victim;
    {
        std::lock_guard lock(connectionsMutex);
        std::size_t waiting = 0;
        std::size_t fromPeer = 0;
        Connection *oldest = nullptr;     // of all waiting ones
        Connection *oldestPeer = nullptr; // of the waiting ones from the newcomer's address
        // Silent before heard, then older before newer.
        const auto before = [](const Connection *a, const Connection *b) {
            if (!b) return true;
            if (a->heard != b->heard) return !a->heard;
            return a->since < b->since;
        };
        for (const auto &[key, weak] : connections) {
            if (!key->pending || key->evicted) continue;
            ++waiting;
            if (before(key, oldest)) oldest = key;
            if (key->peer == connection->peer) {
                ++fromPeer;
                if (before(key, oldestPeer)) oldestPeer = key;
            }
        }
        Connection *chosen = nullptr;
        if (fromPeer >= options.maxPendingPerPeer)
            chosen = oldestPeer;
        else if (waiting >= options.maxPendingConnections)
            chosen = oldest;
        if (chosen) {
            chosen->evicted = true;
            victim = connections[chosen].lock();
        }
        connections.emplace(connection.get(), connection);
    }
    // Released outside the lock: the last owner's release forgets the connection under it.
    if (victim) victim->closeSoon();
}

bool Server::Network::establish(Connection *connection)
{
    std::shared_ptr<Connection> victim;
    {
        std::lock_guard lock(connectionsMutex);
        if (connection->evicted) return false;
        std::size_t established = 0;
        Connection *longestIdle = nullptr;
        for (const auto &[key, weak] : connections) {
            if (key->pending || key->evicted) continue;
            ++established;
            if (key->idle && (!longestIdle || key->since < longestIdle->since)) longestIdle = key;
        }
        if (established >= options.maxConnections) {
            if (!longestIdle) return false;
            longestIdle->evicted = true;
            victim = connections[longestIdle].lock();
        }
        connection->pending = false;
    }
    if (victim) victim->closeSoon();
    return true;
}

void Server::Network::forget(Connection *connection)
{
    std::lock_guard lock(connectionsMutex);
    connections.erase(connection);
}

Server::Server(ServerOptions options)
    : options_(std::move(options)), store_(options_.dataDir), hub_(options_.streamKeepAlive),
      network_(std::make_unique<Network>(*this, options_))
{
    try {
        network_->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                  ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                                  SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_PRIORITIZE_CHACHA);
        if (SSL_CTX_set_ciphersuites(network_->tls.native_handle(), kTls13Suites) != 1)
            throw boost::system::system_error(asio::error::invalid_argument);
        network_->tls.use_certificate_chain_file(options_.certPath);
        network_->tls.use_private_key_file(options_.keyPath, ssl::context::pem);
    } catch (const boost::system::system_error &) {
        throw std::runtime_error("cannot load the server certificate or key");
    }
    newSetupCode_ = prepareOwnerSetup(store_, options_.setupCode);
    Router router(store_, hub_);
    registerAllRoutes(router);
    for (const Route &route : router.routes())
        routes_.push_back({route, std::regex(route.pattern)});
}

Server::~Server()
{
    stop();
}

void Server::start()
{
    if (started_) throw std::logic_error("a server is started once");
    started_ = true;
    // A client that goes away mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const tcp::endpoint endpoint(asio::ip::make_address(options_.host),
                                     static_cast<unsigned short>(options_.port));
        tcp::acceptor &acceptor = network_->acceptor;
        acceptor.open(endpoint.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(asio::socket_base::max_listen_connections);
        port_ = acceptor.local_endpoint().port();
    } catch (const boost::system::system_error &) {
        throw std::runtime_error("cannot listen on " + options_.host);
    }
    network_->accept();
    for (asio::io_context &context : network_->contexts)
        network_->threads.emplace_back([&context] { runNetwork(context); });
}

void Server::stop()
{
    if (!started_ || network_->threads.empty()) return;
    hub_.close();
    {
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
    asio::post(network_->acceptor.get_executor(), [this] {
        ErrorCode ignored;
        network_->acceptor.close(ignored);
    });
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(network_->connectionsMutex);
        for (const auto &[key, weak] : network_->connections) {
            if (auto connection = weak.lock()) open.push_back(std::move(connection));
        }
    }
    for (const auto &connection : open)
        connection->shutDown();
    // The connections' threads stop first, so none can hand a worker new work (a stream's next
    // event, which holds its slot) after the workers have finished theirs.
    for (asio::io_context &context : network_->contexts)
        context.stop();
    for (std::thread &thread : network_->threads)
        thread.join();
    network_->threads.clear();
    network_->workers.join();
    network_->imports.join();
    // Nothing runs the connections now; what they still hold (a stream's slot) goes at once.
    for (const auto &connection : open)
        connection->abandon();
}

std::size_t Server::openConnections() const
{
    std::lock_guard lock(network_->connectionsMutex);
    return network_->connections.size();
}

std::string Server::baseUrl() const
{
    const bool ipv6 = options_.host.find(':') != std::string::npos;
    const std::string host = ipv6 ? "[" + options_.host + "]" : options_.host;
    return "https://" + host + ":" + std::to_string(port_);
}

void Server::scriptOnce(std::string method, std::string path, Fault fault)
{
    faults_.add(std::move(method), std::move(path), std::move(fault));
}

void Server::clearScript()
{
    faults_.clear();
}

std::vector<RecordedRequest> Server::requests() const
{
    return log_.all();
}

std::vector<RecordedRequest> Server::requestsTo(std::string_view method, std::string_view path) const
{
    std::vector<RecordedRequest> matching;
    for (RecordedRequest &request : log_.all()) {
        if (request.method == method && request.path == path) matching.push_back(std::move(request));
    }
    return matching;
}

void Server::clearRequests()
{
    log_.clear();
}

// Scripted faults come after the log (tests count the attempts a drop swallowed) and before routing.
Response Server::respond(Request &request)
{
    if (std::ranges::find(kMethods, request.method) == std::end(kMethods))
        return detailAnswer(400, "Bad request.");
    if (options_.recordRequests) log_.record(request);
    Response response;
    const std::optional<Fault> fault = faults_.take(request.method, request.pathAsSent());
    if (fault && applyFault(*fault, response)) return response;
    for (const CompiledRoute &compiled : routes_) {
        std::smatch groups;
        if (compiled.route.method != request.method ||
            !std::regex_match(request.path, groups, compiled.pattern))
            continue;
        for (std::size_t i = 1; i < groups.size(); ++i)
            request.pathParams.push_back(groups[i].str());
        runRoute(compiled.route, request, response);
        return response;
    }
    return detailAnswer(404, "Not found.");
}

bool Server::applyFault(const Fault &fault, Response &response)
{
    if (fault.delay.count() > 0) waitUnlessStopping(fault.delay);
    if (fault.drop) {
        response.drop = true;
        return true;
    }
    if (!fault.status) return false;
    response.status = *fault.status;
    response.setContent(fault.body, fault.contentType);
    for (const auto &[name, value] : fault.headers)
        response.setHeader(name, value);
    return true;
}

void Server::waitUnlessStopping(std::chrono::milliseconds delay)
{
    std::unique_lock lock(stopMutex_);
    stopSignal_.wait_for(lock, delay, [this] { return stopping_; });
}

} // namespace ambrel::service
