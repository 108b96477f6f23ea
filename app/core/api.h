#pragma once

#include "core/event_lines.h"
#include "core/http_method.h"
#include "core/json.h"
#include "core/record.h"

#include <boost/json/value.hpp>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace ambrel {

struct HeldPieces; // core/gzip_pieces.h

// The app's one error type: its message is the text the user reads.
class ApiFailure : public std::exception {
public:
    explicit ApiFailure(QString message, std::optional<int> status = std::nullopt,
                        std::optional<boost::json::value> detail = std::nullopt);

    const char *what() const noexcept override { return utf8_.c_str(); }

    QString message;
    std::optional<int> status;
    std::optional<boost::json::value> detail;

private:
    std::string utf8_;
};

// Shown when nothing more specific is known.
inline const QString kGenericFailure =
    QStringLiteral("The request could not be completed. Please try again.");

// An answer whose JSON is not of the shape an operation promises. Not an
// ApiFailure: callers turn it into their own generic text.
class JsonShapeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Query keys and values in the order they are sent.
using QueryItems = QList<std::pair<QString, QString>>;

// A session token that can travel in a header as it is: printable ASCII only,
// so no line break in a stored or received token can add headers of its own.
bool isSafeToken(const QString &token);

// One path segment made from service data (an id), percent-encoded so that a
// "/" or ".." in it cannot reach another route. `alsoKept` names ASCII marks
// left as they are beside letters, digits and - . _ ~.
QString pathSegment(const QString &text, const QByteArray &alsoKept = {});

// How the notification stream ended badly.
struct StreamError {
    enum class Kind { Status, Timeout, Connection, Decoding };
    Kind kind;
    QString message;
    std::optional<int> status;
};

// The live notification stream: one JSON object per "data: " line. Nothing is
// sent until start(); deleting it cancels the answer and frees the connection.
class NotificationStream : public QObject {
    Q_OBJECT
public:
    ~NotificationStream() override;

    void start();

    // Longest line used, in UTF-16 units with the "data: " prefix.
    static constexpr qsizetype kMaxLine = 200000;

Q_SIGNALS:
    // The signal's name is the stream's own word; it hides QObject::event(QEvent *)
    // only for direct calls, which nothing makes (Qt dispatches through QObject).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
    void event(boost::json::value object);
#pragma GCC diagnostic pop
    void failed(ambrel::StreamError error);
    void finished();

private:
    friend class JournalApi;
    NotificationStream(QNetworkAccessManager &client, QSslConfiguration tls, QUrl url, QString token,
                       std::chrono::milliseconds headLimit);

    void onHead();
    void onData();
    void onDone();
    void fail(StreamError error);
    bool deliver(const QByteArray &payload);

    QPointer<QNetworkAccessManager> client_;
    QSslConfiguration tls_;
    QUrl url_;
    QString token_;
    std::chrono::milliseconds headLimit_;
    // Owned by the client, so closing the client never leaves a dangling reply here.
    QPointer<QNetworkReply> reply_;
    bool started_ = false;
    QTimer *headTimer_ = nullptr;
    bool headSeen_ = false;
    bool ended_ = false;
    EventLineReader lines_{kMaxLine};
};

// An answer of GET /trades. With `unchanged` the service confirmed (304) that the answer of
// the ETag sent is still current, and `document` is empty.
struct JournalAnswer {
    RecordDocument document;
    QByteArray etag; // empty when the service sent none
    bool unchanged = false;
    // Its pieces read as runs, held with it for the next answer (none when it came whole).
    std::shared_ptr<const HeldPieces> pieces = nullptr;
};

// An answer of GET /performance, /accounts, /connections or /connections/portfolio, as JournalAnswer
// is of GET /trades.
struct PerformanceAnswer {
    JsonDocument document;
    QByteArray etag; // empty when the service sent none
    bool unchanged = false;
};

// How an answer of JournalApi::request travels: read whole once it has arrived, or (a large answer)
// asked for in gzip and inflated and decoded into a document on workers while it arrives.
enum class Delivery { Whole, Streamed };

// The app's one client of the journal service.
class JournalApi : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kTimeout{20000};

    // Checks the base address (throws ApiFailure when it is not a secure origin).
    explicit JournalApi(const QString &baseAddress, std::chrono::milliseconds timeout = kTimeout,
                        QList<QSslCertificate> trustAnchors = {}, QObject *parent = nullptr);
    ~JournalApi() override;

    // The client of the built-in service address and trust anchor.
    static std::unique_ptr<JournalApi> configured();

    static QUrl checkedOrigin(const QString &address);

    const QUrl &base() const { return base_; }
    // The base address as text: the storage scope of sign-ins, profiles and device notes.
    QString baseText() const { return base_.toString(QUrl::FullyEncoded); }

    QCoro::Task<JsonDocument> request(HttpMethod method, QString path,
                                      std::optional<QString> token = std::nullopt,
                                      std::optional<boost::json::value> body = std::nullopt,
                                      std::optional<QueryItems> query = std::nullopt,
                                      Delivery delivery = Delivery::Whole);
    // A large answer (an owner's view of a user's journal) read as the journal is: asked for in gzip,
    // and inflated and decoded into the compact records on workers while it arrives, each listed
    // piece of the gzip on the worker that inflated it.
    QCoro::Task<RecordDocument> recordsRequest(HttpMethod method, QString path,
                                               std::optional<QString> token = std::nullopt);
    // The same with the method by its wire name ("GET"), for tests that speak the protocol as its
    // logs do; a name that is no HttpMethod throws std::invalid_argument. The app names an HttpMethod.
    QCoro::Task<JsonDocument> request(const QString &methodName, QString path,
                                      std::optional<QString> token = std::nullopt,
                                      std::optional<boost::json::value> body = std::nullopt,
                                      std::optional<QueryItems> query = std::nullopt);

    QCoro::Task<JsonDocument> me(QString token);
    QCoro::Task<JsonDocument> login(QString email, QString password, bool rememberDevice);
    // POST /auth/logout on a client of its own: a revoke never waits behind the other requests for
    // one of the few connections the service is given.
    QCoro::Task<> logout(QString token);
    // The whole journal as a Boost.JSON document, for a caller that inspects or edits it whole.
    QCoro::Task<JsonDocument> trades(QString token, QString environment);
    // GET /trades decoded as it arrives; with the ETag of a held answer of the same query, a 304
    // gives an unchanged answer instead of the whole journal again.
    // With the pieces of the held answer, a piece sent again with the same bytes is taken from it.
    QCoro::Task<JournalAnswer> tradesIfChanged(QString token, QString environment, QByteArray heldEtag,
                                               std::shared_ptr<const HeldPieces> heldPieces = {});
    QCoro::Task<JsonDocument> accounts(QString token);
    QCoro::Task<JsonDocument> connections(QString token);
    // GET /accounts and GET /connections (each a list of objects); with the ETag of the held list,
    // a 304 gives an unchanged answer instead of the same list again.
    QCoro::Task<PerformanceAnswer> accountsIfChanged(QString token, QByteArray heldEtag);
    QCoro::Task<PerformanceAnswer> connectionsIfChanged(QString token, QByteArray heldEtag);
    QCoro::Task<JsonDocument> portfolio(QString token);
    // GET /connections/portfolio; with the ETag of the answer checked last, a 304 gives an
    // unchanged answer instead of every holding again.
    QCoro::Task<PerformanceAnswer> portfolioIfChanged(QString token, QByteArray heldEtag);
    QCoro::Task<JsonDocument> performance(QString token, QString environment,
                                          std::optional<QString> accountId, std::optional<QString> currency,
                                          QString month, QString period);
    // GET /performance; with the ETag of a held answer of the same query, a 304 gives an unchanged
    // answer instead of the same figures again.
    QCoro::Task<PerformanceAnswer> performanceIfChanged(QString token, QueryItems query, QByteArray heldEtag);

    // A stream for this token, owned by the caller; it starts on start().
    std::unique_ptr<NotificationStream> notificationEvents(const QString &token);

    // Aborts every request still waiting on the shared client (each ends as unreachable); a revoke
    // goes on. Calls may follow.
    void dropWaiting();
    // Closes the HTTP client; no call may follow.
    void close();
    bool isClosed() const { return client_ == nullptr; }

private:
    struct Call {
        HttpMethod method;
        QString path;
        std::optional<QString> token;
        std::optional<boost::json::value> body;
        std::optional<QueryItems> query;
        QByteArray ifNoneMatch; // the held answer's ETag; a 304 is accepted only then
        bool streamed = false;  // the journal: decoded while it arrives, into the compact records
        bool ownClient = false; // sent through the revoke's client, not the shared one
        // What a streamed answer is decoded into: the journal's records, or a document.
        JsonStreamDecoder::Form form = JsonStreamDecoder::Form::Records;
        std::shared_ptr<const HeldPieces> heldPieces = nullptr; // of the held journal answer
    };
    struct Answer {
        JsonDocument json;      // of any other call
        RecordDocument records; // of a streamed call in the records' form
        QByteArray etag;
        bool unchanged = false;
        std::shared_ptr<const HeldPieces> pieces = nullptr; // of a streamed journal answer
    };
    QCoro::Task<Answer> send(Call call);
    QCoro::Task<PerformanceAnswer> listIfChanged(QString path, QString token, QByteArray heldEtag);
    QUrl urlFor(const QString &path, const std::optional<QueryItems> &query) const;
    QNetworkAccessManager &client() const;
    QNetworkAccessManager &revokeClient() const;

    QUrl base_;
    std::chrono::milliseconds timeout_;
    QSslConfiguration tls_;
    QNetworkAccessManager *client_;
    QNetworkAccessManager *revokeClient_;
};

// The query of GET /performance, in the order the service expects.
QueryItems performanceQuery(const QString &environment, const std::optional<QString> &accountId,
                            const std::optional<QString> &currency, const QString &month,
                            const QString &period);

// The service's text for an error answer (status 400 or above).
QString serviceErrorText(const boost::json::value *body);

} // namespace ambrel

Q_DECLARE_METATYPE(boost::json::value)
Q_DECLARE_METATYPE(ambrel::StreamError)
