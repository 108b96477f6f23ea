#include "core/api.h"

#include "core/gzip_pieces.h"
#include "core/logging.h"
#include "core/service_config.h"
#include "core/tasks.h"

#include <QCoroNetworkReply>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QTimer>

#include <QCoroFuture>

#include <coroutine>
#include <deque>
#include <mutex>
#include <utility>

namespace ambrel {
namespace {

const QString kInsecureAddress = QStringLiteral("The app needs a secure journal server address.");
const QString kBadLogin = QStringLiteral("Email or password is incorrect.");
const QString kSessionEnded = QStringLiteral("Your session has ended. Please sign in again.");
const QString kMoved = QStringLiteral("The server address changed. Update the app configuration.");
const QString kUnexpected = QStringLiteral("The journal server returned an unexpected response.");
const QString kTooSlow = QStringLiteral("The server took too long to respond. Please try again.");
const QString kUnreachable =
    QStringLiteral("Cannot reach your journal. Check your connection and try again.");
const QString kStreamRefused = QStringLiteral("Notifications disconnected.");

constexpr qsizetype kMaxDetailUnits = 999;
constexpr int kMaxValidationItems = 5;

// An answer of this size or more (an owner's view of a user's journal, the export) is parsed on a
// worker: tens of megabytes would hold the window for hundreds of milliseconds.
constexpr qsizetype kParseOnWorkerBytes = 256 << 10;

// Errors of the transport itself (refused, closed, DNS, TLS, proxy), as opposed
// to HTTP statuses that Qt also reports as errors.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

// The body of a streamed answer on its way to the decoder. It is asked for in gzip and inflated
// here as it arrives: Qt inflates a body in one go into one buffer (110 MB for a 100,000-trade
// journal) before it hands any of it on. Inflating, scanning and the final assembly run on a
// worker of the thread pool, one piece after another in arrival order, so the UI thread only
// hands the pieces over and never waits for the decode. The journal is decoded into the compact
// records; any other streamed answer into a Boost.JSON document.
class AnswerBody {
public:
    using Form = JsonStreamDecoder::Form;

    struct Decoded {
        // None when the text is no complete JSON answer; the one of the body's form otherwise.
        std::optional<RecordDocument> records;
        std::optional<JsonDocument> json;
        bool whole = false; // arrived whole, in an encoding this reads
        // The journal's pieces read as runs, for the next answer; none when it came in no listed pieces.
        std::shared_ptr<const HeldPieces> pieces = nullptr;
        std::size_t piecesReused = 0;
    };

    // `held`: the pieces of the held journal answer, whose records this one takes where its pieces
    // have the same bytes.
    explicit AnswerBody(Form form = Form::Records, std::shared_ptr<const HeldPieces> held = {})
        : state_(std::make_shared<State>(form))
    {
        state_->held = std::move(held);
        state_->promise.start();
        state_->done = state_->promise.future();
    }

    // UI thread: queues what the reply has for the worker.
    void take(QNetworkReply &reply)
    {
        // All there is, as readAll gives it; asked for by its size, a piece that arrived as one
        // block is handed over as it is instead of being copied on this thread.
        QByteArray piece = reply.read(reply.bytesAvailable());
        if (!started_) start(reply);
        if (piece.isEmpty()) return;
        const std::lock_guard lock(state_->mutex);
        state_->pieces.push_back(std::move(piece));
        wake();
    }

    // UI thread, after the last take: the decoded answer, once the worker is through.
    QCoro::Task<Decoded> finish()
    {
        std::shared_ptr<State> state = state_; // the worker's results outlive this body too
        {
            const std::lock_guard lock(state->mutex);
            state->ended = true;
            wake();
        }
        co_await state->done;
        Decoded decoded = state->decoded;
        co_return decoded;
    }

private:
    enum class Encoding { Identity, Gzip, Unreadable };

    struct State {
        explicit State(Form form_) : form(form_), decoder(JsonStreamDecoder::kBatchBytes, form_) {}

        const Form form;
        std::mutex mutex;
        std::deque<QByteArray> pieces; // waiting for the worker
        bool ended = false;            // no piece comes after those queued
        bool draining = false;         // a worker is on its way through the queue
        Encoding encoding = Encoding::Identity;
        // The worker's alone:
        JsonStreamDecoder decoder;
        std::optional<GzipPieces> gzip;
        std::shared_ptr<const HeldPieces> held;
        bool broken = false;
        Decoded decoded;
        QPromise<void> promise;
        QFuture<void> done;
    };

    void start(const QNetworkReply &reply)
    {
        started_ = true;
        const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
        const std::lock_guard lock(state_->mutex);
        if (encoding == "gzip")
            state_->encoding = Encoding::Gzip;
        else if (!encoding.isEmpty() && encoding != "identity")
            state_->encoding = Encoding::Unreadable;
    }

    // With the state's mutex held.
    void wake()
    {
        if (state_->draining) return;
        state_->draining = true;
        QThreadPool::globalInstance()->start([state = state_] { drain(*state); });
    }

    static void drain(State &state)
    {
        for (;;) {
            QByteArray piece;
            {
                const std::lock_guard lock(state.mutex);
                if (state.pieces.empty()) {
                    if (!state.ended) {
                        state.draining = false;
                        return;
                    }
                    break;
                }
                piece = std::move(state.pieces.front());
                state.pieces.pop_front();
            }
            decode(state, piece);
        }
        conclude(state);
    }

    static void decode(State &state, const QByteArray &piece)
    {
        if (state.broken) return;
        switch (state.encoding) {
        case Encoding::Unreadable:
            state.broken = true;
            return;
        case Encoding::Identity:
            state.decoder.feed(piece);
            return;
        case Encoding::Gzip:
            if (!state.gzip) startGzip(state);
            state.broken = !state.gzip->feed(piece);
            return;
        }
    }

    // The journal's listed pieces are also read into records on the workers that inflate them;
    // any other text goes to the decoder in order, which cuts its lists for the workers itself.
    static void startGzip(State &state)
    {
        if (state.form == Form::Records) {
            state.gzip.emplace(state.decoder);
            state.gzip->reuse(std::move(state.held));
            return;
        }
        JsonStreamDecoder &decoder = state.decoder;
        state.gzip.emplace([&decoder](const char *data, std::size_t size) { decoder.feed(data, size); });
    }

    static void conclude(State &state)
    {
        const bool whole =
            !state.broken && (state.encoding != Encoding::Gzip || (state.gzip && state.gzip->complete()));
        state.decoded.whole = whole;
        if (whole) {
            // The last batches are decoded on other workers while this one waits for them.
            QThreadPool::globalInstance()->releaseThread();
            if (state.form == Form::Records) {
                state.decoded.records = state.decoder.finishRecords();
                if (state.decoded.records && state.gzip && state.gzip->inflatedInPieces()) {
                    state.decoded.pieces = state.gzip->takeHeld(*state.decoded.records);
                    state.decoded.piecesReused = state.gzip->piecesReused();
                }
            } else
                state.decoded.json = state.decoder.finish();
            QThreadPool::globalInstance()->reserveThread();
        }
        state.gzip.reset();
        state.held.reset();
        state.promise.finish();
    }

    std::shared_ptr<State> state_;
    bool started_ = false;
};

std::optional<int> statusOf(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return std::nullopt;
    return status.toInt();
}

const boost::json::value *detailOf(const boost::json::value *body)
{
    if (!body || !body->is_object()) return nullptr;
    return body->as_object().if_contains("detail");
}

// An empty or blank text would show an error without words.
bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

QString validationText(const boost::json::array &items)
{
    QStringList texts;
    for (const auto &item : items) {
        if (texts.size() == kMaxValidationItems) break;
        if (!item.is_object()) continue;
        const auto *msg = item.as_object().if_contains("msg");
        if (msg && msg->is_string()) texts.append(toQString(msg->get_string()));
    }
    return texts.join(QStringLiteral("; "));
}

QSslConfiguration trustConfiguration(const QList<QSslCertificate> &anchors)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!anchors.isEmpty()) config.addCaCertificates(anchors);
    return config;
}

// Frees a finished reply unless its client already took it down.
struct ReplyGuard {
    const QPointer<QNetworkReply> &reply;
    ~ReplyGuard()
    {
        if (reply) reply->deleteLater();
    }
};

// Waits until the reply finishes or is deleted unfinished (its client went first). Without the
// second way out, a request whose client goes would wait for ever, and its frame and every frame
// awaiting it, with all they hold, would never be freed.
class ReplyEnd {
public:
    explicit ReplyEnd(QNetworkReply *reply) : reply_(reply) {}
    bool await_ready() const noexcept { return !reply_ || reply_->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        waiter_ = waiter;
        finished_ = QObject::connect(reply_, &QNetworkReply::finished, [this] { resume(); });
        destroyed_ = QObject::connect(reply_, &QObject::destroyed, [this] { resume(); });
    }
    void await_resume() const noexcept {}

private:
    void resume()
    {
        QObject::disconnect(finished_);
        QObject::disconnect(destroyed_);
        std::exchange(waiter_, {}).resume();
    }

    QPointer<QNetworkReply> reply_;
    std::coroutine_handle<> waiter_;
    QMetaObject::Connection finished_;
    QMetaObject::Connection destroyed_;
};

} // namespace

ApiFailure::ApiFailure(QString message_, std::optional<int> status_,
                       std::optional<boost::json::value> detail_)
    : message(std::move(message_)), status(status_), detail(std::move(detail_)), utf8_(message.toStdString())
{
}

bool isSafeToken(const QString &token)
{
    if (token.isEmpty()) return false;
    return std::all_of(token.begin(), token.end(),
                       [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
}

QString pathSegment(const QString &text, const QByteArray &alsoKept)
{
    // "." and ".." are spelled out so no client or proxy treats them as steps up the path.
    if (text == QLatin1String(".")) return QStringLiteral("%2E");
    if (text == QLatin1String("..")) return QStringLiteral("%2E%2E");
    return QString::fromLatin1(QUrl::toPercentEncoding(text, alsoKept));
}

QString serviceErrorText(const boost::json::value *body)
{
    const boost::json::value *detail = detailOf(body);
    if (!detail) return kGenericFailure;
    if (detail->is_string()) {
        const QString text = toQString(detail->get_string());
        if (!isBlank(text) && text.size() <= kMaxDetailUnits) return text;
    }
    if (detail->is_object()) {
        const auto *message = detail->as_object().if_contains("message");
        if (message && message->is_string()) {
            const QString text = toQString(message->get_string());
            if (!isBlank(text)) return text;
        }
    }
    if (detail->is_array()) {
        const QString joined = validationText(detail->as_array());
        if (!isBlank(joined) && joined.size() <= kMaxDetailUnits) return joined;
    }
    return kGenericFailure;
}

// ---- JournalApi

JournalApi::JournalApi(const QString &baseAddress, std::chrono::milliseconds timeout,
                       QList<QSslCertificate> trustAnchors, QObject *parent)
    : QObject(parent), base_(checkedOrigin(baseAddress)), timeout_(timeout),
      tls_(trustConfiguration(trustAnchors)), client_(new QNetworkAccessManager(this)),
      revokeClient_(new QNetworkAccessManager(this))
{
}

JournalApi::~JournalApi()
{
    // Its replies go with the client; each waiting request then ends as unreachable.
    qDeleteAll(findChildren<QNetworkAccessManager *>(Qt::FindDirectChildrenOnly));
}

std::unique_ptr<JournalApi> JournalApi::configured()
{
    return std::make_unique<JournalApi>(builtInServiceUrl(), kTimeout, builtInTrustAnchors());
}

QUrl JournalApi::checkedOrigin(const QString &address)
{
    QUrl url(address, QUrl::StrictMode);
    const bool secure = url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
                        url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment();
    if (!secure) throw ApiFailure(kInsecureAddress);
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

QNetworkAccessManager &JournalApi::client() const
{
    if (!client_) throw std::logic_error("the journal client is closed");
    return *client_;
}

QNetworkAccessManager &JournalApi::revokeClient() const
{
    if (!revokeClient_) throw std::logic_error("the journal client is closed");
    return *revokeClient_;
}

QUrl JournalApi::urlFor(const QString &path, const std::optional<QueryItems> &query) const
{
    QUrl url = base_;
    url.setPath(base_.path(QUrl::FullyEncoded) + path, QUrl::TolerantMode);
    if (query) {
        QStringList pairs;
        for (const auto &[key, value] : *query) {
            pairs.append(
                QString::fromLatin1(QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value)));
        }
        url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    }
    return url;
}

QCoro::Task<JsonDocument> JournalApi::request(HttpMethod method, QString path, std::optional<QString> token,
                                              std::optional<boost::json::value> body,
                                              std::optional<QueryItems> query, Delivery delivery)
{
    const bool streamed = delivery == Delivery::Streamed;
    Call call{method, std::move(path), std::move(token), std::move(body), std::move(query), {}, streamed};
    if (streamed) call.form = JsonStreamDecoder::Form::Json;
    co_return (co_await send(std::move(call))).json;
}

QCoro::Task<RecordDocument> JournalApi::recordsRequest(HttpMethod method, QString path,
                                                       std::optional<QString> token)
{
    Call call{method, std::move(path), std::move(token), std::nullopt, std::nullopt, {}, true};
    co_return (co_await send(std::move(call))).records;
}

QCoro::Task<JsonDocument> JournalApi::request(const QString &methodName, QString path,
                                              std::optional<QString> token,
                                              std::optional<boost::json::value> body,
                                              std::optional<QueryItems> query)
{
    const std::optional<HttpMethod> method = httpMethodNamed(methodName);
    if (!method) throw std::invalid_argument("not an HTTP method of the service");
    co_return co_await request(*method, std::move(path), std::move(token), std::move(body), std::move(query));
}

QCoro::Task<JournalApi::Answer> JournalApi::send(Call call)
{
    // A token that is not plain header text cannot be a session the service gave.
    if (call.token && !isSafeToken(*call.token)) throw ApiFailure(kSessionEnded, 401);
    const QUrl url = urlFor(call.path, call.query);
    // A URL cannot keep "." or ".." encoded, and the network layer folds such segments away: an id of
    // that form would reach another route, so the request is not sent.
    if (url.path() != url.adjusted(QUrl::NormalizePathSegments).path()) {
        qCDebug(logApi) << "request refused: a path segment is a dot step";
        throw ApiFailure(kGenericFailure);
    }
    QNetworkRequest request(url);
    request.setSslConfiguration(tls_);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept", "application/json");
    if (call.token) request.setRawHeader("Authorization", "Bearer " + call.token->toUtf8());
    if (!call.ifNoneMatch.isEmpty()) request.setRawHeader("If-None-Match", call.ifNoneMatch);
    // Named here, the encoding is left to AnswerBody rather than inflated whole by Qt.
    if (call.streamed) request.setRawHeader("Accept-Encoding", "gzip");
    QByteArray payload;
    if (call.body) {
        request.setRawHeader("Content-Type", "application/json; charset=utf-8");
        payload = toJsonBytes(*call.body);
    }

    // The reply belongs to the client: closing the client while this waits deletes it.
    QNetworkAccessManager &via = call.ownClient ? revokeClient() : client();
    const QPointer<QNetworkReply> reply(via.sendCustomRequest(request, httpMethodName(call.method), payload));
    const ReplyGuard release(reply);
    AnswerBody body(call.form, std::move(call.heldPieces));
    // Qt's transfer timeout only measures silence; the limit here covers send and read together.
    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QNetworkReply *pending = reply.data();
    connect(&deadline, &QTimer::timeout, pending, [&timedOut, pending] {
        timedOut = true;
        pending->abort();
    });
    // A successful answer is decoded piece by piece while the rest is in transit; any other
    // answer is small and read whole at the end.
    if (call.streamed) {
        connect(pending, &QNetworkReply::readyRead, &deadline, [&body, pending] {
            const std::optional<int> status = statusOf(*pending);
            if (status && *status >= 200 && *status <= 299) body.take(*pending);
        });
    }
    deadline.start(timeout_);
    co_await ReplyEnd(pending);
    if (!reply) throw ApiFailure(kUnreachable);
    deadline.stop();

    if (timedOut) throw ApiFailure(kTooSlow);
    const std::optional<int> status = statusOf(*reply);
    if (!status || isTransportError(reply->error())) throw ApiFailure(kUnreachable);
    if (*status == 401)
        throw ApiFailure(call.path == QLatin1String("/auth/login") ? kBadLogin : kSessionEnded, 401);
    const QByteArray etag = reply->rawHeader("ETag");
    // "Not modified" only answers a request that named a held answer; any other redirect fails.
    if (*status == 304 && !call.ifNoneMatch.isEmpty()) co_return Answer{nullptr, nullptr, etag, true};
    if (*status >= 300 && *status <= 399) throw ApiFailure(kMoved);

    std::optional<JsonDocument> decoded;
    if (!call.streamed) {
        QByteArray text = reply->readAll();
        if (text.size() < kParseOnWorkerBytes) {
            decoded = parseJsonDocument(text);
        } else {
            const auto parse = [text = std::move(text)] { return parseJsonDocument(text); };
            decoded = co_await onWorker(parse);
        }
    } else {
        body.take(*reply);
        const AnswerBody::Decoded streamed = co_await body.finish();
        // The decode ends on its own even when the client went meanwhile; the answer is still its.
        if (!streamed.whole) throw ApiFailure(kUnexpected);
        decoded = streamed.json;
        if (streamed.records) {
            if (*status < 400) {
                if (streamed.piecesReused > 0)
                    qCDebug(logApi) << "pieces taken from the held answer:" << streamed.piecesReused;
                co_return Answer{nullptr, *streamed.records, etag, false, streamed.pieces};
            }
            decoded =
                makeDocument(toJsonValue(**streamed.records)); // an error's small body, read as any other
        }
    }
    if (!decoded) throw ApiFailure(kUnexpected);
    if (*status < 400) co_return Answer{*decoded, nullptr, etag, false};

    const boost::json::value *detail = detailOf(decoded->get());
    throw ApiFailure(serviceErrorText(decoded->get()), *status,
                     detail ? std::optional<boost::json::value>(*detail) : std::nullopt);
}

namespace {

JsonDocument expectObject(JsonDocument document)
{
    if (!document->is_object()) throw JsonShapeError("the answer is not a JSON object");
    return document;
}

JsonDocument expectListOfObjects(JsonDocument document)
{
    if (!document->is_array()) throw JsonShapeError("the answer is not a JSON list");
    for (const auto &item : document->get_array()) {
        if (!item.is_object()) throw JsonShapeError("the answer's list holds a value that is not an object");
    }
    return document;
}

} // namespace

QCoro::Task<JsonDocument> JournalApi::me(QString token)
{
    static const QString path = QStringLiteral("/auth/me");
    co_return expectObject(co_await request(HttpMethod::Get, path, token));
}

QCoro::Task<JsonDocument> JournalApi::login(QString email, QString password, bool rememberDevice)
{
    static const QString path = QStringLiteral("/auth/login");
    boost::json::object body;
    body["email"] = email.trimmed().toStdString();
    body["password"] = password.toStdString();
    body["remember_device"] = rememberDevice;
    boost::json::value payload(std::move(body));
    co_return expectObject(co_await request(HttpMethod::Post, path, std::nullopt, std::move(payload)));
}

QCoro::Task<> JournalApi::logout(QString token)
{
    static const QString path = QStringLiteral("/auth/logout");
    Call call{HttpMethod::Post, path, std::move(token), std::nullopt, std::nullopt, {}, false, true};
    co_await send(std::move(call));
}

QCoro::Task<JsonDocument> JournalApi::trades(QString token, QString environment)
{
    const JournalAnswer answer = co_await tradesIfChanged(std::move(token), std::move(environment), {});
    co_return makeDocument(toJsonValue(*answer.document));
}

QCoro::Task<JournalAnswer> JournalApi::tradesIfChanged(QString token, QString environment,
                                                       QByteArray heldEtag,
                                                       std::shared_ptr<const HeldPieces> heldPieces)
{
    static const QString path = QStringLiteral("/trades");
    static const QString key = QStringLiteral("environment");
    QueryItems query{{key, environment}};
    Call call{HttpMethod::Get,     path, std::move(token), std::nullopt, std::move(query),
              std::move(heldEtag), true};
    call.heldPieces = std::move(heldPieces);
    Answer answer = co_await send(std::move(call));
    if (!answer.unchanged && !answer.records->is_object())
        throw JsonShapeError("the answer is not a JSON object");
    co_return JournalAnswer{std::move(answer.records), std::move(answer.etag), answer.unchanged,
                            std::move(answer.pieces)};
}

QCoro::Task<JsonDocument> JournalApi::accounts(QString token)
{
    static const QString path = QStringLiteral("/accounts");
    co_return expectListOfObjects(co_await request(HttpMethod::Get, path, token));
}

QCoro::Task<JsonDocument> JournalApi::connections(QString token)
{
    static const QString path = QStringLiteral("/connections");
    co_return expectListOfObjects(co_await request(HttpMethod::Get, path, token));
}

QCoro::Task<PerformanceAnswer> JournalApi::accountsIfChanged(QString token, QByteArray heldEtag)
{
    static const QString path = QStringLiteral("/accounts");
    PerformanceAnswer answer = co_await listIfChanged(path, std::move(token), std::move(heldEtag));
    co_return answer;
}

QCoro::Task<PerformanceAnswer> JournalApi::connectionsIfChanged(QString token, QByteArray heldEtag)
{
    static const QString path = QStringLiteral("/connections");
    PerformanceAnswer answer = co_await listIfChanged(path, std::move(token), std::move(heldEtag));
    co_return answer;
}

QCoro::Task<PerformanceAnswer> JournalApi::listIfChanged(QString path, QString token, QByteArray heldEtag)
{
    Call call{
        HttpMethod::Get, std::move(path), std::move(token), std::nullopt, {}, std::move(heldEtag), false};
    Answer answer = co_await send(std::move(call));
    if (answer.unchanged) co_return PerformanceAnswer{nullptr, std::move(answer.etag), true};
    co_return PerformanceAnswer{expectListOfObjects(std::move(answer.json)), std::move(answer.etag), false};
}

QCoro::Task<JsonDocument> JournalApi::portfolio(QString token)
{
    static const QString path = QStringLiteral("/connections/portfolio");
    co_return expectObject(co_await request(HttpMethod::Get, path, token));
}

QCoro::Task<PerformanceAnswer> JournalApi::portfolioIfChanged(QString token, QByteArray heldEtag)
{
    static const QString path = QStringLiteral("/connections/portfolio");
    Call call{HttpMethod::Get, path, std::move(token), std::nullopt, {}, std::move(heldEtag), false};
    Answer answer = co_await send(std::move(call));
    if (answer.unchanged) co_return PerformanceAnswer{nullptr, std::move(answer.etag), true};
    co_return PerformanceAnswer{expectObject(std::move(answer.json)), std::move(answer.etag), false};
}

QueryItems performanceQuery(const QString &environment, const std::optional<QString> &accountId,
                            const std::optional<QString> &currency, const QString &month,
                            const QString &period)
{
    QueryItems query{{QStringLiteral("environment"), environment}};
    if (currency) query.append({QStringLiteral("currency"), *currency});
    if (accountId) query.append({QStringLiteral("account_id"), *accountId});
    if (period != QLatin1String("all")) query.append({QStringLiteral("period"), period});
    query.append({QStringLiteral("month"), month});
    return query;
}

QCoro::Task<JsonDocument> JournalApi::performance(QString token, QString environment,
                                                  std::optional<QString> accountId,
                                                  std::optional<QString> currency, QString month,
                                                  QString period)
{
    QueryItems query = performanceQuery(environment, accountId, currency, month, period);
    PerformanceAnswer answer = co_await performanceIfChanged(std::move(token), std::move(query), {});
    co_return std::move(answer.document);
}

QCoro::Task<PerformanceAnswer> JournalApi::performanceIfChanged(QString token, QueryItems query,
                                                                QByteArray heldEtag)
{
    static const QString path = QStringLiteral("/performance");
    Call call{HttpMethod::Get,     path, std::move(token), std::nullopt, std::move(query),
              std::move(heldEtag), false};
    Answer answer = co_await send(std::move(call));
    if (answer.unchanged) co_return PerformanceAnswer{nullptr, std::move(answer.etag), true};
    co_return PerformanceAnswer{expectObject(std::move(answer.json)), std::move(answer.etag), false};
}

std::unique_ptr<NotificationStream> JournalApi::notificationEvents(const QString &token)
{
    return std::unique_ptr<NotificationStream>(new NotificationStream(
        client(), tls_, urlFor(QStringLiteral("/notifications/stream"), std::nullopt), token, timeout_));
}

namespace {

void abortRunning(QNetworkAccessManager &client)
{
    QList<QPointer<QNetworkReply>> waiting;
    for (QNetworkReply *reply : client.findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly))
        waiting.append(reply);
    for (const QPointer<QNetworkReply> &reply : waiting) {
        if (reply && reply->isRunning()) reply->abort();
    }
}

} // namespace

void JournalApi::dropWaiting()
{
    if (client_) abortRunning(*client_);
}

void JournalApi::close()
{
    QNetworkAccessManager *closing = std::exchange(client_, nullptr);
    if (!closing) return;
    // Deleting the client at once would delete its replies before their waiting requests hear of
    // it (they resume through queued signals), leaving them waiting for ever. Aborted first and
    // deleted after those signals, each waiting request fails with "Cannot reach…".
    abortRunning(*closing);
    closing->deleteLater();
    if (QNetworkAccessManager *revoking = std::exchange(revokeClient_, nullptr)) {
        abortRunning(*revoking);
        revoking->deleteLater();
    }
}

// ---- NotificationStream

NotificationStream::NotificationStream(QNetworkAccessManager &client, QSslConfiguration tls, QUrl url,
                                       QString token, std::chrono::milliseconds headLimit)
    : client_(&client), tls_(std::move(tls)), url_(std::move(url)), token_(std::move(token)),
      headLimit_(headLimit)
{
}

NotificationStream::~NotificationStream()
{
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

void NotificationStream::start()
{
    if (started_ || ended_) return;
    started_ = true;
    if (!client_) return fail({StreamError::Kind::Connection, kUnreachable, std::nullopt});
    QNetworkRequest request(url_);
    request.setSslConfiguration(tls_);
    // The bearer token may only follow a redirect that stays on the service's own origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + token_.toUtf8());
    request.setRawHeader("Accept", "text/event-stream");
    reply_ = client_->get(request);
    connect(reply_, &QNetworkReply::metaDataChanged, this, &NotificationStream::onHead);
    connect(reply_, &QNetworkReply::readyRead, this, &NotificationStream::onData);
    connect(reply_, &QNetworkReply::finished, this, &NotificationStream::onDone);

    headTimer_ = new QTimer(this);
    headTimer_->setSingleShot(true);
    connect(headTimer_, &QTimer::timeout, this, [this] {
        fail({StreamError::Kind::Timeout, kTooSlow, std::nullopt});
    });
    headTimer_->start(headLimit_);
}

void NotificationStream::onHead()
{
    if (headSeen_ || ended_) return;
    const std::optional<int> status = statusOf(*reply_);
    if (!status || (*status >= 300 && *status <= 399)) return; // a redirect being followed
    headSeen_ = true;
    headTimer_->stop();
    if (*status != 200) fail({StreamError::Kind::Status, kStreamRefused, status});
}

void NotificationStream::onData()
{
    onHead();
    if (ended_ || !headSeen_) return;
    const QByteArray chunk = reply_->readAll();
    QPointer<NotificationStream> self(this);
    const bool goOn = lines_.feed(chunk, [this](const QByteArray &payload) { return deliver(payload); });
    if (!goOn && self && lines_.invalid())
        fail({StreamError::Kind::Decoding, QStringLiteral("The notification stream sent invalid UTF-8."),
              std::nullopt});
}

void NotificationStream::onDone()
{
    if (ended_) return;
    QPointer<NotificationStream> self(this);
    onData();
    if (!self || ended_) return;
    if (!headSeen_ || isTransportError(reply_->error()))
        return fail({StreamError::Kind::Connection, reply_->errorString(), std::nullopt});
    if (!lines_.atCharacterBoundary())
        return fail({StreamError::Kind::Decoding,
                     QStringLiteral("The notification stream ended inside a character."), std::nullopt});
    // The text after the last line end is a line too.
    lines_.finish([this](const QByteArray &payload) { return deliver(payload); });
    if (!self || ended_) return;
    ended_ = true;
    Q_EMIT finished();
}

void NotificationStream::fail(StreamError error)
{
    ended_ = true;
    if (headTimer_) headTimer_->stop();
    if (reply_) {
        // Deleting the reply cancels it; aborting from inside its own signals upsets Qt.
        reply_->disconnect(this);
        reply_->deleteLater();
        reply_ = nullptr;
    }
    Q_EMIT failed(error);
}

bool NotificationStream::deliver(const QByteArray &payload)
{
    const std::optional<boost::json::value> value = parseJson(payload);
    if (!value) {
        fail({StreamError::Kind::Decoding, QStringLiteral("The notification stream sent invalid JSON."),
              std::nullopt});
        return false;
    }
    if (!value->is_object()) return true;
    QPointer<NotificationStream> self(this);
    Q_EMIT event(*value);
    return self && !ended_;
}

} // namespace ambrel
