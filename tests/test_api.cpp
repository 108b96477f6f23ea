/*
 * Checks the JournalApi client and the JSON and gzip readers beneath it. Before each test a fresh
 * service and a client aimed at it are made; a test scripts the next answer for a method and path,
 * runs the call to its result or failure, then reads back the requests the server recorded. The
 * gzip tests do not talk to that service: helpers build packed streams with or without a piece
 * list, feed them in cuts of several sizes, and compare the outcome with zlib's own reader or a
 * parse of the whole text. Table tests take their rows from the _data slot of the same name.
 */
#include "common/gzip.h"
#include "core/api.h"
#include "core/gzip_pieces.h"
#include "core/service_config.h"
#include "properties.h"
#include "support/fuzz_regressions.h"
#include "support/record_lists.h"
#include "support/service_fixture.h"
#include "support/task_helpers.h"

#include <boost/json/parse.hpp>

#include <QSignalSpy>
#include <QTest>

#include <zlib.h>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// Shown when an error answer is readable JSON but holds no usable detail. kUnexpected is for
// bodies that cannot be read as JSON at all, and kUnreachable for exchanges that end without an
// answer.
const QString kGenericText = QStringLiteral("The request could not be completed. Please try again.");
const QString kUnexpected = QStringLiteral("The journal server returned an unexpected response.");
const QString kUnreachable =
    QStringLiteral("Cannot reach your journal. Check your connection and try again.");

// `units` counts UTF-16 units, as QString does, and includes `tail`: 999 with a two-unit tail
// gives 997 letters and the tail. The text goes into the JSON unescaped, so a tail must not hold
// quotes or backslashes.
QByteArray detailOfLength(qsizetype units, const QString &tail = {})
{
    const QString text = QString(units - tail.size(), QLatin1Char('a')) + tail;
    return QByteArray("{\"detail\":\"") + text.toUtf8() + "\"}";
}

QByteArray gzipOf(const QByteArray &text)
{
    return QByteArray::fromStdString(service::gzipped(text.toStdString()));
}

// Inflates `pieces` in slices of 64 bytes; none when a feed fails or the stream is not whole.
std::optional<QByteArray> inflated(const QByteArrayList &pieces)
{
    // The sink appends to `out` by reference, so `out` has to be declared before the reader that
    // holds the sink.
    QByteArray out;
    GzipPieces gzip([&out](const char *data, std::size_t size) { out.append(data, qsizetype(size)); }, 64);
    for (const QByteArray &piece : pieces) {
        if (!gzip.feed(piece)) return std::nullopt;
    }
    // Successful feeds are not enough: a stream cut short can accept every piece it was given, and
    // only complete() tells that its end was reached.
    if (!gzip.complete()) return std::nullopt;
    return out;
}

// A text of `pieces` listed pieces of about `pieceBytes` each, and its gzip stream.
struct ListedStream {
    QByteArray text;
    QByteArray packed;
};

// The text is only bytes to inflate, a run of objects each followed by a comma, not a JSON
// document. A part grows by whole rows until it reaches `pieceBytes`, so it may run over by up to
// one row; with `pieceBytes` 0 no row is added and the piece is empty but still listed.
ListedStream listedStream(int pieces, int pieceBytes)
{
    ListedStream stream;
    std::vector<service::DeflatedPiece> deflated;
    for (int index = 0; index < pieces; ++index) {
        QByteArray part;
        for (int row = 0; part.size() < pieceBytes; ++row)
            part += "{\"id\":\"t" + QByteArray::number(index) + "-" + QByteArray::number(row) + "\"},";
        stream.text += part;
        // The second argument is true for the last piece only, which lets that one close the
        // deflate stream; the earlier ones must leave it open for the next piece.
        deflated.push_back(service::deflatedPiece(part.toStdString(), index + 1 == pieces));
    }
    // The pointers are gathered after `deflated` has its final size. Taken inside the loop above
    // they would dangle as soon as push_back moved the vector's storage.
    std::vector<const service::DeflatedPiece *> order;
    for (const service::DeflatedPiece &piece : deflated)
        order.push_back(&piece);
    stream.packed = QByteArray::fromStdString(service::gzipOfPieces(order));
    return stream;
}

// `parts` as the service packs a journal: one listed piece each.
QByteArray packedInPieces(const QByteArrayList &parts)
{
    // Each part becomes exactly one piece, so a test decides where the piece boundaries fall by
    // how it cuts the text. As in listedStream, the pointers are taken only when the vector has
    // stopped growing.
    std::vector<service::DeflatedPiece> deflated;
    for (qsizetype index = 0; index < parts.size(); ++index)
        deflated.push_back(service::deflatedPiece(parts[index].toStdString(), index + 1 == parts.size()));
    std::vector<const service::DeflatedPiece *> order;
    for (const service::DeflatedPiece &piece : deflated)
        order.push_back(&piece);
    return QByteArray::fromStdString(service::gzipOfPieces(order));
}

// A journal answer of `count` trades in parts: its opening, stretches of `each` trades (every one
// after the first led by its comma), and its end. `fault` replaces the text of trade 7.
QByteArrayList journalParts(int count, int each, const QByteArray &fault = {})
{
    // The note holds a comma, brackets and escaped quotes inside a string, so a reader that looks
    // for the edges of a trade without following strings would split it wrongly. An empty `fault`
    // means none, and a `count` below 8 never reaches the replaced trade.
    return test::journalInStretches(count, each, [&fault](int i) -> QByteArray {
        if (i == 7 && !fault.isEmpty()) return fault;
        return R"({"id":"t-)" + QByteArray::number(i) + R"(","note":"a, [b} \"c\"","net_pnl":-1.5})";
    });
}

// The same text cut in the middle of each stretch's first id, so no part starts at a trade.
QByteArrayList cutInIds(const QByteArrayList &parts)
{
    const QByteArray text = parts.join();
    QByteArrayList cut;
    qsizetype from = 0;
    // Each cut falls right after the three bytes `"t-`, so one part ends with them and the next
    // begins with the id's number. The search resumes 4000 bytes past the last cut, which sets the
    // rough size of the parts; indexOf gives -1 when no id is left, and that ends the loop.
    for (qsizetype at = text.indexOf("\"t-", 1); at > 0; at = text.indexOf("\"t-", at + 4000)) {
        cut.append(text.mid(from, at + 3 - from));
        from = at + 3;
    }
    // The remainder after the last cut is kept, so joining the parts gives back the same text.
    cut.append(text.mid(from));
    return cut;
}

// A journal answer read from its gzip stream in pieces, taking what it can from `held`.
struct PiecesRead {
    std::optional<RecordDocument> document;
    std::shared_ptr<const HeldPieces> held;
    std::size_t reused = 0;
};

// Runs the whole path of a records answer: packed bytes into GzipPieces, its text or parsed runs
// into the decoder, and the decoder's document out. With no `held` it is a fresh read.
PiecesRead readInPieces(const QByteArray &packed, std::shared_ptr<const HeldPieces> held = {})
{
    PiecesRead read;
    JsonStreamDecoder decoder(JsonStreamDecoder::kBatchBytes, JsonStreamDecoder::Form::Records);
    GzipPieces gzip(decoder);
    // The held pieces are handed over before the first feed, since pieces are matched against them
    // as they arrive.
    gzip.reuse(std::move(held));
    for (qsizetype at = 0; at < packed.size(); at += 4096)
        if (!gzip.feed(packed.mid(at, 4096))) break;
    // The order matters: the document is finished only once the gzip stream is whole, and the
    // pieces to hold are taken from that finished document. A broken stream or broken JSON
    // therefore leaves both `document` and `held` empty.
    if (gzip.complete()) read.document = decoder.finishRecords();
    if (read.document) read.held = gzip.takeHeld(*read.document);
    read.reused = gzip.piecesReused();
    return read;
}

// The gzip stream zlib itself writes: no piece list.
QByteArray zlibGzipOf(const QByteArray &text)
{
    z_stream z{};
    // 15 is the largest window and the added 16 asks zlib for a gzip header and trailer instead of
    // its own wrapper.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is asked after deflateInit2, so it allows for the gzip wrapper too. With that
    // much room one deflate call with Z_FINISH writes the whole stream, and no loop is needed.
    QByteArray out(qsizetype(deflateBound(&z, uLong(text.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// The reference reader: it knows nothing of piece lists and shows what an ordinary gzip client
// would see. It stops at the end of the first stream and returns an empty array when that end is
// not reached.
QByteArray zlibGunzip(const QByteArray &packed)
{
    z_stream z{};
    inflateInit2(&z, 15 + 16);
    // The output buffer is 64 MiB and is filled by one inflate call, so a text longer than that
    // would not reach Z_STREAM_END and would come back empty.
    QByteArray out(64 << 20, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    z.avail_in = uInt(packed.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const bool whole = inflate(&z, Z_FINISH) == Z_STREAM_END;
    out.truncate(whole ? qsizetype(z.total_out) : 0);
    inflateEnd(&z);
    return out;
}

// The listed entry `index` of a stream written by gzipOfPieces, changed by `delta`: field 0 is the
// deflated length, 1 the text length.
QByteArray withListedSize(QByteArray packed, int index, int field, int delta)
{
    // The list starts at byte 16: 10 bytes of fixed gzip header, 2 for the extra field's length, 2
    // for the subfield's id and 2 for its length. Each entry is two 4-byte numbers, so entry 1's
    // text length is at 16 + 8 + 4 = 28.
    const qsizetype at = 16 + 8 * index + 4 * field;
    quint32 value = 0;
    // The numbers are stored lowest byte first, so reading goes from byte 3 down to 0. The bytes
    // 2c 01 00 00 read as 300; with a delta of -1 they are written back as 2b 01 00 00. The quint8
    // cast keeps bytes above 0x7f from being sign-extended into the value.
    for (int byte = 3; byte >= 0; --byte)
        value = value << 8 | quint8(packed[at + byte]);
    value = quint32(qint64(value) + delta);
    for (int byte = 0; byte < 4; ++byte)
        packed[at + byte] = char((value >> (8 * byte)) & 0xff);
    return packed;
}

// Every one of the 60 trades is followed by a comma, and the closing empty object after the last
// comma keeps the text valid JSON, giving a list of 61 entries.
QByteArray sampleJournalText()
{
    QByteArray text = "{\"trades\":[";
    for (int i = 0; i < 60; ++i)
        text +=
            "{\"id\":\"t" + QByteArray::number(i) + "\",\"net_pnl\":" + QByteArray::number(i * 1.25) + "},";
    return text + "{}]}";
}

// Waits for `task` and notes the text of the ApiFailure it ends with.
QCoro::Task<> recordFailure(QCoro::Task<JsonDocument> task, QString &message, bool &ended)
{
    try {
        co_await std::move(task);
    } catch (const ApiFailure &failure) {
        message = failure.message;
    }
    ended = true;
}

} // namespace

class TestApi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The service comes first because the client needs its address. The 2 s limit bounds the calls
    // made through api_; tests that need another limit or other trust anchors build their own
    // client.
    void init()
    {
        service_ = std::make_unique<ServiceFixture>();
        api_ = std::make_unique<JournalApi>(service_->baseUrl(), 2s, builtInTrustAnchors());
    }
    void cleanup()
    {
        // The client goes before the service it talks to. Either may be empty already, as in the
        // test that stops the service itself, and resetting an empty pointer does nothing.
        api_.reset();
        service_.reset();
    }

    void failureText_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("failureStatus"); // -1: none

        const QString login = "/auth/login", me = "/auth/me";
        const QString badLogin = "Email or password is incorrect.";
        // On the login path a 401 means wrong credentials, anywhere else an ended session. Both
        // texts are fixed, and the next row shows that the 401 is judged before the body: an HTML
        // page would otherwise give the unexpected-response text.
        QTest::newRow("401 on login, detail ignored")
            << "POST" << login << 401 << QByteArray(R"({"detail":"nope"})") << badLogin << 401;
        QTest::newRow("401 elsewhere, body not read")
            << "GET" << me << 401 << QByteArray("<html>") << "Your session has ended. Please sign in again."
            << 401;
        QTest::newRow("302 not followed")
            << "GET" << me << 302 << QByteArray(R"({"a":1})")
            << "The server address changed. Update the app configuration." << -1;
        // These bodies cannot be read as JSON, so the failure carries no status, even for a 500. A
        // failure has a status only where the answer was understood, or where the status alone
        // settles it, as with 401.
        QTest::newRow("empty 200") << "GET" << me << 200 << QByteArray() << kUnexpected << -1;
        QTest::newRow("empty 204") << "GET" << me << 204 << QByteArray() << kUnexpected << -1;
        QTest::newRow("html 500") << "GET" << me << 500 << QByteArray("<html>oops</html>") << kUnexpected
                                  << -1;
        QTest::newRow("not utf-8") << "GET" << me << 200 << QByteArray("\"\xff\"") << kUnexpected << -1;
        // A plain detail text is shown only when shorter than 1000 units; from 1000 on the generic
        // text takes its place.
        QTest::newRow("999-unit detail")
            << "GET" << me << 400 << detailOfLength(999) << QString(999, 'a') << 400;
        QTest::newRow("1000-unit detail")
            << "GET" << me << 400 << detailOfLength(1000) << kGenericText << 400;
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
        // Shows that the limit counts UTF-16 units. 997 letters and the emoji are 999 units and
        // pass, though they are 1001 bytes in UTF-8. 998 letters and the emoji are 1000 units and
        // are refused, though they are only 999 characters.
        QTest::newRow("999 units ending in a non-BMP character")
            << "GET" << me << 400 << detailOfLength(999, emoji) << QString(997, 'a') + emoji << 400;
        QTest::newRow("1000 units ending in a non-BMP character")
            << "GET" << me << 400 << detailOfLength(1000, emoji) << kGenericText << 400;
        // The limit on a plain detail text does not hold here: a message inside a detail object is
        // shown at 5000 units.
        QTest::newRow("detail.message of 5000")
            << "GET" << me << 400
            << QByteArray("{\"detail\":{\"message\":\"") + QByteArray(5000, 'm') + "\"}}"
            << QString(5000, 'm') << 400;
        // Of the nine items six are objects with a text `msg`; the one without `msg`, the one with
        // a number and the bare string are skipped. The first five usable texts are joined and `f`
        // is dropped. Items skipped do not use up the five, or the result would end at `a; b`.
        QTest::newRow("seven validation items with holes")
            << "POST" << login << 422
            << QByteArray(R"({"detail":[{"msg":"a"},{"x":1},{"msg":2},{"msg":"b"},"c",{"msg":"c"},)"
                          R"({"msg":"d"},{"msg":"e"},{"msg":"f"}]})")
            << "a; b; c; d; e" << 422;
        // From here on each body is valid JSON without a usable text: empty, blank, null, an empty
        // list, or no object at all. All give the generic text and, unlike the unreadable bodies
        // above, keep the status 400.
        QTest::newRow("empty detail text")
            << "GET" << me << 400 << QByteArray(R"({"detail":""})") << kGenericText << 400;
        QTest::newRow("blank detail text")
            << "GET" << me << 400 << QByteArray(R"({"detail":" \t\n"})") << kGenericText << 400;
        QTest::newRow("blank detail.message")
            << "GET" << me << 400 << QByteArray(R"({"detail":{"message":" "}})") << kGenericText << 400;
        QTest::newRow("blank msg texts")
            << "GET" << me << 400 << QByteArray(R"({"detail":[{"msg":" "}]})") << kGenericText << 400;
        QTest::newRow("empty list detail")
            << "GET" << me << 400 << QByteArray(R"({"detail":[]})") << kGenericText << 400;
        QTest::newRow("null detail") << "GET" << me << 400 << QByteArray(R"({"detail":null})") << kGenericText
                                     << 400;
        QTest::newRow("list body") << "GET" << me << 400 << QByteArray("[]") << kGenericText << 400;
    }

    void failureText()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(int, failureStatus);
        service_->scriptOnce(method, path, status, body);
        const ApiFailure failure = failureOf(api_->request(method, path, QStringLiteral("token-1")));
        QCOMPARE(failure.message, message);
        // The row's -1 becomes an empty optional, so a failure without a status is told apart from
        // one with any real code.
        QCOMPARE(failure.status, failureStatus < 0 ? std::nullopt : std::optional<int>(failureStatus));
    }

    // Inputs the fuzz harness once failed on, through its property.
    void failureTextRegressions_data() { test::addFuzzRegressionRows(QStringLiteral("failure_text")); }
    void failureTextRegressions()
    {
        QFETCH(QByteArray, input);
        // The property returns an empty text when it holds and otherwise says what went wrong,
        // which QVERIFY2 prints. The two regression tests below work the same way.
        const QString failure = fuzz::checkFailureText(input);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void gzipPiecesRegressions_data() { test::addFuzzRegressionRows(QStringLiteral("gzip_pieces")); }
    void gzipPiecesRegressions()
    {
        QFETCH(QByteArray, input);
        const QString failure = fuzz::checkGzipPieces(input);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // Inputs the fuzz harness once failed on, through its property.
    void jsonRoundTripRegressions_data() { test::addFuzzRegressionRows(QStringLiteral("json_round_trip")); }
    void jsonRoundTripRegressions()
    {
        QFETCH(QByteArray, input);
        const QString failure = fuzz::checkJsonRoundTrip(input);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // An exponent of 400 is past what a double can hold, but zero times any power of ten is still
    // zero, so the numbers must be neither refused nor read as infinity. as_double also demands
    // that they stay doubles. The comparison does not tell -0.0 from 0.0.
    void zeroWithAHugeExponentReadsAsZero()
    {
        const QByteArray text = R"({"a":0e400,"b":[-0.0E+999]})";
        const std::optional<JsonDocument> document = parseJsonDocument(text);
        QVERIFY(document);
        QCOMPARE((*document)->at("a").as_double(), 0.0);
        QCOMPARE((*document)->at("b").at(0).as_double(), 0.0);
        // The two parsers must agree on the whole value, so that an answer does not depend on
        // which one read it.
        QCOMPARE(parseJson(text), std::optional<boost::json::value>(**document));
    }

    // The text for the user comes from detail.message, while the whole detail object travels with
    // the failure so that a caller can read further fields such as `revision`.
    void detailIsKept()
    {
        service_->scriptOnce("PUT", "/x", 409, R"({"detail":{"message":"stale","revision":3}})");
        const ApiFailure failure = failureOf(api_->request("PUT", "/x", "t", boost::json::object{{"a", 1}}));
        QCOMPARE(failure.message, "stale");
        QVERIFY(failure.detail);
        QCOMPARE(failure.detail->at("revision").to_number<int>(), 3);
    }

    void requestSendsHeadersBodyAndQuery()
    {
        service_->scriptOnce("POST", "/workspace/x", 200, R"({"ok":true,"n":12.0})");
        const JsonDocument answer = test::waitFor(api_->request(
            "POST", "/workspace/x", "secret-token", boost::json::object{{"price", 12.0}, {"b", "é"}},
            QueryItems{{"z", "1 2"}, {"a", "x&y+z"}}));
        QCOMPARE(answer->at("ok").as_bool(), true);

        const auto sent = service_->server().requestsTo("POST", "/workspace/x");
        QCOMPARE(sent.size(), 1u);
        // The items keep the order they were given in, z before a. The space becomes %20, and &
        // and + are escaped because a bare & would start a new item and a bare + may be read as a
        // space.
        QCOMPARE(sent[0].query, "z=1%202&a=x%26y%2Bz");
        // 12.0 keeps its fraction, so a price stays a decimal number on the wire, and the accented
        // letter is sent as UTF-8, matching the charset in Content-Type.
        QCOMPARE(sent[0].body, R"({"price":12.0,"b":"é"})");
        QCOMPARE(sent[0].header("Accept").value_or(""), "application/json");
        QCOMPARE(sent[0].header("Content-Type").value_or(""), "application/json; charset=utf-8");
        // The recorded request holds a fixed mark instead of the token, so this shows that the
        // header was sent, not which token it carried.
        QCOMPARE(sent[0].header("Authorization").value_or(""), service::RecordedRequest::kRedacted);
    }

    void noTokenNoBodyNoHeaders()
    {
        // Nothing is scripted here; the service answers /health itself. Without a token and a body
        // the matching headers must be missing, not empty.
        test::waitFor(api_->request("GET", "/health"));
        const auto sent = service_->server().requestsTo("GET", "/health");
        QCOMPARE(sent.size(), 1u);
        QVERIFY(!sent[0].header("Authorization"));
        QVERIFY(!sent[0].header("Content-Type"));
    }

    void performanceQuery_data()
    {
        QTest::addColumn<QString>("period");
        QTest::addColumn<bool>("withAccount");
        QTest::addColumn<QString>("query");
        // The period `all` and a missing account are expressed by leaving their parameters out,
        // not by sending them empty. The comparison is on the whole query, so the order of the
        // parameters counts too.
        QTest::newRow("all, no account") << "all" << false << "environment=live&currency=EUR&month=2026-03";
        QTest::newRow("month with account")
            << "month" << true << "environment=live&currency=EUR&account_id=12&period=month&month=2026-03";
    }

    void performanceQuery()
    {
        QFETCH(QString, period);
        QFETCH(bool, withAccount);
        QFETCH(QString, query);
        service_->scriptOnce("GET", "/performance", 200, "{}");
        test::waitFor(api_->performance("t", "live",
                                        withAccount ? std::optional<QString>("12") : std::nullopt,
                                        QString("EUR"), "2026-03", period));
        const auto sent = service_->server().requestsTo("GET", "/performance");
        QCOMPARE(QString::fromStdString(sent.at(0).query), query);
    }

    // Only the email is trimmed. Spaces in a password are part of it and must reach the server
    // unchanged.
    void loginTrimsTheEmail()
    {
        service_->scriptOnce("POST", "/auth/login", 200, R"({"token":"x"})");
        test::waitFor(api_->login("  ada@example.com \n", " pass word ", true));
        const auto sent = service_->server().requestsTo("POST", "/auth/login");
        QCOMPARE(sent.at(0).body,
                 R"({"email":"ada@example.com","password":" pass word ","remember_device":true})");
    }

    // Both answers are valid JSON of the wrong shape: a list of accounts with a number in it, and
    // a list where an object is needed. They end in JsonShapeError, so code that catches only
    // ApiFailure does not catch them.
    void shapeErrorsAreNotApiFailures()
    {
        service_->scriptOnce("GET", "/accounts", 200, R"([{"id":1},2])");
        QVERIFY_THROWS_EXCEPTION(JsonShapeError, test::waitFor(api_->accounts("t")));
        service_->scriptOnce("GET", "/auth/me", 200, "[]");
        QVERIFY_THROWS_EXCEPTION(JsonShapeError, test::waitFor(api_->me("t")));
    }

    void journalAnswerCarriesItsEtag()
    {
        service::Fault fresh;
        fresh.status = 200;
        fresh.body = R"({"trades":[{"id":"t1","net_pnl":1.5435255268832895}],"open_positions":[]})";
        fresh.headers = {{"ETag", "\"v1\""}};
        service_->server().scriptOnce("GET", "/trades", fresh);
        const JournalAnswer answer = test::waitFor(api_->tradesIfChanged("token-1", "paper", {}));
        QVERIFY(!answer.unchanged);
        // The ETag is returned with its quotes, exactly as the server sent it, because the same
        // bytes have to go back in If-None-Match. The empty third argument of tradesIfChanged
        // means that no answer is held, so that header is not sent.
        QCOMPARE(answer.etag, "\"v1\"");
        QCOMPARE(answer.document->at("trades").at(0).at("net_pnl").get_double(), 1.5435255268832895);
        const auto sent = service_->server().requestsTo("GET", "/trades");
        QCOMPARE(sent.size(), 1u);
        QVERIFY(!sent[0].header("If-None-Match"));
    }

    void notModified_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("heldEtag");
        QTest::addColumn<bool>("unchanged"); // else the redirect failure
        QTest::newRow("304 for the held ETag") << 304 << QByteArray("\"v1\"") << true;
        QTest::newRow("304 without a held answer") << 304 << QByteArray() << false;
        QTest::newRow("302 for the held ETag") << 302 << QByteArray("\"v1\"") << false;
        QTest::newRow("307 for the held ETag") << 307 << QByteArray("\"v1\"") << false;
    }

    // A 304 is an answer only to a request that named a held answer; other redirects still fail.
    void notModified()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, heldEtag);
        QFETCH(bool, unchanged);
        service_->scriptOnce("GET", "/trades", status, {});
        // Only a 304 for a named ETag gives an answer, marked unchanged and without a document:
        // the caller goes on with the one it holds.
        if (unchanged) {
            const JournalAnswer answer = test::waitFor(api_->tradesIfChanged("token-1", "paper", heldEtag));
            QVERIFY(answer.unchanged);
            QCOMPARE(answer.document, nullptr);
        } else {
            QCOMPARE(failureOf(api_->tradesIfChanged("token-1", "paper", heldEtag)).message,
                     "The server address changed. Update the app configuration.");
        }
        const auto sent = service_->server().requestsTo("GET", "/trades");
        QCOMPARE(sent.size(), 1u);
        // A missing header reads as an empty text here, so the row without a held ETag also checks
        // that no header with a value was sent.
        QCOMPARE(QByteArray::fromStdString(sent[0].header("If-None-Match").value_or("")), heldEtag);
    }

    // me() has no held answer to name, so its 304 ends in the same failure as a redirect.
    void otherRequestsRefuseNotModified()
    {
        service_->scriptOnce("GET", "/auth/me", 304, {});
        QCOMPARE(failureOf(api_->me("token-1")).message,
                 "The server address changed. Update the app configuration.");
    }

    void journalAnswerFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // 300000 spaces are legal between JSON tokens and push the fault far behind the start. A
        // decoder working in batches has then accepted much of the answer already, and must still
        // refuse all of it.
        const QByteArray big = "{\"trades\":[" + QByteArray(300000, ' ') + "{\"id\":\"a\"}";
        QTest::newRow("broken far into a large answer") << 200 << big + ",]}" << kUnexpected;
        QTest::newRow("invalid UTF-8 far into a large answer")
            << 200 << big + ",{\"id\":\"\xff\"}]}" << kUnexpected;
        QTest::newRow("cut off") << 200 << big << kUnexpected;
        // A list is readable JSON, so the call ends in JsonShapeError, which has no text to
        // compare; the generic text in this row marks that ending.
        QTest::newRow("a list") << 200 << QByteArray("[]") << kGenericText;
        QTest::newRow("service detail")
            << 503 << QByteArray(R"({"detail":"Journal offline."})") << "Journal offline.";
    }

    void journalAnswerFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        service_->scriptOnce("GET", "/trades", status, body);
        try {
            test::waitFor(api_->trades("token-1", "paper"));
            QFAIL("a broken journal answer was accepted");
        } catch (const ApiFailure &failure) {
            QCOMPARE(failure.message, message);
        } catch (const JsonShapeError &) {
            QCOMPARE(message, kGenericText); // callers turn a wrong shape into their own text
        }
    }

    void largeAnswerArrivesWhole()
    {
        boost::json::array trades;
        for (int i = 0; i < 3000; ++i)
            trades.push_back(boost::json::object{{"id", "t" + std::to_string(i)}, {"net_pnl", 0.1 * i}});
        const QByteArray body =
            toJsonBytes(boost::json::object{{"trades", trades}, {"open_positions", boost::json::array()}});
        service_->scriptOnce("GET", "/trades", 200, body);
        const JsonDocument journal = test::waitFor(api_->trades("token-1", "paper"));
        // Comparing the rewritten bytes with the body covers the count and order of the trades,
        // the order of the keys and the spelling of the numbers at once.
        QCOMPARE(toJsonBytes(*journal), body);
    }

    // Any other large answer (an owner's view of a user) is parsed off the window's thread and
    // arrives as the same document, or the same in the compact records; a large failure keeps its
    // detail.
    void largeOtherAnswerArrivesWhole_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("way"); // 0 read whole, 1 streamed, 2 streamed into records
        QTest::newRow("success") << 200 << 0;
        QTest::newRow("failure") << 422 << 0;
        QTest::newRow("success, streamed") << 200 << 1;
        QTest::newRow("failure, streamed") << 422 << 1;
        QTest::newRow("success, records") << 200 << 2;
        QTest::newRow("failure, records") << 422 << 2;
    }

    void largeOtherAnswerArrivesWhole()
    {
        QFETCH(int, status);
        QFETCH(int, way);
        boost::json::array trades;
        for (int i = 0; i < 12000; ++i)
            trades.push_back(boost::json::object{{"id", "t" + std::to_string(i)}, {"net_pnl", 0.1 * i}});
        // One body serves both statuses: for 200 the `detail` is just another key, and for 422 it
        // is the failure's text, which must be found although the body is large.
        const QByteArray body = toJsonBytes(boost::json::object{{"detail", "Too long."}, {"trades", trades}});
        // Guards the test itself: if the sample shrank to 256 KiB (262144 bytes) or less, the rows
        // would no longer exercise a large answer.
        QVERIFY(body.size() > (256 << 10));
        service_->scriptOnce("GET", "/admin/users/u1/trades", status, body);
        const QString path = QStringLiteral("/admin/users/u1/trades");
        const Delivery delivery = way == 1 ? Delivery::Streamed : Delivery::Whole;
        // The request starts when a lambda is called, not here. Each row calls just one of the
        // two, so the single scripted answer goes to the way under test. `path` is captured by
        // reference and outlives the call.
        const auto call = [this, &path, delivery] {
            return api_->request(HttpMethod::Get, path, QStringLiteral("t"), std::nullopt, std::nullopt,
                                 delivery);
        };
        const auto records = [this, &path] {
            return api_->recordsRequest(HttpMethod::Get, path, QStringLiteral("t"));
        };
        if (status == 200) {
            const QByteArray answer = way == 2 ? toJsonBytes(toJsonValue(*test::waitFor(records())))
                                               : toJsonBytes(*test::waitFor(call()));
            QCOMPARE(answer, body);
        } else {
            const ApiFailure failure = way == 2 ? failureOf(records()) : failureOf(call());
            QCOMPARE(failure.status, std::optional<int>(422));
            QCOMPARE(failure.message, QStringLiteral("Too long."));
        }
    }

    // Covers cuts inside the header, the data and the trailer. The first and last rounds feed one
    // empty piece, so an empty piece must be accepted at the start and after the end.
    void gzipSplitAtEveryByte()
    {
        const QByteArray text = sampleJournalText();
        const QByteArray packed = gzipOf(text);
        for (qsizetype at = 0; at <= packed.size(); ++at)
            QCOMPARE(inflated({packed.left(at), packed.mid(at)}), std::optional<QByteArray>(text));
    }

    void gzipFailures_data()
    {
        const QByteArray packed = gzipOf(sampleJournalText());
        QByteArray flipped = packed;
        flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x55);
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::newRow("not gzip") << QByteArrayList{sampleJournalText()};
        // The gzip trailer is 8 bytes, a checksum and the text's length. Dropping 6 leaves the
        // deflate data whole, so the full text may already have come out, and the stream must
        // still count as incomplete.
        QTest::newRow("cut off") << QByteArrayList{packed.left(packed.size() - 6)};
        QTest::newRow("nothing") << QByteArrayList{};
        QTest::newRow("a byte changed") << QByteArrayList{flipped};
        QTest::newRow("more after the end") << QByteArrayList{packed, "x"};
        // The gzip format allows streams to follow one another, but an answer here is exactly one;
        // a second stream is refused like any other extra bytes.
        QTest::newRow("two streams") << QByteArrayList{packed + packed};
    }

    void gzipFailures()
    {
        QFETCH(QByteArrayList, pieces);
        QCOMPARE(inflated(pieces), std::nullopt);
    }

    // Streams that list their pieces are inflated piece by piece on the pool, whatever the cuts of
    // their transfer; a stream without the list is read in one pass.
    void gzipReadsListedPieces_data()
    {
        QTest::addColumn<QByteArray>("packed");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("inPieces");
        // Five pieces of at least 300 KiB (307200 bytes) each. The single piece of about 100 bytes
        // and the empty one below show that a list is used at small sizes too.
        const ListedStream stream = listedStream(5, 300 << 10);
        QTest::newRow("five listed pieces") << stream.packed << stream.text << true;
        const ListedStream one = listedStream(1, 100);
        QTest::newRow("one listed piece") << one.packed << one.text << true;
        const ListedStream empty = listedStream(1, 0);
        QTest::newRow("an empty text") << empty.packed << empty.text << true;
        QTest::newRow("zlib's own stream") << zlibGzipOf(stream.text) << stream.text << false;
        QByteArray otherField = zlibGzipOf(one.text);
        otherField[3] = char(0x04);
        // Flag 0x04 announces an extra field, which belongs right after the 10 fixed header bytes:
        // total length 6, id XY, length 2, data ab. The length 8 is passed because the literal
        // holds zero bytes, and the literal is split because `a` and `b` would otherwise be read
        // as further digits of \x00.
        otherField.insert(10, QByteArray("\x06\x00"
                                         "XY\x02\x00"
                                         "ab",
                                         8));
        QTest::newRow("another extra field") << otherField << one.text << false;
        // Lists that cannot be this stream's leave it to the one pass, which reads it whole.
        QTest::newRow("a piece listed as deflated far past its text")
            << withListedSize(stream.packed, 2, 0, 1 << 30) << stream.text << false;
        // The limit is added to a length that is already above zero, so the listed length is
        // certain to lie past it.
        QTest::newRow("a piece listed past the largest text")
            << withListedSize(stream.packed, 0, 1, int(GzipPieces::kMostPieceText)) << stream.text << false;
        const QByteArray big =
            QByteArray::fromStdString(service::gzipped(stream.text.repeated(3).toStdString()));
        QTest::newRow("the service's own") << big << stream.text.repeated(3) << true;
    }

    void gzipReadsListedPieces()
    {
        QFETCH(QByteArray, packed);
        QFETCH(QByteArray, text);
        QFETCH(bool, inPieces);
        QVERIFY(zlibGunzip(packed) == text); // any other reader sees one ordinary stream
        // With cuts of 1 and 7 bytes the header and the list themselves arrive in parts, so the
        // choice between the two ways of reading cannot rest on the first feed holding them whole.
        for (const qsizetype cut : {qsizetype(1), qsizetype(7), qsizetype(4096), packed.size()}) {
            QByteArray out;
            GzipPieces gzip(
                [&out](const char *data, std::size_t size) { out.append(data, qsizetype(size)); });
            for (qsizetype at = 0; at < packed.size(); at += cut)
                QVERIFY(gzip.feed(packed.mid(at, cut)));
            QVERIFY(gzip.complete());
            // The text must come out right on both paths; this line pins which path read it, since
            // a silent fall back to one pass would give the same bytes.
            QCOMPARE(gzip.inflatedInPieces(), inPieces);
            QCOMPARE(out.size(), text.size());
            QVERIFY(out == text);
        }
    }

    // A list that does not fit the stream never passes as a whole answer.
    void gzipListedPiecesThatDoNotFit_data()
    {
        const ListedStream stream = listedStream(3, 64 << 10);
        QByteArray changed = stream.packed;
        changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x55);
        QByteArray badCheck = stream.packed;
        // Counting from the end, the checksum takes bytes 8 to 5 and the text length bytes 4 to 1,
        // so this flips one bit of the checksum while all the deflated data stays good.
        badCheck[badCheck.size() - 6] = char(badCheck[badCheck.size() - 6] ^ 1);
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::newRow("a text length one short") << QByteArrayList{withListedSize(stream.packed, 1, 1, -1)};
        QTest::newRow("a text length one long") << QByteArrayList{withListedSize(stream.packed, 0, 1, 1)};
        // One entry gains the byte the next one loses, so the lengths still add up to the stream's
        // size. Only the boundary between the pieces is off, which a check of the total would not
        // notice.
        QTest::newRow("a boundary one late")
            << QByteArrayList{withListedSize(withListedSize(stream.packed, 0, 0, 1), 1, 0, -1)};
        QTest::newRow("a boundary one early")
            << QByteArrayList{withListedSize(withListedSize(stream.packed, 0, 0, -1), 1, 0, 1)};
        QTest::newRow("a byte changed") << QByteArrayList{changed};
        QTest::newRow("the check changed") << QByteArrayList{badCheck};
        // The last 12 bytes are the 8-byte trailer and 4 bytes of the last piece's deflate data.
        QTest::newRow("cut in the last piece")
            << QByteArrayList{stream.packed.left(stream.packed.size() - 12)};
        QTest::newRow("more after the end") << QByteArrayList{stream.packed, "x"};
        QTest::newRow("two streams") << QByteArrayList{stream.packed + stream.packed};
        // One stream's deflate cut into "pieces" that still refer back across the cuts.
        QByteArray oneStream = zlibGzipOf(stream.text);
        // Strips zlib's 10-byte header and 8-byte trailer, 18 in all, leaving the bare deflate
        // data.
        const QByteArray body = oneStream.mid(10, oneStream.size() - 18);
        // Builds a header with a list of two entries. The extra field is 0x14 = 20 bytes long: 4
        // for the subfield's id and length, and 0x10 = 16 for two entries of 8 bytes. The entries
        // start as zeros, so the deltas added next become their values.
        QByteArray fake = stream.packed.left(10) +
                          QByteArray("\x14\x00"
                                     "Ap\x10\x00",
                                     6) +
                          QByteArray(16, '\0');
        fake = withListedSize(withListedSize(fake, 0, 0, int(body.size() / 2)), 0, 1,
                              int(stream.text.size() / 2));
        // The second entry takes the remainder rather than another half, so that odd sizes still
        // add up exactly. The list then agrees with the stream's totals, and only inflating the
        // pieces apart can show that it is wrong.
        fake = withListedSize(withListedSize(fake, 1, 0, int(body.size() - body.size() / 2)), 1, 1,
                              int(stream.text.size() - stream.text.size() / 2));
        fake += body + oneStream.right(8);
        QCOMPARE(zlibGunzip(fake), stream.text); // whole to an ordinary reader
        QTest::newRow("pieces that refer back") << QByteArrayList{fake};
    }

    void gzipListedPiecesThatDoNotFit()
    {
        QFETCH(QByteArrayList, pieces);
        QCOMPARE(inflated(pieces), std::nullopt);
    }

    // The journal's listed pieces parsed on the workers that inflate them, each taken as a run of
    // trades only where it is one; the answer is the one the whole text gives, or none.
    void gzipPiecesReadAsRuns_data()
    {
        QTest::addColumn<QByteArrayList>("parts");
        QTest::addColumn<int>("runs");
        QTest::addColumn<bool>("valid");
        // 2000 trades in stretches of 97 make 21 stretches, since 20 hold 1940; with the opening
        // and the end that is 23 parts. Only the stretches are runs of trades, hence the size less
        // 2.
        const QByteArrayList journal = journalParts(2000, 97);
        QTest::newRow("pieces at the trades") << journal << int(journal.size() - 2) << true;
        QTest::newRow("pieces cut inside texts") << cutInIds(journal) << 0 << true;
        QTest::newRow("the whole answer in one piece") << QByteArrayList{journal.join()} << 0 << true;
        // The broken trade lies in the first stretch, yet that stretch still counts among the runs
        // taken. The fault shows in finishRecords, which gives no document.
        QTest::newRow("a broken trade")
            << journalParts(2000, 97, R"({"id":tru})") << int(journal.size() - 2) << false;
        QByteArrayList noComma = journal;
        // Part 3 is the third stretch. Without its leading comma it cannot follow the trades
        // before it, so the count stays at the 2 runs already taken.
        noComma[3].remove(0, 1);
        QTest::newRow("a piece without its comma") << noComma << 2 << false;
        QByteArrayList cutShort = journal;
        cutShort.removeLast();
        // Here only the opening is not a run, as the end has been removed, so the size less 1 is
        // again 21.
        QTest::newRow("the end missing") << cutShort << int(cutShort.size() - 1) << false;
    }

    void gzipPiecesReadAsRuns()
    {
        QFETCH(QByteArrayList, parts);
        QFETCH(int, runs);
        QFETCH(bool, valid);
        const QByteArray text = parts.join();
        const QByteArray packed = packedInPieces(parts);
        QCOMPARE(zlibGunzip(packed), text);
        // Parsing the joined text in one go decides what is right, both whether there is an answer
        // and which one it is.
        const std::optional<JsonDocument> whole = parseJsonDocument(text);
        QCOMPARE(bool(whole), valid);
        for (const qsizetype cut : {qsizetype(7), qsizetype(4096), packed.size()}) {
            JsonStreamDecoder decoder(JsonStreamDecoder::kBatchBytes, JsonStreamDecoder::Form::Records);
            GzipPieces gzip(decoder);
            for (qsizetype at = 0; at < packed.size(); at += cut)
                QVERIFY(gzip.feed(packed.mid(at, cut)));
            // The gzip side judges only the stream, so it reports success for the rows with broken
            // JSON too. Whether the text is a valid answer comes from the decoder alone.
            QVERIFY(gzip.complete());
            QVERIFY(gzip.inflatedInPieces());
            const std::optional<RecordDocument> records = decoder.finishRecords();
            QCOMPARE(decoder.runsTaken(), std::size_t(runs));
            QCOMPARE(bool(records), valid);
            if (valid) QCOMPARE(toJsonText(toJsonValue(**records)), toJsonText(**whole));
        }
    }

    // A later answer's pieces with the same bytes as the held answer's are taken from it instead of
    // being inflated and read again; whatever it takes, the answer is the one its whole text gives.
    void gzipPiecesTakenFromTheHeldAnswer_data()
    {
        QTest::addColumn<QByteArrayList>("next");
        QTest::addColumn<QByteArray>("packed"); // empty: `next` packed a piece each
        QTest::addColumn<bool>("heldGone");     // the held answer let go before the next arrives
        QTest::addColumn<int>("reused");        // -1: however many
        QTest::addColumn<bool>("valid");
        const QByteArrayList journal = journalParts(2000, 97);
        const int runs = int(journal.size() - 2);
        QByteArrayList changed = journal;
        // replace changes every -1.5 in this part, but all of them lie in one stretch, so just one
        // of the 21 pieces no longer matches the held answer and 20 are reused.
        changed[5].replace("-1.5", "-2.5");
        QByteArrayList added = journal;
        added.insert(6, R"(,{"id":"t-new","note":"x","net_pnl":3})");
        QByteArrayList removed = journal;
        removed.removeAt(4);
        QByteArrayList swapped = journal;
        // Both stretches start with a comma, so the swapped text is still valid. All 21 are
        // reused, which shows that pieces are matched by their bytes and not by their place.
        swapped.swapItemsAt(3, 8);
        QByteArrayList firstSwapped = journal;
        // Part 1 is the one stretch without a leading comma. Moved behind others it breaks the
        // list, and the answer must be refused even though its pieces are known from the held one.
        // How many were reused first is left open by the -1.
        firstSwapped.swapItemsAt(1, 3);
        // The first entry's text length is pushed past the limit, so the list is not used and the
        // stream is read in one pass. Without pieces there is nothing to match, and none is reused
        // although the text is the same.
        const QByteArray unlisted =
            withListedSize(packedInPieces(journal), 0, 1, int(GzipPieces::kMostPieceText));
        QTest::newRow("the same answer") << journal << QByteArray() << false << runs << true;
        QTest::newRow("one trade changed") << changed << QByteArray() << false << runs - 1 << true;
        QTest::newRow("a stretch added") << added << QByteArray() << false << runs << true;
        QTest::newRow("a stretch gone") << removed << QByteArray() << false << runs - 1 << true;
        QTest::newRow("two stretches swapped") << swapped << QByteArray() << false << runs << true;
        QTest::newRow("the first stretch swapped") << firstSwapped << QByteArray() << false << -1 << false;
        QTest::newRow("cut elsewhere") << cutInIds(journal) << QByteArray() << false << 0 << true;
        QTest::newRow("a piece list it cannot use") << journal << unlisted << false << 0 << true;
        QTest::newRow("the held answer gone") << journal << QByteArray() << true << 0 << true;
    }

    void gzipPiecesTakenFromTheHeldAnswer()
    {
        QFETCH(QByteArrayList, next);
        QFETCH(QByteArray, packed);
        QFETCH(bool, heldGone);
        QFETCH(int, reused);
        QFETCH(bool, valid);
        const QByteArrayList journal = journalParts(2000, 97);
        PiecesRead first = readInPieces(packedInPieces(journal));
        QVERIFY(first.document && first.held);
        // Only the stretches are held; the opening and the end of the answer are not.
        QCOMPARE(first.held->pieces.size(), std::size_t(journal.size() - 2));
        QCOMPARE(first.reused, std::size_t(0));
        // Only the document is let go; first.held is still passed on below. The row expects 0
        // reused, so the held pieces are of use only while their answer lives.
        if (heldGone) first.document.reset();

        const QByteArray text = next.join();
        PiecesRead second = readInPieces(packed.isEmpty() ? packedInPieces(next) : packed, first.held);
        if (reused >= 0) QCOMPARE(second.reused, std::size_t(reused));
        const std::optional<RecordDocument> fresh = parseRecordDocument(text);
        QCOMPARE(bool(fresh), valid);
        QCOMPARE(bool(second.document), valid);
        if (!valid) return;
        // A new answer, though it shares records with the held one; and whole once that is gone.
        QVERIFY(*second.document != first.document);
        // The first answer has to be gone before the second is read out. While it lived it would
        // keep the shared records alive and hide a second answer that does not own what it uses.
        first = {};
        QCOMPARE(toJsonText(toJsonValue(**second.document)), toJsonText(toJsonValue(**fresh)));
        // What it holds for the answer after it reads that answer as a fresh decode does.
        PiecesRead third = readInPieces(packedInPieces(journal), second.held);
        // The third read is packed from the first journal again but takes from the pieces held for
        // the second answer, so a chain of answers is checked and not just one step.
        QVERIFY(third.document);
        QCOMPARE(toJsonText(toJsonValue(**third.document)),
                 toJsonText(toJsonValue(**parseRecordDocument(journal.join()))));
    }

    void encodedJournalAnswers_data()
    {
        boost::json::array trades;
        for (int i = 0; i < 4000; ++i)
            trades.push_back(boost::json::object{{"id", "t" + std::to_string(i)}, {"net_pnl", 0.1 * i}});
        const QByteArray text =
            toJsonBytes(boost::json::object{{"trades", trades}, {"open_positions", boost::json::array()}});
        // Also the rows of encodedStreamedAnswers, so a change here reaches the journal call, the
        // streamed call and the records call.
        const QByteArray packed = gzipOf(text);
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("decoded"); // empty: the answer fails
        QTest::newRow("gzip") << QByteArray("gzip") << packed << text;
        QTest::newRow("identity") << QByteArray("identity") << text << text;
        // 9 bytes are the whole 8-byte trailer and the last byte of the deflate data, so the text
        // itself is cut as well.
        QTest::newRow("gzip cut off") << QByteArray("gzip") << packed.left(packed.size() - 9) << QByteArray();
        QTest::newRow("gzip and more") << QByteArray("gzip") << packed + "{}" << QByteArray();
        QTest::newRow("gzip, empty") << QByteArray("gzip") << QByteArray() << QByteArray();
        // The body is plain JSON that would parse, so the refusal rests on the header alone: an
        // encoding the client did not ask for is not read as if it were plain.
        QTest::newRow("an encoding not asked for") << QByteArray("br") << text << QByteArray();
    }

    // The journal answer is inflated and decoded away from the UI thread, whole or not at all.
    void encodedJournalAnswers()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, decoded);
        service::Fault answer;
        answer.status = 200;
        answer.body = body.toStdString();
        answer.headers = {{"Content-Encoding", encoding.toStdString()}};
        service_->server().scriptOnce("GET", "/trades", answer);
        if (decoded.isEmpty()) {
            QCOMPARE(failureOf(api_->trades("token-1", "paper")).message, kUnexpected);
        } else {
            QCOMPARE(toJsonBytes(*test::waitFor(api_->trades("token-1", "paper"))), decoded);
        }
        const auto sent = service_->server().requestsTo("GET", "/trades");
        QCOMPARE(QByteArray::fromStdString(sent.back().header("Accept-Encoding").value_or("")), "gzip");
    }

    void encodedStreamedAnswers_data() { encodedJournalAnswers_data(); }

    // Any other streamed answer (an owner's view of a user) is asked for in gzip and inflated and
    // decoded away from the UI thread as the journal is, into a document or the compact records, whole
    // or not at all.
    void encodedStreamedAnswers()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, decoded);
        service::Fault answer;
        answer.status = 200;
        answer.body = body.toStdString();
        answer.headers = {{"Content-Encoding", encoding.toStdString()}};
        const QString path = QStringLiteral("/admin/users/u1/trades");
        service_->server().scriptOnce("GET", path.toStdString(), answer);
        QCoro::Task<JsonDocument> call = api_->request(HttpMethod::Get, path, QStringLiteral("token-1"),
                                                       std::nullopt, std::nullopt, Delivery::Streamed);
        if (decoded.isEmpty()) {
            QCOMPARE(failureOf(std::move(call)).message, kUnexpected);
        } else {
            QCOMPARE(toJsonBytes(*test::waitFor(std::move(call))), decoded);
        }
        // The same answer read into the compact records.
        service_->server().scriptOnce("GET", path.toStdString(), answer);
        QCoro::Task<RecordDocument> records =
            api_->recordsRequest(HttpMethod::Get, path, QStringLiteral("token-1"));
        if (decoded.isEmpty()) {
            QCOMPARE(failureOf(std::move(records)).message, kUnexpected);
        } else {
            QCOMPARE(toJsonBytes(toJsonValue(*test::waitFor(std::move(records)))), decoded);
        }
        const auto sent = service_->server().requestsTo("GET", path.toStdString());
        QCOMPARE(sent.size(), std::size_t(2));
        for (const auto &request : sent)
            QCOMPARE(QByteArray::fromStdString(request.header("Accept-Encoding").value_or("")), "gzip");
    }

    // A client that goes while an answer is being decoded leaves nothing waiting: its call ends.
    void clientGoesDuringTheDecode()
    {
        // A client of its own, with a limit of 20 s, so that neither cleanup nor an early deadline
        // is what ends the call.
        auto client = std::make_unique<JournalApi>(service_->baseUrl(), 20s, builtInTrustAnchors());
        service_->scriptOnce("GET", "/trades", 200, sampleJournalText());
        QCoro::Task<JsonDocument> call = client->trades("token-1", "paper");
        QTRY_VERIFY(!service_->server().requestsTo("GET", "/trades").empty());
        // The request has reached the server by now; the short wait gives the answer time to
        // arrive, so the client is destroyed at or near the decode.
        QTest::qWait(50);
        client.reset();
        try {
            // Both endings are accepted, since timing decides whether the decode is done before
            // the client goes. What is checked is that the waiting call ends, with a whole
            // document or with the unreachable text.
            const JsonDocument journal = test::waitFor(std::move(call));
            QVERIFY(journal->is_object());
        } catch (const ApiFailure &failure) {
            QCOMPARE(failure.message, kUnreachable);
        }
    }

    void deadlineCoversTheWholeExchange()
    {
        // 300 ms against an answer held back for 1500 ms. Running out of time has its own text,
        // different from the one for a lost connection.
        JournalApi quick(service_->baseUrl(), 300ms, builtInTrustAnchors());
        service::Fault slow;
        slow.delay = 1500ms;
        service_->server().scriptOnce("GET", "/health", slow);
        QCOMPARE(failureOf(quick.request("GET", "/health")).message,
                 "The server took too long to respond. Please try again.");
    }

    void droppedAndRefusedConnections()
    {
        const QString unreachable = "Cannot reach your journal. Check your connection and try again.";
        service::Fault drop;
        drop.drop = true;
        service_->server().scriptOnce("GET", "/health", drop);
        const ApiFailure dropped = failureOf(api_->request("GET", "/health"));
        QCOMPARE(dropped.message, unreachable);
        QCOMPARE(dropped.status, std::nullopt);

        // The address is copied first because it comes from the service, which is then stopped.
        // The new client is aimed at an address where the service no longer answers.
        const QString address = service_->baseUrl();
        service_.reset();
        JournalApi orphan(address, 2s, builtInTrustAnchors());
        QCOMPARE(failureOf(orphan.request("GET", "/health")).message, unreachable);
    }

    void untrustedCertificateIsRefused()
    {
        // An empty set of trust anchors leaves nothing to verify the service's certificate
        // against, so the call must fail. The user sees the same text as for a lost connection.
        JournalApi untrusting(service_->baseUrl(), 2s, {});
        QCOMPARE(failureOf(untrusting.request("GET", "/health")).message,
                 "Cannot reach your journal. Check your connection and try again.");
    }

    void origin_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("checked"); // empty: refused
        QTest::newRow("plain http on loopback") << "http://127.0.0.1:8443"
                                                << "";
        QTest::newRow("plain http in a private network") << "http://192.168.1.4"
                                                         << "";
        QTest::newRow("user information") << "https://ada@journal.example"
                                          << "";
        QTest::newRow("query") << "https://journal.example/?a=1"
                               << "";
        QTest::newRow("fragment") << "https://journal.example/#top"
                                  << "";
        QTest::newRow("no host") << "https:///api"
                                 << "";
        QTest::newRow("not a url") << "journal"
                                   << "";
        // All slashes at the end are removed, while a path such as /api and a port are kept. Plain
        // http is refused even for loopback and private addresses.
        QTest::newRow("three slashes") << "https://journal.example///"
                                       << "https://journal.example";
        QTest::newRow("api path") << "https://journal.example:8443/api/"
                                  << "https://journal.example:8443/api";
    }

    void origin()
    {
        QFETCH(QString, address);
        QFETCH(QString, checked);
        if (checked.isEmpty()) {
            try {
                JournalApi::checkedOrigin(address);
                QFAIL("an insecure address passed");
            } catch (const ApiFailure &failure) {
                QCOMPARE(failure.message, "The app needs a secure journal server address.");
                // The address is refused before a request is made, so there is no status to
                // report.
                QCOMPARE(failure.status, std::nullopt);
            }
            return;
        }
        QCOMPARE(JournalApi::checkedOrigin(address).toString(), checked);
    }

    // The base ends in a slash and the client's own path begins with one; they have to meet as a
    // single slash, or the scripted path would not match.
    void pathsJoinTheBasePath()
    {
        const QString base = service_->baseUrl() + "/api/";
        JournalApi prefixed(base, 2s, builtInTrustAnchors());
        service_->scriptOnce("GET", "/api/auth/me", 200, R"({"id":"u1"})");
        QCOMPARE(test::waitFor(prefixed.me("t"))->at("id").as_string(), "u1");
    }

    void pathSegments_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("segment");
        QTest::newRow("plain") << "abc-12_3"
                               << "abc-12_3";
        QTest::newRow("slash") << "a/b"
                               << "a%2Fb";
        // `.` and `..` need no escape as characters, but as whole segments they are steps in a
        // path and would be resolved away, so their dots are escaped. In `../admin` escaping the
        // slash is enough: the dots are then part of a longer name.
        QTest::newRow("dot dot") << ".."
                                 << "%2E%2E";
        QTest::newRow("dot") << "."
                             << "%2E";
        QTest::newRow("traversal") << "../admin"
                                   << "..%2Fadmin";
        QTest::newRow("query and space") << "x?y z"
                                         << "x%3Fy%20z";
    }

    void pathSegments()
    {
        QFETCH(QString, id);
        QFETCH(QString, segment);
        QCOMPARE(pathSegment(id), segment);
    }

    void segmentsStayOneSegmentOnTheWire()
    {
        // The path is scripted in its escaped form. Decoding it would split the id into two
        // segments, and escaping it again would turn %2F into %252F; in both cases the count below
        // would not be 1.
        service_->scriptOnce("PUT", "/trades/..%2Fadmin/review", 200, "{}");
        test::waitFor(api_->request("PUT", "/trades/" + pathSegment("../admin") + "/review", "t"));
        QCOMPARE(service_->server().requestsTo("PUT", "/trades/..%2Fadmin/review").size(), 1u);
    }

    void unsafeTokenIsNeverSent_data()
    {
        QTest::addColumn<QString>("token");
        // A line break in a header value would begin a new header. An empty token is refused as
        // well, unlike a request made with no token at all, which goes out without the header.
        QTest::newRow("line break") << "abc\r\nX-Extra: 1";
        QTest::newRow("space") << "abc def";
        QTest::newRow("non-ASCII") << QString::fromUtf8("abc\xC3\xA9");
        QTest::newRow("empty") << "";
    }

    void unsafeTokenIsNeverSent()
    {
        QFETCH(QString, token);
        const ApiFailure failure = failureOf(api_->request("GET", "/auth/me", token));
        QCOMPARE(failure.message, "Your session has ended. Please sign in again.");
        QCOMPARE(failure.status, std::optional<int>(401));
        // The 401 is made by the client itself: nothing reaches the server, and the caller handles
        // it like a session the server has ended.
        QCOMPARE(service_->server().requests().size(), 0u);
    }

    // Calling a closed client is an error in the calling code, so it ends in std::logic_error and
    // not in an ApiFailure with a text for the user.
    void closedClientRefusesCalls()
    {
        api_->close();
        QVERIFY(api_->isClosed());
        QVERIFY_THROWS_EXCEPTION(std::logic_error, test::waitFor(api_->request("GET", "/health")));
    }

    void closingFailsTheWaitingRequests()
    {
        service::Fault slow;
        slow.delay = 20s;
        service_->server().scriptOnce("GET", "/health", slow);
        QString message;
        bool ended = false;
        // `message` and `ended` are declared before the task and written when it resumes. The wait
        // for the recorded request then makes sure that close() meets a request under way and not
        // one still to be sent.
        auto waiting = recordFailure(api_->request("GET", "/health"), message, ended);
        QTRY_VERIFY_WITH_TIMEOUT(!service_->server().requestsTo("GET", "/health").empty(), 10000);
        api_->close();
        QTRY_VERIFY_WITH_TIMEOUT(ended, 10000); // long before the answer would come
        // The text also tells what ended the call: the client's own 2 s deadline would have given
        // the one about a slow server.
        QCOMPARE(message, "Cannot reach your journal. Check your connection and try again.");
    }

private:
    // Members are destroyed in reverse order, so even without cleanup the client would go before
    // the service.
    std::unique_ptr<ServiceFixture> service_;
    std::unique_ptr<JournalApi> api_;
};

// QTEST_MAIN supplies the application object whose event loop the network calls and the QTRY waits
// run on. The moc file is included here because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestApi)
#include "test_api.moc"
