/*
 * Tests the parsing of an event stream at two levels. The first tests feed byte chunks straight to
 * EventLineReader, with finish for a line left open at the end, and compare the collected
 * payloads. The others script a local server's answer, open a NotificationStream through
 * JournalApi, and watch its event, finished and failed signals. Spies are attached before start(),
 * so no early signal is missed. Fixtures are declared before the api and stream, so they are
 * destroyed after them.
 */
#include "accounts/auth.h"
#include "core/api.h"
#include "core/event_lines.h"
#include "core/service_config.h"
#include "properties.h"
#include "support/fuzz_regressions.h"
#include "support/service_fixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

// QTest columns of this type need it known to the meta-type system. The macro has to stand at
// global scope, outside the namespaces.
Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

// Builds a data line of exactly `units` characters without a line end. The six characters of
// "data: " count towards the total, so line(200000) carries a payload of 199994. `units` must be
// at least 6.
QByteArray line(qsizetype units, char fill = 'x')
{
    return "data: " + QByteArray(units - 6, fill);
}

// Scripts the next stream request to answer `status` with `body` as an event stream.
void scriptStream(ServiceFixture &service, int status, const std::string &body,
                  std::chrono::milliseconds delay = std::chrono::milliseconds(0))
{
    service::Fault fault;
    fault.status = status;
    fault.body = body;
    fault.contentType = "text/event-stream";
    fault.delay = delay;
    service.server().scriptOnce("GET", "/notifications/stream", fault);
}

} // namespace

// QTest runs each private slot as a test. A slot with a matching _data function runs once per row,
// and QFETCH finds the columns by name and type.
class TestEventStream : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lines_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<QByteArray>>("payloads");
        QTest::addColumn<bool>("valid");

        using L = QList<QByteArray>;
        QTest::newRow("split across reads")
            << L{"da", "ta: {\"a\"", ":1}\r", "\ndata: 2\n"} << L{"{\"a\":1}", "2"} << true;
        QTest::newRow("CR, LF and CR LF")
            << L{"data: 1\rdata: 2\ndata: 3\r\ndata: 4\n"} << L{"1", "2", "3", "4"} << true;
        // The lone CR in the third chunk ends an empty line, which yields no payload.
        QTest::newRow("CR LF split over reads is one line end")
            << L{"data: 1\r", "\n", "\r", "data: 2\n"} << L{"1", "2"} << true;
        // The prefix must be "data: " with its space, so the line `data:{"a":1}` is skipped like
        // the event, id and comment lines.
        QTest::newRow("other lines skipped")
            << L{"event: x\nid: 4\n: comment\n\ndata:{\"a\":1}\ndata: ok\n"} << L{"ok"} << true;
        // The length limit covers the prefix but not the line end: 6 + 199994 = 200000 is still
        // accepted.
        QTest::newRow("200,000 units used") << L{line(200000) + "\n"} << L{QByteArray(199994, 'x')} << true;
        // 100000 + 100001 = 200001 units, one too many. The length must add up across reads, and
        // skipping must stop at the line end so that the next line is used.
        QTest::newRow("200,001 units skipped, next used")
            << L{line(100000), QByteArray(100001, 'x') + "\n", "data: next\n"} << L{"next"} << true;
        // U+1F600 is four bytes and two UTF-16 units.
        const QByteArray emoji("\xF0\x9F\x98\x80");
        // The first line is 6 + 2 * 99997 = 200000 units and passes, though it takes 399994 bytes.
        // The second is 6 + 2 * 99998 + 1 = 200003 and is skipped. A limit counted in bytes would
        // refuse both.
        QTest::newRow("non-BMP counts two units")
            << L{"data: " + emoji.repeated(99997) + "\n", "data: " + emoji.repeated(99998) + "x\n"}
            << L{emoji.repeated(99997)} << true;
        QTest::newRow("character split across reads") << L{"data: \xC3", "\xA9\n"} << L{"\xC3\xA9"} << true;
        // C0 80 is a two-byte spelling of U+0000, which UTF-8 forbids. Unlike an overlong line,
        // which is skipped with feed still returning true, bad bytes make feed return false.
        QTest::newRow("overlong form refused") << L{"data: \xC0\x80\n"} << L{} << false;
        // ED A0 80 would decode to U+D800, half of a surrogate pair and not a character on its
        // own.
        QTest::newRow("surrogate refused") << L{"data: \xED\xA0\x80\n"} << L{} << false;
        QTest::newRow("bad byte in a skipped line still refused") << L{": \xFF\n"} << L{} << false;
        QTest::newRow("lines before bad bytes delivered") << L{"data: 1\n\xFE"} << L{"1"} << false;
    }

    void lines()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<QByteArray>, payloads);
        QFETCH(bool, valid);
        EventLineReader reader(NotificationStream::kMaxLine);
        QList<QByteArray> seen;
        bool ok = true;
        for (const QByteArray &chunk : chunks) {
            ok = reader.feed(chunk, [&seen](const QByteArray &payload) {
                seen.append(payload);
                return true;
            });
            // Stopping here keeps the false result; a later chunk would overwrite `ok`.
            if (!ok) break;
        }
        // Payloads are compared for invalid rows too, since lines completed before the bad bytes
        // must still have been delivered.
        QCOMPARE(seen, payloads);
        QCOMPARE(ok, valid);
    }

    void lastLine_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<QByteArray>>("payloads");

        using L = QList<QByteArray>;
        QTest::newRow("last line without a line end") << L{"data: 1\ndata: 2"} << L{"1", "2"};
        QTest::newRow("split over reads") << L{"data: 1\nda", "ta: 2"} << L{"1", "2"};
        QTest::newRow("LF at the end adds nothing") << L{"data: 1\n"} << L{"1"};
        QTest::newRow("CR at the end adds nothing") << L{"data: 1\r"} << L{"1"};
        QTest::newRow("other last line skipped") << L{"data: 1\nevent: x"} << L{"1"};
        // finish still returns true here: a last line over the limit is dropped, not reported as
        // an error.
        QTest::newRow("too long last line skipped") << L{line(200001)} << L{};
    }

    void lastLine()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<QByteArray>, payloads);
        EventLineReader reader(NotificationStream::kMaxLine);
        QList<QByteArray> seen;
        const auto collect = [&seen](const QByteArray &payload) {
            seen.append(payload);
            return true;
        };
        for (const QByteArray &chunk : chunks)
            QVERIFY(reader.feed(chunk, collect));
        // feed hands over a line once its end arrives, so an open tail such as "data: 2" comes out
        // here. After "data: 1\n" nothing is left to add.
        QVERIFY(reader.finish(collect));
        QCOMPARE(seen, payloads);
    }

    // Inputs the fuzz harness once failed on, through its property.
    void lineReaderRegressions_data() { test::addFuzzRegressionRows(QStringLiteral("event_lines")); }
    void lineReaderRegressions()
    {
        QFETCH(QByteArray, input);
        // An empty string means the property held; otherwise the text says what failed and becomes
        // the test's message.
        const QString failure = fuzz::checkEventLines(input);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void streamUsesItsLastLine()
    {
        ServiceFixture service;
        scriptStream(service, 200, "data: {\"n\":1}\ndata: {\"n\":2}");

        JournalApi api(service.baseUrl(), 2s, builtInTrustAnchors());
        auto stream = api.notificationEvents("t");
        QSignalSpy events(stream.get(), &NotificationStream::event);
        QSignalSpy finished(stream.get(), &NotificationStream::finished);
        QSignalSpy failed(stream.get(), &NotificationStream::failed);
        stream->start();
        QVERIFY(finished.wait(5000));
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[1][0].value<boost::json::value>().at("n").as_int64(), 2);
        QCOMPARE(failed.size(), 0);
    }

    void endsInsideACharacter()
    {
        EventLineReader reader(100);
        // E2 82 begins a three-byte character. feed accepts it because the missing byte could come
        // in the next read, so a caller has to ask atCharacterBoundary() to notice a stream cut
        // off here.
        QVERIFY(reader.feed("data: \xE2\x82", [](const QByteArray &) { return true; }));
        QVERIFY(!reader.atCharacterBoundary());
    }

    void streamEmitsObjectsOnly()
    {
        ServiceFixture service;
        scriptStream(
            service, 200,
            ": hello\ndata: {\"items\":[],\"read_keys\":[]}\ndata: [1,2]\ndata: \"x\"\ndata: {\"n\":2}\n");

        JournalApi api(service.baseUrl(), 2s, builtInTrustAnchors());
        auto stream = api.notificationEvents("stream-token");
        QSignalSpy events(stream.get(), &NotificationStream::event);
        QSignalSpy finished(stream.get(), &NotificationStream::finished);
        QSignalSpy failed(stream.get(), &NotificationStream::failed);
        QCOMPARE(service.server().requests().size(), 0u); // nothing is sent before start
        stream->start();
        QVERIFY(finished.wait(5000));
        // Of the four data lines, the array and the string are valid JSON but not objects. They
        // are dropped without ending the stream, so the object after them still arrives.
        QCOMPARE(events.size(), 2);
        QVERIFY(events[0][0].value<boost::json::value>().as_object().contains("items"));
        QCOMPARE(events[1][0].value<boost::json::value>().at("n").as_int64(), 2);
        QCOMPARE(failed.size(), 0);

        const auto sent = service.server().requestsTo("GET", "/notifications/stream");
        QCOMPARE(sent.size(), 1u);
        QCOMPARE(sent[0].header("Accept").value_or(""), "text/event-stream");
        QCOMPARE(sent[0].header("Authorization").value_or(""), service::RecordedRequest::kRedacted);
    }

    void streamFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("events");
        QTest::newRow("refused") << 401 << QByteArray(R"({"detail":"x"})") << int(StreamError::Kind::Status)
                                 << 0;
        // The line end completes the line, so `{"b":` is judged as whole JSON and fails. The
        // object before it has already been emitted, hence one event.
        QTest::newRow("unfinished object")
            << 200 << QByteArray("data: {\"a\":1}\ndata: {\"b\":\n") << int(StreamError::Kind::Decoding) << 1;
        QTest::newRow("unfinished object on a last line without a line end")
            << 200 << QByteArray("data: {\"a\":1}\ndata: {\"b\":") << int(StreamError::Kind::Decoding) << 1;
        // C3 announces a continuation byte, but 28 is a plain "(".
        QTest::newRow("bad utf-8") << 200 << QByteArray("data: {\"a\":\"\xC3\x28\"}\n")
                                   << int(StreamError::Kind::Decoding) << 0;
    }

    void streamFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(int, events);
        ServiceFixture service;
        scriptStream(service, status, body.toStdString());

        JournalApi api(service.baseUrl(), 2s, builtInTrustAnchors());
        auto stream = api.notificationEvents("t");
        QSignalSpy seen(stream.get(), &NotificationStream::event);
        QSignalSpy failed(stream.get(), &NotificationStream::failed);
        QSignalSpy finished(stream.get(), &NotificationStream::finished);
        stream->start();
        QVERIFY(failed.wait(5000));
        const auto error = failed[0][0].value<StreamError>();
        QCOMPARE(int(error.kind), kind);
        if (error.kind == StreamError::Kind::Status) {
            QCOMPARE(error.message, "Notifications disconnected.");
            QCOMPARE(error.status, std::optional<int>(status));
        }
        QCOMPARE(seen.size(), events);
        // Runs the event loop a little longer so that a late finished or second failed signal
        // would be caught. A stream ends with one of the two, once.
        QTest::qWait(50);
        QCOMPARE(finished.size(), 0);
        QCOMPARE(failed.size(), 1);
    }

    void headMustArriveInTime()
    {
        ServiceFixture service;
        // The answer is held for 1500 ms against a limit of 200 ms. Without the limit the stream
        // would deliver its object and finish, and failed would never come.
        scriptStream(service, 200, "data: {}\n", 1500ms);
        JournalApi api(service.baseUrl(), 200ms, builtInTrustAnchors());
        auto stream = api.notificationEvents("t");
        QSignalSpy failed(stream.get(), &NotificationStream::failed);
        stream->start();
        QVERIFY(failed.wait(20000));
        QCOMPARE(int(failed[0][0].value<StreamError>().kind), int(StreamError::Kind::Timeout));
    }

    void redirectToAnotherOriginRefused()
    {
        ServiceFixture service;
        ServiceFixture elsewhere;
        service::Fault redirect;
        redirect.status = 302;
        // The other server differs by its port, which is enough to make it another origin.
        redirect.headers = {{"Location", "https://localhost:" + std::to_string(elsewhere.server().port()) +
                                             "/notifications/stream"}};
        service.server().scriptOnce("GET", "/notifications/stream", redirect);

        JournalApi api(service.baseUrl(), 2s, builtInTrustAnchors());
        auto stream = api.notificationEvents("token-that-stays-home");
        QSignalSpy events(stream.get(), &NotificationStream::event);
        QSignalSpy failed(stream.get(), &NotificationStream::failed);
        stream->start();
        QVERIFY(failed.wait(5000));
        QCOMPARE(events.size(), 0);
        QCOMPARE(service.server().requestsTo("GET", "/notifications/stream").size(), 1u);
        // Gives a wrongly followed redirect time to reach the other server before its requests are
        // counted. None may arrive, as one could carry the token.
        QTest::qWait(100);
        QCOMPARE(elsewhere.server().requests().size(), 0u);
    }

    void deletingAnOpenStreamReleasesIt()
    {
        // A short keep-alive: the server learns that the client went away when its next write fails.
        QTemporaryDir dir;
        service::ServerOptions options;
        options.dataDir = dir.path().toStdString();
        options.certPath = AMBREL_TEST_SERVER_CERT;
        options.keyPath = AMBREL_TEST_SERVER_KEY;
        options.streamKeepAlive = 20ms;
        service::Server server(std::move(options));
        server.start();
        const service::User user = service::createUser(server.store(), "dana@example.test", "Dana", "member",
                                                       "a long enough password");
        const std::string token = service::openSession(server.store(), user.id, false).token;

        JournalApi api(QString::fromStdString(server.baseUrl()), 2s, builtInTrustAnchors());
        auto stream = api.notificationEvents(QString::fromStdString(token));
        QSignalSpy events(stream.get(), &NotificationStream::event);
        stream->start();
        // The first event shows that the server has accepted the stream, so the count of open
        // streams can be checked without a race.
        QVERIFY(events.wait(5000));
        QCOMPARE(server.notifications().openStreams(), 1);
        stream.reset();
        // The count drops some time after the reset, once a keep-alive write fails, so it is
        // polled rather than compared once.
        QTRY_COMPARE_WITH_TIMEOUT(server.notifications().openStreams(), 0, 20000);
    }
};

// Supplies main() with an application object, whose event loop the signal waits need. The moc
// include follows because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestEventStream)
#include "test_event_stream.moc"
