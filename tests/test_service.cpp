// The local journal service: HTTPS, routing, request log, scripted faults and its store.
#include "common/http_json.h"
#include "core/service_config.h"
#include "server/server.h"
#include "store/store.h"
#include "support/service_fixture.h"

#include <boost/json/serialize.hpp>

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

// Readable failure messages when comparing the service's std::string fields.
namespace QTest {
// QTest releases the returned text with delete[], so it has to be a heap copy from qstrdup and not
// a pointer into the string. The copy ends at the first NUL, which shortens only the failure
// message, not the comparison.
template <> inline char *toString(const std::string &value)
{
    return qstrdup(value.c_str());
}
} // namespace QTest

using namespace std::chrono_literals;
using ambrel::service::Fault;
using ambrel::service::Migration;
using ambrel::service::RecordedRequest;
using ambrel::service::Store;
using ambrel::service::StoreError;
using ambrel::test::ServiceFixture;

namespace {

// What one request came back with, copied out of the reply so that a test can compare it after the
// reply is gone. The network error and the HTTP status are kept apart because a 404 sets both,
// while a refused handshake or a dropped connection sets only the error.
struct Answer {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QVariant status; // invalid when no HTTP answer arrived
    QByteArray contentType;
    QByteArray body;
    // Milliseconds from just before sending until the body was read, so connection setup and a
    // scripted delay both count.
    qint64 elapsedMs = 0;
};

// Adds the built-in anchors to Qt's default ones, so the service's certificate verifies with peer
// verification left on.
QSslConfiguration trustingService()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(ambrel::builtInTrustAnchors());
    return config;
}

// Version 2 references the accounts table, so it relies on version 1 having run first. The
// migration tests append their own third step to this list.
std::vector<Migration> twoTables()
{
    return {{1, "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT NOT NULL)"},
            {2, "CREATE TABLE trades (id INTEGER PRIMARY KEY,"
                " account_id INTEGER NOT NULL REFERENCES accounts(id), symbol TEXT)"}};
}

// Returns column 0 of the first row. The sql must yield a row, since the result of step() is not
// looked at. The statement is declared after the handle and so is destroyed before it.
std::int64_t singleNumber(Store &store, std::string_view sql)
{
    auto db = store.lock();
    auto statement = db.prepare(sql);
    statement.step();
    return statement.int64(0);
}

// The query selects a constant, so step() reports a row exactly when a table of that name is in
// the schema.
bool tableExists(Store &store, const std::string &name)
{
    auto db = store.lock();
    auto statement = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    return statement.bind(1, name).step();
}

} // namespace

// Runs a fresh service for each test and data row. The HTTP tests go through send(), which makes a
// real HTTPS request and returns an Answer; they then look at the service from the inside, through
// its request log and its queue of scripted faults. Faults are scripted before the request they
// are meant for, and the log is read after it. The store tests use either the fixture's own store
// or one opened on a temporary folder, and jsonBody and FaultScript are also called directly,
// without the network.
class TestService : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // HTTPS and routing
    void healthAnswersOk();
    void untrustedCertificateIsRefused();
    void unknownRouteAnswers404Json_data();
    void unknownRouteAnswers404Json();
    void oversizedBodyIsRefused();
    void jsonBodyRefusesInvalidJson_data();
    void jsonBodyRefusesInvalidJson();
    void stopIsPromptWithAnOpenConnection();

    // Request log
    void logRecordsWhatWasSent();
    void logKeepsThePathAsSent();
    void logCanBeFilteredAndCleared();

    // Scripted faults
    void faultIsServedOnce_data();
    void faultIsServedOnce();
    void faultsQueueInOrder();
    void faultMatchesOnlyItsMethodAndPath();
    void delayHoldsTheAnswer_data();
    void delayHoldsTheAnswer();
    void droppedConnectionIsANetworkError_data();
    void droppedConnectionIsANetworkError();
    void dropIsNotMistakenForLaterFaults();
    void dropResendsFollowAtOnce();
    void stopCutsAPendingDelayShort();

    // Store
    void storeRoundTripsBoundValues();
    void storeUsesWalAndForeignKeys();
    void migrationsApplyOnceInOrder();
    void failedMigrationLeavesNoTrace();
    void transactionRollsBackOnThrow();
    void concurrentTransactionsAreSerialised();

private:
    Answer send(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &body = {},
                const QList<QPair<QByteArray, QByteArray>> &headers = {});

    // Declared before the client, so that without cleanup() the service would still be destroyed
    // last.
    std::unique_ptr<ServiceFixture> service_;
    std::unique_ptr<QNetworkAccessManager> network_;
    // Used by send() for its requests; init() sets it back, so a test may replace it without
    // touching the next one.
    QSslConfiguration ssl_;
};

// A new access manager per test means no kept-alive connection carries over from the test before.
void TestService::init()
{
    service_ = std::make_unique<ServiceFixture>();
    network_ = std::make_unique<QNetworkAccessManager>();
    ssl_ = trustingService();
}

// The client goes first, closing its connections while the service they lead to still exists.
void TestService::cleanup()
{
    network_.reset();
    service_.reset();
}

// Sends one request and spins the event loop until it finishes, so tests read as straight-line
// code. After 15 seconds without an answer it only warns; the caller's own comparisons then decide
// the outcome.
Answer TestService::send(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &body,
                         const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkRequest request(QUrl(service_->baseUrl() + pathAndQuery));
    request.setSslConfiguration(ssl_);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // Applied after the default content type, so a caller can override that header by passing its
    // own.
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QNetworkReply> reply(network_->sendCustomRequest(request, verb, body));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!finished.wait(15000)) qWarning("no answer within 15 s");
    // The members of a braced list are evaluated from left to right, so the clock is read last,
    // after the body.
    return {reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute),
            reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->readAll(),
            clock.elapsed()};
}

void TestService::healthAnswersOk()
{
    const Answer answer = send("GET", "/health");
    QCOMPARE(answer.error, QNetworkReply::NoError);
    QCOMPARE(answer.status.toInt(), 200);
    QCOMPARE(answer.contentType, QByteArray("application/json"));
    QCOMPARE(answer.body, QByteArray(R"({"status":"ok"})"));
}

// Takes away the added anchors and keeps verification on. The handshake fails before any HTTP is
// sent, which is why the status is invalid and the request log stays empty.
void TestService::untrustedCertificateIsRefused()
{
    ssl_ = QSslConfiguration::defaultConfiguration();
    const Answer answer = send("GET", "/health");
    QCOMPARE(answer.error, QNetworkReply::SslHandshakeFailedError);
    QVERIFY(!answer.status.isValid());
    QVERIFY(service_->server().requests().empty());
}

// A known path with another method counts as not found, and routes match the whole path:
// "/healthz" must not reach "/health".
void TestService::unknownRouteAnswers404Json_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("path");
    QTest::newRow("unknown path") << QByteArray("GET") << "/no/such/path";
    QTest::newRow("known path, other method") << QByteArray("DELETE") << "/health";
    QTest::newRow("post with a body") << QByteArray("POST") << "/trades";
    QTest::newRow("prefix of a route") << QByteArray("GET") << "/healthz";
}

// The same body goes with every verb, GET included. The exact text of the answer is compared, so a
// change of wording or spacing in it fails here.
void TestService::unknownRouteAnswers404Json()
{
    QFETCH(QByteArray, verb);
    QFETCH(QString, path);
    const Answer answer = send(verb, path, R"({"a":1})");
    QCOMPARE(answer.status.toInt(), 404);
    QCOMPARE(answer.contentType, QByteArray("application/json"));
    QCOMPARE(answer.body, QByteArray(R"({"detail":"Not found."})"));
}

void TestService::oversizedBodyIsRefused()
{
    // 2 MiB of filler is 2,097,152 bytes; the JSON around it adds 27, so the body is 2,097,179
    // bytes long and still well-formed. The refusal is therefore about its size, not its syntax.
    const QByteArray body = R"({"email":")" + QByteArray(2 * 1024 * 1024, 'a') + R"(","password":"x"})";
    const Answer answer = send("POST", "/auth/login", body);
    QCOMPARE(answer.status.toInt(), 413);
    QCOMPARE(answer.contentType, QByteArray("application/json"));
    QVERIFY(service_->server().requests().empty()); // refused before any route or the log
    // The refusal must not harm the service: an ordinary request still gets its answer afterwards.
    QCOMPARE(send("GET", "/health").status.toInt(), 200);
}

// The valid bodies are written without spaces because the test compares them byte for byte with
// the serialised result, which has none. An empty body is not valid JSON, and neither is a
// complete value followed by more text, as in "{} x".
void TestService::jsonBodyRefusesInvalidJson_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    QTest::newRow("object") << QByteArray(R"({"name":"EURUSD","size":2})") << true;
    QTest::newRow("array") << QByteArray("[1,2]") << true;
    QTest::newRow("truncated") << QByteArray(R"({"name":)") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("invalid utf-8") << QByteArray("\"\xff\xfe\"") << false;
    QTest::newRow("trailing text") << QByteArray("{} x") << false;
}

// Calls jsonBody on a hand-made request, with no server in between. Each path checks the
// expectation: returning normally requires a valid row, and throwing requires an invalid one, with
// status 422 and a textual detail.
void TestService::jsonBodyRefusesInvalidJson()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    ambrel::service::Request request;
    request.body = body.toStdString();
    try {
        const boost::json::value parsed = ambrel::service::jsonBody(request);
        QVERIFY2(valid, "an invalid body was accepted");
        QCOMPARE(boost::json::serialize(parsed), body.toStdString());
    } catch (const ambrel::service::HttpError &error) {
        QVERIFY2(!valid, "a valid body was refused");
        QCOMPARE(error.status(), 422);
        QVERIFY(error.detail().is_string());
    }
}

void TestService::stopIsPromptWithAnOpenConnection()
{
    QCOMPARE(send("GET", "/health").status.toInt(), 200); // leaves a keep-alive connection open
    QElapsedTimer clock;
    clock.start();
    service_->server().stop();
    // Waiting for the kept connection would take its whole read deadline.
    const qint64 readDeadline = ambrel::service::ServerOptions{}.readDeadline.count();
    QVERIFY2(clock.elapsed() < readDeadline / 2, qPrintable(QString::number(clock.elapsed()) + " ms"));
    // With the service stopped nothing answers, so the reply carries no HTTP status.
    QCOMPARE(send("GET", "/health").status.isValid(), false);
}

// The answer is ignored, as only the log matters here. The query must be kept raw: "a%20b" stays
// encoded and both "tag" values survive in order.
void TestService::logRecordsWhatWasSent()
{
    const QByteArray token = "secret-token-4f1c";
    send("POST", "/health?from=2024-01-01&tag=a%20b&tag=c", R"({"note":"hi"})",
         {{"Authorization", "Bearer " + token}, {"X-Client", "test"}});

    const std::vector<RecordedRequest> requests = service_->server().requests();
    QCOMPARE(requests.size(), std::size_t(1));
    const RecordedRequest &request = requests.front();
    QCOMPARE(request.method, std::string("POST"));
    QCOMPARE(request.path, std::string("/health"));
    QCOMPARE(request.query, std::string("from=2024-01-01&tag=a%20b&tag=c"));
    QCOMPARE(request.body, std::string(R"({"note":"hi"})"));
    // The header went out as "X-Client" and is looked up in lower case, so the lookup must ignore
    // case.
    QCOMPARE(request.header("x-client"), std::optional<std::string>("test"));
    QCOMPARE(request.header("Authorization"), std::optional<std::string>(RecordedRequest::kRedacted));
    // Goes through every recorded header, so the token cannot turn up under some other name than
    // Authorization.
    for (const auto &[name, value] : request.headers) {
        QVERIFY2(value.find(token.toStdString()) == std::string::npos, name.c_str());
    }
}

// "%2F" has to stay encoded. Were it decoded to a slash, the path would no longer equal the
// scripted one, and the request would miss the 204.
void TestService::logKeepsThePathAsSent()
{
    const std::string path = "/trades/..%2Fadmin/review";
    service_->server().scriptOnce("PUT", path, {.status = 204});
    QCOMPARE(send("PUT", QString::fromStdString(path), "{}").status.toInt(), 204);
    QCOMPARE(service_->server().requestsTo("PUT", path).size(), std::size_t(1));
}

// Three requests go in and only one has both the method and the path asked for. "/other" has no
// route but is logged all the same.
void TestService::logCanBeFilteredAndCleared()
{
    send("GET", "/health");
    send("GET", "/other");
    send("POST", "/health", "{}");
    auto &server = service_->server();
    QCOMPARE(server.requests().size(), std::size_t(3));
    const auto health = server.requestsTo("GET", "/health");
    QCOMPARE(health.size(), std::size_t(1));
    QCOMPARE(health.front().query, std::string());
    server.clearRequests();
    QVERIFY(server.requests().empty());
}

// The empty rows make sure that a fault without a body is sent as it is, and not filled in with
// the real route's answer; "empty 200" would otherwise look like a normal success.
void TestService::faultIsServedOnce_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::newRow("json 500") << 500 << QByteArray(R"({"detail":"boom"})") << QByteArray("application/json");
    QTest::newRow("empty 401") << 401 << QByteArray() << QByteArray("application/json");
    QTest::newRow("html 502") << 502 << QByteArray("<html>oops</html>") << QByteArray("text/html");
    QTest::newRow("empty 200") << 200 << QByteArray() << QByteArray("application/json");
}

void TestService::faultIsServedOnce()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    service_->server().scriptOnce(
        "GET", "/health",
        {.status = status, .body = body.toStdString(), .contentType = contentType.toStdString()});

    const Answer faulted = send("GET", "/health");
    QCOMPARE(faulted.status.toInt(), status);
    QCOMPARE(faulted.body, body);
    QCOMPARE(faulted.contentType, contentType);

    // The fault was used up by the first request, so the real route answers again.
    const Answer next = send("GET", "/health");
    QCOMPARE(next.status.toInt(), 200);
    QCOMPARE(next.body, QByteArray(R"({"status":"ok"})"));
}

void TestService::faultsQueueInOrder()
{
    service_->scriptOnce("GET", "/health", 503);
    service_->scriptOnce("GET", "/health", 429);
    QCOMPARE(send("GET", "/health").status.toInt(), 503);
    QCOMPARE(send("GET", "/health").status.toInt(), 429);
    QCOMPARE(send("GET", "/health").status.toInt(), 200);
}

// A fault is matched by method and path, and the query plays no part. The POST fault stays queued
// while two GETs pass it by, and "/unrouted?page=2" uses up the fault for "/unrouted", so the last
// request falls through to 404.
void TestService::faultMatchesOnlyItsMethodAndPath()
{
    service_->scriptOnce("POST", "/health", 500);
    service_->scriptOnce("GET", "/unrouted", 500);
    QCOMPARE(send("GET", "/health").status.toInt(), 200);
    QCOMPARE(send("GET", "/health?x=1").status.toInt(), 200);
    QCOMPARE(send("POST", "/health", "{}").status.toInt(), 500);
    QCOMPARE(send("GET", "/unrouted?page=2").status.toInt(), 500);
    QCOMPARE(send("GET", "/unrouted").status.toInt(), 404);
}

// An empty status means the fault only waits and then lets the route answer; a set status replaces
// the route.
void TestService::delayHoldsTheAnswer_data()
{
    QTest::addColumn<std::optional<int>>("status");
    QTest::addColumn<int>("expected");
    QTest::newRow("delay only: the real route answers") << std::optional<int>() << 200;
    QTest::newRow("delay then a status") << std::optional<int>(503) << 503;
}

void TestService::delayHoldsTheAnswer()
{
    QFETCH(std::optional<int>, status);
    QFETCH(int, expected);
    service_->server().scriptOnce("GET", "/health", {.status = status, .delay = 400ms});
    const Answer delayed = send("GET", "/health");
    QCOMPARE(delayed.status.toInt(), expected);
    QVERIFY2(delayed.elapsedMs >= 400, qPrintable(QString::number(delayed.elapsedMs) + " ms"));
    // A fault that only delays must also leave the queue, although the answer came from the real
    // route.
    QVERIFY2(!service_->server().hasScript("GET", "/health"), "the delay was left for the next request");
    QCOMPARE(send("GET", "/health").status.toInt(), 200);
}

// The client may treat a failure on a reused connection differently from one on a new connection,
// so both cases are covered.
void TestService::droppedConnectionIsANetworkError_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("reused");
    QTest::newRow("get, new connection") << QByteArray("GET") << "/health" << false;
    QTest::newRow("get, kept-alive connection") << QByteArray("GET") << "/health" << true;
    QTest::newRow("post with a body") << QByteArray("POST") << "/trades" << false;
}

void TestService::droppedConnectionIsANetworkError()
{
    QFETCH(QByteArray, verb);
    QFETCH(QString, path);
    QFETCH(bool, reused);
    // The first request leaves a kept-alive connection in the client for the dropped one to reuse.
    // Its log entry is cleared because it has the same method and path and would be counted as an
    // attempt below.
    if (reused) {
        send("GET", "/health");
        service_->server().clearRequests();
    }
    service_->server().scriptOnce(verb.toStdString(), path.toStdString(), {.delay = 200ms, .drop = true});

    const Answer dropped = send(verb, path, "{}");
    QCOMPARE(dropped.error, QNetworkReply::RemoteHostClosedError);
    QVERIFY(!dropped.status.isValid());
    QVERIFY(dropped.body.isEmpty());
    QVERIFY(dropped.elapsedMs >= 200);
    const auto attempts = service_->server().requestsTo(verb.toStdString(), path.toStdString());
    // One send() shows up several times in the log because the client resends a dropped request by
    // itself. A single scripted drop has to cover exactly this many attempts.
    QCOMPARE(attempts.size(), std::size_t(ambrel::service::kDropAttempts));

    // Any HTTP status will do here: the rows for "/health" get 200 and the unrouted POST gets 404.
    QVERIFY2(send(verb, path, "{}").status.isValid(), "a drop was left over for the next request");
}

// If the drop covered only the first attempt, the client's own resend would use up the 503, and
// the first send() would return that instead of a closed connection.
void TestService::dropIsNotMistakenForLaterFaults()
{
    auto &server = service_->server();
    server.scriptOnce("GET", "/health", {.drop = true});
    server.scriptOnce("GET", "/health", {.status = 503});
    QCOMPARE(send("GET", "/health").error, QNetworkReply::RemoteHostClosedError);
    QCOMPARE(send("GET", "/health").status.toInt(), 503);
    QCOMPARE(send("GET", "/health").status.toInt(), 200);
}

// The client's quiet resends of a dropped request meet the drop at once: only the first waits.
void TestService::dropResendsFollowAtOnce()
{
    ambrel::service::FaultScript script;
    script.add("GET", "/health", {.delay = 200ms, .drop = true});
    const std::optional<ambrel::service::Fault> first = script.take("GET", "/health");
    QVERIFY(first && first->drop);
    QCOMPARE(first->delay, 200ms);
    // Starts at 1 because the take above was the first attempt. If kDropAttempts were 3, this
    // would run for resends 1 and 2, after which nothing may be left.
    for (int resend = 1; resend < ambrel::service::kDropAttempts; ++resend) {
        const std::optional<ambrel::service::Fault> again = script.take("GET", "/health");
        QVERIFY(again && again->drop);
        QCOMPARE(again->delay, 0ms);
    }
    QVERIFY(!script.has("GET", "/health"));
}

void TestService::stopCutsAPendingDelayShort()
{
    constexpr auto delay = 20s;
    service_->server().scriptOnce("GET", "/health", {.delay = delay});
    QNetworkRequest request(QUrl(service_->baseUrl() + "/health"));
    request.setSslConfiguration(ssl_);
    std::unique_ptr<QNetworkReply> reply(network_->get(request));
    // The request is logged before its delay begins, so seeing it in the log means the service is
    // now waiting. The macro also runs the event loop, without which the client would not send
    // anything.
    QTRY_COMPARE(service_->server().requests().size(), std::size_t(1));
    QElapsedTimer clock;
    clock.start();
    service_->server().stop();
    // Sitting out the delay would take all of it; half is the margin around it.
    QVERIFY2(clock.elapsed() < std::chrono::milliseconds(delay).count() / 2,
             qPrintable(QString::number(clock.elapsed()) + " ms"));
}

// One row covers the values that a careless binding would change: quotes and SQL inside text, the
// largest 64-bit integer, a null, a blob with zero bytes at both ends, and an empty blob.
void TestService::storeRoundTripsBoundValues()
{
    Store &store = service_->store();
    store.lock().execute("CREATE TABLE sample (t TEXT, i INTEGER, r REAL, n TEXT, b BLOB, e BLOB)");
    const std::string hostile = "O'Brien\"); DROP TABLE sample; --";
    const std::vector<unsigned char> bytes{0x00, 0xff, 0x10, 0x00};
    const std::vector<unsigned char> none;
    {
        // This scope ends the first handle before lock() is called again below.
        auto db = store.lock();
        db.prepare("INSERT INTO sample VALUES (?, ?, ?, ?, ?, ?)")
            .bindAll(hostile, std::numeric_limits<std::int64_t>::max(), 0.1 + 0.2, nullptr, bytes, none)
            .run();
        QCOMPARE(db.changes(), 1);
        QCOMPARE(db.lastInsertId(), std::int64_t(1));
    }
    auto db = store.lock();
    auto row = db.prepare("SELECT t, i, r, n, b, e FROM sample");
    QVERIFY(row.step());
    QCOMPARE(row.text(0), hostile);
    QCOMPARE(row.int64(1), std::numeric_limits<std::int64_t>::max());
    QCOMPARE(row.real(2), 0.1 + 0.2);
    QVERIFY(row.isNull(3));
    QCOMPARE(row.blob(4), bytes);
    // An empty blob must come back as empty and not as null; the two are different values in SQL.
    QVERIFY(!row.isNull(5));
    QVERIFY(row.blob(5).empty());
    QVERIFY(!row.step());
}

void TestService::storeUsesWalAndForeignKeys()
{
    QTemporaryDir dir;
    // Neither "not" nor "yet" exists, so the store has to create the missing folders itself.
    const std::filesystem::path folder = std::filesystem::path(dir.path().toStdString()) / "not" / "yet";
    Store store(folder, twoTables());
    QVERIFY(std::filesystem::exists(folder / "journal.sqlite3"));
    {
        auto db = store.lock();
        auto mode = db.prepare("PRAGMA journal_mode");
        QVERIFY(mode.step());
        QCOMPARE(mode.text(0), std::string("wal"));
    }
    auto db = store.lock();
    // No account 42 exists. SQLite enforces foreign keys only on a connection that has switched
    // them on, so without that this insert would succeed.
    QVERIFY_THROWS_EXCEPTION(
        StoreError,
        db.prepare("INSERT INTO trades (account_id, symbol) VALUES (?, ?)").bindAll(42, "EURUSD").run());
}

void TestService::migrationsApplyOnceInOrder()
{
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString();
    {
        Store store(folder, twoTables());
        QCOMPARE(store.schemaVersion(), 2);
        // This row shows that reopening keeps the data. It also makes the third migration's
        // default matter, since SQLite needs one to add a NOT NULL column to existing rows.
        store.lock().prepare("INSERT INTO accounts (name) VALUES (?)").bind(1, "Main").run();
    }
    std::vector<Migration> three = twoTables();
    three.push_back({3, "ALTER TABLE accounts ADD COLUMN currency TEXT NOT NULL DEFAULT 'USD'"});
    Store reopened(folder, three); // re-running 1 or 2 would fail: their tables exist
    QCOMPARE(reopened.schemaVersion(), 3);
    QCOMPARE(singleNumber(reopened, "SELECT COUNT(*) FROM accounts"), std::int64_t(1));
    // The table holds one row per applied migration, so three rows mean that none was recorded
    // twice.
    QCOMPARE(singleNumber(reopened, "SELECT COUNT(*) FROM schema_version"), std::int64_t(3));
}

void TestService::failedMigrationLeavesNoTrace()
{
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString();
    std::vector<Migration> broken = twoTables();
    // The first statement succeeds and the second fails, so "notes" is gone afterwards only if the
    // migration is undone as a whole.
    broken.push_back({3, "CREATE TABLE notes (id INTEGER PRIMARY KEY); INSERT INTO missing VALUES (1)"});
    QVERIFY_THROWS_EXCEPTION(StoreError, Store(folder, broken));
    Store store(folder, twoTables());
    QCOMPARE(store.schemaVersion(), 2);
    QVERIFY(!tableExists(store, "notes"));
    // A list whose versions run backwards is refused, here 2 before 1.
    QVERIFY_THROWS_EXCEPTION(StoreError, Store(folder, {{2, "SELECT 1"}, {1, "SELECT 1"}}));
}

// The exception must reach the caller unchanged and take the insert with it. On success the
// lambda's return value is passed through; the id is 1 because the table was empty again.
void TestService::transactionRollsBackOnThrow()
{
    Store &store = service_->store();
    store.lock().execute("CREATE TABLE items (name TEXT)");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, store.transaction([](Store::Locked &db) {
        db.prepare("INSERT INTO items VALUES (?)").bind(1, "lost").run();
        throw std::runtime_error("give up");
    }));
    QCOMPARE(singleNumber(store, "SELECT COUNT(*) FROM items"), std::int64_t(0));
    const std::int64_t id = store.transaction([](Store::Locked &db) {
        db.prepare("INSERT INTO items VALUES (?)").bind(1, "kept").run();
        return db.lastInsertId();
    });
    QCOMPARE(id, std::int64_t(1));
    QCOMPARE(singleNumber(store, "SELECT COUNT(*) FROM items"), std::int64_t(1));
}

// Each step reads the value and writes it back plus one. If two threads read the same number, one
// increment would be lost, and the total would fall short of 8 times 50, which is 400.
void TestService::concurrentTransactionsAreSerialised()
{
    Store &store = service_->store();
    store.lock().execute("CREATE TABLE counter (value INTEGER); INSERT INTO counter VALUES (0)");
    constexpr int kThreads = 8;
    constexpr int kSteps = 50;
    std::vector<std::thread> threads;
    // Failures are counted and checked on the main thread after the joins, since an exception
    // leaving a thread function would end the whole process.
    std::atomic<int> failures = 0;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kSteps; ++i) {
                try {
                    store.transaction([](Store::Locked &db) {
                        std::int64_t value = 0;
                        {
                            auto read = db.prepare("SELECT value FROM counter");
                            read.step();
                            value = read.int64(0);
                        }
                        db.prepare("UPDATE counter SET value = ?").bind(1, value + 1).run();
                    });
                } catch (const StoreError &) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);
    auto db = store.lock();
    auto value = db.prepare("SELECT value FROM counter");
    QVERIFY(value.step());
    QCOMPARE(value.int64(0), std::int64_t(kThreads * kSteps));
}

// QTEST_MAIN sets up the application object that the network classes need. The class is declared
// in a .cpp file, so moc's output has to be included after it.
QTEST_MAIN(TestService)
#include "test_service.moc"
