/*
 * Checks the trade-performance analysis code from data to widgets: small JSON trade lists become a
 * PerformanceSample, and its figures and groupings are compared first, then the widgets built on
 * it. Most checks are data-driven, with a _data slot filling a table and the slot of the same name
 * running once per row. The widget checks read texts, colours and geometry from the live widget,
 * or click it and wait for a callback to record what it received. Text scale and number format are
 * process-wide state, so a test that changes either relies on it being put back before the next
 * one runs.
 */
#include "analysis/instrument_results.h"
#include "analysis/outcome_distribution.h"
#include "analysis/performance_empty.h"
#include "analysis/performance_findings.h"
#include "analysis/performance_icon.h"
#include "analysis/performance_metric.h"
#include "analysis/performance_panel.h"
#include "analysis/performance_sample.h"
#include "analysis/performance_toggle.h"
#include "analysis/session_heatmap.h"
#include "analysis/tabular_text.h"
#include "core/format_settings.h"
#include "core/json.h"
#include "support/record_lists.h"
#include "support/widget_helpers.h"
#include "ui/expansion_tile.h"
#include "ui/fonts.h"
#include "ui/text_scale.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QLayout>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <map>
#include <numeric>

using namespace ambrel;
using ambrel::test::tradeList;

// Lets PaletteRole travel through QTest::addColumn and QFETCH as a column type. The macro
// specializes a template, so it has to stand at global scope with the fully qualified name.
Q_DECLARE_METATYPE(ambrel::PaletteRole)

namespace {

// One trade: its net result as JSON text, and optionally other keys.
QByteArray trade(const QByteArray &pnl, const QByteArray &more = {})
{
    // Both arguments are pasted in unescaped, so the caller decides the JSON type: trade("-3")
    // yields a number, while trade("\"-3\"") yields a string. Several tests depend on that
    // difference.
    QByteArray text = "{\"currency\":\"USD\",\"net_pnl\":" + pnl;
    if (!more.isEmpty()) text += "," + more;
    return text + "}";
}

// Builds a USD sample holding one trade per result, in the order given; an empty list gives a
// sample without trades. The text in more is repeated in each trade.
PerformanceSample usdSample(const QList<double> &results, const QByteArray &more = {})
{
    QByteArrayList items;
    // Seventeen significant digits are enough for a double to survive the trip through text
    // unchanged, so exact comparisons on the parsed values stay meaningful.
    for (const double result : results)
        items.append(trade(QByteArray::number(result, 'g', 17), more));
    return PerformanceSample(tradeList(items.join(",")), QStringLiteral("USD"));
}

// Test tables carry QList columns, whereas OutcomeBins::of is called with a std::vector; this
// bridges the two.
std::vector<double> values(const QList<double> &list)
{
    return {list.begin(), list.end()};
}

// Turns the counts into the list type used by the test tables. Index 0 is the lowest bin, so the
// bin numbered k sits at index k + negativeBins.
QList<int> countsOf(const OutcomeBins &bins)
{
    return {bins.counts.begin(), bins.counts.end()};
}

// Finds the label by object name, so renaming it in the widget breaks these tests. Without an
// empty state the result is a null string, which fails the caller's comparison instead of
// dereferencing a null pointer.
QString emptyTitle(const QWidget &view)
{
    const auto *title = view.findChild<QLabel *>(QStringLiteral("performanceEmptyTitle"));
    return title ? title->text() : QString();
}

QString emptyBody(const QWidget &view)
{
    const auto *body = view.findChild<QLabel *>(QStringLiteral("performanceEmptyBody"));
    return body ? body->text() : QString();
}

// Records what an "open trades" callback received. The count starts at -1 so that a callback that
// never ran can be told apart from one that ran with no trades.
struct Opened {
    QString title;
    int count = -1;
};

} // namespace

class TestPerformance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the other slots. The width thresholds tested below, such as
    // 424 and 510, hold for text scale 1.0, so tests that change the scale set it back to that
    // value.
    void initTestCase()
    {
        QVERIFY(loadAppFonts());
        setTextScaleFactorOverride(1.0);
        applyJournalTheme(Brightness::light);
    }

    // Qt Test runs this after each test function and after each data row, so the grouping chosen
    // by one row of money() cannot leak into the next. It leaves the text scale alone; tests that
    // change the scale restore it themselves.
    void cleanup() { FormatSettings::reset(); }

    // ---- the sample

    void pricing_data()
    {
        // The rows cover three questions: how a result is read (number, text with blanks,
        // non-finite, not a number), which side of zero it falls on, and whether the trade's
        // currency equals the sample's, letter case included.
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("currency"); // empty: a sample without currency
        QTest::addColumn<QString>("outcome");  // "win", "loss", "breakeven" or "skipped"
        QTest::newRow("number win") << trade("12.5") << "USD"
                                    << "win";
        QTest::newRow("text with blanks") << trade("\" 12.5 \"") << "USD"
                                          << "win";
        QTest::newRow("text loss") << trade("\"-3\"") << "USD"
                                   << "loss";
        QTest::newRow("zero") << trade("0") << "USD"
                              << "breakeven";
        // Negative zero has its sign bit set but compares equal to zero, so it must land in
        // neither wins nor losses. The next row asks the same of the text form.
        QTest::newRow("minus zero") << trade("-0.0") << "USD"
                                    << "breakeven";
        QTest::newRow("minus zero text") << trade("\"-0\"") << "USD"
                                         << "breakeven";
        QTest::newRow("NaN") << trade("\"NaN\"") << "USD"
                             << "skipped";
        QTest::newRow("Infinity") << trade("\"Infinity\"") << "USD"
                                  << "skipped";
        QTest::newRow("-Infinity") << trade("\"-Infinity\"") << "USD"
                                   << "skipped";
        QTest::newRow("null") << trade("null") << "USD"
                              << "skipped";
        QTest::newRow("words") << trade("\"twelve\"") << "USD"
                               << "skipped";
        QTest::newRow("lower-case currency") << QByteArray("{\"currency\":\"usd\",\"net_pnl\":5}") << "USD"
                                             << "skipped";
        QTest::newRow("other currency") << QByteArray("{\"currency\":\"EUR\",\"net_pnl\":5}") << "USD"
                                        << "skipped";
        QTest::newRow("no currency on trade") << QByteArray("{\"net_pnl\":5}") << "USD"
                                              << "skipped";
        QTest::newRow("sample without currency") << trade("5") << ""
                                                 << "skipped";
    }

    // A breakeven trade is one that is priced yet in neither wins nor losses: its row expects
    // sizes 1, 0 and 0. A skipped trade expects 0, 0 and 0 but still counts in totalTrades().
    void pricing()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, currency);
        QFETCH(QString, outcome);
        // An empty currency cell stands for std::nullopt, a sample without a currency, which is a
        // different case from a sample whose currency is empty text.
        const PerformanceSample sample(tradeList(record),
                                       currency.isEmpty() ? std::nullopt : std::optional<QString>(currency));
        QCOMPARE(sample.totalTrades(), 1);
        QCOMPARE(sample.priced().size(), outcome == "skipped" ? 0u : 1u);
        QCOMPARE(sample.wins().size(), outcome == "win" ? 1u : 0u);
        QCOMPARE(sample.losses().size(), outcome == "loss" ? 1u : 0u);
        // Both winning rows hold 12.5, one as a number and one as text with blanks around it. A
        // further winning row with another amount would need its own expected value here.
        if (outcome == "win") QCOMPARE(PerformanceSample::pnl(*sample.priced().front()), 12.5);
    }

    // Records of one list need not share a key order: each is read by the record rules whatever
    // the order, the record's size or the kind of its values.
    void recordsInDifferingKeyOrders_data()
    {
        // Each currency selects a different subset of the same ten records. "USD" matches records
        // with the key at the front and at the end, so a key position remembered from one record
        // would misread another.
        QTest::addColumn<QString>("currency");
        QTest::newRow("USD") << "USD";
        QTest::newRow("a number's text") << "123";
        QTest::newRow("not ASCII") << "€";
    }

    void recordsInDifferingKeyOrders()
    {
        QFETCH(QString, currency);
        // Twenty-odd keys make a record's table hashed rather than searched in order.
        QByteArray padding;
        // The keys k0 to k23 are added at the end of some records and in the middle of others, so
        // large and small records alternate within one list.
        for (int i = 0; i < 24; ++i)
            padding += ",\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i);
        const QByteArrayList records{
            "{\"currency\":\"USD\",\"net_pnl\":5,\"opened_at\":\"2024-03-04T08:00:00Z\"" + padding + "}",
            "{\"opened_at\":\"2024-03-04T01:00:00Z\",\"net_pnl\":-2" + padding + ",\"currency\":\"USD\"}",
            "{\"net_pnl\":3,\"currency\":\"€\",\"opened_at\":\"2024-03-05T15:00:00+01:00\"}",
            "{\"currency\":123,\"net_pnl\":\" 7 \"" + padding + ",\"opened_at\":\"2024-03-06T23:30:00Z\"}",
            "{\"currency\":null,\"net_pnl\":1}",
            "{\"net_pnl\":4}",
            "{\"currency\":\"USD\",\"net_pnl\":null,\"opened_at\":\"2024-03-04T08:00:00Z\"}",
            "{\"currency\":\"USD\"" + padding + ",\"net_pnl\":9,\"opened_at\":null}",
            "{\"currency\":\"123\",\"opened_at\":\"2024-03-07T10:00:00\",\"net_pnl\":2}",
            "{\"opened_at\":\"2024-03-08T12:00:00Z\",\"currency\":\"€\",\"net_pnl\":\"x\"}",
        };
        // The list must outlive the loop below, which collects pointers to its records. Those
        // pointers are then compared with the ones the sample hands out.
        const TradeList trades = tradeList(records.join(','));
        const PerformanceSample sample(trades, currency);
        // Expected values are worked out record by record with textIs, recordNumber and
        // recordZonedTime instead of being written down. The test therefore states that the sample
        // agrees with these functions, in list order, whatever they decide about a single record.
        RecordRefs expected;
        std::map<QString, int> sessions;
        for (const TradeRecord *trade : trades.items) {
            // Currency and result both have to be readable as required. The USD record with a null
            // net_pnl drops out here, while the one with a null opened_at stays in and is merely
            // left out of the sessions.
            if (!textIs(*trade, "currency", currency) || !recordNumber(*trade, "net_pnl")) continue;
            expected.push_back(trade);
            if (const auto opened = recordZonedTime(*trade, "opened_at")) {
                // Subtracting the start of the UTC day leaves the time of day, and flooring that
                // gives an hour from 0 to 23. For 15:00+01:00 the instant is 14:00 UTC, so the
                // hour is 14.
                const auto hour = std::chrono::floor<std::chrono::hours>(
                    *opened - std::chrono::floor<std::chrono::days>(*opened));
                for (const SessionWindow &window : sessionWindows()) {
                    // The first window whose end lies past the hour wins, so this needs
                    // sessionWindows() ordered by end. The end is exclusive: hour 7 is not in a
                    // window ending at 7 and falls to the next one. The break keeps a trade from
                    // being counted again in the later windows.
                    if (window.end > hour.count()) {
                        ++sessions[window.name];
                        break;
                    }
                }
            }
        }
        // Guards against an empty pass: if no record matched the currency, the comparisons below
        // would hold between two empty results.
        QVERIFY(!expected.empty());
        QCOMPARE(sample.priced(), expected);
        // Copying the groups into a sorted map drops their order on purpose, since only the sizes
        // per session matter here. groupsKeepFirstAppearance() covers the order.
        std::map<QString, int> grouped;
        for (const auto &group : sample.bySession())
            grouped[group.key] = static_cast<int>(group.trades.size());
        QCOMPARE(grouped, sessions);
    }

    // The total ignores currency and price. Of three trades, one has a null result: with USD two
    // are priced, without a currency none are, and the total is 3 in both cases.
    void totalTradesCountsEveryTrade()
    {
        const TradeList trades = tradeList(trade("1") + "," + trade("2") + "," + trade("null"));
        QCOMPARE(PerformanceSample(trades, std::nullopt).totalTrades(), 3);
        QCOMPARE(PerformanceSample(trades, std::nullopt).priced().size(), 0u);
        QCOMPARE(PerformanceSample(trades, QStringLiteral("USD")).priced().size(), 2u);
        QCOMPARE(PerformanceSample().totalTrades(), 0);
    }

    // Weekdays run from 1 for Monday to 7 for Sunday and, like the sessions, are taken in UTC. The
    // rows fix the boundaries at 07:00, 13:00, 22:00 and midnight, each belonging to the session
    // that starts there. Weekday 0 is a filler for untimed rows, where sessions() returns before
    // using it.
    void sessions_data()
    {
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("session"); // empty: untimed
        QTest::addColumn<int>("weekday");
        QTest::newRow("last Asia second") << "2024-03-04T06:59:59Z"
                                          << "Asia" << 1;
        QTest::newRow("London opens") << "2024-03-04T07:00:00Z"
                                      << "London" << 1;
        QTest::newRow("London's last hour") << "2024-03-04T12:59:00Z"
                                            << "London" << 1;
        QTest::newRow("New York opens") << "2024-03-04T13:00:00Z"
                                        << "New York" << 1;
        QTest::newRow("New York late") << "2024-03-04T21:59:00Z"
                                       << "New York" << 1;
        QTest::newRow("off-hours") << "2024-03-04T22:00:00Z"
                                   << "Off-hours" << 1;
        QTest::newRow("midnight") << "2024-03-05T00:00:00Z"
                                  << "Asia" << 2;
        // 08:30 at +02:00 is 06:30 UTC, still Asia. Read as local time it would have been London.
        QTest::newRow("offset east") << "2024-03-04T08:30:00+02:00"
                                     << "Asia" << 1;
        // 23:30 on Sunday 10 March at -02:00 is 01:30 UTC on Monday 11 March, so both the session
        // and the weekday differ from the local reading.
        QTest::newRow("offset west, local Sunday") << "2024-03-10T23:30:00-02:00"
                                                   << "Asia" << 1;
        QTest::newRow("space for the T") << "2024-03-06 14:00:00Z"
                                         << "New York" << 3;
        QTest::newRow("fraction and lower-case z") << "2024-03-07T09:00:00.123456z"
                                                   << "London" << 4;
        QTest::newRow("Saturday") << "2024-03-09T10:00:00Z"
                                  << "London" << 6;
        QTest::newRow("Sunday") << "2024-03-10T10:00:00+0000"
                                << "London" << 7;
        QTest::newRow("short offset") << "2024-03-04T08:30:00+02"
                                      << "Asia" << 1;
        // 09:30 at -0200 is 11:30 UTC, which is London. The row also shows that seconds may be
        // left out.
        QTest::newRow("offset without colon, no seconds") << "2024-03-04T09:30-0200"
                                                          << "London" << 1;
        // From here on the times cannot be placed: a malformed offset or fraction, an impossible
        // date, or no zone at all. A missing zone is not taken to mean UTC.
        QTest::newRow("offset cut short") << "2024-03-04T08:30:00+02:"
                                          << "" << 0;
        QTest::newRow("fraction without digits") << "2024-03-04T08:30:00.Z"
                                                 << "" << 0;
        QTest::newRow("day that does not exist") << "2024-02-30T08:30:00Z"
                                                 << "" << 0;
        QTest::newRow("no zone") << "2024-03-04T10:15:00"
                                 << "" << 0;
        QTest::newRow("date only") << "2024-03-04"
                                   << "" << 0;
        QTest::newRow("not a time") << "soon"
                                    << "" << 0;
    }

    // A time that cannot be read costs a trade its place in the groupings but not its price: the
    // result of 5 stays priced and a win in every row.
    void sessions()
    {
        QFETCH(QString, opened);
        QFETCH(QString, session);
        QFETCH(int, weekday);
        const PerformanceSample sample(tradeList(trade("5", "\"opened_at\":\"" + opened.toUtf8() + "\"")),
                                       QStringLiteral("USD"));
        QCOMPARE(sample.priced().size(), 1u);
        QCOMPARE(sample.wins().size(), 1u);
        if (session.isEmpty()) {
            QVERIFY(sample.bySession().empty());
            QVERIFY(sample.bySessionDay().empty());
            return;
        }
        QCOMPARE(sample.bySession().size(), 1u);
        QCOMPARE(sample.bySession().front().key, session);
        QCOMPARE(sample.bySessionDay().size(), 1u);
        QCOMPARE(sample.bySessionDay().front().key, (SessionDay{session, weekday}));
    }

    // Groups come in the order their first trade appears, not by time or session window. The
    // Tuesday London trade is listed first, so London precedes Asia although the Asian trades are
    // a day earlier.
    void groupsKeepFirstAppearance()
    {
        const PerformanceSample sample(tradeList(trade("1", "\"opened_at\":\"2024-03-05T08:00:00Z\"") + "," +
                                                 trade("2", "\"opened_at\":\"2024-03-04T02:00:00Z\"") + "," +
                                                 trade("3", "\"opened_at\":\"2024-03-05T09:00:00Z\"") + "," +
                                                 trade("4", "\"opened_at\":\"2024-03-04T01:00:00Z\"")),
                                       QStringLiteral("USD"));
        QCOMPARE(sample.bySession().size(), 2u);
        QCOMPARE(sample.bySession()[0].key, QStringLiteral("London"));
        QCOMPARE(sample.bySession()[0].trades.size(), 2u);
        QCOMPARE(sample.bySession()[1].key, QStringLiteral("Asia"));
        QCOMPARE(sample.bySessionDay()[0].key, (SessionDay{"London", 2}));
        QCOMPARE(sample.bySessionDay()[1].key, (SessionDay{"Asia", 1}));
        // Trades inside a group keep list order too: London holds the results 1 and 3, so its
        // second trade is 3.
        QCOMPARE(PerformanceSample::pnl(*sample.bySession()[0].trades[1]), 3.0);
    }

    // The expected texts use the true minus sign and put the sign before the currency symbol. In
    // these rows just the exact text "USD" brings a symbol; "EUR" and "usd" give the bare amount.
    void money_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("none");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<bool>("grouping");
        QTest::addColumn<QString>("text");
        QTest::newRow("USD gain grouped") << 1234.5 << false << "USD" << true << "+$1,234.50";
        QTest::newRow("USD gain ungrouped") << 1234.5 << false << "USD" << false << "+$1234.50";
        QTest::newRow("EUR loss") << -12.0 << false << "EUR" << true << "−12.00";
        QTest::newRow("USD zero") << 0.0 << false << "USD" << true << "$0.00";
        QTest::newRow("USD minus zero") << -0.0 << false << "USD" << true << "$0.00";
        // The sign follows the unrounded value: 0.004 prints as 0.00 but keeps its plus, and the
        // next row keeps its minus. An exact zero of either sign has none.
        QTest::newRow("sign from the value") << 0.004 << false << "USD" << true << "+$0.00";
        QTest::newRow("tiny loss") << -0.004 << false << "USD" << true << "−$0.00";
        QTest::newRow("lower-case usd has no symbol") << 5.0 << false << "usd" << true << "+5.00";
        QTest::newRow("none") << 0.0 << true << "USD" << true << "—";
    }

    // The sample has no trades, since money() is tested here for its formatting of a value in the
    // sample's currency. For the row marked none, the value column is ignored and std::nullopt is
    // passed.
    void money()
    {
        QFETCH(double, value);
        QFETCH(bool, none);
        QFETCH(QString, currency);
        QFETCH(bool, grouping);
        QFETCH(QString, text);
        // This changes a process-wide setting; cleanup() puts it back after each row.
        FormatSettings::set(grouping, FormatSettings::kDefaultDateFormat);
        const PerformanceSample sample(tradeList(""), currency);
        QCOMPARE(sample.money(none ? std::nullopt : std::optional<double>(value)), text);
    }

    // A quotient needs both operands and a divisor above zero, otherwise the text is a dash.
    // Unlike money, a negative quotient is written with a plain hyphen, and large ones are not
    // grouped.
    void ratio_data()
    {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b"); // NaN stands for none
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << 30.0 << 20.0 << "1.50";
        QTest::newRow("rounded") << 2.0 << 3.0 << "0.67";
        QTest::newRow("zero over") << 0.0 << 10.0 << "0.00";
        QTest::newRow("negative quotient") << -3.0 << 2.0 << "-1.50";
        QTest::newRow("no grouping") << 123456.0 << 1.0 << "123456.00";
        QTest::newRow("b zero") << 5.0 << 0.0 << "—";
        QTest::newRow("b negative") << 5.0 << -1.0 << "—";
        QTest::newRow("b none") << 5.0 << qQNaN() << "—";
        QTest::newRow("a none") << qQNaN() << 5.0 << "—";
    }

    void ratio()
    {
        QFETCH(double, a);
        QFETCH(double, b);
        QFETCH(QString, text);
        // Test columns hold plain doubles, so NaN marks a missing operand and is turned into
        // std::nullopt here.
        const auto optional = [](double v) {
            return std::isnan(v) ? std::nullopt : std::optional<double>(v);
        };
        // The qualification is required: inside this class the bare name ratio finds the test
        // slot, which hides the function in the namespace.
        QCOMPARE(ambrel::ratio(optional(a), optional(b)), text);
    }

    // Losses are reported as positive magnitudes: -10 and -30 give a total of 40 and an average of
    // 20. A sum over nothing is 0, whereas an average over nothing is absent, and that difference
    // decides which ratios can be formed.
    void averages()
    {
        const PerformanceSample onlyWins = usdSample({30, 10, 0});
        QCOMPARE(onlyWins.avgLoss(), std::nullopt);
        QCOMPARE(onlyWins.totalLoss(), 0.0);
        QCOMPARE(onlyWins.totalWin(), 40.0);
        // Breakeven trades count in the overall average: 30 + 10 + 0 over three trades, not over
        // the two wins.
        QCOMPARE(onlyWins.average(), std::optional<double>(40.0 / 3));
        QCOMPARE(ambrel::ratio(onlyWins.totalWin(), onlyWins.totalLoss()), QStringLiteral("—"));
        QCOMPARE(ambrel::ratio(onlyWins.avgWin(), onlyWins.avgLoss()), QStringLiteral("—"));

        const PerformanceSample onlyLosses = usdSample({-10, -30});
        QCOMPARE(onlyLosses.avgLoss(), std::optional<double>(20.0));
        QCOMPARE(onlyLosses.totalLoss(), 40.0);
        // The total ratio is 0 over 40, hence 0.00. The average ratio on the next line has no
        // average win to divide, hence the dash.
        QCOMPARE(ambrel::ratio(onlyLosses.totalWin(), onlyLosses.totalLoss()), QStringLiteral("0.00"));
        QCOMPARE(ambrel::ratio(onlyLosses.avgWin(), onlyLosses.avgLoss()), QStringLiteral("—"));
        QCOMPARE(PerformanceSample::mean({}), std::nullopt);
    }

    void signColor_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // Zero, negative zero and a missing value share the neutral ink. Unlike the money text, where
    // rounding matters, there is no dead zone here: 0.01 is already coloured. Both palettes are
    // run because the colours come from the palette passed in.
    void signColor()
    {
        QFETCH(bool, dark);
        const AppPalette palette(dark);
        QCOMPARE(PerformanceSample::signColor(std::nullopt, palette), palette.ink());
        QCOMPARE(PerformanceSample::signColor(0.0, palette), palette.ink());
        QCOMPARE(PerformanceSample::signColor(-0.0, palette), palette.ink());
        QCOMPARE(PerformanceSample::signColor(0.01, palette), palette.positive());
        QCOMPARE(PerformanceSample::signColor(-0.01, palette), palette.negative());
    }

    // ---- outcome distribution

    void bins_data()
    {
        // The raw width is a tenth of the span from the lowest to the highest result, with 0
        // always inside it, and the step is raw rounded up to 1, 2 or 5 times a power of ten. In
        // the worked example (48 + 30) / 10 = 7.8 becomes 10. Zero has a bin of its own, so three
        // negative bins, the zero bin and five positive ones make nine counts.
        QTest::addColumn<QList<double>>("results");
        QTest::addColumn<double>("raw");
        QTest::addColumn<double>("step");
        QTest::addColumn<int>("negativeBins");
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<int>("yMax");
        QTest::addColumn<int>("ticks");
        QTest::newRow("worked example") << QList<double>{-30, -5, 0, 12, 48} << 7.8 << 10.0 << 3
                                        << QList<int>{1, 0, 1, 1, 0, 1, 0, 0, 1} << 1 << 1;
        // Zero belongs to the span even when nobody lost: raw is 990 / 10 = 99, not (990 - 100) /
        // 10. With step 100 both results of 100 close bin 1, while 250 and 260 share bin 3.
        QTest::newRow("gains only") << QList<double>{100, 100, 250, 260, 990} << 99.0 << 100.0 << 0
                                    << QList<int>{0, 2, 0, 2, 0, 0, 0, 0, 0, 0, 1} << 2 << 2;
        // A lone zero has no span, so raw takes the lower limit of 0.01, which keeps the step
        // above zero.
        QTest::newRow("one zero") << QList<double>{0} << 0.01 << 0.01 << 0 << QList<int>{1} << 1 << 1;
        QTest::newRow("zeros have their bin") << QList<double>{-10, 0, 0, 10} << 2.0 << 2.0 << 5
                                              << QList<int>{1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1} << 2 << 2;
        // A result on a boundary belongs to the bin on the side of zero. With step 10, 20 falls in
        // "10 to 20", bin 2, and -20 in "-20 to -10", bin -2. With two negative bins these are
        // indexes 4 and 0.
        QTest::newRow("boundaries end their bins") << QList<double>{-20, 20, 60} << 8.0 << 10.0 << 2
                                                   << QList<int>{1, 0, 0, 0, 1, 0, 0, 0, 1} << 1 << 1;
        // 0.13 / 10 = 0.013 rounds up to the step 0.02, and 0.13 / 0.02 = 6.5 puts the result in
        // bin 7, so there are eight counts including the zero bin.
        QTest::newRow("ladder 0.013")
            << QList<double>{0, 0.13} << 0.013 << 0.02 << 0 << QList<int>{1, 0, 0, 0, 0, 0, 0, 1} << 1 << 1;
        QTest::newRow("ladder 3") << QList<double>{0, 30} << 3.0 << 5.0 << 0
                                  << QList<int>{1, 0, 0, 0, 0, 0, 1} << 1 << 1;
        QTest::newRow("ladder 12") << QList<double>{0, 120} << 12.0 << 20.0 << 0
                                   << QList<int>{1, 0, 0, 0, 0, 0, 1} << 1 << 1;
        // ln(1000) / ln(10) falls just under 3: the rung is 100 × 10, not 1000 × 1.
        QTest::newRow("ladder 1000") << QList<double>{0, 10000} << 1000.0 << 1000.0 << 0
                                     << QList<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1} << 1 << 1;
        // Neither 0.6 nor 0.1 is exact in binary, so this row checks that 0.6 still ends bin 6 and
        // 0.4 ends bin 4 instead of spilling into a neighbour.
        QTest::newRow("tenths") << QList<double>{0.4, 0.6} << 0.06 << 0.1 << 0
                                << QList<int>{0, 0, 0, 0, 1, 0, 1} << 1 << 1;
    }

    void bins()
    {
        QFETCH(QList<double>, results);
        QFETCH(double, raw);
        QFETCH(double, step);
        QFETCH(int, negativeBins);
        QFETCH(QList<int>, counts);
        QFETCH(int, yMax);
        QFETCH(int, ticks);
        const OutcomeBins bins = OutcomeBins::of(values(results));
        // The comparison is relative, which suits computed widths and works because raw and step
        // are above zero in each row. On failure the value is printed with 17 digits, since a
        // shorter form could look identical to the expected one.
        QVERIFY2(qFuzzyCompare(bins.raw, raw), qPrintable(QString::number(bins.raw, 'g', 17)));
        QVERIFY2(qFuzzyCompare(bins.step, step), qPrintable(QString::number(bins.step, 'g', 17)));
        QCOMPARE(bins.negativeBins, negativeBins);
        QCOMPARE(countsOf(bins), counts);
        QCOMPARE(bins.yMax, yMax);
        QCOMPARE(bins.ticks, ticks);
    }

    // The axis has at most four intervals of equal whole size. A count of 4 fits at spacing 1; 5
    // needs spacing 2, so the top rises to 6 with three intervals; 9 fits spacing 3 exactly.
    // Labels run from the top down and include 0, so there is one more label than ticks.
    void yAxis_data()
    {
        QTest::addColumn<int>("maxCount");
        QTest::addColumn<int>("yMax");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("1") << 1 << 1 << 1 << QStringList{"1", "0"};
        QTest::newRow("4") << 4 << 4 << 4 << QStringList{"4", "3", "2", "1", "0"};
        QTest::newRow("5") << 5 << 6 << 3 << QStringList{"6", "4", "2", "0"};
        QTest::newRow("9") << 9 << 9 << 3 << QStringList{"9", "6", "3", "0"};
    }

    void yAxis()
    {
        QFETCH(int, maxCount);
        QFETCH(int, yMax);
        QFETCH(int, ticks);
        QFETCH(QStringList, labels);
        // Identical results share one bin, so the number of copies is also the highest count.
        const OutcomeBins bins =
            OutcomeBins::of(std::vector<double>(static_cast<std::size_t>(maxCount), 5.0));
        QCOMPARE(bins.maxCount, maxCount);
        QCOMPARE(bins.yMax, yMax);
        QCOMPARE(bins.ticks, ticks);
        QCOMPARE(bins.yLabels(), labels);
    }

    // k is the bin number relative to the zero bin, not an index into the counts. The axis shows
    // the boundary farther from zero: 10 for bin 1 ("0 to 10") and -20 for bin -2 ("-20 to -10").
    void binTexts_data()
    {
        QTest::addColumn<QList<double>>("results");
        QTest::addColumn<int>("k");
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("axis");
        QTest::newRow("bin 1 of step 10") << QList<double>{-30, 48} << 1 << "0 to 10"
                                          << "10";
        QTest::newRow("bin -2 of step 10") << QList<double>{-30, 48} << -2 << "-20 to -10"
                                           << "-20";
        QTest::newRow("zero bin") << QList<double>{-30, 48} << 0 << "0"
                                  << "0";
        // The step is 0.1, and 6 × 0.1 in doubles is slightly more than 0.6, so the text has to be
        // rounded to the step's decimals.
        QTest::newRow("tenths") << QList<double>{0.4, 0.6} << 6 << "0.5 to 0.6"
                                << "0.6";
        QTest::newRow("tenth") << QList<double>{0.4, 0.6} << 1 << "0 to 0.1"
                               << "0.1";
        // 15000 / 10 = 1500 rounds up to a step of 2000, so bin 2 covers 2000 to 4000. The range
        // spells the numbers out while the axis shortens them to thousands.
        QTest::newRow("step 2000") << QList<double>{0, 15000} << 2 << "2000 to 4000"
                                   << "4K";
        QTest::newRow("step 2000 first") << QList<double>{0, 15000} << 1 << "0 to 2000"
                                         << "2K";
    }

    void binTexts()
    {
        QFETCH(QList<double>, results);
        QFETCH(int, k);
        QFETCH(QString, range);
        QFETCH(QString, axis);
        const OutcomeBins bins = OutcomeBins::of(values(results));
        QCOMPARE(bins.rangeText(k), range);
        QCOMPARE(bins.axisLabel(k), axis);
    }

    // Results at the ends of the double range: the span alone would overflow.
    void binsOfExtremeResults_data()
    {
        QTest::addColumn<QList<double>>("results");
        QTest::newRow("both ends") << QList<double>{-1e308, 1e308};
        QTest::newRow("largest doubles") << QList<double>{-1.7976931348623157e308, 0, 1.7976931348623157e308};
        QTest::newRow("losses only") << QList<double>{-1e308, -1};
    }

    // Exact steps are not fixed here, just what must hold when the highest minus the lowest result
    // is beyond the double range: a finite positive step, a bounded number of bins, and each
    // result counted once.
    void binsOfExtremeResults()
    {
        QFETCH(QList<double>, results);
        const OutcomeBins bins = OutcomeBins::of(values(results));
        QVERIFY(std::isfinite(bins.step) && bins.step > 0);
        QVERIFY2(bins.binCount() >= 2 && bins.binCount() <= 23, qPrintable(QString::number(bins.binCount())));
        const QList<int> counts = countsOf(bins);
        QCOMPARE(std::accumulate(counts.begin(), counts.end(), 0), int(results.size()));
        QCOMPARE(counts.front(), 1);
        // binAt() turns an index into a bin number, so index 0 gives the most negative bin, the
        // one that rangeText() and axisLabel() expect by number.
        const int lowest = bins.binAt(0);
        QVERIFY(lowest < 0);
        QVERIFY(bins.rangeText(lowest).startsWith("-1"));
        // Catches a boundary that would be printed as negative zero.
        QVERIFY(!bins.rangeText(lowest).contains("-0"));
        QVERIFY(bins.axisLabel(lowest).startsWith("-"));
    }

    // tooltipOf() takes a bin number. The second sample has step 10, so 48 and 49 share bin 5, "40
    // to 50". Bin 4 is empty and still has a text, and the word "trade" is singular for a count of
    // one.
    void outcomeTooltips()
    {
        OutcomeDistribution single(usdSample({0}));
        QVERIFY(single.chart());
        QCOMPARE(single.chart()->tooltipOf(0), QStringLiteral("0 USD · 1 trade"));
        OutcomeDistribution several(usdSample({-30, -5, 0, 12, 48, 49}));
        QCOMPARE(several.chart()->tooltipOf(5), QStringLiteral("40 to 50 USD · 2 trades"));
        QCOMPARE(several.chart()->tooltipOf(4), QStringLiteral("30 to 40 USD · 0 trades"));
    }

    // The threshold grows with the text: 424 at scale 1.0 becomes 636 at 1.5, and the threshold
    // itself is no longer crowded. It belongs to nine bins, which the test confirms before
    // measuring.
    void outcomeCrowding_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("crowded");
        QTest::newRow("just under") << 1.0 << 423 << true;
        QTest::newRow("at the threshold") << 1.0 << 424 << false;
        QTest::newRow("larger text") << 1.5 << 635 << true;
        QTest::newRow("larger text at threshold") << 1.5 << 636 << false;
    }

    void outcomeCrowding()
    {
        QFETCH(double, scale);
        QFETCH(int, width);
        QFETCH(bool, crowded);
        setTextScaleFactorOverride(scale);
        OutcomeDistribution view(usdSample({-30, -5, 0, 12, 48})); // nine bins
        QCOMPARE(view.chart()->bins().binCount(), 9);
        QCOMPARE(view.chart()->crowdedAt(width), crowded);
        // cleanup() does not touch the text scale, so it goes back to the value from
        // initTestCase() here.
        setTextScaleFactorOverride(1.0);
    }

    void outcomeTooltipFollowsTheBin()
    {
        OutcomeDistribution view(usdSample({-30, -5, 0, 12, 48}));
        view.resize(600, view.sizeHint().height());
        OutcomeChart *chart = view.chart();
        chart->resize(600, chart->heightForWidth(600));
        // Nine equal columns right of a 25-point axis.
        const qreal column = (600 - 25) / 9.0;
        // A column is 575 / 9, about 63.9 wide. The middle of the first one, x of about 57, is bin
        // -3; the middle of the fourth, about 249, is the zero bin; 599 is still inside the last,
        // bin 5. At x = 10 the pointer is over the axis, which has no bin.
        QCOMPARE(chart->binUnder(QPointF(25 + column * 0.5, 60)), std::optional<int>(-3));
        QCOMPARE(chart->binUnder(QPointF(25 + column * 3.5, 60)), std::optional<int>(0));
        QCOMPARE(chart->binUnder(QPointF(599, 60)), std::optional<int>(5));
        QCOMPARE(chart->binUnder(QPointF(10, 60)), std::nullopt);
    }

    // ---- instrument results

    void instrumentRanking()
    {
        // Rows are ordered by the size of the total, whatever its sign, and equal sizes by symbol.
        // XAUUSD nets -120 + 20 = -100 and leads. EURUSD and GBPUSD tie at 50, and EURUSD comes
        // first although GBPUSD is listed earlier. Case matters, so "xauusd" keeps its own row.
        const PerformanceSample sample = PerformanceSample(
            tradeList(trade("50", "\"symbol\":\"GBPUSD\"") + "," + trade("-50", "\"symbol\":\"EURUSD\"") +
                      "," + trade("-120", "\"symbol\":\"XAUUSD\"") + "," +
                      trade("30", "\"symbol\":\"xauusd\"") + "," + trade("20", "\"symbol\":\"XAUUSD\"")),
            QStringLiteral("USD"));
        const std::vector<InstrumentRow> rows = InstrumentResults::rows(sample, QStringLiteral("All"));
        QStringList symbols;
        for (const InstrumentRow &row : rows)
            symbols.append(row.symbol);
        QCOMPARE(symbols, (QStringList{"XAUUSD", "EURUSD", "GBPUSD", "xauusd"}));
        QCOMPARE(rows[0].total, -100.0);
        QCOMPARE(rows[0].trades.size(), 2u);

        InstrumentResults view(sample, QStringLiteral("All"), nullptr);
        const QList<InstrumentRowView *> views = view.rowViews();
        QCOMPARE(views.size(), 4);
        // The bar is the total's size over the largest one: 100 / 100 for the first row and 50 /
        // 100 for GBPUSD. The sign shows in the colour, not in the length.
        QCOMPARE(views[0]->fill(), 1.0);
        QCOMPARE(views[0]->color(), PaletteRole::negative);
        QCOMPARE(views[0]->money(), QStringLiteral("−$100.00"));
        QCOMPARE(views[0]->toolTip(), QStringLiteral("2 trades · Net −$100.00"));
        QCOMPARE(views[2]->fill(), 0.5);
        QCOMPARE(views[2]->color(), PaletteRole::positive);
        QCOMPARE(views[3]->toolTip(), QStringLiteral("1 trades · Net +$30.00"));
        // Four rows fit without a section for the rest; instrumentMoreSection() covers five and
        // more.
        QVERIFY(!view.moreSection());

        // A symbol sent as a number shares the row of the same text; one with none is "null".
        const PerformanceSample mixed(tradeList(trade("10", "\"symbol\":5") + "," +
                                                trade("5", "\"symbol\":\"5\"") + "," +
                                                trade("-1", "\"symbol\":null")),
                                      QStringLiteral("USD"));
        const std::vector<InstrumentRow> mixedRows = InstrumentResults::rows(mixed, QStringLiteral("All"));
        QCOMPARE(mixedRows.size(), 2u);
        QCOMPARE(mixedRows[0].symbol, QStringLiteral("5"));
        QCOMPARE(mixedRows[0].trades.size(), 2u);
        QCOMPARE(mixedRows[0].total, 15.0);
        QCOMPARE(mixedRows[1].symbol, QStringLiteral("null"));
    }

    // A side matches the stored direction exactly in lower case: trade C with "Long" and trade D
    // without a direction appear under All but in neither side. Under All the order is by size:
    // 30, 20, 10, 5.
    void instrumentSides_data()
    {
        QTest::addColumn<QString>("side");
        QTest::addColumn<QStringList>("symbols");
        QTest::newRow("All") << "All" << QStringList{"C", "B", "A", "D"};
        QTest::newRow("Long") << "Long" << QStringList{"A"};
        QTest::newRow("Short") << "Short" << QStringList{"B"};
    }

    void instrumentSides()
    {
        QFETCH(QString, side);
        QFETCH(QStringList, symbols);
        const PerformanceSample sample(
            tradeList(trade("10", "\"symbol\":\"A\",\"direction\":\"long\"") + "," +
                      trade("20", "\"symbol\":\"B\",\"direction\":\"short\"") + "," +
                      trade("30", "\"symbol\":\"C\",\"direction\":\"Long\"") + "," +
                      trade("5", "\"symbol\":\"D\"")),
            QStringLiteral("USD"));
        QStringList found;
        for (const InstrumentRow &row : InstrumentResults::rows(sample, side))
            found.append(row.symbol);
        QCOMPARE(found, symbols);
    }

    // The empty state depends on the side as well as on the sample: the same long trade leaves
    // Short empty and gives All one row.
    void instrumentEmptySide()
    {
        const PerformanceSample sample(tradeList(trade("10", "\"symbol\":\"A\",\"direction\":\"long\"")),
                                       QStringLiteral("USD"));
        InstrumentResults shorts(sample, QStringLiteral("Short"), nullptr);
        QCOMPARE(emptyTitle(shorts), QStringLiteral("No instrument results"));
        QCOMPARE(emptyBody(shorts), QStringLiteral("Closed trades for this side will appear here."));
        InstrumentResults all(sample, QStringLiteral("All"), nullptr);
        QCOMPARE(all.rowViews().size(), 1);
        InstrumentResults none(PerformanceSample(), QStringLiteral("All"), nullptr);
        QCOMPARE(emptyTitle(none), QStringLiteral("No instrument results"));
    }

    // Four rows are shown at once and the rest go behind a collapsed section, so five instruments
    // leave one and seven leave three.
    void instrumentMoreSection_data()
    {
        QTest::addColumn<int>("instruments");
        QTest::addColumn<QString>("section"); // empty: none
        QTest::newRow("four") << 4 << "";
        QTest::newRow("five") << 5 << "1 more instruments";
        QTest::newRow("seven") << 7 << "3 more instruments";
    }

    void instrumentMoreSection()
    {
        QFETCH(int, instruments);
        QFETCH(QString, section);
        QByteArrayList items;
        // Falling totals of 100, 99, 98 and so on make the ranking follow the index, so S0 is the
        // first row and the highest number the last.
        for (int i = 0; i < instruments; ++i)
            items.append(trade(QByteArray::number(100 - i), "\"symbol\":\"S" + QByteArray::number(i) + "\""));
        InstrumentResults view(PerformanceSample(tradeList(items.join(",")), QStringLiteral("USD")),
                               QStringLiteral("All"), nullptr);
        // isVisible() is false for children of a window that is not shown, so the view has to be
        // shown before rows are counted. rowViews() also returns the rows inside the collapsed
        // section.
        view.show();
        QCOMPARE(view.rowViews().size(), instruments);
        int visible = 0;
        for (InstrumentRowView *row : view.rowViews())
            visible += row->isVisible() ? 1 : 0;
        QCOMPARE(visible, std::min(instruments, 4));
        if (section.isEmpty()) {
            QVERIFY(!view.moreSection());
            return;
        }
        QVERIFY(view.moreSection());
        QVERIFY(!view.moreSection()->isExpanded());
        QVERIFY(test::findByText<QLabel>(*view.moreSection(), section));
        // Expanding must reveal the rows already created, in rank order, so the last one is still
        // the lowest ranked instrument.
        view.moreSection()->setExpanded(true);
        for (InstrumentRowView *row : view.rowViews())
            QVERIFY(row->isVisible());
        QCOMPARE(view.rowViews().last()->row().symbol, QStringLiteral("S%1").arg(instruments - 1));
    }

    // B nets 5 - 5 = 0, so the largest total is 0 and there is nothing to scale the bars by. The
    // fill has to be 0, not the NaN that 0 / 0 would give.
    void instrumentZeroTotals()
    {
        InstrumentResults view(PerformanceSample(tradeList(trade("0", "\"symbol\":\"A\"") + "," +
                                                           trade("5", "\"symbol\":\"B\"") + "," +
                                                           trade("-5", "\"symbol\":\"B\"")),
                                                 QStringLiteral("USD")),
                               QStringLiteral("All"), nullptr);
        for (InstrumentRowView *row : view.rowViews()) {
            QCOMPARE(row->fill(), 0.0);
            QCOMPARE(row->color(), PaletteRole::ink);
            QCOMPARE(row->money(), QStringLiteral("$0.00"));
        }
    }

    // Clicking a row passes its symbol as the title, together with both of its trades.
    void instrumentRowOpensTrades()
    {
        Opened opened;
        InstrumentResults view(PerformanceSample(tradeList(trade("5", "\"symbol\":\"EURUSD\"") + "," +
                                                           trade("7", "\"symbol\":\"EURUSD\"")),
                                                 QStringLiteral("USD")),
                               QStringLiteral("All"),
                               [&opened](const QString &title, const TradeList &trades) {
                                   opened = {title, static_cast<int>(trades.size())};
                               });
        view.resize(400, 200);
        view.show();
        InstrumentRowView *row = view.rowViews().front();
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        // QTRY_COMPARE keeps processing events until the value matches or time runs out, so the
        // callback need not run within the click itself.
        QTRY_COMPARE(opened.title, QStringLiteral("EURUSD"));
        QCOMPARE(opened.count, 2);
    }

    // ---- session heatmap

    void heatmapColumnsAndRows_data()
    {
        // Monday to Friday and the three named sessions are present even without trades. Saturday,
        // Sunday and Off-hours appear when a trade falls there, and Sunday can appear without
        // Saturday. Column positions are therefore not weekday numbers: in that row index 5 is
        // weekday 7.
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<QList<int>>("weekdays");
        QTest::addColumn<QStringList>("sessions");
        QTest::newRow("Monday to Wednesday")
            << QStringList{"2024-03-04T08:00:00Z", "2024-03-06T14:00:00Z"} << QList<int>{1, 2, 3, 4, 5}
            << QStringList{"Asia", "London", "New York"};
        QTest::newRow("Saturday") << QStringList{"2024-03-09T08:00:00Z"} << QList<int>{1, 2, 3, 4, 5, 6}
                                  << QStringList{"Asia", "London", "New York"};
        QTest::newRow("Sunday without Saturday")
            << QStringList{"2024-03-10T08:00:00Z"} << QList<int>{1, 2, 3, 4, 5, 7}
            << QStringList{"Asia", "London", "New York"};
        // 23:30 at -02:00 is Monday 01:30 UTC, so no Sunday column appears.
        QTest::newRow("local Sunday is a UTC Monday")
            << QStringList{"2024-03-10T23:30:00-02:00"} << QList<int>{1, 2, 3, 4, 5}
            << QStringList{"Asia", "London", "New York"};
        QTest::newRow("off-hours") << QStringList{"2024-03-04T22:30:00Z"} << QList<int>{1, 2, 3, 4, 5}
                                   << QStringList{"Asia", "London", "New York", "Off-hours"};
    }

    void heatmapColumnsAndRows()
    {
        QFETCH(QStringList, opened);
        QFETCH(QList<int>, weekdays);
        QFETCH(QStringList, sessions);
        QByteArrayList items;
        for (const QString &time : opened)
            items.append(trade("10", "\"opened_at\":\"" + time.toUtf8() + "\""));
        SessionHeatmap view(PerformanceSample(tradeList(items.join(",")), QStringLiteral("USD")), nullptr);
        QVERIFY(view.table());
        QCOMPARE(QList<int>(view.table()->weekdays().begin(), view.table()->weekdays().end()), weekdays);
        QCOMPARE(QStringList(view.table()->sessions().begin(), view.table()->sessions().end()), sessions);
    }

    void heatmapCells()
    {
        FormatSettings::reset();
        // Tuesday's London cell averages (150 + 50) / 2 = 100, Monday's Asian cell -50 and
        // Wednesday's New York cell 0. The last trade has no zone, so it is in none of them.
        const PerformanceSample sample(tradeList(trade("150", "\"opened_at\":\"2024-03-05T08:00:00Z\"") +
                                                 "," + trade("50", "\"opened_at\":\"2024-03-05T09:00:00Z\"") +
                                                 "," +
                                                 trade("-50", "\"opened_at\":\"2024-03-04T02:00:00Z\"") +
                                                 "," + trade("0", "\"opened_at\":\"2024-03-06T15:00:00Z\"") +
                                                 "," + trade("9", "\"opened_at\":\"2024-03-06T15:00:00\"")),
                                       QStringLiteral("USD"));
        Opened opened;
        SessionHeatmap view(sample, [&opened](const QString &title, const TradeList &trades) {
            opened = {title, static_cast<int>(trades.size())};
        });
        HeatmapTable &table = *view.table();
        // Shading is scaled by the largest average, not the largest sum: the London cell adds up
        // to 200 but counts as 100.
        QCOMPARE(table.largestSize(), 100.0);
        // The first argument indexes sessions() and the second weekdays(), both from 0, so (1, 1)
        // is London on Tuesday.
        const HeatmapCell &londonTue = table.cell(1, 1);
        // Opacity rises in a line from 0.07 for an average of zero to 0.29 for the largest size.
        // Half the largest, as in Asia, gives 0.07 + 0.22 × 0.5 = 0.18; the sign plays no part.
        QCOMPARE(table.opacityOf(londonTue), 0.29);
        QCOMPARE(table.cellText(londonTue), QStringLiteral("+$100.00"));
        QCOMPARE(table.tooltipOf(londonTue), QStringLiteral("London · Tue · 2 trades · Avg +$100.00"));
        const HeatmapCell &asiaMon = table.cell(0, 0);
        QVERIFY(qFuzzyCompare(table.opacityOf(asiaMon), 0.18));
        QCOMPARE(table.cellText(asiaMon), QStringLiteral("−$50.00"));
        const HeatmapCell &newYorkWed = table.cell(2, 2);
        QCOMPARE(table.opacityOf(newYorkWed), 0.07);
        QCOMPARE(table.cellText(newYorkWed), QStringLiteral("$0.00"));
        // A cell without trades differs from one that averages zero: it has opacity 0 and a dash,
        // against 0.07 and $0.00.
        const HeatmapCell &emptyCell = table.cell(2, 4);
        QCOMPARE(table.opacityOf(emptyCell), 0.0);
        QCOMPARE(table.cellText(emptyCell), QStringLiteral("—"));
        QCOMPARE(table.tooltipOf(emptyCell), QStringLiteral("New York · Fri · No trades"));
        // The zone-less trade is priced but counts in no cell.
        QCOMPARE(view.countLine(), QStringLiteral("4 timed trades · USD · Fixed UTC windows"));

        table.open(1, 1);
        QCOMPARE(opened.title, QStringLiteral("London · Tue"));
        QCOMPARE(opened.count, 2);
        // Resetting brings the count back to -1, so the check below proves that opening an empty
        // cell does not call back at all.
        opened = {};
        table.open(2, 4);
        QCOMPARE(opened.count, -1);
    }

    // Goes through a real mouse event, where heatmapCells() calls open() directly, and so also
    // ties cellRect() to the table's hit testing. The view is shown first so that it is laid out
    // before the cell's position is read.
    void heatmapClickOpensCell()
    {
        Opened opened;
        SessionHeatmap view(PerformanceSample(tradeList(trade("5", "\"opened_at\":\"2024-03-05T08:00:00Z\"")),
                                              QStringLiteral("USD")),
                            [&opened](const QString &title, const TradeList &trades) {
                                opened = {title, static_cast<int>(trades.size())};
                            });
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        HeatmapTable *table = view.table();
        QTest::mouseClick(table, Qt::LeftButton, {}, table->cellRect(1, 1).center().toPoint());
        QTRY_COMPARE(opened.title, QStringLiteral("London · Tue"));
        QCOMPARE(opened.count, 1);
    }

    // With every average at zero there is no largest size to divide by; cells with trades must
    // still get the base opacity of 0.07, which sets them apart from empty ones.
    void heatmapAllZero()
    {
        SessionHeatmap view(
            PerformanceSample(tradeList(trade("0", "\"opened_at\":\"2024-03-05T08:00:00Z\"") + "," +
                                        trade("0", "\"opened_at\":\"2024-03-04T02:00:00Z\"")),
                              QStringLiteral("USD")),
            nullptr);
        QCOMPARE(view.table()->opacityOf(view.table()->cell(1, 1)), 0.07);
        QCOMPARE(view.table()->opacityOf(view.table()->cell(0, 0)), 0.07);
    }

    // With both weekend days the table has seven columns and needs 474. In a view 400 wide it
    // keeps that width and scrolls; at 600 it stretches to fill the view.
    void heatmapWidth()
    {
        SessionHeatmap view(
            PerformanceSample(tradeList(trade("5", "\"opened_at\":\"2024-03-09T08:00:00Z\"") + "," +
                                        trade("5", "\"opened_at\":\"2024-03-10T08:00:00Z\"")),
                              QStringLiteral("USD")),
            nullptr);
        QCOMPARE(view.table()->weekdays().size(), 7u);
        QCOMPARE(view.table()->neededWidth(), 474);
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.table()->width(), 474);
        QVERIFY(view.scroller()->horizontalScrollBar()->maximum() > 0);
        view.resize(600, 300);
        // The table's new width may arrive with later layout events, so the comparison is retried.
        QTRY_COMPARE(view.table()->width(), 600);
    }

    // The trade is priced but its time has no zone, so there is nothing to place. No table is
    // built, and the empty text speaks of timed trades.
    void heatmapUntimedOnly()
    {
        SessionHeatmap view(PerformanceSample(tradeList(trade("5", "\"opened_at\":\"2024-03-04T10:15:00\"")),
                                              QStringLiteral("USD")),
                            nullptr);
        QVERIFY(!view.table());
        QCOMPARE(emptyTitle(view), QStringLiteral("No timed trade results"));
        QCOMPARE(emptyBody(view),
                 QStringLiteral("Priced trades with a recorded entry time will appear here."));
    }

    // ---- findings

    void losingShare_data()
    {
        // Percentages are whole numbers with halves rounded up: 1 of 8 is 12.5 and gives 13, where
        // rounding halves to even would give 12.
        QTest::addColumn<int>("losses");
        QTest::addColumn<int>("priced");
        QTest::addColumn<int>("share");
        QTest::newRow("one of three") << 1 << 3 << 33;
        QTest::newRow("two of three") << 2 << 3 << 67;
        QTest::newRow("one of eight rounds up") << 1 << 8 << 13;
        QTest::newRow("three of eight rounds up") << 3 << 8 << 38;
        QTest::newRow("none") << 0 << 5 << 0;
        QTest::newRow("all") << 5 << 5 << 100;
    }

    void losingShare()
    {
        QFETCH(int, losses);
        QFETCH(int, priced);
        QFETCH(int, share);
        QCOMPARE(PerformanceFindings::losingShare(losses, priced), share);
    }

    void findings_data()
    {
        // The first finding turns to the warning icon and colour when losses outnumber wins: 2
        // against 1 does, while 1 against 1 in the last row does not. Breakeven trades stay out of
        // that comparison but count in the share and the average.
        QTest::addColumn<QList<double>>("results");
        QTest::addColumn<QStringList>("texts"); // three titles, then three bodies
        QTest::addColumn<QString>("lossIcon");
        QTest::addColumn<PaletteRole>("lossColor");
        QTest::addColumn<PaletteRole>("averageColor");
        // The net is 30 + 10 - 10 + 0 = 30, and over all four trades that is 7.50. The average win
        // is 40 / 2 = 20, the average loss 10 / 1, and the losing share 1 / 4 = 25%.
        QTest::newRow("more wins") << QList<double>{30, 10, -10, 0}
                                   << QStringList{"1 of 4 closed at a loss",
                                                  "+$7.50 average per trade",
                                                  "Average win vs. average loss",
                                                  "25% losing · 2 winning · 1 breakeven",
                                                  "+$30.00 net P/L ÷ 4 trades",
                                                  "+$20.00 average win · −$10.00 average loss"}
                                   << "analytics" << PaletteRole::accent << PaletteRole::positive;
        QTest::newRow("more losses") << QList<double>{30, -10, -5, 0}
                                     << QStringList{"2 of 4 closed at a loss",
                                                    "+$3.75 average per trade",
                                                    "Average win vs. average loss",
                                                    "50% losing · 1 winning · 1 breakeven",
                                                    "+$15.00 net P/L ÷ 4 trades",
                                                    "+$30.00 average win · −$7.50 average loss"}
                                     << "trending_down" << PaletteRole::negative << PaletteRole::positive;
        // Without a loss there is no average loss to set against the average win, so both title
        // and body of the third finding change.
        QTest::newRow("only wins") << QList<double>{30, 10}
                                   << QStringList{"0 of 2 closed at a loss",
                                                  "+$20.00 average per trade",
                                                  "Payoff ratio needs wins and losses",
                                                  "0% losing · 2 winning · 0 breakeven",
                                                  "+$40.00 net P/L ÷ 2 trades",
                                                  "Both are needed to compare typical trade sizes."}
                                   << "analytics" << PaletteRole::accent << PaletteRole::positive;
        QTest::newRow("average exactly zero")
            << QList<double>{10, -10}
            << QStringList{"1 of 2 closed at a loss",      "$0.00 average per trade",
                           "Average win vs. average loss", "50% losing · 1 winning · 0 breakeven",
                           "$0.00 net P/L ÷ 2 trades",     "+$10.00 average win · −$10.00 average loss"}
            << "analytics" << PaletteRole::accent << PaletteRole::ink;
    }

    // The findings are compared first as plain data and then as visible labels of the widget, so
    // wrong contents can be told from contents that are not displayed.
    void findings()
    {
        QFETCH(QList<double>, results);
        QFETCH(QStringList, texts);
        QFETCH(QString, lossIcon);
        QFETCH(PaletteRole, lossColor);
        QFETCH(PaletteRole, averageColor);
        const std::vector<Finding> found = PerformanceFindings::findings(usdSample(results));
        QCOMPARE(found.size(), 3u);
        QCOMPARE((QStringList{found[0].title, found[1].title, found[2].title, found[0].body, found[1].body,
                              found[2].body}),
                 texts);
        QCOMPARE(found[0].icon, lossIcon);
        QCOMPARE(found[0].color, lossColor);
        QCOMPARE(found[1].icon, QStringLiteral("gps_fixed"));
        QCOMPARE(found[1].color, averageColor);
        QCOMPARE(found[2].icon, QStringLiteral("balance"));
        QCOMPARE(found[2].color, PaletteRole::accent);

        PerformanceFindings view(usdSample(results));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QFont titleFont = test::findByText<QLabel>(view, texts.first())->font();
        QCOMPARE(titleFont.pixelSize(), 12);
        QCOMPARE(titleFont.weight(), QFont::DemiBold);
        const QStringList shown = test::visibleTexts(view);
        for (const QString &text : texts)
            QVERIFY2(shown.contains(text), qPrintable(text));
        // The plural is fixed in this text, so each row needs at least two results, and fewer than
        // ten for the line to appear at all.
        QVERIFY(shown.contains(QStringLiteral("Small sample · %1 priced trades").arg(results.size())));
    }

    // The icon names are plain strings that are looked up when drawn, so a misspelt one would not
    // stop the build. The name doubles as the failure message.
    void findingIconsAreInTheFont()
    {
        for (const char *icon : {"trending_down", "analytics", "gps_fixed", "balance"})
            QVERIFY2(materialGlyph(QString::fromLatin1(icon)), icon);
    }

    // The note appears below ten priced trades; the tenth removes it. One trade takes the
    // singular.
    void smallSample_data()
    {
        QTest::addColumn<int>("priced");
        QTest::addColumn<QString>("line"); // empty: none
        QTest::newRow("one") << 1 << "Small sample · 1 priced trade";
        QTest::newRow("nine") << 9 << "Small sample · 9 priced trades";
        QTest::newRow("ten") << 10 << "";
    }

    void smallSample()
    {
        QFETCH(int, priced);
        QFETCH(QString, line);
        const PerformanceSample sample = usdSample(QList<double>(priced, 5.0));
        QCOMPARE(PerformanceFindings::smallSampleLine(sample).value_or(QString()), line);
    }

    // There is a trade here but its result is null, so the empty state follows the number of
    // priced trades, not the total.
    void findingsEmpty()
    {
        PerformanceFindings view(PerformanceSample(tradeList(trade("null")), QStringLiteral("USD")));
        QCOMPARE(emptyTitle(view), QStringLiteral("Waiting for trade results"));
        QCOMPARE(emptyBody(view),
                 QStringLiteral("These comparisons appear when a closed trade has a recorded net result."));
    }

    // A sample without a currency prices nothing, even though the trade has a result of 5. Callers
    // must therefore expect chart() to be null.
    void outcomeEmpty()
    {
        OutcomeDistribution view(PerformanceSample(tradeList(trade("5")), std::nullopt));
        QVERIFY(!view.chart());
        QCOMPARE(emptyTitle(view), QStringLiteral("No priced closed trades"));
        QCOMPARE(emptyBody(view), QStringLiteral("Choose a different account, date range, or trading mode."));
    }

    // ---- building blocks

    void metricCard_data()
    {
        // The icon tile takes the card's colour except for ink, which it replaces with the accent,
        // while the value text keeps ink. The bar exists when a fraction is given, and 0.456 is
        // announced rounded, as 46 percent.
        QTest::addColumn<PaletteRole>("color");
        QTest::addColumn<double>("fraction"); // NaN: none
        QTest::addColumn<PaletteRole>("tile");
        QTest::addColumn<QString>("announced"); // empty: no bar
        QTest::newRow("ink with fraction")
            << PaletteRole::ink << 0.456 << PaletteRole::accent << "46 percent";
        QTest::newRow("positive, no fraction")
            << PaletteRole::positive << qQNaN() << PaletteRole::positive << "";
        QTest::newRow("negative, full")
            << PaletteRole::negative << 1.0 << PaletteRole::negative << "100 percent";
    }

    void metricCard()
    {
        QFETCH(PaletteRole, color);
        QFETCH(double, fraction);
        QFETCH(PaletteRole, tile);
        QFETCH(QString, announced);
        // NaN in the table stands for no fraction. That differs from a fraction of 0, since
        // without one the card must have no bar at all.
        PerformanceMetric card(QStringLiteral("data_usage"), QStringLiteral("Trades analyzed"),
                               QStringLiteral("12 / 15"), color,
                               std::isnan(fraction) ? std::nullopt : std::optional<double>(fraction));
        QVERIFY(card.minimumHeight() >= 56);
        QCOMPARE(card.findChild<PerformanceIcon *>()->color(), tile);
        auto *value = card.findChild<TabularText *>(QStringLiteral("performanceMetricValue"));
        QCOMPARE(value->text(), QStringLiteral("12 / 15"));
        QCOMPARE(value->color(), color);
        QVERIFY(test::findByText<QLabel>(card, QStringLiteral("Trades analyzed")));
        auto *bar = card.findChild<FractionBar *>();
        if (announced.isEmpty()) {
            QVERIFY(!bar);
            return;
        }
        QVERIFY(bar);
        // Reads the bar as a screen reader would. Name and value come from the accessible
        // interface, as the bar itself shows no text.
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(bar);
        QVERIFY(access);
        QCOMPARE(access->text(QAccessible::Name), QStringLiteral("Priced trades"));
        QCOMPARE(access->text(QAccessible::Value), announced);
    }

    // The toggle sits in the heading from a width of 510 at scale 1.0. At scale 1.5 even 700 is
    // too narrow, so the limit depends on the text size.
    void panelToggle_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("inHeading");
        QTest::newRow("wide") << 1.0 << 520 << true;
        QTest::newRow("at the threshold") << 1.0 << 510 << true;
        QTest::newRow("narrow") << 1.0 << 509 << false;
        QTest::newRow("larger text") << 1.5 << 700 << false;
    }

    void panelToggle()
    {
        QFETCH(double, scale);
        QFETCH(int, width);
        QFETCH(bool, inHeading);
        setTextScaleFactorOverride(scale);
        // The toggle is created without a parent and handed to the panel. The panel's width then
        // decides whether the toggle stays in the heading.
        auto *toggle = new PerformanceToggle({"Distribution", "R-multiples"}, "Distribution", nullptr);
        PerformancePanel panel(QStringLiteral("equalizer"), QStringLiteral("Trade outcome distribution"),
                               QStringLiteral("Net P/L · 4 priced trades · USD"), toggle, new QWidget);
        panel.resize(width, 300);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QCOMPARE(panel.toggleInHeading(), inHeading);
        QVERIFY(toggle->isVisible());
        QVERIFY(toggle->geometry().right() <= panel.width());
        setTextScaleFactorOverride(1.0);
    }

    void panelToggleShrinksToFit()
    {
        auto *toggle = new PerformanceToggle({"All", "Long", "Short"}, "All", nullptr);
        QWidget window;
        window.resize(400, 300);
        // The panel is a child of a larger window because a window system may refuse a top-level
        // window this narrow. The window owns the panel and deletes it at the end.
        auto &panel = *new PerformancePanel(QStringLiteral("layers"), QStringLiteral("Results by instrument"),
                                            std::nullopt, toggle, new QWidget, &window);
        // Half the natural width cannot hold the toggle at full size, even on its own line, so it
        // has to scale down, and its size hint has to shrink along with it.
        const int narrow = qFloor(toggle->naturalWidth() / 2);
        panel.setGeometry(0, 0, narrow, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!panel.toggleInHeading());
        QVERIFY(toggle->scale() < 1);
        QVERIFY(toggle->sizeHint().width() <= narrow);
    }

    // Clicking the option already chosen does not call back: the clicks Short, Short, Long report
    // Short and Long.
    void toggleChoosing()
    {
        QStringList chosen;
        PerformanceToggle toggle({"All", "Long", "Short"}, "All",
                                 [&chosen](const QString &option) { chosen.append(option); });
        toggle.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toggle));
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, toggle.segmentRect(2).center().toPoint());
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, toggle.segmentRect(2).center().toPoint());
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, toggle.segmentRect(1).center().toPoint());
        QTRY_COMPARE(chosen, (QStringList{"Short", "Long"}));
        QCOMPARE(toggle.selected(), QStringLiteral("Long"));
    }

    // The callback deletes the toggle's parent, and so the toggle itself, while its click is being
    // handled. This pins down that the toggle does not use its own members once the callback has
    // run.
    void choosingMayDeleteThePanel()
    {
        auto *panel = new QWidget;
        // QPointer becomes null when the widget is destroyed, so the test can watch for the
        // deletion without touching freed memory.
        QPointer<QWidget> watched(panel);
        auto *toggle = new PerformanceToggle(
            {"All", "Long", "Short"}, "All", [panel](const QString &) { delete panel; }, panel);
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->segmentRect(1).center().toPoint());
        QTRY_VERIFY(!watched);
    }

    void emptyText()
    {
        PerformanceEmpty empty(QStringLiteral("R-multiples unavailable"), QStringLiteral("Needs risk."));
        QCOMPARE(emptyTitle(empty), QStringLiteral("R-multiples unavailable"));
        QCOMPARE(emptyBody(empty), QStringLiteral("Needs risk."));
        QCOMPARE(empty.layout()->contentsMargins(), QMargins(0, 20, 0, 20));
    }
};

// QTEST_MAIN creates the application object that widgets need and then runs the slots. As the
// Q_OBJECT class is declared in a .cpp file, its generated meta-object code has to be included
// after it.
QTEST_MAIN(TestPerformance)
#include "test_performance.moc"
