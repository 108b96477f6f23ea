// The local journal service's sign-in, session and notification routes, driven through the app's client.
#include "accounts/attempt_limiter.h"
#include "accounts/auth.h"
#include "core/api.h"
#include "core/service_config.h"
#include "notices/notifications.h"
#include "store/store.h"
#include "support/service_fixture.h"
#include "support/signed_in_user.h"
#include "support/task_helpers.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// Several tests paste this text into hand-built JSON bodies without escaping, so it must stay free
// of quotes and backslashes.
const QString kAlicePassword = QStringLiteral("correct horse battery staple");
// The client's own wording for a 401 on a session route. The service's body for the same refusal
// reads "Not authenticated.", which refusedTokens checks separately.
const QString kSessionEnded = QStringLiteral("Your session has ended. Please sign in again.");

// The service with its own keep-alive interval, for the stream tests that wait through one.
class QuickService {
public:
    explicit QuickService(std::chrono::milliseconds keepAlive)
    {
        service::ServerOptions options;
        options.dataDir = dir_.path().toStdString();
        options.certPath = AMBREL_TEST_SERVER_CERT;
        options.keyPath = AMBREL_TEST_SERVER_KEY;
        options.streamKeepAlive = keepAlive;
        // Zero is the off value for an attempt bound, as attemptWindowSlides shows on the limiter
        // itself, so sign-ins in the stream tests are not held back.
        options.attempts = {
            .failedLoginsPerAddress = 0, .failedLoginsPerAccount = 0, .registrationsPerAddress = 0};
        server_ = std::make_unique<service::Server>(std::move(options));
        server_->start();
    }

    service::Server &server() { return *server_; }
    QString baseUrl() const { return QString::fromStdString(server_->baseUrl()); }

private:
    // Declared before the server so that it is destroyed after it: the data directory must still
    // exist while the server shuts down.
    QTemporaryDir dir_;
    std::unique_ptr<service::Server> server_;
};

// rawRequest fills this by position, so the order of the fields must match its initializer.
struct RawAnswer {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    QByteArray retryAfter;
};

// A request outside the app's client, which keeps no body of a 401.
RawAnswer rawRequest(const QString &url, const QByteArray &verb, const QByteArray &token,
                     const QByteArray &body = {})
{
    // The manager lives only for this call, so no connection or cached state carries over from one
    // raw request to the next.
    QNetworkAccessManager client;
    QNetworkRequest request{QUrl(url)};
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(builtInTrustAnchors());
    request.setSslConfiguration(tls);
    // An empty token sends no Authorization header at all, which is how the "none" row of
    // refusedTokens and the login requests are made.
    if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *reply = client.sendCustomRequest(request, verb, body);
    // The spy may be attached after sending because the reply reports its end through the event
    // loop, which first runs inside the wait below.
    QSignalSpy done(reply, &QNetworkReply::finished);
    // QVERIFY returns without a value and cannot be used in a function that returns an answer, so
    // a missing reply within five seconds aborts the whole run instead.
    if (!done.wait(5000)) qFatal("no answer from the service");
    // Everything is copied out of the reply before it is deleted. If no HTTP status arrived, the
    // attribute is invalid and the status becomes 0, which matches no expected code.
    RawAnswer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                     reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->readAll(),
                     reply->rawHeader("Retry-After")};
    delete reply;
    return answer;
}

boost::json::value parsed(const QByteArray &body)
{
    // Text that is not JSON throws here, so a test that gets an unexpected kind of body fails at
    // this call and not at a later comparison.
    return boost::json::parse(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
}

QString tokenOf(const JsonDocument &answer)
{
    return toQString(answer->at("session_token").as_string());
}

boost::json::value eventAt(const QSignalSpy &events, qsizetype index)
{
    // The outer index picks the emission and the inner 0 its first argument, so index 3 is the
    // fourth event since the spy was attached.
    return events.at(index).at(0).value<boost::json::value>();
}

std::vector<std::string> itemTitles(const boost::json::value &snapshot)
{
    // The snapshot's order is kept, so comparing the result with a list checks the order of the
    // items as well as their presence.
    std::vector<std::string> titles;
    for (const boost::json::value &item : snapshot.at("items").as_array())
        titles.emplace_back(item.at("title").as_string());
    return titles;
}

QByteArray fileBytes(const QString &path)
{
    // A file that cannot be opened yields an empty array, the same as an empty file. A caller that
    // checks for the absence of something must therefore first prove that it read real content.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

namespace QTest {
// Lets QCOMPARE print both lists when they differ, for example as [for alice, for everyone]. It
// must be declared ahead of the first comparison of this type.
template <> inline char *toString(const std::vector<std::string> &values)
{
    std::string joined;
    for (const std::string &value : values)
        joined += (joined.empty() ? "" : ", ") + value;
    // Qt Test releases the returned text with delete[], so it has to be a qstrdup copy and not a
    // pointer into the local string.
    return qstrdup(("[" + joined + "]").c_str());
}
} // namespace QTest

// Qt Test runs each private slot as a test, with init before and cleanup after every data row. A
// slot ending in _data supplies the rows for the slot of the same name. Because each row starts
// with a new service and store, notification ids begin at 1 and session counts at 0.
class TestServiceAuth : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        service_ = std::make_unique<ServiceFixture>();
        // Routes that hash a password at full strength take seconds under a sanitizer on a busy
        // machine; no test here is about the client's deadline.
        api_ = std::make_unique<JournalApi>(service_->baseUrl(), 60s, builtInTrustAnchors());
        // Kept as a member because tests compare answers with her id and her JSON form. The fast
        // hashing setting keeps the many sign-ins cheap.
        alice_ = service::createUser(store(), "alice@example.test", "Alice Reyes", "owner",
                                     kAlicePassword.toStdString(), kFastHashing);
    }

    // Also called from inside tests that need a service with other options. Qt Test then calls it
    // again at the end, which is harmless because resetting an empty pointer does nothing.
    void cleanup()
    {
        // The client goes first, while the service it talks to is still running.
        api_.reset();
        service_.reset();
    }

    // The second row needs the address trimmed and its case ignored. The two refused rows differ
    // in cause but must give the same answer.
    void login_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right password") << "alice@example.test" << kAlicePassword << true;
        QTest::newRow("e-mail in other case, with spaces")
            << "  Alice@Example.TEST " << kAlicePassword << true;
        QTest::newRow("wrong password") << "alice@example.test" << kAlicePassword + "!" << false;
        QTest::newRow("unknown e-mail") << "nobody@example.test" << kAlicePassword << false;
    }

    void login()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        // A wrong password and an unknown address must be indistinguishable in status and text, so
        // that the answer does not reveal which addresses have accounts.
        if (!accepted) {
            const ApiFailure failure = failureOf(api_->login(email, password, false));
            QCOMPARE(failure.message, "Email or password is incorrect.");
            QCOMPARE(failure.status, std::optional<int>(401));
            // This body leaves out remember_device and still gets the credentials answer, so the
            // field is optional. It is only refused when present with the wrong type, as
            // malformedLogin checks.
            const RawAnswer raw = rawRequest(service_->baseUrl() + "/auth/login", "POST", {},
                                             R"({"email":")" + email.toUtf8() + R"(","password":"x"})");
            QCOMPARE(parsed(raw.body), boost::json::parse(R"({"detail":"Email or password is incorrect."})"));
            return;
        }
        const JsonDocument answer = test::waitFor(api_->login(email, password, false));
        // The four members are session_token, user, expires_at and remembered. Adding one to the
        // answer breaks this count on purpose or by accident, so change both together.
        QCOMPARE(answer->as_object().size(), 4u);
        QVERIFY(!answer->at("session_token").as_string().empty());
        QCOMPARE(answer->at("user"), boost::json::value(service::userJson(alice_)));
        // An id is the four characters of "usr_" followed by sixteen more, 20 in all.
        QVERIFY(alice_.id.starts_with("usr_") && alice_.id.size() == 20);
    }

    void loginDuringAPasswordResetOpensNoSession()
    {
        // Hashing this strong takes long enough for the reset to land while the login checks.
        service::createUser(store(), "dave@example.test", "Dave", "member", kAlicePassword.toStdString(),
                            3000000);
        // The hash takes several seconds under a sanitizer, so this request may wait longer.
        JournalApi patient(service_->baseUrl(), 120s, builtInTrustAnchors());
        // The login is started but not yet awaited, so that the reset below can run while the
        // service is still hashing.
        auto login = patient.login("dave@example.test", kAlicePassword, false);
        // The reset must not come before the login reaches the service, or the test would only
        // show an ordinary wrong password. Polling the request record also runs the event loop,
        // which lets the client send.
        QTRY_VERIFY_WITH_TIMEOUT(!service_->server().requestsTo("POST", "/auth/login").empty(), 5000);
        service::resetPassword(store(), "dave@example.test", "a new and long enough password", kFastHashing);
        // Two outcomes are allowed, depending on where the reset falls. Either the login is
        // refused with 401, or it hands out a token that is already worthless.
        try {
            const QString token = tokenOf(test::waitFor(std::move(login)));
            QCOMPARE(failureOf(api_->me(token)).status, std::optional<int>(401));
        } catch (const ApiFailure &failure) {
            QCOMPARE(failure.status, std::optional<int>(401));
        }
        // Whichever way the race went, no session row may remain.
        QCOMPARE(sessionCount(), 0);
    }

    // 30 days are 2,592,000 seconds and 12 hours are 43,200 seconds.
    void sessionLength_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("remembered") << true << qint64(30 * 24 * 3600);
        QTest::newRow("this sign-in only") << false << qint64(12 * 3600);
    }

    void sessionLength()
    {
        QFETCH(bool, remember);
        QFETCH(qint64, seconds);
        // Taken before the request, so time spent on the sign-in can only make the measured length
        // longer, apart from rounding.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const JsonDocument answer =
            test::waitFor(api_->login("alice@example.test", kAlicePassword, remember));
        QCOMPARE(answer->at("remembered"), boost::json::value(remember));
        const QString expires = toQString(answer->at("expires_at").as_string());
        // The format is fixed to UTC with exactly three digits of milliseconds. It is checked
        // before parsing, so a changed format shows up as the text itself and not as an odd
        // length.
        QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)").match(expires).hasMatch(),
                 qPrintable(expires));
        // The difference is counted in whole seconds, hence the one second of slack below. The
        // five above cover a slow sign-in, so 12 hours may measure 43,199 to 43,205.
        const qint64 length = before.secsTo(QDateTime::fromString(expires, Qt::ISODateWithMs));
        QVERIFY2(length >= seconds - 1 && length <= seconds + 5, qPrintable(QString::number(length)));
    }

    void meUntilLogout()
    {
        const QString token =
            tokenOf(test::waitFor(api_->login("alice@example.test", kAlicePassword, false)));
        QCOMPARE(*test::waitFor(api_->me(token)), boost::json::value(service::userJson(alice_)));

        const RawAnswer logout = rawRequest(service_->baseUrl() + "/auth/logout", "POST", token.toUtf8());
        QCOMPARE(logout.status, 200);
        QCOMPARE(parsed(logout.body), boost::json::parse(R"({"status":"ok"})"));

        const ApiFailure failure = failureOf(api_->me(token));
        QCOMPARE(failure.message, kSessionEnded);
        QCOMPARE(failure.status, std::optional<int>(401));
        // Logging out twice is refused like any other use of a dead token, not answered as a
        // success.
        QCOMPARE(failureOf(api_->logout(token)).status, std::optional<int>(401));
    }

    // Two sign-ins of one user give two independent sessions, so ending the first must leave the
    // second usable.
    void logoutEndsOnlyItsSession()
    {
        const QString first =
            tokenOf(test::waitFor(api_->login("alice@example.test", kAlicePassword, false)));
        const QString second =
            tokenOf(test::waitFor(api_->login("alice@example.test", kAlicePassword, true)));
        test::waitFor(api_->logout(first));
        QCOMPARE(test::waitFor(api_->me(second))->at("id"), boost::json::value(alice_.id));
    }

    void refusedTokens_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("none") << "none";
        QTest::newRow("unknown") << "unknown";
        QTest::newRow("expired") << "expired";
        QTest::newRow("password reset") << "reset";
    }

    void refusedTokens()
    {
        QFETCH(QString, kind);
        // Stays empty for the "none" row, and the other rows fill it below.
        QByteArray token;
        if (kind == "unknown") token = "dGhpcyBpcyBub3QgYSBzZXNzaW9uIHRva2VuIGF0IGFsbA";
        if (kind == "expired") {
            // A session that is not remembered lasts 12 hours, so one opened 13 hours ago ran out
            // an hour ago. Passing the opening time avoids any waiting.
            const auto thirteenHoursAgo = service::Clock::now() - 13h;
            token = QByteArray::fromStdString(
                service::openSession(store(), alice_.id, false, thirteenHoursAgo).token);
        }
        // The session is opened as remembered, with weeks left to run, so only the password reset
        // can be the reason for its refusal.
        if (kind == "reset") {
            token = QByteArray::fromStdString(service::openSession(store(), alice_.id, true).token);
            service::resetPassword(store(), "alice@example.test", "another long enough password",
                                   kFastHashing);
        }
        const ApiFailure failure = failureOf(api_->me(QString::fromLatin1(token)));
        QCOMPARE(failure.message, kSessionEnded);
        QCOMPARE(failure.status, std::optional<int>(401));
        // The stream route is included because it must refuse with a plain JSON answer before it
        // starts an event stream.
        for (const char *path : {"/auth/me", "/notifications", "/notifications/stream"}) {
            const RawAnswer raw = rawRequest(service_->baseUrl() + path, "GET", token);
            QCOMPARE(raw.status, 401);
            QCOMPARE(raw.contentType, "application/json");
            QCOMPARE(parsed(raw.body), boost::json::parse(R"({"detail":"Not authenticated."})"));
        }
    }

    void secretsAreNotStored()
    {
        const QString token = tokenOf(test::waitFor(api_->login("alice@example.test", kAlicePassword, true)));
        {
            // The inner scope gives back the store's lock and ends the statement before the files
            // are read.
            auto db = store().lock();
            auto rows = db.prepare("SELECT token_hash FROM sessions");
            QVERIFY(rows.step());
            QCOMPARE(QString::fromStdString(rows.text(0)),
                     QString::fromStdString(service::tokenHash(token.toStdString())));
            QVERIFY(QString::fromStdString(rows.text(0)) != token);
            // One sign-in leaves exactly one row, so the hash compared above belongs to this
            // token.
            QVERIFY(!rows.step());
        }
        const QString file = QString::fromStdString(store().file().string());
        // Recent writes can still sit in SQLite's write-ahead log and not in the main file, so
        // both are searched. If the log does not exist, it adds nothing.
        const QByteArray bytes = fileBytes(file) + fileBytes(file + "-wal");
        QVERIFY(bytes.contains("alice@example.test")); // the files are the right ones
        QVERIFY(!bytes.contains(token.toUtf8()));
        QVERIFY(!bytes.contains(kAlicePassword.toUtf8()));
    }

    void passwordsHashedWithTheirOwnSalt()
    {
        // Same password, default strength: the stored hashes and salts must still differ.
        service::createUser(store(), "bob@example.test", "Bob", "member", kAlicePassword.toStdString());
        // Locked only after Bob has been created, and held until the test ends.
        auto db = store().lock();
        auto rows =
            db.prepare("SELECT password_hash, password_salt, password_iterations FROM users "
                       "WHERE email = 'bob@example.test' OR email = 'alice@example.test' ORDER BY email");
        QVERIFY(rows.step());
        // Alice sorts before Bob, so the first row is hers. Her values are taken before the next
        // step moves the statement on to his row.
        const auto aliceHash = rows.blob(0), aliceSalt = rows.blob(1);
        QVERIFY(rows.step());
        // This is Bob's row. He was created without a strength argument and so carries the
        // default, while Alice was created with the fast setting.
        QCOMPARE(rows.int64(2), service::kPasswordIterations);
        QCOMPARE(rows.blob(0).size(), 32u);
        QCOMPARE(rows.blob(1).size(), 16u);
        QVERIFY(rows.blob(0) != aliceHash);
        QVERIFY(rows.blob(1) != aliceSalt);
    }

    // The second column is a word the error text must contain: the name of the offending field, or
    // "object" and "JSON" when the body as a whole is wrong.
    void malformedLogin_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("field");
        QTest::newRow("no e-mail") << QByteArray(R"({"password":"x","remember_device":false})") << "email";
        QTest::newRow("password a number")
            << QByteArray(R"({"email":"alice@example.test","password":5,"remember_device":false})")
            << "password";
        QTest::newRow("remember_device text")
            << QByteArray(R"({"email":"a@b.c","password":"x","remember_device":"yes"})") << "remember_device";
        QTest::newRow("a list") << QByteArray("[]") << "object";
        QTest::newRow("not JSON") << QByteArray("{email") << "JSON";
    }

    void malformedLogin()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, field);
        const RawAnswer raw = rawRequest(service_->baseUrl() + "/auth/login", "POST", {}, body);
        // A body of the wrong shape gets 422, kept apart from the 401 for credentials that are
        // well formed but wrong.
        QCOMPARE(raw.status, 422);
        const boost::json::value detail = parsed(raw.body).at("detail");
        QVERIFY(detail.is_string());
        QVERIFY2(toQString(detail.as_string()).contains(field), detail.as_string().c_str());
        // A malformed request is still recorded by the server, and exactly one is expected here.
        QCOMPARE(service_->server().requestsTo("POST", "/auth/login").size(), 1u);
        QCOMPARE(sessionCount(), 0);
    }

    void snapshotPerUser()
    {
        const service::User bob = service::createUser(store(), "bob@example.test", "Bob", "member",
                                                      "bob's long enough password", kFastHashing);
        add(alice_.id, "for alice");
        // No user id means the item is for everyone, so it appears in both snapshots below.
        add(std::nullopt, "for everyone");
        add(bob.id, "for bob");
        // Called directly, this function accepts keys that name no notification. The refusal of
        // unknown keys tested further down is made on the route's path.
        service::markNotificationsRead(store(), hub(), alice_.id, {"news-1", "sync-2"});

        const QString aliceToken =
            tokenOf(test::waitFor(api_->login("alice@example.test", kAlicePassword, false)));
        const QString bobToken =
            tokenOf(test::waitFor(api_->login("bob@example.test", "bob's long enough password", false)));
        const JsonDocument forAlice = test::waitFor(api_->request("GET", "/notifications", aliceToken));
        const JsonDocument forBob = test::waitFor(api_->request("GET", "/notifications", bobToken));
        // Each user sees their own items and the shared ones, oldest first, and not the other
        // user's.
        QCOMPARE(itemTitles(*forAlice), (std::vector<std::string>{"for alice", "for everyone"}));
        QCOMPARE(forAlice->at("read_keys"), boost::json::parse(R"(["news-1","sync-2"])"));
        QCOMPARE(itemTitles(*forBob), (std::vector<std::string>{"for everyone", "for bob"}));
        // Read keys belong to one user, so Alice's marks must not show up for Bob.
        QCOMPARE(forBob->at("read_keys"), boost::json::parse("[]"));
        QCOMPARE(forAlice->at("items").at(0).at("kind"), boost::json::value("news"));
        QVERIFY(forAlice->at("items").at(0).at("id").is_int64());
    }

    // In a new store the items a, b and c get the ids 1, 2 and 3, and a read key is the id written
    // as text.
    void markReadRoute()
    {
        add(alice_.id, "a");
        add(std::nullopt, "b");
        add(alice_.id, "c");
        const QString token =
            tokenOf(test::waitFor(api_->login("alice@example.test", kAlicePassword, false)));
        test::waitFor(
            api_->request("POST", "/notifications/read", token, boost::json::parse(R"({"keys":["1","2"]})")));
        test::waitFor(
            api_->request("POST", "/notifications/read", token, boost::json::parse(R"({"keys":["2","3"]})")));
        const JsonDocument snapshot = test::waitFor(api_->request("GET", "/notifications", token));
        // The second call adds to the first and does not replace it: {1, 2} and {2, 3} give 1, 2,
        // 3, with the repeated 2 kept once.
        QCOMPARE(snapshot->at("read_keys"), boost::json::parse(R"(["1","2","3"])"));
        // A number is refused even though it names a real item, because keys must be strings.
        QCOMPARE(failureOf(api_->request("POST", "/notifications/read", token,
                                         boost::json::parse(R"({"keys":[1]})")))
                     .status,
                 std::optional<int>(422));
    }

    // Only keys of notifications the user sees are kept: made-up ones would grow the store without end.
    void unknownReadKeysAreRefused_data()
    {
        // The keys refer to the ids given in the test body: 1 is Alice's, 2 is Bob's and 3 is
        // everyone's, so 4 does not exist yet.
        QTest::addColumn<QString>("keys");
        QTest::newRow("made up") << R"(["made-up"])";
        // One bad key refuses the whole request, so the valid "1" beside it must not be stored
        // either.
        QTest::newRow("made up beside a real one") << R"(["1","made-up"])";
        QTest::newRow("another user's") << R"(["2"])";
        QTest::newRow("not yet sent") << R"(["4"])";
        QTest::newRow("a number's text with spaces") << R"([" 1"])";
    }

    void unknownReadKeysAreRefused()
    {
        QFETCH(QString, keys);
        const service::User bob = service::createUser(store(), "bob@example.test", "Bob", "member",
                                                      "bob's long enough password", kFastHashing);
        // The order of these three calls fixes the ids that the data rows rely on.
        add(alice_.id, "alice's");
        add(bob.id, "bob's");
        add(std::nullopt, "everyone's");
        const QString token =
            tokenOf(test::waitFor(api_->login("alice@example.test", kAlicePassword, false)));
        const ApiFailure failure =
            failureOf(api_->request("POST", "/notifications/read", token,
                                    boost::json::parse(R"({"keys":)" + keys.toStdString() + "}")));
        QCOMPARE(failure.status, std::optional<int>(422));
        QVERIFY(!failure.message.isEmpty());
        // Read straight from the store, so this shows that nothing was saved and not merely that
        // the route answered with an error.
        QCOMPARE(service::notificationSnapshot(store(), alice_.id).at("read_keys"), boost::json::parse("[]"));
        // Its own and everyone's are taken, named by text or by a given id.
        test::waitFor(
            api_->request("POST", "/notifications/read", token, boost::json::parse(R"({"keys":["1","3"]})")));
        QCOMPARE(service::notificationSnapshot(store(), alice_.id).at("read_keys"),
                 boost::json::parse(R"(["1","3"])"));
    }

    void readKeysKeepTheNewestWithinTheBound()
    {
        // The bound is a server option set at construction, so the service made by init is thrown
        // away and client and user are built anew.
        cleanup();
        service_ = std::make_unique<ServiceFixture>(
            [](service::ServerOptions &options) { options.retention.readKeysPerUser = 3; });
        api_ = std::make_unique<JournalApi>(service_->baseUrl(), 60s, builtInTrustAnchors());
        alice_ = service::createUser(store(), "alice@example.test", "Alice Reyes", "owner",
                                     kAlicePassword.toStdString(), kFastHashing);
        for (int i = 1; i <= 5; ++i)
            add(std::nullopt, "item " + std::to_string(i));
        const QString token =
            tokenOf(test::waitFor(api_->login("alice@example.test", kAlicePassword, false)));
        // Four keys with a bound of three: the oldest, 1, is dropped and 2, 3, 4 remain. Marking 5
        // afterwards pushes out 2 and leaves 3, 4, 5.
        test::waitFor(api_->request("POST", "/notifications/read", token,
                                    boost::json::parse(R"({"keys":["1","2","3","4"]})")));
        QCOMPARE(service::notificationSnapshot(store(), alice_.id).at("read_keys"),
                 boost::json::parse(R"(["2","3","4"])"));
        test::waitFor(
            api_->request("POST", "/notifications/read", token, boost::json::parse(R"({"keys":["5"]})")));
        QCOMPARE(service::notificationSnapshot(store(), alice_.id).at("read_keys"),
                 boost::json::parse(R"(["3","4","5"])"));
    }

    // --- bounds on sign-in and registration attempts ---

    void failedSignInsAreBounded_data()
    {
        QTest::addColumn<bool>("perAccount");
        QTest::newRow("per account") << true;
        QTest::newRow("per address") << false;
    }

    void failedSignInsAreBounded()
    {
        QFETCH(bool, perAccount);
        // This also drops the client, which stays null until it is rebuilt further down. Up to
        // there the test uses raw requests, since it needs the Retry-After header.
        cleanup();
        service_ = std::make_unique<ServiceFixture>([perAccount](service::ServerOptions &options) {
            options.attempts.loginWindow = 600s;
            (perAccount ? options.attempts.failedLoginsPerAccount : options.attempts.failedLoginsPerAddress) =
                3;
        });
        alice_ = service::createUser(store(), "alice@example.test", "Alice Reyes", "owner",
                                     kAlicePassword.toStdString(), kFastHashing);
        service::createUser(store(), "bob@example.test", "Bob", "member", kAlicePassword.toStdString(),
                            kFastHashing);
        const QString url = service_->baseUrl() + "/auth/login";
        const auto login = [&](const QByteArray &email, const QString &password) {
            return rawRequest(url, "POST", {},
                              R"({"email":")" + email + R"(","password":")" + password.toUtf8() + R"("})");
        };
        // A right password counts for nothing.
        QCOMPARE(login("alice@example.test", kAlicePassword).status, 200);
        // The address is written with a space and other case here and plainly below, so all
        // spellings must count against one account.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(login(" Alice@Example.test", QStringLiteral("wrong password")).status, 401);
        // Once the bound is reached, even the right password is refused.
        const RawAnswer refused = login("alice@example.test", kAlicePassword);
        QCOMPARE(refused.status, 429);
        QVERIFY(
            parsed(refused.body).at("detail").as_string().starts_with("Too many failed sign-in attempts."));
        bool whole = false;
        // The flag is false when the header is not a whole number of seconds. The window is 600
        // seconds, and up to ten may have passed since the first failure.
        const int wait = refused.retryAfter.toInt(&whole);
        QVERIFY2(whole && wait > 590 && wait <= 600, refused.retryAfter.constData());
        // The app shows the service's own words.
        api_ = std::make_unique<JournalApi>(service_->baseUrl(), 60s, builtInTrustAnchors());
        // The remaining wait may already be a little under 600 seconds, yet it must still be shown
        // as 10 minutes.
        const ApiFailure shown = failureOf(api_->login("alice@example.test", kAlicePassword, false));
        QCOMPARE(shown.status, std::optional<int>(429));
        QCOMPARE(shown.message, QStringLiteral("Too many failed sign-in attempts. Try again in 10 minutes."));
        // Another account is held back only by the address's bound.
        QCOMPARE(login("bob@example.test", kAlicePassword).status, perAccount ? 200 : 429);
    }

    // The wait runs until the oldest counted attempt leaves the window; keys are counted apart.
    void attemptWindowSlides()
    {
        auto now = service::AttemptLimiter::Clock::time_point{};
        // The limiter reads the time through a reference to now, so moving that variable moves its
        // clock and no real waiting is needed. Two attempts are allowed per 60 seconds.
        service::AttemptLimiter limiter(2, 60s, [&now] { return now; });
        limiter.count("a");
        now += 20s;
        limiter.count("a");
        // The attempts are at 0 and 20 seconds and it is now 20. The older one leaves at 60, so
        // the wait is 40 seconds.
        QCOMPARE(limiter.wait("a"), std::optional<std::chrono::seconds>(40s));
        QCOMPARE(limiter.wait("b"), std::nullopt);
        now += 39s + 500ms;
        // At 59.5 seconds half a second is left, which is rounded up to 1. Rounding down would
        // tell the caller to come back too early.
        QCOMPARE(limiter.wait("a"), std::optional<std::chrono::seconds>(1s));
        now += 500ms;
        // At exactly 60 seconds the first attempt no longer counts, which leaves one of two.
        QCOMPARE(limiter.wait("a"), std::nullopt);
        limiter.count("a");
        // The new attempt is at 60 and the oldest still counted is at 20. That one leaves at 80,
        // hence 20 seconds.
        QCOMPARE(limiter.wait("a"), std::optional<std::chrono::seconds>(20s));
        now += 20s;
        QCOMPARE(limiter.wait("a"), std::nullopt);
        // Off: nothing is counted.
        service::AttemptLimiter off(0, 60s, [&now] { return now; });
        for (int i = 0; i < 10; ++i)
            off.count("a");
        QCOMPARE(off.wait("a"), std::nullopt);
    }

    void registrationsAreBoundedPerAddress()
    {
        // The client is not rebuilt, so api_ is null for the rest of this test and only raw
        // requests may be used.
        cleanup();
        service_ = std::make_unique<ServiceFixture>([](service::ServerOptions &options) {
            options.attempts.registrationsPerAddress = 2;
            options.attempts.registrationWindow = 3600s;
        });
        // The number makes each address new, so a refusal cannot come from an account that already
        // exists.
        const auto registration = [&](int i) {
            return rawRequest(
                service_->baseUrl() + "/auth/register", "POST", {},
                R"({"email":"new)" + QByteArray::number(i) +
                    R"(@example.test","display_name":"New","password":"a long enough password",)"
                    R"("owner_access_acknowledged":true})");
        };
        QCOMPARE(registration(1).status, 201);
        QCOMPARE(registration(2).status, 201);
        const RawAnswer refused = registration(3);
        QCOMPARE(refused.status, 429);
        QVERIFY(!parsed(refused.body).at("detail").as_string().empty());
        // The window is 3600 seconds, and the margin of 100 allows for the time the first two
        // registrations take.
        QVERIFY(refused.retryAfter.toInt() > 3500);
        // The refusal must come before anything is written, so the third account does not exist.
        QVERIFY(!service::findUser(store(), "new3@example.test"));
    }

    void streamPushesChanges()
    {
        const service::User bob = service::createUser(store(), "bob@example.test", "Bob", "member",
                                                      "bob's long enough password", kFastHashing);
        const QString token =
            tokenOf(test::waitFor(api_->login("alice@example.test", kAlicePassword, false)));
        auto stream = api_->notificationEvents(token);
        // The spies are attached before the start, so that neither the first event nor an early
        // failure is missed.
        QSignalSpy events(stream.get(), &NotificationStream::event);
        QSignalSpy failed(stream.get(), &NotificationStream::failed);
        stream->start();
        QVERIFY(events.wait(5000));
        // A stream opens with the full current snapshot, even when it is empty. Later events are
        // whole snapshots too, not differences.
        QCOMPARE(eventAt(events, 0), boost::json::parse(R"({"items":[],"read_keys":[]})"));

        add(alice_.id, "first");
        QVERIFY(events.wait(5000));
        QCOMPARE(itemTitles(eventAt(events, 1)), std::vector<std::string>{"first"});

        service::markNotificationsRead(store(), hub(), alice_.id, {"1"});
        QVERIFY(events.wait(5000));
        QCOMPARE(eventAt(events, 2).at("read_keys"), boost::json::parse(R"(["1"])"));

        // Bob's two changes must not reach Alice's stream. If one did, it would arrive as event 3
        // holding only "first", and the comparison below would fail.
        add(bob.id, "not alice's");
        service::markNotificationsRead(store(), hub(), bob.id, {"2"});
        add(std::nullopt, "everyone's");
        QVERIFY(events.wait(5000));
        QCOMPARE(itemTitles(eventAt(events, 3)), (std::vector<std::string>{"first", "everyone's"}));
        // Gives a surplus event time to arrive before the count is checked: the opening snapshot
        // and three changes make four.
        QTest::qWait(100);
        QCOMPARE(events.size(), 4);
        QCOMPARE(failed.size(), 0);
    }

    void keepAliveIsNoEvent()
    {
        QuickService quick(30ms);
        service::createUser(quick.server().store(), "carol@example.test", "Carol", "member",
                            kAlicePassword.toStdString(), kFastHashing);
        JournalApi api(quick.baseUrl(), 5s, builtInTrustAnchors());
        const QString token = tokenOf(test::waitFor(api.login("carol@example.test", kAlicePassword, false)));

        // What goes over the wire: the snapshot, then comment lines while nothing changes.
        QNetworkAccessManager client;
        QNetworkRequest request{QUrl(quick.baseUrl() + "/notifications/stream")};
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(builtInTrustAnchors());
        request.setSslConfiguration(tls);
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        request.setRawHeader("Accept", "text/event-stream");
        std::unique_ptr<QNetworkReply> raw(client.get(request));
        QByteArray wire;
        // Data can arrive in pieces of any size, so it is gathered and the checks run on the whole
        // text so far.
        connect(raw.get(), &QNetworkReply::readyRead, this, [&] { wire += raw->readAll(); });
        QTRY_VERIFY_WITH_TIMEOUT(wire.count(": keep-alive\n\n") >= 2, 5000);
        // A blank line ends the snapshot event, and a line starting with a colon is a comment in
        // the event stream format. Nothing else may stand between the two.
        QVERIFY(wire.startsWith(R"(data: {"items":[],"read_keys":[]})"
                                "\n\n: keep-alive\n\n"));
        QCOMPARE(raw->header(QNetworkRequest::ContentTypeHeader).toByteArray(), "text/event-stream");
        raw->abort();

        auto stream = api.notificationEvents(token);
        QSignalSpy events(stream.get(), &NotificationStream::event);
        QSignalSpy failed(stream.get(), &NotificationStream::failed);
        QSignalSpy finished(stream.get(), &NotificationStream::finished);
        stream->start();
        QVERIFY(events.wait(5000));
        QTest::qWait(300); // ten keep-alive intervals
        // Only the opening snapshot counts as an event. Keep-alives must neither be reported nor
        // end the stream.
        QCOMPARE(events.size(), 1);
        QCOMPARE(failed.size() + finished.size(), 0);
    }

    void streamEndsWithItsSession()
    {
        QuickService quick(30ms);
        service::createUser(quick.server().store(), "carol@example.test", "Carol", "member",
                            kAlicePassword.toStdString(), kFastHashing);
        JournalApi api(quick.baseUrl(), 5s, builtInTrustAnchors());
        const QString token = tokenOf(test::waitFor(api.login("carol@example.test", kAlicePassword, false)));
        auto stream = api.notificationEvents(token);
        QSignalSpy events(stream.get(), &NotificationStream::event);
        // Attached before the logout, because the end of the stream can be reported while that
        // call is still waiting.
        QSignalSpy finished(stream.get(), &NotificationStream::finished);
        stream->start();
        QVERIFY(events.wait(5000));
        test::waitFor(api.logout(token)); // the stream may end while this waits
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        // Checked apart from the client's signal, since the service must also let go of its side
        // of the stream.
        QTRY_COMPARE_WITH_TIMEOUT(quick.server().notifications().openStreams(), 0, 5000);
    }

    void refusedStream()
    {
        auto stream = api_->notificationEvents("not-a-session");
        QSignalSpy failed(stream.get(), &NotificationStream::failed);
        stream->start();
        QVERIFY(failed.wait(5000));
        const auto error = failed.at(0).at(0).value<StreamError>();
        QCOMPARE(int(error.kind), int(StreamError::Kind::Status));
        QCOMPARE(error.status, std::optional<int>(401));
        // A refused request must not be counted as an open stream.
        QCOMPARE(hub().openStreams(), 0);
    }

    void stopEndsOpenStreams()
    {
        const QString token =
            tokenOf(test::waitFor(api_->login("alice@example.test", kAlicePassword, false)));
        auto first = api_->notificationEvents(token);
        auto second = api_->notificationEvents(token);
        QSignalSpy firstEvents(first.get(), &NotificationStream::event);
        QSignalSpy secondEvents(second.get(), &NotificationStream::event);
        first->start();
        second->start();
        QVERIFY(firstEvents.wait(5000));
        // The second stream's event may already have arrived during the wait for the first.
        // Waiting for another signal would then time out, so the count is polled instead.
        QTRY_COMPARE_WITH_TIMEOUT(secondEvents.size(), 1, 5000);
        QCOMPARE(hub().openStreams(), 2);

        // Both ways of ending are watched from before the stop, so that neither can be missed.
        QSignalSpy firstEnded(first.get(), &NotificationStream::finished);
        QSignalSpy firstFailed(first.get(), &NotificationStream::failed);
        QElapsedTimer timer;
        timer.start();
        // This call blocks the test's thread, and the client's signals are handled only once the
        // polling at the end runs the event loop again.
        service_->server().stop();
        // A stop that waited on the streams would wait at least for their next keep-alive.
        const qint64 keepAlive = service::ServerOptions{}.streamKeepAlive.count();
        // Half the default interval is short enough to prove that the stop did not wait for a
        // keep-alive.
        QVERIFY2(timer.elapsed() < keepAlive / 2, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(hub().openStreams(), 0);
        // Whether the client sees a clean end or a broken connection is left open, but it must
        // report exactly one of them.
        QTRY_COMPARE_WITH_TIMEOUT(firstEnded.size() + firstFailed.size(), 1, 20000);
    }

private:
    // Looks up the current service on every call, so it stays right after a test has replaced
    // service_. It must not be called between cleanup and the new service.
    service::Store &store() { return service_->store(); }
    service::NotificationHub &hub() { return service_->server().notifications(); }

    std::int64_t sessionCount()
    {
        auto db = store().lock();
        auto count = db.prepare("SELECT COUNT(*) FROM sessions");
        // COUNT(*) yields one row even for an empty table, so the result of the step needs no
        // check.
        count.step();
        return count.int64(0);
    }

    // An empty userId addresses everyone. The hub is passed along so that open streams learn of
    // the new item.
    void add(const std::optional<std::string> &userId, const std::string &title)
    {
        service::addNotification(store(), hub(), userId,
                                 {{"kind", "news"}, {"title", title}, {"body", "Body of " + title}});
    }

    // Declared before the client, so that destruction takes the client down first, in the same
    // order as cleanup.
    std::unique_ptr<ServiceFixture> service_;
    std::unique_ptr<JournalApi> api_;
    service::User alice_;
};

// Supplies main, with the application object and event loop that the network classes and spies
// need. The include after it is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestServiceAuth)
#include "test_service_auth.moc"
