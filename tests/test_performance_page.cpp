#include "analysis/realized_curve.h"
#include "core/json.h"
#include "support/widget_helpers.h"
#include "ui/text_scale.h"
#include "ui/theme.h"

#include <QTest>

using namespace ambrel;

namespace {

RecordList tradeList(const QByteArray &items)
{
    const auto document = parseJsonDocument("[" + items + "]");
    if (!document) qFatal("bad fixture %s", items.constData());
    RecordList list{*document, {}};
    for (const boost::json::value &item : (*document)->as_array())
        list.items.push_back(&item.as_object());
    return list;
}

QStringList idsOf(const RecordRefs &trades)
{
    QStringList ids;
    for (const auto *trade : trades)
        ids.append(recordText(*trade, "id").value_or(QStringLiteral("?")));
    return ids;
}

CurveValues valuesOf(std::vector<double> values)
{
    return std::make_shared<const std::vector<double>>(std::move(values));
}

} // namespace

Q_DECLARE_METATYPE(std::vector<double>)

class PerformancePageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { applyJournalTheme(Brightness::light); }

    void pricedTrades_data()
    {
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("sorted by close text")
            << QByteArray(R"({"id":1,"currency":"USD","net_pnl":5,"closed_at":"2024-03-02T10:00:00Z"},
                           {"id":2,"currency":"USD","net_pnl":"-3","closed_at":"2024-03-01T10:00:00Z"})")
            << "USD" << QStringList{"2", "1"};
        QTest::newRow("exact currency")
            << QByteArray(R"({"id":1,"currency":"usd","net_pnl":5,"closed_at":"2024-03-02T10:00:00Z"},
                           {"id":2,"currency":"EUR","net_pnl":5,"closed_at":"2024-03-02T10:00:00Z"},
                           {"id":3,"currency":"USD","net_pnl":5,"closed_at":"2024-03-02T10:00:00Z"})")
            << "USD" << QStringList{"3"};
        QTest::newRow("results that are no finite number")
            << QByteArray(R"({"id":1,"currency":"USD","net_pnl":null,"closed_at":"2024-03-02T10:00:00Z"},
                           {"id":2,"currency":"USD","net_pnl":"Infinity","closed_at":"2024-03-02T10:00:00Z"},
                           {"id":3,"currency":"USD","net_pnl":"abc","closed_at":"2024-03-02T10:00:00Z"},
                           {"id":4,"currency":"USD","closed_at":"2024-03-02T10:00:00Z"},
                           {"id":5,"currency":"USD","net_pnl":" 12.5 ","closed_at":"2024-03-02T10:00:00Z"})")
            << "USD" << QStringList{"5"};
        QTest::newRow("unparseable times dropped")
            << QByteArray(R"({"id":1,"currency":"USD","net_pnl":1,"closed_at":"yesterday"},
                           {"id":2,"currency":"USD","net_pnl":1},
                           {"id":3,"currency":"USD","net_pnl":1,"closed_at":"2024-02-30T10:00:00Z"},
                           {"id":4,"currency":"USD","net_pnl":1,"closed_at":"2024-03-02T10:00:00Z"})")
            << "USD" << QStringList{"4"};
        QTest::newRow("empty currency matches only empty")
            << QByteArray(R"({"id":1,"currency":"","net_pnl":1,"closed_at":"2024-03-02T10:00:00Z"},
                           {"id":2,"net_pnl":1,"closed_at":"2024-03-02T10:00:00Z"})")
            << "" << QStringList{"1"};
    }

    void pricedTrades()
    {
        QFETCH(QByteArray, items);
        QFETCH(QString, currency);
        QFETCH(QStringList, ids);
        const RecordList list = tradeList(items);
        QCOMPARE(idsOf(pricedCurveTrades(list.items, currency)), ids);
        QCOMPARE(list.items.size(), std::size_t(items.count("\"id\"")));
    }

    void results_data()
    {
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<std::vector<double>>("cumulative");
        QTest::addColumn<std::vector<double>>("daily");
        QTest::newRow("none") << QByteArray() << std::vector<double>{0} << std::vector<double>{0};
        QTest::newRow("plus 100 minus 40")
            << QByteArray(R"({"net_pnl":100,"closed_at":"2024-03-01T15:00:00Z"},
                           {"net_pnl":-40,"closed_at":"2024-03-04T15:00:00Z"})")
            << std::vector<double>{0, 100, 60} << std::vector<double>{0, 100, -40};
        QTest::newRow("same journal day") << QByteArray(R"({"net_pnl":10,"closed_at":"2024-03-09T06:00:00Z"},
                           {"net_pnl":"2.5","closed_at":"2024-03-10T03:00:00Z"})")
                                          << std::vector<double>{0, 10, 12.5} << std::vector<double>{0, 12.5};
        QTest::newRow("days in first-seen order")
            << QByteArray(R"({"net_pnl":1,"closed_at":"2024-03-02T10:00:00Z"},
                           {"net_pnl":2,"closed_at":"2024-03-01T10:00:00Z"},
                           {"net_pnl":4,"closed_at":"2024-03-02T11:00:00Z"})")
            << std::vector<double>{0, 1, 3, 7} << std::vector<double>{0, 5, 2};
        QTest::newRow("offset times") << QByteArray(R"({"net_pnl":1,"closed_at":"2024-03-02T01:00:00+02:00"},
                           {"net_pnl":2,"closed_at":"2024-03-01T23:30:00Z"})")
                                      << std::vector<double>{0, 1, 3} << std::vector<double>{0, 3};
    }

    void results()
    {
        QFETCH(QByteArray, items);
        QFETCH(std::vector<double>, cumulative);
        QFETCH(std::vector<double>, daily);
        const RecordList list = tradeList(items);
        QCOMPARE(cumulativeResults(list.items), cumulative);
        QCOMPARE(dailyResults(list.items), daily);
    }

    void unpricedTradeIsAnError()
    {
        const RecordList list = tradeList(R"({"net_pnl":"x"})");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, cumulativeResults(list.items));
    }

    void seriesIsSharedPerAnswer()
    {
        const RecordList list =
            tradeList(R"({"currency":"USD","net_pnl":1,"closed_at":"2024-03-02T10:00:00Z"},
                                            {"currency":"USD","net_pnl":2,"closed_at":"2024-03-03T10:00:00Z"})");
        const auto first = CurveSeries::of(list, "USD");
        QCOMPARE(CurveSeries::of(list, "USD"), first);
        QVERIFY(CurveSeries::of(list, "EUR") != first);
        const RecordList again =
            tradeList(R"({"currency":"USD","net_pnl":1,"closed_at":"2024-03-02T10:00:00Z"})");
        QCOMPARE(CurveSeries::of(again, "USD")->priced.size(), std::size_t(1));
    }

    void geometry_data()
    {
        QTest::addColumn<bool>("spark");
        QTest::addColumn<bool>("label");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<bool>("drawn");
        QTest::addColumn<qreal>("gutter");
        QTest::addColumn<qreal>("plotWidth");
        QTest::newRow("normal 99") << false << false << 99.0 << false << 0.0 << 0.0;
        QTest::newRow("normal 100") << false << false << 100.0 << true << 58.0 << 36.0;
        QTest::newRow("labelled 100") << false << true << 100.0 << true << 44.0 << 50.0;
        QTest::newRow("spark 11") << true << false << 11.0 << false << 0.0 << 0.0;
        QTest::newRow("spark 12") << true << false << 12.0 << true << 0.0 << 11.0;
    }

    void geometry()
    {
        QFETCH(bool, spark);
        QFETCH(bool, label);
        QFETCH(qreal, width);
        QFETCH(bool, drawn);
        QFETCH(qreal, gutter);
        QFETCH(qreal, plotWidth);
        const CurvePainter painter(valuesOf({0, 100, 60}), AppPalette(false),
                                   spark ? std::optional<QColor>(Qt::red) : std::nullopt,
                                   label ? std::optional<QString>("USD") : std::nullopt);
        const qreal height = 164;
        const CurveGeometry g = painter.geometry(QSizeF(width, height));
        QCOMPARE(g.drawn, drawn);
        if (!drawn) return;
        const qreal pad = spark ? 2 : 8;
        QCOMPARE(g.gutter, gutter);
        QCOMPARE(g.padding, pad);
        QCOMPARE(g.plotWidth, plotWidth);
        QCOMPARE(g.points.size(), std::size_t(3));
        QCOMPARE(g.points[0], QPointF(gutter, height - pad));
        QCOMPARE(g.points[1], QPointF(gutter + plotWidth / 2, pad));
        QCOMPARE(g.points[2].y(), pad + 40 * (height - 2 * pad) / 100);
        QCOMPARE(g.gridY.size(), std::size_t(spark ? 0 : 4));
        if (!spark) QCOMPARE(g.gridY[3], height - pad);
    }

    void axisLabels_data()
    {
        QTest::addColumn<std::vector<double>>("values");
        QTest::addColumn<bool>("usd");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("usd") << std::vector<double>{0, 100, 60} << true
                             << QStringList{"$100", "$66.7", "$33.3", "$0"};
        QTest::newRow("plain") << std::vector<double>{-12345, 0} << false
                               << QStringList{"0", "-4.12K", "-8.23K", "-12.3K"};
        QTest::newRow("negative usd") << std::vector<double>{-1500, 0} << true
                                      << QStringList{"$0", "\u2212$500", "\u2212$1K", "\u2212$1.5K"};
        QTest::newRow("flat") << std::vector<double>{0, 0, 0} << true << QStringList{"$0", "$0", "$0", "$0"};
    }

    void axisLabels()
    {
        QFETCH(std::vector<double>, values);
        QFETCH(bool, usd);
        QFETCH(QStringList, labels);
        const CurvePainter painter(valuesOf(values), AppPalette(true), std::nullopt,
                                   usd ? std::optional<QString>("USD") : std::nullopt);
        const CurveGeometry g = painter.geometry(QSizeF(400, 164));
        QCOMPARE(QStringList(g.axisLabels.begin(), g.axisLabels.end()), labels);
        if (values.front() == values.back()) {
            for (const QPointF &point : g.points)
                QCOMPARE(point.y(), 8.0);
        }
    }

    void endLabel()
    {
        const CurvePainter labelled(valuesOf({0, 100, 60}), AppPalette(false), std::nullopt, QString("USD"));
        QCOMPARE(labelled.endText(), std::optional<QString>("+$60.00"));
        const QSizeF size(400, 132);
        const QRectF chip = labelled.endChip(size);
        const CurveGeometry g = labelled.geometry(size);
        QCOMPARE(chip.right(), g.gutter + g.plotWidth - 6 + 5);
        QVERIFY(chip.top() >= 2 - 3);
        const CurvePainter full(valuesOf({0, 100, 60}), AppPalette(false), std::nullopt, std::nullopt);
        QCOMPARE(full.endText(), std::nullopt);
        QCOMPARE(full.endChip(size), QRectF());
    }

    void repaintOnlyForNewValues()
    {
        const CurveValues values = valuesOf({0, 1});
        const CurvePainter a(values, AppPalette(false), std::nullopt, QString("USD"));
        QVERIFY(!CurvePainter(values, AppPalette(false), std::nullopt, QString("USD")).shouldRepaint(a));
        QVERIFY(
            CurvePainter(valuesOf({0, 1}), AppPalette(false), std::nullopt, QString("USD")).shouldRepaint(a));
        QVERIFY(CurvePainter(values, AppPalette(true), std::nullopt, QString("USD")).shouldRepaint(a));
        QVERIFY(CurvePainter(values, AppPalette(false), QColor(Qt::red), QString("USD")).shouldRepaint(a));
        QVERIFY(CurvePainter(values, AppPalette(false), std::nullopt, std::nullopt).shouldRepaint(a));
    }

    void curveView_data()
    {
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<bool>("chart");
        QTest::newRow("one trade")
            << QByteArray(R"({"currency":"USD","net_pnl":1,"closed_at":"2024-03-02T10:00:00Z"})") << false;
        QTest::newRow("two trades")
            << QByteArray(R"({"currency":"USD","net_pnl":1,"closed_at":"2024-03-02T10:00:00Z"},
                           {"currency":"USD","net_pnl":-3,"closed_at":"2024-03-02T12:00:00Z"})")
            << true;
    }

    void curveView()
    {
        QFETCH(QByteArray, items);
        QFETCH(bool, chart);
        RealizedCurve curve(tradeList(items), "USD", false);
        const QStringList texts = test::visibleTexts(curve);
        QVERIFY(texts.contains("Cumulative net P/L"));
        QVERIFY(texts.contains("Closed trades (USD)"));
        QCOMPARE(bool(curve.canvas()), chart);
        QCOMPARE(texts.contains("A curve appears after two priced closed trades."), !chart);
        QCOMPARE(texts.contains("Mar 2"), chart);
        if (!chart) return;
        QCOMPARE(curve.canvas()->accessibleName(),
                 QString("Realized result across 2 closed trades. Not account equity."));
        QCOMPARE(*curve.canvas()->painter().values(), (std::vector<double>{0, 1, -2}));
        curve.setDaily(true);
        QVERIFY(test::visibleTexts(curve).contains("Daily net P/L"));
        QCOMPARE(*curve.canvas()->painter().values(), (std::vector<double>{0, -2}));
    }
};

QTEST_MAIN(PerformancePageTest)
#include "test_performance_page.moc"
