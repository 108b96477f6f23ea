/*
 * Exercises the performance screen from its calculations up to its windows: pricing and ordering
 * trades, turning them into curve series, painting those curves, the insights panel, and the
 * dashboard with its dialogs. The calculation and painter tests build their input straight from
 * JSON text. The dashboard tests go through a Journal, which scripts service answers before
 * logging a controller in, and most of them then show the page through a ShownDashboard, whose
 * navigation scope writes what was opened into an Opened record. Slots with a matching _data slot
 * run once per row of it. The colour theme is shared by the whole process, so tests that turn it
 * dark set it back to light before later tests paint.
 */
#include "analysis/overview_pair.h"
#include "analysis/performance_dashboard.h"
#include "analysis/performance_metric.h"
#include "analysis/performance_toggle.h"
#include "analysis/realized_curve.h"
#include "analysis/smart_insights_panel.h"
#include "analysis/tabular_text.h"
#include "core/json.h"
#include "support/controller_fixture.h"
#include "support/record_lists.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/expansion_tile.h"
#include "ui/glass.h"
#include "ui/navigation_scope.h"
#include "ui/section_load_error.h"
#include "ui/text_scale.h"
#include "ui/theme.h"

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace ambrel;
using ambrel::test::tradeList;

namespace {

// Gives the ids in list order, so one comparison checks both which trades were kept and how they
// were sorted. A record whose id has no text form shows up as "?" rather than shortening the list.
// Numeric ids arrive as text: 2 becomes "2".
QStringList idsOf(const RecordRefs &trades)
{
    QStringList ids;
    for (const auto *trade : trades)
        ids.append(recordText(*trade, "id").value_or(QStringLiteral("?")));
    return ids;
}

// Bytes the allocator has handed out and not had back (0 where that cannot be read).
std::size_t heldHeapBytes()
{
#ifdef __GLIBC__
    // Glibc counts blocks from its arenas and blocks it maps directly in separate fields. Large
    // buffers usually take the second route, so both have to be added to notice one that stays
    // allocated.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    // With no reading, before and after are both 0, and the limit in denseCurve holds whatever
    // painting did.
    return 0;
#endif
}

// Every call allocates a new vector, so two calls with equal numbers return different pointers.
// The repaint and sharing tests depend on that difference, and tests that need one shared series
// pass the same pointer along.
CurveValues valuesOf(std::vector<double> values)
{
    return std::make_shared<const std::vector<double>>(std::move(values));
}

// Returns a new shared object per call, even for equal text. insightsSectionsAndNewObject uses
// this to tell "the same object" from "the same content".
InsightsObject insights(const QByteArray &text)
{
    const auto document = parseJsonDocument(text);
    // Malformed text here is a mistake in the test itself, so the whole run is aborted instead of
    // reporting a failed check.
    if (!document || !(*document)->is_object()) qFatal("bad insights %s", text.constData());
    return std::make_shared<const boost::json::object>((*document)->as_object());
}

// Builds a JSON array of n groups, g0 to g(n-1), all eligible, with the same count and average, so
// paging tests differ only in how many there are. Zero gives "[]".
QByteArray groups(int n)
{
    QByteArrayList items;
    for (int i = 0; i < n; ++i)
        items.append(QByteArray(R"({"key":"g)") + QByteArray::number(i) + R"(","label":"Group )" +
                     QByteArray::number(i) + R"(","count":3,"average_net":1.5,"eligible":true})");
    return "[" + items.join(",") + "]";
}

QCoro::Task<> noTrade(QWidget *, boost::json::object)
{
    // The co_return is what makes this a coroutine. Without it the function would be an ordinary
    // one that returns no task.
    co_return;
}

// The figures the metric cards paint.
QStringList cardValues(const PerformanceDashboard &page)
{
    QStringList values;
    for (const PerformanceMetric *card : page.cards())
        for (const TabularText *text : card->findChildren<TabularText *>())
            values.append(text->text());
    return values;
}

// Matches one complete visible text, not a part of it: "12 priced trades" would not match a label
// reading "12 priced trades · USD".
bool hasText(const QWidget &root, const QString &text)
{
    return test::visibleTexts(root).contains(text);
}

QPushButton *chip(QWidget &root, const QString &text)
{
    return test::findByText<QPushButton>(root, text);
}

// What the navigation scope was asked to open.
struct Opened {
    // Opens are appended, so a size of 1 also proves that one click did not open a trade twice.
    std::vector<boost::json::object> trades;
    // Holds the queue of the latest open; an earlier one is overwritten.
    TradeQueue queue;
};

// The trade and queue are taken by value so that the coroutine's frame owns them for as long as
// the task lives. The Opened record is only pointed to, so it must outlive the task.
QCoro::Task<> recordOpen(Opened *opened, boost::json::object trade, TradeQueue queue)
{
    opened->trades.push_back(std::move(trade));
    opened->queue = std::move(queue);
    co_return;
}

QCoro::Task<> noNavigation(int, QString, std::optional<QString>)
{
    co_return;
}

// A signed-in controller whose refresh answered the given performance and trades.
struct Journal {
    test::ControllerFixture f;

    // Takes the trades as a complete JSON array, brackets included, unlike tradeList, which the
    // tests give bare items. Returns false if the login fails or if either the performance or the
    // journal is absent afterwards, so callers wrap it in QVERIFY before building a page.
    bool load(const QByteArray &performance, const QByteArray &trades)
    {
        f.service().scriptOnce("POST", "/auth/login", 200, test::sessionAnswer("t", "usr_1"));
        // The refresh answers must be in place before the login starts, because the data they
        // bring is checked as soon as the login task ends.
        script(performance, trades);
        return test::waitFor(f.controller().login("ada@example.com", "a long password!", false)) &&
               f.controller().journalData().performance() && f.controller().journalData().journal();
    }

    // Splices the trades into a journal answer with no open positions. Call it again before a
    // refresh to give that refresh different data; nothing on the controller changes until the
    // refresh runs.
    void script(const QByteArray &performance, const QByteArray &trades)
    {
        test::ControllerFixture::scriptRefreshOn(
            f.service(), R"({"trades":)" + trades + R"(,"open_positions":[]})", performance);
    }
};

// Searches the whole tree below the window, so a dialog whose parent is another dialog is found
// too. Dialogs that still exist but are hidden are skipped, which lets tests read a null result as
// "everything was closed".
QDialog *shownDialog(QWidget &window)
{
    for (QDialog *dialog : window.findChildren<QDialog *>())
        if (dialog->isVisible()) return dialog;
    return nullptr;
}

// A dashboard shown in a window whose navigation scope records what it is asked to open.
struct ShownDashboard {
    QWidget window;
    Opened opened;
    PerformanceDashboard *page = nullptr;

    explicit ShownDashboard(JournalController &controller)
    {
        // The callback captures this and hands out the address of opened, so a ShownDashboard has
        // to stay where it was constructed until no task can still report an open.
        new PdfNavigationScope(
            window,
            [this](boost::json::object trade, TradeQueue queue) { return recordOpen(&opened, trade, queue); },
            noNavigation);
        auto *layout = new QVBoxLayout(&window);
        page = new PerformanceDashboard(controller);
        // Adding the page to the layout makes the window its parent, so the window deletes it;
        // page is a plain pointer for access and must not be deleted separately.
        layout->addWidget(page);
        window.resize(1000, 900);
        window.show();
    }
};

} // namespace

// Lets Qt's meta-type system carry this type, which test data columns need. It has to stand at
// global scope and ahead of the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(std::vector<double>)

class PerformancePageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before the first test, so that the painting tests start from a known palette.
    void initTestCase() { applyJournalTheme(Brightness::light); }

    // Each row gives trades, the currency asked for, and the ids expected in closing order. Trades
    // that fail a rule are dropped silently; no row expects an error.
    void pricedTrades_data()
    {
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QStringList>("ids");
        // Id 2 closes a day before id 1 and so comes first although it arrived second. Its result
        // is the text "-3", which counts as a number.
        QTest::newRow("sorted by close text")
            << QByteArray(R"({"id":1,"currency":"USD","net_pnl":5,"closed_at":"2024-03-02T10:00:00Z"},
                           {"id":2,"currency":"USD","net_pnl":"-3","closed_at":"2024-03-01T10:00:00Z"})")
            << "USD" << QStringList{"2", "1"};
        // Currency matching respects case: "usd" is not "USD".
        QTest::newRow("exact currency")
            << QByteArray(R"({"id":1,"currency":"usd","net_pnl":5,"closed_at":"2024-03-02T10:00:00Z"},
                           {"id":2,"currency":"EUR","net_pnl":5,"closed_at":"2024-03-02T10:00:00Z"},
                           {"id":3,"currency":"USD","net_pnl":5,"closed_at":"2024-03-02T10:00:00Z"})")
            << "USD" << QStringList{"3"};
        // Null, a missing result, words and the text "Infinity" are all left out, while " 12.5 "
        // is accepted despite the spaces around it.
        QTest::newRow("results that are no finite number")
            << QByteArray(R"({"id":1,"currency":"USD","net_pnl":null,"closed_at":"2024-03-02T10:00:00Z"},
                           {"id":2,"currency":"USD","net_pnl":"Infinity","closed_at":"2024-03-02T10:00:00Z"},
                           {"id":3,"currency":"USD","net_pnl":"abc","closed_at":"2024-03-02T10:00:00Z"},
                           {"id":4,"currency":"USD","closed_at":"2024-03-02T10:00:00Z"},
                           {"id":5,"currency":"USD","net_pnl":" 12.5 ","closed_at":"2024-03-02T10:00:00Z"})")
            << "USD" << QStringList{"5"};
        // Id 3 has the form of a timestamp but names 30 February, so checking the shape of the
        // text alone would wrongly keep it. Id 2 has no closing time at all.
        QTest::newRow("unparseable times dropped")
            << QByteArray(R"({"id":1,"currency":"USD","net_pnl":1,"closed_at":"yesterday"},
                           {"id":2,"currency":"USD","net_pnl":1},
                           {"id":3,"currency":"USD","net_pnl":1,"closed_at":"2024-02-30T10:00:00Z"},
                           {"id":4,"currency":"USD","net_pnl":1,"closed_at":"2024-03-02T10:00:00Z"})")
            << "USD" << QStringList{"4"};
        // An absent currency differs from an empty one: asking for "" finds id 1, not id 2.
        QTest::newRow("empty currency matches only empty")
            << QByteArray(R"({"id":1,"currency":"","net_pnl":1,"closed_at":"2024-03-02T10:00:00Z"},
                           {"id":2,"net_pnl":1,"closed_at":"2024-03-02T10:00:00Z"})")
            << "" << QStringList{"1"};
        // The number 5 is compared through its text form and so matches "5", but null has no such
        // form and is dropped. Id 2 leads because it closed a day earlier.
        QTest::newRow("currency not a text")
            << QByteArray(R"({"id":1,"currency":5,"net_pnl":1,"closed_at":"2024-03-02T10:00:00Z"},
                           {"id":2,"currency":"5","net_pnl":1,"closed_at":"2024-03-01T10:00:00Z"},
                           {"id":3,"currency":null,"net_pnl":1,"closed_at":"2024-03-01T10:00:00Z"})")
            << "5" << QStringList{"2", "1"};
        // Inside the raw string the escape reaches the JSON parser undecoded, and the parser turns
        // it into the character. The currency with a trailing space is not trimmed and so does not
        // match. Id 3 closes at 15:00 UTC on 1 March once its offset is applied, ahead of id 1.
        QTest::newRow("currency beyond ASCII")
            << QByteArray(R"({"id":1,"currency":"\u20ac","net_pnl":1,"closed_at":"2024-03-02T10:00:00Z"},
                           {"id":2,"currency":"\u20ac ","net_pnl":1,"closed_at":"2024-03-01T10:00:00Z"},
                           {"id":3,"currency":"\u20ac","net_pnl":-2,"closed_at":"2024-03-01T10:00:00-05:00"})")
            << QStringLiteral("\u20ac") << QStringList{"3", "1"};
        // Ids 2 and 4 close at the same instant and must keep the order they arrived in, so the
        // sort has to be stable.
        QTest::newRow("several days, one close time twice")
            << QByteArray(R"({"id":1,"currency":"USD","net_pnl":1,"closed_at":"2024-03-03T10:00:00Z"},
                           {"id":2,"currency":"USD","net_pnl":2,"closed_at":"2024-03-01T10:00:00Z"},
                           {"id":3,"currency":"USD","net_pnl":4,"closed_at":"2024-03-02T04:00:00Z"},
                           {"id":4,"currency":"USD","net_pnl":8,"closed_at":"2024-03-01T10:00:00Z"})")
            << "USD" << QStringList{"2", "4", "3", "1"};
    }

    void pricedTrades()
    {
        QFETCH(QByteArray, items);
        QFETCH(QString, currency);
        QFETCH(QStringList, ids);
        const TradeList list = tradeList(items);
        QCOMPARE(idsOf(pricedCurveTrades(list.items, currency)), ids);
        // Counts the "id" keys in the source text to confirm that every row was parsed and that
        // filtering left the original list whole.
        QCOMPARE(list.items.size(), std::size_t(items.count("\"id\"")));
        // The series reads each trade once, and gives what the three readings give.
        const std::shared_ptr<const CurveSeries> series = CurveSeries::of(list, currency);
        QCOMPARE(idsOf(series->priced), ids);
        QCOMPARE(*series->cumulative, cumulativeResults(series->priced));
        QCOMPARE(*series->daily, dailyResults(series->priced));
    }

    // Both series begin with a 0 that belongs to no trade, so n trades give n + 1 cumulative
    // values. The daily series holds one total per journal day after that 0, and those totals do
    // not accumulate.
    void results_data()
    {
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<std::vector<double>>("cumulative");
        QTest::addColumn<std::vector<double>>("daily");
        // No trades still give the starting 0, so a caller can read the first and last value of an
        // empty series.
        QTest::newRow("none") << QByteArray() << std::vector<double>{0} << std::vector<double>{0};
        // Cumulative: 0, then 0 + 100 = 100, then 100 - 40 = 60. The closes fall on different
        // days, so the daily values are the plain results 100 and -40.
        QTest::newRow("plus 100 minus 40")
            << QByteArray(R"({"net_pnl":100,"closed_at":"2024-03-01T15:00:00Z"},
                           {"net_pnl":-40,"closed_at":"2024-03-04T15:00:00Z"})")
            << std::vector<double>{0, 100, 60} << std::vector<double>{0, 100, -40};
        // These closes have different UTC dates but share one journal day, so a day does not turn
        // over at UTC midnight. Grouping by the date part of the text would give 10 and 2.5
        // instead of 12.5.
        QTest::newRow("same journal day") << QByteArray(R"({"net_pnl":10,"closed_at":"2024-03-09T06:00:00Z"},
                           {"net_pnl":"2.5","closed_at":"2024-03-10T03:00:00Z"})")
                                          << std::vector<double>{0, 10, 12.5} << std::vector<double>{0, 12.5};
        // Neither function sorts. The day seen first keeps its place, and a later trade of that
        // day is added to it: 2 March gets 1 + 4 = 5, then 1 March gets 2. Callers wanting time
        // order must sort beforehand.
        QTest::newRow("days in first-seen order")
            << QByteArray(R"({"net_pnl":1,"closed_at":"2024-03-02T10:00:00Z"},
                           {"net_pnl":2,"closed_at":"2024-03-01T10:00:00Z"},
                           {"net_pnl":4,"closed_at":"2024-03-02T11:00:00Z"})")
            << std::vector<double>{0, 1, 3, 7} << std::vector<double>{0, 5, 2};
        // 01:00 at +02:00 is 23:00 UTC on 1 March, half an hour before the second close, so both
        // results count towards one day: 1 + 2 = 3.
        QTest::newRow("offset times") << QByteArray(R"({"net_pnl":1,"closed_at":"2024-03-02T01:00:00+02:00"},
                           {"net_pnl":2,"closed_at":"2024-03-01T23:30:00Z"})")
                                      << std::vector<double>{0, 1, 3} << std::vector<double>{0, 3};
    }

    void results()
    {
        QFETCH(QByteArray, items);
        QFETCH(std::vector<double>, cumulative);
        QFETCH(std::vector<double>, daily);
        const TradeList list = tradeList(items);
        QCOMPARE(cumulativeResults(list.items), cumulative);
        QCOMPARE(dailyResults(list.items), daily);
    }

    // cumulativeResults requires trades that have a numeric result and throws on one that has none
    // instead of skipping it. Run a raw list through pricedCurveTrades first.
    void unpricedTradeIsAnError()
    {
        const TradeList list = tradeList(R"({"net_pnl":"x"})");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, cumulativeResults(list.items));
    }

    void seriesIsSharedPerAnswer()
    {
        const TradeList list = tradeList(R"({"currency":"USD","net_pnl":1,"closed_at":"2024-03-02T10:00:00Z"},
                                            {"currency":"USD","net_pnl":2,"closed_at":"2024-03-03T10:00:00Z"})");
        const auto first = CurveSeries::of(list, "USD");
        // The comparison is of pointers: asking again for the same list and currency must return
        // the series already built, not an equal copy.
        QCOMPARE(CurveSeries::of(list, "USD"), first);
        QVERIFY(CurveSeries::of(list, "EUR") != first);
        // This list begins with the same trade as the first one but holds one fewer. A size of 1
        // shows that the series kept for the other list is not returned for it.
        const TradeList again =
            tradeList(R"({"currency":"USD","net_pnl":1,"closed_at":"2024-03-02T10:00:00Z"})");
        QCOMPARE(CurveSeries::of(again, "USD")->priced.size(), std::size_t(1));
    }

    // The rows sit on either side of the smallest drawable width: 100 for a chart and 12 for a
    // sparkline. The sizes add up with a fixed strip on the right: 58 + 36 + 6 = 100, 44 + 50 + 6
    // = 100 with a currency label, and 0 + 11 + 1 = 12 for the sparkline.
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
        // Passing a line colour is what selects the sparkline form, with no gutter or grid. The
        // label is independent of it and narrows the gutter.
        const CurvePainter painter(valuesOf({0, 100, 60}), AppPalette(false),
                                   spark ? std::optional<QColor>(Qt::red) : std::nullopt,
                                   label ? std::optional<QString>("USD") : std::nullopt);
        const qreal height = 164;
        const CurveGeometry g = painter.geometry(QSizeF(width, height));
        QCOMPARE(g.drawn, drawn);
        // The other fields are checked only when there is something to draw.
        if (!drawn) return;
        const qreal pad = spark ? 2 : 8;
        QCOMPARE(g.gutter, gutter);
        QCOMPARE(g.padding, pad);
        QCOMPARE(g.plotWidth, plotWidth);
        QCOMPARE(g.points.size(), std::size_t(3));
        // The lowest value, 0, sits on the bottom padding and the highest, 100, on the top
        // padding. Points are spaced evenly by index, so the middle one is at half the plot width.
        QCOMPARE(g.points[0], QPointF(gutter, height - pad));
        QCOMPARE(g.points[1], QPointF(gutter + plotWidth / 2, pad));
        // 60 lies 40 of the 100 units below the top. For a chart of height 164 that is 8 + 40 *
        // 148 / 100 = 67.2.
        QCOMPARE(g.points[2].y(), pad + 40 * (height - 2 * pad) / 100);
        // A chart has four grid lines, the last on the bottom edge of the plot; a sparkline has
        // none.
        QCOMPARE(g.gridY.size(), std::size_t(spark ? 0 : 4));
        if (!spark) QCOMPARE(g.gridY[3], height - pad);
    }

    void axisLabels_data()
    {
        QTest::addColumn<std::vector<double>>("values");
        QTest::addColumn<bool>("usd");
        QTest::addColumn<QStringList>("labels");
        // The four labels divide the range into thirds from the top down: 100, 66.67, 33.33 and 0,
        // cut to three significant digits.
        QTest::newRow("usd") << std::vector<double>{0, 100, 60} << true
                             << QStringList{"$100", "$66.7", "$33.3", "$0"};
        // A third of -12345 is -4115, shown as -4.12K. Without a currency label the sign is an
        // ordinary hyphen.
        QTest::newRow("plain") << std::vector<double>{-12345, 0} << false
                               << QStringList{"0", "-4.12K", "-8.23K", "-12.3K"};
        // With USD the sign is the U+2212 minus, placed before the dollar sign; a comparison
        // written with a hyphen would fail. Trailing zeros are dropped, so -1000 reads $1K after
        // its sign.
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
        // Of these rows, only the flat one starts and ends on the same value. Its range is zero,
        // which leaves nothing to scale by, and every point is then placed on the top padding of
        // 8.
        if (values.front() == values.back()) {
            for (const QPointF &point : g.points)
                QCOMPARE(point.y(), 8.0);
        }
    }

    void endLabel()
    {
        const CurvePainter labelled(valuesOf({0, 100, 60}), AppPalette(false), std::nullopt, QString("USD"));
        // The end text is the last value with an explicit plus sign, here 60, not the highest
        // value of the series.
        QCOMPARE(labelled.endText(), std::optional<QString>("+$60.00"));
        const QSizeF size(400, 132);
        const QRectF chip = labelled.endChip(size);
        const CurveGeometry g = labelled.geometry(size);
        // The chip's right edge ends one pixel inside the plot (-6 + 5), so it does not depend on
        // how long the text is.
        QCOMPARE(chip.right(), g.gutter + g.plotWidth - 6 + 5);
        QVERIFY(chip.top() >= 2 - 3);
        const CurvePainter full(valuesOf({0, 100, 60}), AppPalette(false), std::nullopt, std::nullopt);
        // Without a currency label there is no end text, and the chip is an empty rectangle that
        // callers can test for.
        QCOMPARE(full.endText(), std::nullopt);
        QCOMPARE(full.endChip(size), QRectF());
    }

    // Starts from two equal painters and then changes one input at a time, so each check shows
    // that the input concerned is enough by itself to ask for a repaint.
    void repaintOnlyForNewValues()
    {
        const CurveValues values = valuesOf({0, 1});
        const CurvePainter a(values, AppPalette(false), std::nullopt, QString("USD"));
        QVERIFY(!CurvePainter(values, AppPalette(false), std::nullopt, QString("USD")).shouldRepaint(a));
        // The numbers are equal but the vector is another one. Values are compared by pointer,
        // which avoids walking a long series; new data must therefore come in a new vector, not by
        // altering the old one.
        QVERIFY(
            CurvePainter(valuesOf({0, 1}), AppPalette(false), std::nullopt, QString("USD")).shouldRepaint(a));
        QVERIFY(CurvePainter(values, AppPalette(true), std::nullopt, QString("USD")).shouldRepaint(a));
        QVERIFY(CurvePainter(values, AppPalette(false), QColor(Qt::red), QString("USD")).shouldRepaint(a));
        QVERIFY(CurvePainter(values, AppPalette(false), std::nullopt, std::nullopt).shouldRepaint(a));
    }

    // From each column of pixels the outline keeps the first, lowest, highest and last point, in
    // their original order, and a point that fills two of these roles appears once. That is at
    // most four points per column, however dense the curve.
    void columnOutline_data()
    {
        using Points = std::vector<QPointF>;
        QTest::addColumn<Points>("points");
        QTest::addColumn<qreal>("columnWidth");
        QTest::addColumn<Points>("kept");
        QTest::newRow("none") << Points{} << 1.0 << Points{};
        const Points sparse{{0, 5}, {0.5, 3}, {1.2, 4}, {3, 1}};
        QTest::newRow("up to four a column: all kept") << sparse << 1.0 << sparse;
        const Points four{{0, 5}, {0.2, 9}, {0.4, 1}, {0.6, 4}};
        QTest::newRow("four in one column") << four << 1.0 << four;
        // Seven points shrink to four: the first (5), the lowest (1), the highest (9) and the last
        // (4). The lowest comes before the highest because it lies further left.
        QTest::newRow("many in one column")
            << Points{{0, 5}, {0.1, 1}, {0.2, 7}, {0.3, 3}, {0.4, 9}, {0.5, 2}, {0.6, 4}} << 1.0
            << Points{{0, 5}, {0.1, 1}, {0.4, 9}, {0.6, 4}};
        // This column also holds four points, yet two remain: the first is the lowest and the last
        // is the highest. What is kept depends on the roles, not on the count.
        QTest::newRow("first and last are the extremes")
            << Points{{2, 1}, {2.1, 5}, {2.3, 3}, {2.9, 9}} << 1.0 << Points{{2, 1}, {2.9, 9}};
        // The point at exactly 1.0 opens the second column. The first column keeps three, since
        // its first point is also its lowest, and the second keeps four: 3, 0, 9 and 4.
        QTest::newRow("columns kept apart")
            << Points{{0, 1},   {0.3, 8}, {0.6, 2}, {0.9, 6}, {0.95, 6},
                      {1.0, 3}, {1.5, 0}, {1.7, 9}, {1.8, 5}, {1.9, 4}}
            << 1.0 << Points{{0, 1}, {0.3, 8}, {0.95, 6}, {1.0, 3}, {1.5, 0}, {1.7, 9}, {1.9, 4}};
        // With columns 0.5 wide, the point at 0.5 already belongs to the next one and stands there
        // alone. The five before it shrink to 1, 8 and 3.
        QTest::newRow("half-pixel columns")
            << Points{{0, 1}, {0.1, 8}, {0.2, 2}, {0.3, 6}, {0.4, 3}, {0.5, 7}} << 0.5
            << Points{{0, 1}, {0.1, 8}, {0.4, 3}, {0.5, 7}};
    }

    void columnOutline()
    {
        QFETCH(std::vector<QPointF>, points);
        QFETCH(qreal, columnWidth);
        QFETCH(std::vector<QPointF>, kept);
        // The namespace has to be written out, because inside the class this name finds the test
        // slot instead of the function.
        QCOMPARE(ambrel::columnOutline(points, columnWidth), kept);
    }

    void denseCurve()
    {
        // 100,000 results on a plot 300 pixels wide: the line still reaches the highest and the
        // lowest value and both ends, and painting leaves no buffers sized to the point count.
        std::vector<double> values{0};
        // The steps run from -6 to 6 and cancel out over every 13, so the curve hovers near 0 and
        // then near 4000 after the single jump at 60,000. Its extremes are thus narrow spikes that
        // careless thinning would lose. The largest product, 100,000 * 7919, still fits in a
        // 32-bit int.
        for (int i = 1; i <= 100000; ++i)
            values.push_back(values.back() + ((i * 7919) % 13 - 6) + (i == 60000 ? 4000 : 0));
        const CurvePainter curve(valuesOf(values), AppPalette(false), QColor(Qt::red), std::nullopt);
        const QSize size(300, 120);
        const CurveGeometry g = curve.geometry(size);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        // Read after the image, the values and the geometry exist, so that their memory is not
        // counted against painting.
        const std::size_t before = heldHeapBytes();
        {
            // The inner scope ends the painter before the heap is read again, which frees what the
            // painter itself holds.
            QPainter painter(&image);
            curve.paint(painter, size);
        }
        // The image keeps its painting engine, and with it whatever buffers the engine kept.
        QVERIFY2(heldHeapBytes() < before + (16u << 20), "painting kept buffers sized to the points");
        // Coordinates are clamped because a point on the right or bottom edge can convert to a
        // pixel just outside the image, where there is nothing to read.
        const auto red = [&](QPointF at) {
            const QRgb pixel = image.pixel(std::clamp(int(at.x()), 0, size.width() - 1),
                                           std::clamp(int(at.y()), 0, size.height() - 1));
            return qRed(pixel) > 200 && qGreen(pixel) < 170; // the line, not the fill under it
        };
        // Y grows downwards, so low, the smallest y, is the highest value of the series and high
        // is the lowest value.
        const auto [low, high] = std::minmax_element(g.points.begin(), g.points.end(),
                                                     [](QPointF a, QPointF b) { return a.y() < b.y(); });
        QVERIFY(red(*low));
        QVERIFY(red(*high));
        QVERIFY(red(g.points.front()));
        QVERIFY(red(g.points.back()));
    }

    // A canvas keeps its line as a picture across paints and shares it with canvases of the same
    // values: what it shows is still what its painter paints, after new values and in either
    // brightness.
    void canvasPaintsAsItsPainter_data()
    {
        QTest::addColumn<bool>("sparkline");
        QTest::addColumn<bool>("newValues");
        QTest::addColumn<bool>("dark");
        QTest::newRow("chart") << false << false << false;
        QTest::newRow("sparkline") << true << false << false;
        QTest::newRow("chart with new values") << false << true << false;
        QTest::newRow("chart in dark") << false << false << true;
        QTest::newRow("sparkline with new values in dark") << true << true << true;
    }

    void canvasPaintsAsItsPainter()
    {
        QFETCH(bool, sparkline);
        QFETCH(bool, newValues);
        QFETCH(bool, dark);
        // A sparkline has a line colour and no currency label, a chart the reverse, so each row
        // covers one complete form.
        const std::optional<QColor> line = sparkline ? std::optional<QColor>(Qt::red) : std::nullopt;
        const std::optional<QString> label = sparkline ? std::nullopt : std::optional<QString>("USD");
        const CurveValues first = valuesOf({0, 120, -40, 300, 260});
        const CurveValues second = valuesOf({0, -80, -20, -150});
        const QSize size(300, 132);
        // Rendering with no flags leaves out the widget's background, so the white fill stays
        // underneath just as it does in painted, and the two images can be compared.
        const auto shown = [&size](CurveCanvas &canvas) {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            canvas.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
            return image;
        };
        const auto painted = [&](const CurveValues &values, Brightness brightness) {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            CurvePainter(values, AppPalette(brightness), line, label).paint(painter, size);
            return image;
        };
        // Allows a difference of up to 3 in each colour channel, because drawing the line by way
        // of a stored picture may round blended pixels differently from painting it directly. Both
        // images must have the same size.
        const auto same = [](const QImage &a, const QImage &b) {
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x) {
                    const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                    if (std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                  std::abs(qBlue(p) - qBlue(q))}) > 3)
                        return false;
                }
            return true;
        };

        CurveCanvas canvas(first, line, label);
        canvas.resize(size);
        // This first paint also makes the canvas store its line, so the checks further down run
        // against a canvas that has something old to discard.
        QVERIFY(same(shown(canvas), painted(first, Brightness::light)));
        // Built on the same values pointer, and left untouched while the other canvas changes, to
        // show at the end that a shared line is not altered through its neighbour.
        CurveCanvas sharing(first, line, label);
        sharing.resize(size);
        if (newValues) canvas.setValues(second);
        if (dark) applyJournalTheme(Brightness::dark);
        const Brightness brightness = dark ? Brightness::dark : Brightness::light;
        const QImage now = shown(canvas);
        // The theme is put back before the checks because a failing QVERIFY leaves the function at
        // once and would otherwise pass the dark theme on to later tests.
        applyJournalTheme(Brightness::light);
        QVERIFY(same(now, painted(newValues ? second : first, brightness)));
        // Compares with the other values in the other brightness, to show that the tolerance in
        // same is not so loose that any curve would pass.
        QVERIFY(!same(now, painted(newValues ? first : second, dark ? Brightness::light : Brightness::dark)));
        QVERIFY(same(shown(sharing), painted(first, Brightness::light)));
    }

    // A canvas resized after it painted draws its last line stretched until the line for the new
    // size is painted (on a worker), and then paints as a canvas made at that size.
    void resizedCanvasGetsItsSizesLine()
    {
        const CurveValues values = valuesOf({0, 120, -40, 300, 260, 180, 410});
        const std::optional<QString> label("USD");
        const auto shown = [](CurveCanvas &canvas) {
            QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            canvas.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
            return image;
        };
        // Meanwhile the grid and the end chip are placed as the whole geometry would place them.
        const CurvePainter curve(values, AppPalette(Brightness::light), std::nullopt, label);
        const CurveGeometry whole = curve.geometry(QSizeF(241, 132));
        // frameGeometry gives what surrounds the line, plus the last point alone, which is what
        // the end chip is placed by. The full geometry computes every point.
        const CurveGeometry frame = curve.frameGeometry(QSizeF(241, 132));
        QVERIFY(frame.drawn);
        QCOMPARE(frame.gridY, whole.gridY);
        QCOMPARE(frame.axisLabels, whole.axisLabels);
        QCOMPARE(frame.points.size(), std::size_t(1));
        QCOMPARE(frame.points.back(), whole.points.back());

        CurveCanvas canvas(values, std::nullopt, label);
        canvas.resize(300, 132);
        shown(canvas);
        // The first paint must produce its line at once: it is checked without waiting, unlike the
        // sizes that follow.
        QVERIFY(canvas.lineFitsSize());
        // The last size is the original one again, so the sequence also covers going back.
        for (const QSize size : {QSize(241, 132), QSize(263, 140), QSize(300, 132)}) {
            canvas.resize(size);
            const QImage meanwhile = shown(canvas);
            // The fresh line comes from a worker, so the wait has to keep the event loop running;
            // a plain loop or sleep here could block its delivery.
            QTRY_VERIFY_WITH_TIMEOUT(canvas.lineFitsSize(), 20000);
            CurveCanvas fresh(values, std::nullopt, label);
            fresh.resize(size);
            const QImage settled = shown(canvas);
            // The settled picture must equal that of a new canvas pixel for pixel, without the
            // tolerance used in the test above.
            QCOMPARE(settled, shown(fresh));
            // Shows that the picture taken before the wait really was the stretched one. This is
            // not required on returning to the original size, where a fitting line may be at hand
            // already.
            if (size != QSize(300, 132)) QVERIFY(meanwhile != settled);
        }
    }

    // Two priced trades are the least that give a chart; with one the view shows a sentence
    // instead.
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
        // canvas() is null when no chart is shown, so code using it must check first, as the early
        // return below does.
        QCOMPARE(bool(curve.canvas()), chart);
        QCOMPARE(texts.contains("A curve appears after two priced closed trades."), !chart);
        QCOMPARE(texts.contains("Mar 2"), chart);
        if (!chart) return;
        // The spoken description counts the 2 trades, not the 3 values, since the starting 0 is no
        // trade.
        QCOMPARE(curve.canvas()->accessibleName(),
                 QString("Realized result across 2 closed trades. Not account equity."));
        QCOMPARE(*curve.canvas()->painter().values(), (std::vector<double>{0, 1, -2}));
        curve.setDaily(true);
        QVERIFY(test::visibleTexts(curve).contains("Daily net P/L"));
        // Both trades close on 2 March, so the daily view has a single total, 1 - 3 = -2, after
        // the starting 0.
        QCOMPARE(*curve.canvas()->painter().values(), (std::vector<double>{0, -2}));
    }
    void insightsWithoutSections()
    {
        // The sections key is absent altogether. The panel must accept that as "no groups" and
        // still offer its coverage and methodology parts without an error.
        SmartInsightsPanel panel(
            insights(R"({"priced_count":12,"currency":"USD","methodology":"Plain rule."})"), noTrade);
        QVERIFY(hasText(panel, "12 priced trades · USD"));
        QVERIFY(hasText(panel, "No highlight for this comparison yet. Review the groups below."));
        QVERIFY(!panel.findChild<ExpansionTile *>("insights-groups-0"));
        QVERIFY(panel.findChild<ExpansionTile *>("insights-coverage"));
        QVERIFY(panel.findChild<ExpansionTile *>("insights-methodology"));
        panel.findChild<ExpansionTile *>("insights-methodology")->setExpanded(true);
        QVERIFY(hasText(panel, "Plain rule."));
        QVERIFY(!panel.findChild<SectionLoadError *>());
    }

    void insightsProgress()
    {
        // A count of 7.9 is cut to 7, not rounded to 8, both in the texts and in the bar, which
        // counts in thousandths: 7 of 10 is 700. The 10 is used although the input gives no
        // minimum.
        SmartInsightsPanel panel(
            insights(R"({"priced_count":7.9,"sections":[{"title":"Tag","groups":[{"key":"a","label":"A"}],
                        "finding":{"highest_key":"a","highest_label":"A"}}]})"),
            noTrade);
        auto *bar = panel.findChild<QProgressBar *>("insightProgress");
        QVERIFY(bar);
        QCOMPARE(bar->value(), 700);
        QVERIFY(hasText(panel, "7 of 10 priced trades for comparison highlights."));
        // Below the minimum the progress text takes the place of the "no highlight" sentence, even
        // though this section does carry a finding.
        QVERIFY(!hasText(panel, "No highlight for this comparison yet. Review the groups below."));
        QVERIFY(hasText(panel, "Tag · Historical comparison"));
        QVERIFY(hasText(panel, "7 priced trades · Currency unavailable"));
    }

    // Separates two kinds of damage. A bad count spoils the whole panel and leaves one error in
    // its place; a bad finding or currency spoils just the parts that use it. The last column is
    // the number of error widgets expected.
    void insightsFailures_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("panelFails");
        QTest::addColumn<int>("failed");
        QTest::newRow("text count") << QByteArray(R"({"priced_count":"7"})") << true << 1;
        // 1e19 is a valid JSON number but exceeds the largest signed 64-bit integer, about
        // 9.22e18, so it must be rejected before conversion. The next row does the same at the
        // negative end.
        QTest::newRow("count beyond any whole number") << QByteArray(R"({"priced_count":1e19})") << true << 1;
        QTest::newRow("negative count beyond any whole number")
            << QByteArray(R"({"priced_count":-1e19})") << true << 1;
        QTest::newRow("text minimum") << QByteArray(R"({"minimum_total":"10"})") << true << 1;
        QTest::newRow("text group count")
            << QByteArray(R"({"sections":[{"title":"T","groups":[],"group_count":"3"}]})") << true << 1;
        // The finding names group "b" while the section lists just "a". The highlight card fails
        // and the rest of the panel stays.
        QTest::newRow("finding key missing")
            << QByteArray(R"({"priced_count":20,"sections":[{"title":"T","groups":[{"key":"a","label":"A"}],
                            "finding":{"highest_key":"b"}}]})")
            << false << 1;
        QTest::newRow("finding not an object")
            << QByteArray(R"({"priced_count":20,"sections":[{"title":"T","groups":[],"finding":3}]})")
            << false << 1;
        QTest::newRow("currency not text")
            << QByteArray(
                   R"({"priced_count":20,"currency":5,"sections":[{"title":"T","groups":[{"key":"a","label":"A"}],
                            "finding":{"highest_key":"a"}}]})")
            << false << 2; // the card and the group rows
        // The row that must succeed: a negative average is ordinary data and causes no error.
        QTest::newRow("finding found")
            << QByteArray(
                   R"({"priced_count":20,"currency":"USD","sections":[{"title":"T","groups":[{"key":"a","label":"A"}],
                            "finding":{"highest_key":"a","highest_label":"A","highest_average":-2}}]})")
            << false << 0;
    }

    void insightsFailures()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, panelFails);
        QFETCH(int, failed);
        SmartInsightsPanel panel(insights(json), noTrade);
        const auto errors = panel.findChildren<SectionLoadError *>();
        // The panel's heading is gone when the whole panel fails and remains when a part does.
        QCOMPARE(hasText(panel, "Patterns"), !panelFails);
        QCOMPARE(errors.size(), failed);
        if (!panelFails) QVERIFY(hasText(panel, "Data coverage"));
    }

    // Pages are numbered from 0 and hold five groups: page 1 shows 6 to 10, and page 2 the
    // remaining 11 and 12.
    void insightsPaging_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("range");
        QTest::addColumn<bool>("previous");
        QTest::addColumn<bool>("next");
        QTest::newRow("first") << 0 << "1–5 of 12" << false << true;
        QTest::newRow("second") << 1 << "6–10 of 12" << true << true;
        QTest::newRow("last") << 2 << "11–12 of 12" << true << false;
        // Page 9 displays the last page's range, with no way forward.
        QTest::newRow("clamped") << 9 << "11–12 of 12" << true << false;
    }

    void insightsPaging()
    {
        QFETCH(int, page);
        QFETCH(QString, range);
        QFETCH(bool, previous);
        QFETCH(bool, next);
        // The answer holds 12 groups but says that 20 exist. Paging runs over the 12 received, and
        // the 20 appears just in the sentence checked below.
        SmartInsightsPanel panel(
            insights(R"({"sections":[{"title":"T","group_count":20,"groups":)" + groups(12) + "}]}"),
            noTrade);
        panel.findChild<ExpansionTile *>("insights-groups-0")->setExpanded(true);
        panel.showPage(page);
        // The requested number is kept as given, so after asking for page 9 this returns 9 while
        // the pager displays page 2. Do not use it directly as an index into the groups.
        QCOMPARE(panel.groupPage(), page);
        auto *pager = panel.findChild<InsightPages *>();
        QVERIFY(pager);
        QCOMPARE(pager->findChild<QLabel *>("insightRange")->text(), range);
        const auto buttons = pager->findChildren<QToolButton *>();
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons[0]->toolTip(), QString("Previous comparison page"));
        QCOMPARE(buttons[0]->isEnabled(), previous);
        QCOMPARE(buttons[1]->toolTip(), QString("Next comparison page"));
        QCOMPARE(buttons[1]->isEnabled(), next);
        QVERIFY(hasText(panel, "12 of 20 groups available, ordered by eligibility and average net."));
        QVERIFY(hasText(panel, "3 trades · average net 1.50"));
        if (next) {
            buttons[1]->click();
            // The new page number is waited for, as the click need not take effect before it
            // returns.
            QTRY_COMPARE(panel.groupPage(), std::min(page, 2) + 1);
        }
    }

    void insightsFiveGroupsHaveNoPager()
    {
        SmartInsightsPanel panel(
            insights(R"({"sections":[{"title":"T","group_count":5,"groups":)" + groups(5) + "}]}"), noTrade);
        panel.findChild<ExpansionTile *>("insights-groups-0")->setExpanded(true);
        // Five groups fill exactly one page, so there is no pager, and with nothing held back the
        // "n of m" sentence is left out as well.
        QVERIFY(!panel.findChild<InsightPages *>());
        QVERIFY(!hasText(panel, "5 of 5 groups available, ordered by eligibility and average net."));
    }

    // A group without the eligible flag is treated as not eligible: its row still shows the
    // average but is marked "descriptive only".
    void insightsDescriptiveOnly()
    {
        SmartInsightsPanel panel(
            insights(
                R"({"currency":"EUR","sections":[{"title":"T","groups":[{"key":"a","label":"A","count":2,"average_net":-3},
                         {"key":"b","label":"B","count":4,"average_net":5,"eligible":true}]}]})"),
            noTrade);
        panel.findChild<ExpansionTile *>("insights-groups-0")->setExpanded(true);
        QVERIFY(hasText(panel, "2 trades · average net -3.00 EUR · descriptive only"));
        QVERIFY(hasText(panel, "4 trades · average net 5.00 EUR"));
    }

    void insightsSectionsAndNewObject()
    {
        const QByteArray three = R"({"sections":[{"title":"A","groups":)" + groups(12) +
                                 R"(},{"title":"B"},{"title":"C","groups":)" + groups(12) + "}]}";
        SmartInsightsPanel panel(insights(three), noTrade);
        // Section C is the third, index 2; B lies between them with no groups key at all.
        chip(panel, "C")->click();
        QTRY_COMPARE(panel.sectionIndex(), 2);
        panel.showPage(2);
        // Clicking the section that is already selected goes back to its first page.
        chip(panel, "C")->click();
        QTRY_COMPARE(panel.groupPage(), 0);
        panel.showPage(1);
        // The same object keeps the page; a new one resets it and keeps the section.
        const InsightsObject same = insights(three);
        panel.setInsights(same);
        QCOMPARE(panel.groupPage(), 0);
        panel.showPage(1);
        panel.setInsights(same);
        QCOMPARE(panel.groupPage(), 1);
        panel.setInsights(insights(R"({"sections":[{"title":"A"},{"title":"B"}]})"));
        // The new answer has just two sections, so index 2 now points past them. It is kept, no
        // chip is checked, and the group tile still carries the number 2; code reading the section
        // must allow for an index out of range.
        QCOMPARE(panel.sectionIndex(), 2);
        QCOMPARE(panel.groupPage(), 0);
        QVERIFY(!chip(panel, "A")->isChecked());
        QVERIFY(!chip(panel, "B")->isChecked());
        QVERIFY(panel.findChild<ExpansionTile *>("insights-groups-2"));
    }

    void insightsRemembersOpenSections()
    {
        SmartInsightsPanel panel(insights(R"({"sections":[{"title":"A","groups":)" + groups(12) + "}]}"),
                                 noTrade);
        panel.findChild<ExpansionTile *>("insights-coverage")->setExpanded(true);
        panel.showPage(1);
        // The tile is looked up again by name after the page change, because the check concerns
        // whatever tile the panel now shows, not the one expanded earlier.
        QVERIFY(panel.findChild<ExpansionTile *>("insights-coverage")->isExpanded());
        QVERIFY(!panel.findChild<ExpansionTile *>("insights-methodology")->isExpanded());
    }

    // The limits are 400 for two columns and 920 for four columns and the wide form, multiplied by
    // the text scale: at 1.5 they become 600 and 1380. Each limit is tested at its value and one
    // pixel below it.
    void layoutRules_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("columns");
        QTest::addColumn<bool>("wide");
        QTest::newRow("919") << 919 << 1.0 << 2 << false;
        QTest::newRow("920") << 920 << 1.0 << 4 << true;
        QTest::newRow("400") << 400 << 1.0 << 2 << false;
        QTest::newRow("399") << 399 << 1.0 << 1 << false;
        QTest::newRow("1379 at 1.5") << 1379 << 1.5 << 2 << false;
        QTest::newRow("1380 at 1.5") << 1380 << 1.5 << 4 << true;
        QTest::newRow("599 at 1.5") << 599 << 1.5 << 1 << false;
        QTest::newRow("600 at 1.5") << 600 << 1.5 << 2 << false;
    }

    void layoutRules()
    {
        QFETCH(int, width);
        QFETCH(double, scale);
        QFETCH(int, columns);
        QFETCH(bool, wide);
        QCOMPARE(PerformanceDashboard::cardColumns(width, scale), columns);
        QCOMPARE(PerformanceDashboard::isWide(width, scale), wide);
    }

    void dashboardBeforeAnyPricedTrade()
    {
        // The one trade has no result, so the averages show a dash instead of a zero, and the last
        // card counts 0 priced of 1.
        Journal journal;
        QVERIFY(journal.load(R"({"filters":{"currency":"USD"}})",
                             R"([{"id":1,"currency":"USD","net_pnl":null}])"));
        PerformanceDashboard page(journal.f.controller());
        page.resize(1000, 900);
        page.show();
        QCOMPARE(cardValues(page), (QStringList{"—", "—", "—", "0 / 1"}));
        QVERIFY(page.cards()[3]->findChild<FractionBar *>());
        for (const char *name : {"Losing trades", "Compare sessions", "P/L curve"})
            QVERIFY(!page.exploreButton(name)->isEnabled());
        // This button depends on the answer having an insights object, which is absent here; the
        // three above stay disabled for want of priced trades.
        QVERIFY(!page.exploreButton("Strategy tags")->isEnabled());
        QCOMPARE(page.columns(), 4);
        QVERIFY(page.wide());
        page.resize(919, 900);
        QCOMPARE(page.columns(), 2);
        QVERIFY(!page.wide());
    }

    // A refresh with a new answer updates the page in place; it must then look exactly as a page
    // built from nothing on that answer, and its rows must open the new answer's trades.
    void anUpdatedPageLooksAsAFreshOne_data()
    {
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("dark");
        // Repeats the trades that the test body loads first. Rows using it therefore change
        // nothing but the identity of the answer; keep the two arrays alike when editing either.
        const QByteArray before = R"([
            {"id":1,"symbol":"EURUSD","direction":"long","currency":"USD","net_pnl":25,"opened_at":"2024-03-04T09:00:00Z","closed_at":"2024-03-04T10:00:00Z"},
            {"id":2,"symbol":"GBPUSD","direction":"short","currency":"USD","net_pnl":-10,"opened_at":"2024-03-05T14:00:00Z","closed_at":"2024-03-05T15:00:00Z"},
            {"id":3,"symbol":"EURUSD","direction":"long","currency":"USD","net_pnl":7.5,"opened_at":"2024-03-06T02:00:00Z","closed_at":"2024-03-06T03:00:00Z"}])";
        QTest::newRow("the same trades in a new answer") << before << false;
        QTest::newRow("the same trades, dark") << before << true;
        QTest::newRow("a result changed") << QByteArray(R"([
            {"id":1,"symbol":"EURUSD","direction":"long","currency":"USD","net_pnl":31,"opened_at":"2024-03-04T09:00:00Z","closed_at":"2024-03-04T10:00:00Z"},
            {"id":2,"symbol":"GBPUSD","direction":"short","currency":"USD","net_pnl":-10,"opened_at":"2024-03-05T14:00:00Z","closed_at":"2024-03-05T15:00:00Z"},
            {"id":3,"symbol":"EURUSD","direction":"long","currency":"USD","net_pnl":7.5,"opened_at":"2024-03-06T02:00:00Z","closed_at":"2024-03-06T03:00:00Z"}])")
                                          << false;
        // The average per trade goes from (25 - 10 + 7.5) / 3 = 7.5 to (2 - 40 + 7.5) / 3, about
        // -10.17, so whatever depends on its sign has to change on the existing page.
        QTest::newRow("the expectancy turns negative") << QByteArray(R"([
            {"id":1,"symbol":"EURUSD","direction":"long","currency":"USD","net_pnl":2,"opened_at":"2024-03-04T09:00:00Z","closed_at":"2024-03-04T10:00:00Z"},
            {"id":2,"symbol":"GBPUSD","direction":"short","currency":"USD","net_pnl":-40,"opened_at":"2024-03-05T14:00:00Z","closed_at":"2024-03-05T15:00:00Z"},
            {"id":3,"symbol":"EURUSD","direction":"long","currency":"USD","net_pnl":7.5,"opened_at":"2024-03-06T02:00:00Z","closed_at":"2024-03-06T03:00:00Z"}])")
                                                       << false;
        // 9 March 2024 is a Saturday, which the first answer does not contain, and XAUUSD is a new
        // symbol, so rows and days must be added in place. Trade 3 disappears.
        QTest::newRow("another instrument and a Saturday") << QByteArray(R"([
            {"id":1,"symbol":"EURUSD","direction":"long","currency":"USD","net_pnl":25,"opened_at":"2024-03-04T09:00:00Z","closed_at":"2024-03-04T10:00:00Z"},
            {"id":2,"symbol":"GBPUSD","direction":"short","currency":"USD","net_pnl":-10,"opened_at":"2024-03-05T14:00:00Z","closed_at":"2024-03-05T15:00:00Z"},
            {"id":4,"symbol":"XAUUSD","direction":"long","currency":"USD","net_pnl":60,"opened_at":"2024-03-09T20:00:00Z","closed_at":"2024-03-09T21:00:00Z"}])")
                                                           << false;
        // Goes from three priced trades to none, which takes the page back to its empty form.
        QTest::newRow("no priced trade left") << QByteArray(R"([
            {"id":1,"symbol":"EURUSD","direction":"long","currency":"USD","net_pnl":null,"opened_at":"2024-03-04T09:00:00Z","closed_at":"2024-03-04T10:00:00Z"}])")
                                              << false;
    }

    void anUpdatedPageLooksAsAFreshOne()
    {
        QFETCH(QByteArray, after);
        QFETCH(bool, dark);
        // Set before either window exists, so that both are built and painted under the same
        // theme.
        applyJournalTheme(dark ? Brightness::dark : Brightness::light);
        const QByteArray performance = R"({"filters":{"currency":"USD"},"insights":{}})";
        Journal journal;
        QVERIFY(journal.load(performance, R"([
            {"id":1,"symbol":"EURUSD","direction":"long","currency":"USD","net_pnl":25,"opened_at":"2024-03-04T09:00:00Z","closed_at":"2024-03-04T10:00:00Z"},
            {"id":2,"symbol":"GBPUSD","direction":"short","currency":"USD","net_pnl":-10,"opened_at":"2024-03-05T14:00:00Z","closed_at":"2024-03-05T15:00:00Z"},
            {"id":3,"symbol":"EURUSD","direction":"long","currency":"USD","net_pnl":7.5,"opened_at":"2024-03-06T02:00:00Z","closed_at":"2024-03-06T03:00:00Z"}])"));
        ShownDashboard updated(journal.f.controller());
        // The cards are waited for, since they need not exist as soon as the window is shown.
        QTRY_VERIFY(!updated.page->cards().isEmpty());
        const QList<PerformanceMetric *> cardsBefore = updated.page->cards();

        // The new answer is scripted before the refresh and the second page is built after it, so
        // one page lives through the change while the other knows just the result.
        journal.script(performance, after);
        test::waitFor(journal.f.controller().refresh());
        ShownDashboard fresh(journal.f.controller());
        QTRY_VERIFY(!fresh.page->cards().isEmpty());
        // Each is grabbed while its window is the active one, with no control focused (the first
        // one of a window that becomes active draws a focus ring).
        const auto grabActive = [](ShownDashboard &shown) {
            QApplication::setActiveWindow(&shown.window);
            [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(&shown.window);
            if (QWidget *focused = QApplication::focusWidget()) focused->clearFocus();
            QCoreApplication::processEvents();
            // What the window shows (a part not repainted shows its old look), not a new rendering.
            return shown.window.screen()->grabWindow(shown.window.winId()).toImage();
        };
        // The windows are grabbed one after the other, because a single window can be active at a
        // time.
        const QImage inPlace = grabActive(updated);
        const QImage built = grabActive(fresh);
        QCOMPARE(inPlace.size(), built.size());
        QVERIFY(inPlace == built);
        // The page was not built again for an answer of the same form.
        if (QTest::currentDataTag() == QByteArray("a result changed"))
            QCOMPARE(updated.page->cards(), cardsBefore);
        // What the rows open is of the answer now held.
        const PerformanceSample &sample = updated.page->sample();
        // The trades are held by raw pointer into an answer, so the sample must own the same
        // journal object as the controller.
        QCOMPARE(sample.trades().owner.get(), journal.f.controller().journalData().journal().get());
        // A row that kept its trades from before the refresh would point into the old answer. Each
        // pointer must be one of the records in the list held now.
        for (const InstrumentRowView *row : updated.page->findChildren<InstrumentRowView *>())
            for (const TradeRecord *trade : row->row().trades)
                QVERIFY(std::ranges::find(sample.trades().items, trade) != sample.trades().items.end());
        applyJournalTheme(Brightness::light);
    }

    void dashboardKeepsTogglesAndSample()
    {
        Journal journal;
        QVERIFY(journal.load(
            R"({"filters":{"currency":"EUR"},"insights":{}})",
            R"([{"id":1,"currency":"EUR","net_pnl":"23.5","closed_at":"2024-03-01T10:00:00Z"}])"));
        PerformanceDashboard page(journal.f.controller());
        page.resize(1000, 900);
        page.show();
        QCOMPARE(cardValues(page).value(0), QString("+23.50 EUR / trade"));
        QVERIFY(page.exploreButton("Strategy tags")->isEnabled());
        const auto *held = page.sample().trades().owner.get();
        // Announces a change although no new answer came. The page must recognise its journal by
        // identity and keep the sample instead of computing it again.
        Q_EMIT journal.f.controller().changed();
        QCOMPARE(page.sample().trades().owner.get(), held);

        PerformanceToggle *outcome = nullptr;
        for (PerformanceToggle *toggle : page.findChildren<PerformanceToggle *>())
            if (toggle->options().contains("R-multiples")) outcome = toggle;
        QVERIFY(outcome);
        // Segment 1 is the second option. The click is aimed at that segment's own rectangle,
        // since the toggle is one widget and its centre could hit another segment.
        QTest::mouseClick(outcome, Qt::LeftButton, {}, outcome->segmentRect(1).center().toPoint());
        QTRY_VERIFY(page.rMultiples());
        QTRY_VERIFY(hasText(page, "R-multiples unavailable"));

        journal.script(R"({"filters":{"currency":"EUR"}})",
                       R"([{"id":2,"currency":"EUR","net_pnl":-1,"closed_at":"2024-03-02T10:00:00Z"}])");
        test::waitFor(journal.f.controller().refresh());
        // A real refresh does replace the sample, while the toggle chosen by the user survives it,
        // as the next check shows.
        QVERIFY(page.sample().trades().owner.get() != held);
        QVERIFY(page.rMultiples());
        QTRY_VERIFY(hasText(page, "R-multiples unavailable"));
        // This figure uses the U+2212 minus, whereas the insights rows write a plain hyphen.
        QCOMPARE(cardValues(page).value(0), QString("−1.00 EUR / trade"));
        QVERIFY(!page.exploreButton("Strategy tags")->isEnabled());
    }

    void showTradesNewestFirst()
    {
        Journal journal;
        QVERIFY(journal.load(
            R"({"filters":{"currency":"USD"}})",
            R"([{"id":1,"symbol":"A","currency":"USD","net_pnl":-1,"closed_at":"2024-03-01T10:00:00Z"},
                                 {"id":2,"symbol":"B","currency":"USD","net_pnl":-2,"closed_at":"2024-03-03T10:00:00Z"},
                                 {"id":3,"symbol":"C","currency":"USD","net_pnl":-3,"closed_at":"2024-03-02T10:00:00Z"}])"));
        ShownDashboard shown(journal.f.controller());
        QWidget &window = shown.window;
        Opened &opened = shown.opened;
        PerformanceDashboard *page = shown.page;
        // The dialog is already open when showTrades returns its task, so it can be looked up
        // without waiting. The task itself goes on until the dialog is done with.
        auto task = page->showTrades("Losing trades", page->sample().listOf(page->sample().losses()));
        QDialog *dialog = shownDialog(window);
        QVERIFY(dialog);
        QVERIFY(hasText(*dialog, "3 trades · Avg −$2.00"));
        auto *list = dialog->findChild<QListWidget *>();
        QCOMPARE(list->parentWidget()->height(), 230);
        // Newest first, the ids run 2, 3, 1, so the second row is trade 3. The queue passed along
        // must have that same order.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        test::waitFor(std::move(task));
        QCOMPARE(opened.trades.size(), std::size_t(1));
        QCOMPARE(opened.trades[0].at("id").as_int64(), 3);
        QCOMPARE(opened.queue.size(), std::size_t(3));
        QCOMPARE(opened.queue[0].at("id").as_int64(), 2);
        QCOMPARE(opened.queue[2].at("id").as_int64(), 1);
    }

    // The dialog's average is the one of the list it is given (a heatmap cell's), not of its own
    // newest-first copy: summed in another order, these four results round to another cent.
    void showTradesAveragesTheGivenList()
    {
        Journal journal;
        QVERIFY(journal.load(
            R"({"filters":{"currency":"USD"}})",
            R"([{"id":1,"symbol":"A","currency":"USD","net_pnl":-0.76,"closed_at":"2024-03-04T10:00:00Z"},
                {"id":2,"symbol":"B","currency":"USD","net_pnl":2.52,"closed_at":"2024-03-05T10:00:00Z"},
                {"id":3,"symbol":"C","currency":"USD","net_pnl":0.37,"closed_at":"2024-03-06T10:00:00Z"},
                {"id":4,"symbol":"D","currency":"USD","net_pnl":2.81,"closed_at":"2024-03-07T10:00:00Z"}])"));
        ShownDashboard shown(journal.f.controller());
        PerformanceDashboard *page = shown.page;
        const RecordRefs &given = page->sample().priced();
        QCOMPARE(given.size(), std::size_t(4));
        QCOMPARE(given.front()->at("id").as_int64(), 1);
        // The sum is 4.94 and the mean 1.235, exactly half a cent, so a tiny floating-point
        // difference from the order of addition decides which cent is shown.
        const QString average = page->sample().money(PerformanceSample::mean(given));
        RecordRefs reversed(given.rbegin(), given.rend());
        // Guards the data itself: if both orders rounded alike, the check on the dialog would
        // prove nothing.
        QVERIFY(page->sample().money(PerformanceSample::mean(reversed)) != average);
        auto task = page->showTrades("Tuesday", page->sample().listOf(given));
        QDialog *dialog = shownDialog(shown.window);
        QVERIFY(dialog);
        QVERIFY(hasText(*dialog, "4 trades · Avg " + average));
        // No trade is picked here, so the dialog must be dismissed for the task to finish.
        dialog->reject();
        test::waitFor(std::move(task));
    }

    // The journal holds one trade with the text id "42" and one with the number 42. The symbols
    // say which is which, and an id found in neither opens nothing.
    void strategyRowOpensTheTradeWithTheSameId_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("opened");
        QTest::newRow("number") << QByteArray(R"({"id":42})") << "number";
        QTest::newRow("text") << QByteArray(R"({"id":"42"})") << "text";
        QTest::newRow("none") << QByteArray(R"({"id":43})") << "";
    }

    void strategyRowOpensTheTradeWithTheSameId()
    {
        QFETCH(QByteArray, row);
        QFETCH(QString, opened);
        Journal journal;
        QVERIFY(journal.load(
            R"({"filters":{"currency":"USD"},"insights":{"sections":[]}})",
            R"([{"id":"42","symbol":"text","currency":"USD","net_pnl":1,"closed_at":"2024-03-01T10:00:00Z"},
                                 {"id":42,"symbol":"number","currency":"USD","net_pnl":2,"closed_at":"2024-03-02T10:00:00Z"}])"));
        ShownDashboard shown(journal.f.controller());
        QWidget &window = shown.window;
        Opened &seen = shown.opened;
        PerformanceDashboard *page = shown.page;
        auto strategies = page->showStrategies(std::make_shared<const boost::json::object>());
        QDialog *strategy = shownDialog(window);
        QVERIFY(strategy);
        QCOMPARE(strategy->windowTitle(), QString("Strategy tags and comparisons"));
        // Imitates a window opened from within the strategy dialog: a widget inside it is all that
        // openEvidenceTrade is given to find its way out.
        auto *evidence = new QDialog(strategy);
        auto *context = new QWidget(evidence);
        evidence->show();
        const auto parsed = parseJsonDocument(row);
        test::waitFor(page->openEvidenceTrade(context, (*parsed)->as_object()));
        test::waitFor(std::move(strategies));
        // Both dialogs must close, even in the row where no trade has the id asked for.
        QVERIFY(!evidence->isVisible());
        QVERIFY(!shownDialog(window));
        if (opened.isEmpty()) {
            QVERIFY(seen.trades.empty());
            return;
        }
        QCOMPARE(seen.trades.size(), std::size_t(1));
        QCOMPARE(recordText(seen.trades[0], "symbol"), std::optional<QString>(opened));
        // The queue holds both trades, not just the one that was opened.
        QCOMPARE(seen.queue.size(), std::size_t(2));
    }
    // Two panels side by side share one height: the taller content plus 32, but at least 252. For
    // 40 that is 72, so the minimum applies; for 400 it is 432.
    void pairHeights_data()
    {
        QTest::addColumn<int>("tallHeight");
        QTest::addColumn<int>("expected");
        QTest::newRow("short contents take the minimum") << 40 << 252;
        QTest::newRow("a tall content sets both") << 400 << 400 + 32;
    }

    void pairHeights()
    {
        QFETCH(int, tallHeight);
        QFETCH(int, expected);
        auto *left = new QWidget;
        left->setFixedHeight(20);
        auto *right = new QWidget;
        right->setFixedHeight(tallHeight);
        // The first argument chooses side by side; then come the minimum height and the 5 : 4
        // shares of the width.
        OverviewPair pair(true, 252, 5, 4, left, right);
        pair.resize(900, pair.sizeHint().height());
        pair.show();
        QTRY_VERIFY(pair.leftPanel()->isVisible());
        // The needed height is read again once the pair is visible, because it can differ from the
        // hint taken before the first layout.
        pair.resize(900, std::max(pair.minimumHeight(), pair.sizeHint().height()));
        QCoreApplication::processEvents();
        QCOMPARE(pair.leftPanel()->height(), pair.rightPanel()->height());
        QCOMPARE(pair.leftPanel()->height(), expected);
        QCOMPARE(pair.leftPanel()->y(), pair.rightPanel()->y());
        // 5 : 4 of the width after the 14 gap.
        QVERIFY(std::abs(pair.leftPanel()->width() - (900 - 14) * 5 / 9) <= 1);

        // Stacked, the shares of the width no longer apply: the left panel gets the full 500, and
        // the right one goes below it.
        OverviewPair stacked(false, 252, 5, 4, new QWidget, new QWidget);
        stacked.resize(500, 300);
        stacked.show();
        QCoreApplication::processEvents();
        QCOMPARE(stacked.leftPanel()->width(), 500);
        QVERIFY(stacked.rightPanel()->y() > stacked.leftPanel()->y());
    }
    void sessionsDialogOpensTheSessionsTrades()
    {
        Journal journal;
        // Each trade opens and closes inside one session: ids 1 and 3 in New York, id 2 in Asia.
        // The New York trade is listed first so that the window order is really tested.
        QVERIFY(journal.load(
            R"({"filters":{"currency":"USD"}})",
            R"([{"id":1,"symbol":"A","currency":"USD","net_pnl":4,"opened_at":"2024-03-04T15:00:00Z","closed_at":"2024-03-04T16:00:00Z"},
                                 {"id":2,"symbol":"B","currency":"USD","net_pnl":-2,"opened_at":"2024-03-04T03:00:00Z","closed_at":"2024-03-04T04:00:00Z"},
                                 {"id":3,"symbol":"C","currency":"USD","net_pnl":2,"opened_at":"2024-03-05T16:00:00Z","closed_at":"2024-03-05T17:00:00Z"}])"));
        ShownDashboard shown(journal.f.controller());
        QWidget &window = shown.window;
        Opened &opened = shown.opened;
        PerformanceDashboard *page = shown.page;
        auto task = page->showSessions();
        QDialog *sessions = shownDialog(window);
        QVERIFY(sessions);
        QCOMPARE(sessions->windowTitle(), QString("Compare sessions"));
        // Window order: Asia before New York, whatever order the trades came in.
        QVERIFY(hasText(*sessions, "00:00–07:00 UTC · 1 trades"));
        QVERIFY(hasText(*sessions, "13:00–22:00 UTC · 2 trades"));
        QStringList means;
        for (const TabularText *text : sessions->findChildren<TabularText *>())
            means.append(text->text());
        // Asia has its single -2, and New York averages (4 + 2) / 2 = 3.
        QCOMPARE(means, (QStringList{"−$2.00", "+$3.00"}));
        auto *list = sessions->findChild<QListWidget *>();
        QCOMPARE(list->count(), 2);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QDialog *trades = nullptr;
        // The trades dialog replaces the sessions dialog after the click, so the lookup is
        // repeated until the dialog found bears the session's name.
        QTRY_VERIFY((trades = shownDialog(window)) && trades->windowTitle() == "New York");
        QVERIFY(hasText(*trades, "2 trades · Avg +$3.00"));
        auto *rows = trades->findChild<QListWidget *>();
        // Newest first, row 0 is trade 3, closed on 5 March. Opening it also ends the single task
        // that covers both dialogs.
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(rows->item(0)).center());
        test::waitFor(std::move(task));
        QCOMPARE(opened.trades.size(), std::size_t(1));
        QCOMPARE(opened.trades[0].at("id").as_int64(), 3);
    }
};

// Supplies a main that creates the application object widgets need. The class has Q_OBJECT in a
// source file, so its generated code must be included after it.
QTEST_MAIN(PerformancePageTest)
#include "test_performance_page.moc"
