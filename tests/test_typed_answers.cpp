// The decoders of the request modules: what a screen decides on, read once from an answer, and
// the one reader of the text under a key.
#include "core/json.h"
#include "core/news_requests.h"
#include "core/notification.h"
#include "core/trade_records.h"
#include "core/wallet_requests.h"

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
        QTest::addColumn<QString>("textForm");
        QTest::newRow("text") << QByteArray(R"({"k":"Hi there"})") << "Hi there"
                              << "Hi there";
        QTest::newRow("absent") << QByteArray(R"({"other":"x"})") << ""
                                << "";
        QTest::newRow("null") << QByteArray(R"({"k":null})") << ""
                              << "null";
        QTest::newRow("integer") << QByteArray(R"({"k":42})") << "42"
                                 << "42";
        QTest::newRow("real keeps its fraction") << QByteArray(R"({"k":12.0})") << "12.0"
                                                 << "12.0";
        QTest::newRow("real") << QByteArray(R"({"k":0.1})") << "0.1"
                              << "0.1";
        QTest::newRow("true") << QByteArray(R"({"k":true})") << "true"
                              << "true";
        QTest::newRow("list") << QByteArray(R"({"k":[1,"a"]})") << R"([1,"a"])"
                              << R"([1,"a"])";
        QTest::newRow("empty text") << QByteArray(R"({"k":""})") << ""
                                    << "";
    }

    void textUnderKey()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, text);
        QFETCH(QString, textForm);
        QCOMPARE(textUnder(object(record), "k"), text);
        QCOMPARE(textFormUnder(object(record), "k"), textForm);
        // The journal's compact records read the same way.
        const RecordDocument compact = recordDocumentOf(boost::json::value(object(record)));
        QCOMPARE(textUnder(compact->as_object(), "k"), text);
        QCOMPARE(textFormUnder(compact->as_object(), "k"), textForm);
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

    void activityPage_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QStringList>("types");
        QTest::newRow("page") << QByteArray(R"({"total":120,"records":[{"type":"buy"},{"type":"sell"}]})")
                              << qint64(120) << QStringList{"buy", "sell"};
        QTest::newRow("summary laid over the record")
            << QByteArray(R"({"total":1,"records":[{"type":"buy","summary":{"type":"convert","fee":"1"}}]})")
            << qint64(1) << QStringList{"convert"};
        QTest::newRow("no total") << QByteArray(R"({"records":[{"type":"buy"}]})") << qint64(0)
                                  << QStringList{"buy"};
        QTest::newRow("null total") << QByteArray(R"({"total":null,"records":[]})") << qint64(0)
                                    << QStringList{};
        QTest::newRow("text total") << QByteArray(R"({"total":"12"})") << qint64(0) << QStringList{};
        QTest::newRow("whole real total") << QByteArray(R"({"total":12.0})") << qint64(12) << QStringList{};
        QTest::newRow("fractional total") << QByteArray(R"({"total":12.5})") << qint64(0) << QStringList{};
        QTest::newRow("total beyond range") << QByteArray(R"({"total":1e30})") << qint64(0) << QStringList{};
        QTest::newRow("records not a list")
            << QByteArray(R"({"total":3,"records":{"type":"buy"}})") << qint64(3) << QStringList{};
        QTest::newRow("items that are no objects skipped")
            << QByteArray(R"({"records":[1,null,{"type":"buy"}]})") << qint64(0) << QStringList{"buy"};
    }

    void activityPage()
    {
        QFETCH(QByteArray, reply);
        QFETCH(qint64, total);
        QFETCH(QStringList, types);
        const ActivityPage page = decodeActivityPage(*parseJson(reply));
        QCOMPARE(page.total, total);
        QStringList shown;
        for (const boost::json::object &row : page.rows)
            shown.append(textUnder(row, "type"));
        QCOMPARE(shown, types);
    }

    void newsItem_data()
    {
        QTest::addColumn<QByteArray>("story");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("time");
        QTest::newRow("full")
            << QByteArray(R"({"id":"a","title":"T","source":"Wire","published_at":"p","detected_at":"d"})")
            << "\"a\""
            << "T"
            << "Wire"
            << "\"p\"";
        QTest::newRow("number id") << QByteArray(R"({"id":7,"title":"T"})") << "7"
                                   << "T"
                                   << "none"
                                   << "null";
        QTest::newRow("null id, null source")
            << QByteArray(R"({"id":null,"title":"T","source":null})") << "none"
            << "T"
            << "none"
            << "null";
        QTest::newRow("empty source is a source") << QByteArray(R"({"title":"T","source":""})") << "none"
                                                  << "T"
                                                  << ""
                                                  << "null";
        QTest::newRow("detection time stands in for a null publication time")
            << QByteArray(R"({"title":"T","published_at":null,"detected_at":"d"})") << "none"
            << "T"
            << "none"
            << "\"d\"";
        QTest::newRow("null title in its text form") << QByteArray(R"({"title":null})") << "none"
                                                     << "null"
                                                     << "none"
                                                     << "null";
    }

    void newsItem()
    {
        QFETCH(QByteArray, story);
        QFETCH(QString, id);
        QFETCH(QString, title);
        QFETCH(QString, source);
        QFETCH(QString, time);
        const boost::json::object held = object(story);
        const NewsItem item(held);
        const auto jsonText = [](const boost::json::value &value) {
            return QString::fromStdString(toJsonText(value));
        };
        QCOMPARE(item.id() ? jsonText(*item.id()) : QStringLiteral("none"), id);
        QCOMPARE(item.title(), title);
        QCOMPARE(item.source().value_or(QStringLiteral("none")), source);
        QCOMPARE(jsonText(item.shownTime()), time);
    }
};

QTEST_MAIN(TestTypedAnswers)
#include "test_typed_answers.moc"
