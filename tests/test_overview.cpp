#include "analysis/overview_metrics.h"
#include "analysis/tabular_text.h"
#include "core/json.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/text_scale.h"
#include "ui/theme.h"

#include <boost/json/parse.hpp>

#include <QPointer>
#include <QTest>

#include <stdexcept>

using namespace ambrel;

namespace {

// A signed-in controller whose refresh answered the given performance and journal.
struct Journal {
    test::ControllerFixture f;

    bool load(const QByteArray &performance, const QByteArray &trades, const QByteArray &positions = "[]",
              const QString &userId = QStringLiteral("usr_1"))
    {
        f.service().scriptOnce("POST", "/auth/login", 200, test::sessionAnswer("t", userId));
        script(performance, trades, positions);
        return test::waitFor(f.controller().login("ada@example.com", "a long password!", false)) &&
               f.controller().performance() && f.controller().journal();
    }

    void script(const QByteArray &performance, const QByteArray &trades, const QByteArray &positions = "[]")
    {
        f.service().scriptOnce("GET", "/performance", 200, performance);
        f.service().scriptOnce("GET", "/trades", 200,
                               R"({"trades":)" + trades + R"(,"open_positions":)" + positions + "}");
        for (const char *path :
             {"/accounts", "/connections", "/workspace/documents/playbook", "/workspace/documents/view",
              "/workspace/documents/preferences", "/mt5/bridges", "/mt4/bridges"})
            f.service().scriptOnce("GET", path, 200, "[]");
        f.service().scriptOnce("GET", "/notifications", 200, R"({"items":[],"read_keys":[]})");
    }

    bool reload(const QByteArray &performance, const QByteArray &trades, const QByteArray &positions = "[]")
    {
        script(performance, trades, positions);
        test::waitFor(f.controller().refresh());
        return bool(f.controller().performance());
    }
};

const QByteArray kUsd =
    R"({"filters":{"currency":"USD"},"metrics":{"net_pnl":60,"win_rate":50,"closed_count":2}})";

QByteArray trades(int n)
{
    QByteArrayList items;
    for (int i = 0; i < n; ++i)
        items.append(QByteArray(R"({"id":)") + QByteArray::number(i + 1) +
                     R"(,"symbol":"EURUSD","currency":"USD","net_pnl":)" +
                     QByteArray::number(i % 2 ? -40 : 100) + R"(,"closed_at":"2024-03-0)" +
                     QByteArray::number(i + 1) + R"(T10:00:00Z"})");
    return "[" + items.join(",") + "]";
}

boost::json::object objectOf(const QByteArray &text)
{
    const auto document = parseJsonDocument(text);
    if (!document || !(*document)->is_object()) qFatal("bad fixture %s", text.constData());
    return (*document)->as_object();
}

} // namespace

class OverviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { applyJournalTheme(Brightness::light); }
    void cleanup() { setTextScaleFactorOverride(std::nullopt); }

    void cardFaces_data()
    {
        QTest::addColumn<QByteArray>("metrics");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<int>("netColor");
        const auto muted = int(PaletteRole::muted), positive = int(PaletteRole::positive),
                   negative = int(PaletteRole::negative);
        QTest::newRow("no metrics") << QByteArray() << "" << QStringList{"Unavailable", "—", "0", "3"}
                                    << muted;
        QTest::newRow("loss in USD") << QByteArray(R"({"net_pnl":-12.5,"win_rate":52.5,"closed_count":7})")
                                     << "USD" << QStringList{"-$12.50", "52.5%", "7", "3"} << negative;
        QTest::newRow("zero in USD") << QByteArray(R"({"net_pnl":0,"win_rate":66.666,"closed_count":"12"})")
                                     << "USD" << QStringList{"$0.00", "66.7%", "12", "3"} << positive;
        QTest::newRow("other currency") << QByteArray(R"({"net_pnl":"1234.5","win_rate":0})") << "EUR"
                                        << QStringList{"+1,234.50 EUR", "0%", "0", "3"} << positive;
        QTest::newRow("full win rate, text result")
            << QByteArray(R"({"net_pnl":"abc","win_rate":100})") << "USD"
            << QStringList{"Unavailable", "100%", "0", "3"} << positive;
        QTest::newRow("win rate no number") << QByteArray(R"({"win_rate":"n/a","closed_count":null})")
                                            << "USD" << QStringList{"Unavailable", "—", "0", "3"} << muted;
    }

    void cardFaces()
    {
        QFETCH(QByteArray, metrics);
        QFETCH(QString, currency);
        QFETCH(QStringList, values);
        QFETCH(int, netColor);
        const boost::json::object map = metrics.isEmpty() ? boost::json::object() : objectOf(metrics);
        const auto faces = OverviewMetrics::faces(metrics.isEmpty() ? nullptr : &map, currency, 3);
        QStringList shown;
        for (const OverviewCardFace &face : faces)
            shown.append(face.value);
        QCOMPARE(shown, values);
        QCOMPARE(int(faces[0].color), netColor);
        QCOMPARE(faces[1].color, PaletteRole::ink);
        QVERIFY(faces[3].opensPositions);
        QVERIFY(!faces[0].opensPositions && !faces[1].opensPositions && !faces[2].opensPositions);
    }

    void metricsThatAreNoMap()
    {
        const JsonDocument bad = makeDocument(boost::json::parse(R"({"metrics":[1,2]})"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, OverviewMetrics::metricsOf(bad));
        QVERIFY(!OverviewMetrics::metricsOf(makeDocument(boost::json::parse(R"({"metrics":null})"))));
        QVERIFY(!OverviewMetrics::metricsOf(nullptr));
    }

    void cardsPerRow_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("perRow");
        QTest::addColumn<double>("cardWidth");
        QTest::newRow("849") << 849.0 << 1.0 << 2 << 418.5;
        QTest::newRow("850") << 850.0 << 1.0 << 4 << 203.5;
        QTest::newRow("850 at 1.3") << 850.0 << 1.3 << 4 << 203.5;
        QTest::newRow("1000 at 1.35") << 1000.0 << 1.35 << 2 << 494.0;
        QTest::newRow("318 at 1.4") << 318.0 << 1.4 << 2 << 153.0;
        QTest::newRow("318 at 1.41") << 318.0 << 1.41 << 1 << 318.0;
        QTest::newRow("317") << 317.0 << 1.0 << 1 << 317.0;
    }

    void cardsPerRow()
    {
        QFETCH(double, width);
        QFETCH(double, scale);
        QFETCH(int, perRow);
        QFETCH(double, cardWidth);
        QCOMPARE(OverviewMetrics::cardsPerRow(width, scale), perRow);
        QCOMPARE(OverviewMetrics::cardWidth(width, perRow), cardWidth);
    }

    void cardLayout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("tradeCount");
        QTest::addColumn<int>("perRow");
        QTest::addColumn<bool>("tile");
        QTest::addColumn<bool>("sparkline");
        QTest::newRow("two to a row with the curve") << 849 << 2 << 2 << true << true;
        QTest::newRow("four to a row, no room for the curve") << 850 << 2 << 4 << true << false;
        QTest::newRow("one priced trade draws no curve") << 849 << 1 << 2 << true << false;
        QTest::newRow("one to a row") << 317 << 2 << 1 << true << true;
        QTest::newRow("narrow cards lose the tile") << 400 << 2 << 2 << false << false;
    }

    void cardLayout()
    {
        QFETCH(int, width);
        QFETCH(int, tradeCount);
        QFETCH(int, perRow);
        QFETCH(bool, tile);
        QFETCH(bool, sparkline);
        Journal j;
        QVERIFY(j.load(kUsd, trades(tradeCount)));
        OverviewMetrics metrics(j.f.controller(), QStringLiteral("USD"), {}, {});
        metrics.resize(width, 200);
        metrics.show();
        QTRY_COMPARE(metrics.perRow(), perRow);
        QCoreApplication::processEvents();
        OverviewMetricCard *first = metrics.cards().value(0);
        QVERIFY(first);
        QVERIFY(std::abs(first->width() - OverviewMetrics::cardWidth(width, perRow)) <= 1);
        QCOMPARE(first->tile()->isVisibleTo(first), tile);
        QCOMPARE(first->sparkline() && first->sparkline()->isVisibleTo(first), sparkline);
        if (sparkline) QCOMPARE(first->sparkline()->width(), int(0.2 * first->width()));
        // Only the first card has a curve and a period line.
        QVERIFY(!metrics.cards().value(1)->sparkline());
        QCOMPARE(test::visibleTexts(metrics).count(QStringLiteral("All time")), 1);
    }

    void valueSizing()
    {
        Journal j;
        QVERIFY(j.load(R"({"filters":{"currency":"USD"}})", "[]"));
        OverviewMetrics metrics(j.f.controller(), QStringLiteral("USD"), {}, {});
        metrics.resize(900, 200);
        metrics.show();
        QCoreApplication::processEvents();
        const FittedFigure *net = metrics.cards()[0]->figure();
        QCOMPARE(net->text(), QStringLiteral("Unavailable"));
        QCOMPARE(net->pixelSize(), 17.0);
        QCOMPARE(net->color(), PaletteRole::muted);
        QCOMPARE(metrics.cards()[1]->figure()->pixelSize(), 25.0);
        // A long figure is drawn smaller rather than cut.
        FittedFigure wide(QStringLiteral("+$1,234,567,890.00"), 25, PaletteRole::ink);
        wide.resize(80, 30);
        QVERIFY(wide.fittedFont().pixelSize() < wide.font().pixelSize());
        QVERIFY(tabularWidth(wide.fittedFont(), wide.text()) <= 80);
    }

    void periodLine()
    {
        Journal j;
        QVERIFY(j.load(kUsd, trades(2)));
        j.script(kUsd, trades(2));
        test::waitFor(
            j.f.controller().selectScope(std::nullopt, QStringLiteral("month"), QStringLiteral("2024-03")));
        OverviewMetrics metrics(j.f.controller(), QStringLiteral("USD"), {}, {});
        metrics.show();
        QVERIFY(test::visibleTexts(metrics).contains(QStringLiteral("2024-03")));
        QVERIFY(!test::visibleTexts(metrics).contains(QStringLiteral("All time")));
    }

    void cardsOpenTheJournal()
    {
        Journal j;
        QVERIFY(j.load(kUsd, trades(2), R"([{"id":"p1","symbol":"EURUSD"}])"));
        int journal = 0, positions = 0;
        OverviewMetrics metrics(
            j.f.controller(), QStringLiteral("USD"), [&journal] { ++journal; },
            [&positions] { ++positions; });
        metrics.resize(900, 200);
        metrics.show();
        QCoreApplication::processEvents();
        QCOMPARE(metrics.cards()[3]->figure()->text(), QStringLiteral("1"));
        QTest::mouseClick(metrics.cards()[3], Qt::LeftButton);
        QTRY_COMPARE(positions, 1);
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(metrics.cards()[i], Qt::LeftButton);
        QTRY_COMPARE(journal, 3);
        QCOMPARE(positions, 1);
    }

    void cardsKeptUntilTheirValuesChange()
    {
        Journal j;
        QVERIFY(j.load(kUsd, trades(2)));
        OverviewMetrics metrics(j.f.controller(), QStringLiteral("USD"), {}, {});
        const QPointer<OverviewMetricCard> first = metrics.cards()[0];
        metrics.refresh(QStringLiteral("USD"));
        QCOMPARE(metrics.cards()[0], first.data());
        QVERIFY(j.reload(R"({"filters":{"currency":"USD"},"metrics":{"net_pnl":-40}})", trades(2)));
        metrics.refresh(QStringLiteral("USD"));
        QVERIFY(!first);
        QCOMPARE(metrics.cards()[0]->figure()->text(), QStringLiteral("-$40.00"));
    }
};

QTEST_MAIN(OverviewTest)
#include "test_overview.moc"
