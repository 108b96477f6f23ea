#include "core/formatting.h"
#include "core/json.h"

#include <QTest>

#include <charconv>

using namespace ambrel;

namespace {

// The document decoded from `text` fed in two pieces, cut before byte `cut`.
std::optional<JsonDocument> decodedInTwo(const QByteArray &text, qsizetype cut)
{
    JsonStreamDecoder decoder;
    decoder.feed(text.left(cut));
    decoder.feed(text.mid(cut));
    return decoder.finish();
}

const QByteArray kSmallAnswer =
    R"({"trades":[{"id":"t-1","account_id":12,"symbol":"EURUSD","net_pnl":-12.5,"fees":null,)"
    R"("price":1.5435255268832895,"qty":1e3,"big":18446744073709551615,)"
    "\"note\":\"caf\\u00e9 \\\"x\\\" \xe2\x82\xac\","
    R"("tags":[],"review":{}},{"id":"t-2","closed_at":"2026-04-01T03:00:00Z","pnl":"12.0"}],)"
    R"( "open_positions" : [ ] , "flag":true } )";

} // namespace

class TestJson : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void streamedMatchesWhole_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("journal answer") << kSmallAnswer;
        QTest::newRow("lone number") << QByteArray("-0.00036676594914937044");
        QTest::newRow("lone text") << QByteArray(R"("\ud83d\ude00 ok")");
        QTest::newRow("list with blanks after") << QByteArray("[1, 2.50, null, \"a\"]\n\r\n");
    }

    // Every cut of the answer, as pieces arrive from the network, gives the same records.
    void streamedMatchesWhole()
    {
        QFETCH(QByteArray, text);
        const std::optional<JsonDocument> whole = parseJsonDocument(text);
        QVERIFY(whole);
        for (qsizetype cut = 0; cut <= text.size(); ++cut) {
            const std::optional<JsonDocument> streamed = decodedInTwo(text, cut);
            QVERIFY2(streamed, qPrintable(QStringLiteral("cut at %1").arg(cut)));
            QVERIFY2(**streamed == **whole, qPrintable(QStringLiteral("cut at %1").arg(cut)));
            QCOMPARE(toJsonText(**streamed), toJsonText(**whole));
        }
    }

    void keyOrderAndKindsAreKept()
    {
        const std::optional<JsonDocument> document = parseJsonDocument(kSmallAnswer);
        QVERIFY(document);
        const boost::json::object &trade = (*document)->at("trades").at(0).as_object();
        QStringList keys;
        for (const auto &entry : trade)
            keys.append(toQString(entry.key()));
        QCOMPARE(keys, QStringList({"id", "account_id", "symbol", "net_pnl", "fees", "price", "qty", "big",
                                    "note", "tags", "review"}));
        QVERIFY(trade.at("account_id").is_int64());
        QVERIFY(trade.at("fees").is_null());
        QVERIFY(!trade.contains("closed_at"));
        QVERIFY(trade.at("qty").is_double());
        QVERIFY(trade.at("big").is_uint64());
        QCOMPARE(toQString(trade.at("note").as_string()), QString::fromUtf8("café \"x\" €"));
        QVERIFY((*document)->at("trades").at(1).at("pnl").is_string());
    }

    void brokenTextFailsWherever_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("invalid UTF-8 in a text") << QByteArray("{\"trades\":[{\"id\":\"a\xff\"}]}");
        QTest::newRow("invalid UTF-8 in a key") << QByteArray("{\"tr\xc3\x28\":[]}");
        QTest::newRow("cut off") << QByteArray(R"({"trades":[{"id":"a"})");
        QTest::newRow("missing comma") << QByteArray(R"({"trades":[1 2]})");
        QTest::newRow("text after the value") << QByteArray(R"({"trades":[]} {})");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("unquoted key") << QByteArray(R"({trades:[]})");
    }

    // Bad JSON refuses the whole answer whichever piece the fault arrives in.
    void brokenTextFailsWherever()
    {
        QFETCH(QByteArray, text);
        QVERIFY(!parseJsonDocument(text));
        QVERIFY(!parseJson(text));
        for (qsizetype cut = 0; cut <= text.size(); ++cut)
            QVERIFY2(!decodedInTwo(text, cut), qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }

    void feedAfterAFailureIsIgnored()
    {
        JsonStreamDecoder decoder;
        QVERIFY(!decoder.feed(QByteArray("{\"a\":x")));
        QVERIFY(!decoder.feed(QByteArray("1}")));
        QVERIFY(!decoder.finish());
    }

    void numbersReadExactly_data()
    {
        // Shortest texts of doubles that Boost.JSON 1.81 reads one or two ulp off.
        QTest::addColumn<QByteArray>("text");
        for (const char *text :
             {"1.5435255268832895", "-1.9881344789078321", "-2017.2215315176986", "0.45156480821379635",
              "-11386.664277187467", "0.00010862779770201569", "-0.00036676594914937044",
              "-7.5205372297228665", "-488046944.85145956", "26148.324517000554"})
            QTest::newRow(text) << QByteArray(text);
    }

    void numbersReadExactly()
    {
        QFETCH(QByteArray, text);
        double expected = 0;
        std::from_chars(text.constData(), text.constData() + text.size(), expected);
        const QByteArray answer = "{\"net_pnl\":" + text + "}";
        for (qsizetype cut = 0; cut <= answer.size(); ++cut) {
            const std::optional<JsonDocument> document = decodedInTwo(answer, cut);
            QVERIFY(document);
            QCOMPARE((*document)->at("net_pnl").as_double(), expected);
        }
        const std::optional<boost::json::value> small = parseJson(answer);
        QVERIFY(small);
        QCOMPARE(small->at("net_pnl").as_double(), expected);
        // Shown as the service sent it.
        QCOMPARE(valueText((*parseJsonDocument(answer))->at("net_pnl")), QString::fromLatin1(text));
    }

    void outOfRangeNumbersKeepTheirReading()
    {
        const std::optional<JsonDocument> document = parseJsonDocument("[1e400,-1e400,1e-400]");
        QVERIFY(document);
        QVERIFY(std::isinf((*document)->at(0).as_double()));
        QVERIFY((*document)->at(1).as_double() < 0);
        QCOMPARE((*document)->at(2).as_double(), 0.0);
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "test_json.moc"
