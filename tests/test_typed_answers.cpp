// The decoders of the request modules: what a screen decides on, read once from an answer, and
// the one reader of the text under a key.
#include "core/json.h"
#include "core/notification.h"
#include "core/trade_records.h"

#include <QTest>

using namespace ambrel;

namespace {

boost::json::object object(const QByteArray &text)
{
    const auto value = parseJson(text);
    if (!value || !value->is_object()) qFatal("bad fixture %s", text.constData());
    return value->get_object();
}

} // namespace

class TestTypedAnswers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textUnderKey_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << QByteArray(R"({"k":"Hi there"})") << "Hi there";
        QTest::newRow("absent") << QByteArray(R"({"other":"x"})") << "";
        QTest::newRow("null") << QByteArray(R"({"k":null})") << "";
        QTest::newRow("integer") << QByteArray(R"({"k":42})") << "42";
        QTest::newRow("real keeps its fraction") << QByteArray(R"({"k":12.0})") << "12.0";
        QTest::newRow("real") << QByteArray(R"({"k":0.1})") << "0.1";
        QTest::newRow("true") << QByteArray(R"({"k":true})") << "true";
        QTest::newRow("list") << QByteArray(R"({"k":[1,"a"]})") << R"([1,"a"])";
        QTest::newRow("empty text") << QByteArray(R"({"k":""})") << "";
    }

    void textUnderKey()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, text);
        QCOMPARE(textUnder(object(record), "k"), text);
        // The journal's compact records read the same way.
        const RecordDocument compact = recordDocumentOf(boost::json::value(object(record)));
        QCOMPARE(textUnder(compact->as_object(), "k"), text);
    }

    void notification_data()
    {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("article");
        QTest::addColumn<bool>("opensPanel");
        QTest::newRow("message") << QByteArray(R"({"id":"7","kind":"message","title":"Hi","body":"There"})")
                                 << "7"
                                 << "message"
                                 << "Hi"
                                 << "There"
                                 << "none" << false;
        QTest::newRow("news with article") << QByteArray(R"({"id":"n","kind":"news","article_id":12})") << "n"
                                           << "news"
                                           << ""
                                           << ""
                                           << "12" << false;
        QTest::newRow("news, null article")
            << QByteArray(R"({"id":"n","kind":"news","article_id":null})") << "n"
            << "news"
            << ""
            << ""
            << "none" << false;
        QTest::newRow("null title shown as sent") << QByteArray(R"({"id":"x","title":null,"body":5})") << "x"
                                                  << ""
                                                  << "null"
                                                  << "5"
                                                  << "none" << false;
        QTest::newRow("sync MT4") << QByteArray(R"({"id":"s","kind":"sync","broker":"MT4"})") << "s"
                                  << "sync"
                                  << ""
                                  << ""
                                  << "none" << true;
        QTest::newRow("sync MT5") << QByteArray(R"({"id":"s","kind":"sync","broker":"MT5"})") << "s"
                                  << "sync"
                                  << ""
                                  << ""
                                  << "none" << true;
        QTest::newRow("sync lower case") << QByteArray(R"({"id":"s","kind":"sync","broker":"mt5"})") << "s"
                                         << "sync"
                                         << ""
                                         << ""
                                         << "none" << false;
        QTest::newRow("sync, no broker") << QByteArray(R"({"id":"s","kind":"sync"})") << "s"
                                         << "sync"
                                         << ""
                                         << ""
                                         << "none" << false;
        QTest::newRow("MT4 but not sync") << QByteArray(R"({"id":"u","kind":"update","broker":"MT4"})") << "u"
                                          << "update"
                                          << ""
                                          << ""
                                          << "none" << false;
        QTest::newRow("no id") << QByteArray(R"({"kind":"message"})") << ""
                               << "message"
                               << ""
                               << ""
                               << "none" << false;
    }

    void notification()
    {
        QFETCH(QByteArray, item);
        QFETCH(QString, id);
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, article);
        QFETCH(bool, opensPanel);
        const Notification decoded = decodeNotification(object(item));
        QCOMPARE(decoded.id, id);
        QCOMPARE(decoded.kind, kind);
        QCOMPARE(decoded.title, title);
        QCOMPARE(decoded.body, body);
        QCOMPARE(decoded.articleId.value_or(QStringLiteral("none")), article);
        QCOMPARE(decoded.opensTerminalPanel(), opensPanel);
    }
};

QTEST_MAIN(TestTypedAnswers)
#include "test_typed_answers.moc"
