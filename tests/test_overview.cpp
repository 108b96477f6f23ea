/*
 * Drives the overview page of a trading journal, and the parts it is built from, against scripted
 * service answers. Calculations and text formatting are checked straight from data tables; widget
 * tests sign a controller in through the Journal helper, build a widget on its data, and read back
 * texts, colours, geometry and whole pictures. Service answers must be queued before the login or
 * refresh that asks for them. Watchlist tests work on real files, either in a temporary folder or
 * in the notes folder of the signed-in user. Work that finishes on the event loop is awaited with
 * the QTRY macros, so a plain compare states that the result must already be there.
 */
#include "analysis/market_watch.h"
#include "analysis/overview.h"
#include "analysis/overview_metrics.h"
#include "analysis/overview_pair.h"
#include "analysis/realized_curve.h"
#include "analysis/tabular_text.h"
#include "analysis/watchlist_editor.h"
#include "connections/trade_file_options.h"
#include "core/device_notes.h"
#include "core/iso_time.h"
#include "core/json.h"
#include "core/mt5_runner.h"
#include "journal/overview_trade_panels.h"
#include "platform/plugin.h"
#include "properties.h"
#include "support/controller_fixture.h"
#include "support/fuzz_regressions.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/navigation.h"
#include "ui/navigation_scope.h"
#include "ui/notice.h"
#include "ui/section_load_error.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "workspace/workspace_panel.h"

#include <boost/json/parse.hpp>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <stdexcept>

using namespace ambrel;

namespace {

// A signed-in controller whose refresh answered the given performance and journal.
struct Journal {
    // Tests declare the Journal before their widgets, so the controller inside outlives everything
    // that reads from it.
    test::ControllerFixture f;

    // `performance` is the whole answer of that endpoint, while `trades` and `positions` are bare
    // JSON arrays that script() wraps. The result is true when the login succeeded and both the
    // performance and the journal data are present afterwards, so a test can stop at once on a bad
    // fixture.
    bool load(const QByteArray &performance, const QByteArray &trades, const QByteArray &positions = "[]",
              const QString &userId = QStringLiteral("usr_1"))
    {
        // The login answer and those of the refresh are queued first, because the login below sets
        // off the requests for both.
        f.service().scriptOnce("POST", "/auth/login", 200, test::sessionAnswer("t", userId));
        script(performance, trades, positions);
        // waitFor turns the event loop until the login task is done; the journal data is read only
        // if that login reported success.
        return test::waitFor(f.controller().login("ada@example.com", "a long password!", false)) &&
               f.controller().journalData().performance() && f.controller().journalData().journal();
    }

    void script(const QByteArray &performance, const QByteArray &trades, const QByteArray &positions = "[]")
    {
        f.service().scriptOnce("GET", "/performance", 200, performance);
        // Closed trades and open positions share one answer, so both arrays go into the same
        // object.
        f.service().scriptOnce("GET", "/trades", 200,
                               R"({"trades":)" + trades + R"(,"open_positions":)" + positions + "}");
        for (const char *path :
             {"/accounts", "/connections", "/workspace/documents/playbook", "/workspace/documents/view",
              "/workspace/documents/preferences", "/mt5/bridges", "/mt4/bridges"})
            f.service().scriptOnce("GET", path, 200, "[]");
        // This endpoint answers with an object holding two lists, not with a bare list like the
        // ones above.
        f.service().scriptOnce("GET", "/notifications", 200, R"({"items":[],"read_keys":[]})");
    }

    // Unlike load(), this ignores what the refresh itself returns and reports only that a
    // performance answer is held afterwards. Leaving out the positions therefore means a journal
    // without open positions, not an unchanged one.
    bool reload(const QByteArray &performance, const QByteArray &trades, const QByteArray &positions = "[]")
    {
        script(performance, trades, positions);
        test::waitFor(f.controller().refresh());
        return bool(f.controller().journalData().performance());
    }
};

// The figures agree with trades(2): 100 - 40 gives 60, one win in two gives 50 percent, and two
// trades are closed. Tests also combine this answer with other trade counts, where the figures no
// longer follow from the trades.
const QByteArray kUsd =
    R"({"filters":{"currency":"USD"},"metrics":{"net_pnl":60,"win_rate":50,"closed_count":2}})";

// Builds trades with the ids 1 to n, winning 100 and losing 40 in turn: trades(3) gives 100, -40,
// 100, closed on 1, 2 and 3 March. The day is written as a 0 followed by the number, so n must be
// at most 9; a tenth trade would get the invalid date 2024-03-010.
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

// A fixture that does not parse to an object ends the whole run through qFatal, because the QtTest
// check macros return without a value and so cannot be used in a function that returns one.
boost::json::object objectOf(const QByteArray &text)
{
    const auto document = parseJsonDocument(text);
    if (!document || !(*document)->is_object()) qFatal("bad fixture %s", text.constData());
    return (*document)->as_object();
}

// Needs a signed-in session, since the optional user id is dereferenced without a check.
QString folderOf(JournalController &controller)
{
    return test::waitFor(DeviceNotes::directory(controller.api().baseText(), *controller.session().userId()));
}

// Creates the parent folder when needed and replaces whatever the file held. The file is closed
// when the function returns, so the bytes can be read by other code straight afterwards.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // Comparing the count with the size also catches a write that stored only part of the bytes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The marker for a file that cannot be opened lets a comparison tell a missing file from an empty
// one.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Lists the temporary files a watchlist write has left behind. A folder that does not exist gives
// an empty list too, so the tests pair this with a check of the list file itself.
QStringList temporaries(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("market-watch.*.next")}, QDir::Files | QDir::Hidden);
}

// A symbol padded with line feeds to exactly `size` bytes.
QByteArray padded(const QByteArray &symbols, int size)
{
    // Line feeds separate symbols, so the padding changes the size of the file but not the list in
    // it. `size` must be no smaller than the given text.
    return symbols + QByteArray(size - symbols.size(), '\n');
}

// Gives an empty value the full optional type. A bare std::nullopt has a type of its own, which
// would match neither the table column nor the other side of QCOMPARE.
std::optional<QStringList> none()
{
    return std::nullopt;
}

// A connected MT5 row of the paper journal with a fresh sample of the given quotes.
void feedQuotes(JournalController &controller, const QByteArray &quotes, std::chrono::seconds age = {})
{
    // Takes the quotes as the text of a JSON array and `age` as how long ago they were sampled.
    // The row comes first and the local status second, both with the id 7, as a number in the row
    // and as text for the status.
    Mt5Runner &runner = controller.mt5Runner();
    runner.updateServerRows(
        boost::json::parse(R"([{"id":7,"environment":"paper","state":"connected","enabled":true}])"));
    boost::json::object status = objectOf(R"({"state":"connected","market_quotes":)" + quotes + "}");
    // The sample time is counted back from now: an age of 181 seconds stamps the quotes 181
    // seconds in the past, and the default of zero makes them current.
    status["market_sampled_at"] = isoUtcText(currentUtcTime() - age).toStdString();
    runner.setLocalStatus(QStringLiteral("7"), std::move(status));
}

// The co_return after the throw is never reached, but it makes this a coroutine. The exception is
// therefore kept in the task and surfaces where the task is awaited, as with a real save that
// fails, and not at the call.
QCoro::Task<> failingSave(QStringList)
{
    throw PlatformError(QStringLiteral("disk full"));
    co_return;
}

// The arguments are copied into the coroutine's own frame, so the symbols stay valid even if the
// task outlasts the call. `saved` is a plain pointer and must outlive the task.
QCoro::Task<> recordingSave(QStringList *saved, QStringList symbols)
{
    *saved = symbols;
    co_return;
}

// Clicks the manage button, then polls up to 100 times with 20 ms between, about two seconds in
// all. Returns null when no visible editor turned up, which the caller has to check.
WatchlistEditor *openEditor(MarketWatch &card)
{
    card.manageButton()->click();
    for (int i = 0; i < 100; ++i) {
        // The search starts at the window and not at the card, so it finds the editor wherever it
        // hangs in that window. An editor that exists but is not shown yet does not count.
        auto *editor = card.window()->findChild<WatchlistEditor *>();
        if (editor && editor->isVisible()) return editor;
        QTest::qWait(20);
    }
    return nullptr;
}

// Holds the requested pages in order. Navigation callbacks write to it through a pointer, so it
// must be declared before the widgets that may call them.
struct Navigated {
    QList<int> pages;
};

QCoro::Task<> recordNavigation(Navigated *seen, int page)
{
    seen->pages.append(page);
    co_return;
}

// Stands in for the trade review that a navigation scope has to be given, and finishes at once
// without doing anything.
QCoro::Task<> noReview(boost::json::object, TradeQueue)
{
    co_return;
}

// An overview in a window, as the workspace shows it.
struct Page {
    QWidget window;
    // Belongs to the window through its layout and is deleted together with it.
    Overview *overview = nullptr;

    Page(JournalController &controller, int width, int height = 820)
    {
        auto *layout = new QVBoxLayout(&window);
        // Without margins the overview is exactly as wide as the window, so tests can state the
        // page width through the constructor.
        layout->setContentsMargins(0, 0, 0, 0);
        overview = new Overview(controller, {}, {});
        layout->addWidget(overview);
        // The stretch takes up the spare height, so the overview keeps the height its content asks
        // for and is not pulled out to the height of the window.
        layout->addStretch();
        window.resize(width, height);
        window.show();
        // Lets the show and the first layout take place, so that sizes and visibility are real
        // when the constructor returns.
        QCoreApplication::processEvents();
    }
};

const QByteArray kPosition = R"([{"id":"p1","symbol":"EURUSD","account_id":"a1"}])";

// `n` closed trades from id `first` on (at most nine), each with its own symbol, winning
// `win` and losing 40 in turn.
QByteArray tradesFrom(int n, int first, int win)
{
    QByteArrayList items;
    for (int i = 0; i < n; ++i) {
        // The id and symbol follow `first`, but direction, result and closing day follow the
        // position in the list. SYM3 closes on 3 March in tradesFrom(4, 1, 100) and on 1 March in
        // tradesFrom(6, 3, 100). Positions 0, 3 and 6 are short, the others long.
        const QByteArray id = QByteArray::number(first + i);
        items.append(R"({"id":)" + id + R"(,"symbol":"SYM)" + id + R"(","direction":")" +
                     (i % 3 ? "long" : "short") + R"(","currency":"USD","net_pnl":)" +
                     QByteArray::number(i % 2 ? -40 : win) + R"(,"closed_at":"2024-03-0)" +
                     QByteArray::number(i + 1) + R"(T10:00:00Z"})");
    }
    return "[" + items.join(",") + "]";
}

// Turns the event loop until queued shows, deferred deletes and layouts have all gone through.
void settle()
{
    // One round can queue work for the next, such as a delete that leads to a new layout, so
    // several are run.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        // Deferred deletes are asked for by type, because processEvents called outside a running
        // event loop does not carry them out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// What a reader sees on the page: each visible text with where it stands, in reading order.
QStringList shownTexts(QWidget *root)
{
    // Collects labels, buttons and fitted figures; other widgets have no text to compare and are
    // passed over.
    QStringList shown;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        // Visibility is judged relative to the root, so a widget hidden by itself or by a parent
        // below the root is left out.
        if (!widget->isVisibleTo(root)) continue;
        QString text;
        if (auto *label = qobject_cast<QLabel *>(widget))
            text = label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            text = button->text();
        else if (auto *figure = qobject_cast<FittedFigure *>(widget))
            text = figure->text();
        else
            continue;
        const QRect at(widget->mapTo(root, QPoint()), widget->size());
        // The line starts with y and then x, both filled with zeros to five digits, so that
        // sorting as text sorts by place. A widget at y 90 gives 00090 and comes before 00120;
        // without the zeros 120 would sort before 90. Size and class name follow, so a text that
        // moved, grew or changed its kind of widget shows up as a difference.
        shown << QStringLiteral("%1,%2 %3x%4 %5 %6")
                     .arg(at.y(), 5, 10, QLatin1Char('0'))
                     .arg(at.x(), 5, 10, QLatin1Char('0'))
                     .arg(at.width())
                     .arg(at.height())
                     .arg(QString::fromLatin1(widget->metaObject()->className()), text);
    }
    // Sorting removes the order in which the children were created, which may differ between a
    // page updated in place and a new one.
    shown.sort();
    return shown;
}

} // namespace

// Qt's test tables accept a column type only if it is declared as a metatype. The macro has to
// stand outside every namespace and before the first table that uses the type.
Q_DECLARE_METATYPE(std::optional<QStringList>)

class OverviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test, so colours and pictures are compared under the light theme.
    void initTestCase() { applyJournalTheme(Brightness::light); }
    // QtTest calls this after each test function and each data row, so a text scale override
    // cannot carry over into the next one.
    void cleanup() { setTextScaleFactorOverride(std::nullopt); }

    // QtTest runs cardFaces once for each row. The values are the net result, win rate, closed
    // count and open positions, in that order; the last is the 3 which the test passes in for
    // every row.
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
        // Zero takes the positive colour but no plus sign. The win rate is rounded to one decimal,
        // 66.666 to 66.7, and a count given as text is still read.
        QTest::newRow("zero in USD") << QByteArray(R"({"net_pnl":0,"win_rate":66.666,"closed_count":"12"})")
                                     << "USD" << QStringList{"$0.00", "66.7%", "12", "3"} << positive;
        // A currency other than USD is written after the amount, with a sign in front. A win rate
        // of 0 is a real value and shows as 0%, not as a dash, while a missing closed count shows
        // as 0.
        QTest::newRow("other currency") << QByteArray(R"({"net_pnl":"1234.5","win_rate":0})") << "EUR"
                                        << QStringList{"+1,234.50 EUR", "0%", "0", "3"} << positive;
        // Text that is no number shows as unavailable but keeps the positive colour; the muted
        // colour appears in the rows where the value is absent altogether.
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
        // Missing metrics are passed as a null pointer and not as an empty object, so the first
        // row covers the case where there is nothing to read from.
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

    // Metrics of the wrong type are an error and throw, while null metrics or a missing document
    // count as having none. countsThatAreNoNumberFailThePage shows what the page makes of that
    // throw.
    void metricsThatAreNoMap()
    {
        const JsonDocument bad = makeDocument(boost::json::parse(R"({"metrics":[1,2]})"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, OverviewMetrics::metricsOf(bad));
        QVERIFY(!OverviewMetrics::metricsOf(makeDocument(boost::json::parse(R"({"metrics":null})"))));
        QVERIFY(!OverviewMetrics::metricsOf(nullptr));
    }

    // Four cards need a width of 850 and a text scale that is not too large, and two need 318;
    // otherwise each card has its own row. A gap of 12 lies between cards, so 850 gives (850 - 3 *
    // 12) / 4 = 203.5 and 849 gives (849 - 12) / 2 = 418.5.
    void cardsPerRow_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("perRow");
        QTest::addColumn<double>("cardWidth");
        QTest::newRow("849") << 849.0 << 1.0 << 2 << 418.5;
        QTest::newRow("850") << 850.0 << 1.0 << 4 << 203.5;
        QTest::newRow("850 at 1.3") << 850.0 << 1.3 << 4 << 203.5;
        // Wide enough for four, but the larger text brings the cards back to two: (1000 - 12) / 2
        // = 494.
        QTest::newRow("1000 at 1.35") << 1000.0 << 1.35 << 2 << 494.0;
        QTest::newRow("318 at 1.4") << 318.0 << 1.4 << 2 << 153.0;
        // Just above a scale of 1.4 even two cards no longer fit, and the single card takes the
        // full width.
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

    // What a card shows depends on its own width, not on that of the row. Cards of 203.5 keep the
    // tile but have no room for the curve, while a single card of 317 has room for both.
    void cardLayout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("tradeCount");
        QTest::addColumn<int>("perRow");
        QTest::addColumn<bool>("tile");
        QTest::addColumn<bool>("sparkline");
        QTest::newRow("two to a row with the curve") << 849 << 2 << 2 << true << true;
        QTest::newRow("four to a row, no room for the curve") << 850 << 2 << 4 << true << false;
        // As wide as the first row, so the missing curve comes from the data: one trade gives a
        // single point and no line.
        QTest::newRow("one priced trade draws no curve") << 849 << 1 << 2 << true << false;
        QTest::newRow("one to a row") << 317 << 2 << 1 << true << true;
        // Two cards in 400 are (400 - 12) / 2 = 194 wide each, too narrow for the tile.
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
        OverviewMetrics metrics(j.f.controller().journalData(), QStringLiteral("USD"), {}, {});
        metrics.resize(width, 200);
        metrics.show();
        // The number per row follows from a layout that may still be pending after show, so it is
        // awaited.
        QTRY_COMPARE(metrics.perRow(), perRow);
        QCoreApplication::processEvents();
        // value() gives null for a missing index where the index operator would stop the run, so
        // the next check can report it.
        OverviewMetricCard *first = metrics.cards().value(0);
        QVERIFY(first);
        // Widgets have whole pixel widths while the computed width may be 418.5, hence the
        // tolerance of one.
        QVERIFY(std::abs(first->width() - OverviewMetrics::cardWidth(width, perRow)) <= 1);
        QCOMPARE(first->tile()->isVisibleTo(first), tile);
        // A card without a curve may have no sparkline at all, so the pointer is tested before its
        // visibility.
        QCOMPARE(first->sparkline() && first->sparkline()->isVisibleTo(first), sparkline);
        // The curve takes a fifth of the card, cut to whole pixels: a card 317 wide gives 63.
        if (sparkline) QCOMPARE(first->sparkline()->width(), int(0.2 * first->width()));
        // Only the first card has a curve and a period line.
        QVERIFY(!metrics.cards().value(1)->sparkline());
        QCOMPARE(test::visibleTexts(metrics).count(QStringLiteral("All time")), 1);
    }

    // The answer holds no metrics, so the net result is the word Unavailable, set at 17 pixels
    // where the other figures have 25.
    void valueSizing()
    {
        Journal j;
        QVERIFY(j.load(R"({"filters":{"currency":"USD"}})", "[]"));
        OverviewMetrics metrics(j.f.controller().journalData(), QStringLiteral("USD"), {}, {});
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
        // At 25 pixels this text needs far more than the 80 pixels given. font() keeps the size
        // asked for, while fittedFont() is the reduced one used for drawing.
        wide.resize(80, 30);
        QVERIFY(wide.fittedFont().pixelSize() < wide.font().pixelSize());
        QVERIFY(tabularWidth(wide.fittedFont(), wide.text()) <= 80);
    }

    void periodLine()
    {
        Journal j;
        QVERIFY(j.load(kUsd, trades(2)));
        // Selecting a scope loads the journal again, so a second set of answers is queued before
        // it.
        j.script(kUsd, trades(2));
        test::waitFor(
            j.f.controller().selectScope(std::nullopt, QStringLiteral("month"), QStringLiteral("2024-03")));
        // Built after the scope was changed, so the first card must take its period line from the
        // current scope, here the month.
        OverviewMetrics metrics(j.f.controller().journalData(), QStringLiteral("USD"), {}, {});
        metrics.show();
        QVERIFY(test::visibleTexts(metrics).contains(QStringLiteral("2024-03")));
        QVERIFY(!test::visibleTexts(metrics).contains(QStringLiteral("All time")));
    }

    // Only the fourth card leads to the positions; the first three share the other callback.
    // Counting the calls shows that each click arrives exactly once and at the right one.
    void cardsOpenTheJournal()
    {
        Journal j;
        QVERIFY(j.load(kUsd, trades(2), R"([{"id":"p1","symbol":"EURUSD"}])"));
        int journal = 0, positions = 0;
        OverviewMetrics metrics(
            j.f.controller().journalData(), QStringLiteral("USD"), [&journal] { ++journal; },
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
        // Checked again after the other three clicks, to show that none of them also opened the
        // positions.
        QCOMPARE(positions, 1);
    }

    void cardsKeptUntilTheirValuesChange()
    {
        Journal j;
        QVERIFY(j.load(kUsd, trades(2)));
        OverviewMetrics metrics(j.f.controller().journalData(), QStringLiteral("USD"), {}, {});
        // A QPointer turns null when its object is deleted, which makes it possible to see a card
        // being replaced and not merely changed.
        const QPointer<OverviewMetricCard> first = metrics.cards()[0];
        // Nothing has changed since the card was built, so the very same widget must still be
        // there.
        metrics.refresh(QStringLiteral("USD"));
        QCOMPARE(metrics.cards()[0], first.data());
        QVERIFY(j.reload(R"({"filters":{"currency":"USD"},"metrics":{"net_pnl":-40}})", trades(2)));
        metrics.refresh(QStringLiteral("USD"));
        QTRY_VERIFY(!first); // retired, gone once the event loop turns
        QCOMPARE(metrics.cards()[0]->figure()->text(), QStringLiteral("-$40.00"));
    }

    // ---- the watchlist file

    void parseSymbols_data()
    {
        // Spaces, commas, tabs and line feeds all separate, in any mixture. Symbols are compared
        // without regard to case, and the first spelling is the one kept.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("symbols");
        QTest::newRow("first spelling kept")
            << "btcusd,ETHUSD\nbtcusd  XAUUSD" << QStringList{"btcusd", "ETHUSD", "XAUUSD"};
        QTest::newRow("duplicates ignoring case") << "EURUSD eurusd EurUsd" << QStringList{"EURUSD"};
        QTest::newRow("separators at both ends") << ",\t EURUSD,\n" << QStringList{"EURUSD"};
        // Separators alone give an empty list, not a list with an empty symbol in it.
        QTest::newRow("only spaces and commas") << " , ,  " << QStringList{};
    }

    void parseSymbols()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, symbols);
        QCOMPARE(MarketWatchState::parse(text), symbols);
    }

    void symbolPattern_data()
    {
        // Dots, hashes and underscores may appear inside a symbol, but a dot or a hash may not
        // begin it.
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("valid");
        QTest::newRow("suffix") << "US30.cash" << true;
        QTest::newRow("hash") << "XAUUSD#" << true;
        QTest::newRow("underscore") << "BRK_B" << true;
        // This row and the next fix the limit: 31 characters pass and 32 do not.
        QTest::newRow("31 characters") << QString(31, u'A') << true;
        QTest::newRow("32 characters") << QString(32, u'A') << false;
        QTest::newRow("leading dot") << ".EURUSD" << false;
        QTest::newRow("leading hash") << "#EURUSD" << false;
        QTest::newRow("slash") << "EUR/USD" << false;
        QTest::newRow("empty") << "" << false;
        // In many regular expressions a closing dollar sign also matches just before a final line
        // feed. This row requires the pattern to reach the real end of the text.
        QTest::newRow("trailing line feed") << "EURUSD\n" << false;
    }

    void symbolPattern()
    {
        QFETCH(QString, symbol);
        QFETCH(bool, valid);
        QCOMPARE(watchlist::isSymbol(symbol), valid);
    }

    void check_data()
    {
        // A list must hold one to eight symbols, and a single invalid one makes the whole list
        // invalid.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("eight") << "A1 A2 A3 A4 A5 A6 A7 A8" << true;
        QTest::newRow("nine") << "A1 A2 A3 A4 A5 A6 A7 A8 A9" << false;
        QTest::newRow("none") << " ,, " << false;
        QTest::newRow("one invalid") << "EURUSD EUR/USD" << false;
    }

    void check()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        // The text is parsed first, so the check sees separate symbols. A slash is no separator,
        // so EUR/USD reaches it as one symbol and fails the pattern.
        QCOMPARE(watchlist::check(watchlist::parse(text)), valid);
    }

    void readFile_data()
    {
        // A file that cannot be used as a whole gives no value at all, so a reader can tell it
        // from a list and fall back to something else.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::optional<QStringList>>("symbols");
        QTest::newRow("line feeds") << QByteArray("btcusd,ETHUSD\nbtcusd  XAUUSD")
                                    << std::optional(QStringList{"btcusd", "ETHUSD", "XAUUSD"});
        // The size limit counts bytes, padding included: 6 letters and 1018 line feeds make 1024
        // and pass, while one more line feed is refused although the list is the same.
        QTest::newRow("1024 bytes") << padded("EURUSD", 1024) << std::optional(QStringList{"EURUSD"});
        QTest::newRow("1025 bytes") << padded("EURUSD", 1025) << none();
        QTest::newRow("a symbol failing the pattern") << QByteArray("EURUSD\nEUR/USD") << none();
        QTest::newRow("empty") << QByteArray() << none();
        QTest::newRow("only separators") << QByteArray(" ,\n ") << none();
        // The bytes ff and fe never occur in valid UTF-8, so the file is refused even though its
        // first line is a good symbol.
        QTest::newRow("invalid UTF-8") << QByteArray("EURUSD\n\xff\xfe") << none();
        // Reading is more lenient than check(): a ninth symbol is dropped here, where the editor
        // refuses the whole list.
        QTest::newRow("nine, first eight kept")
            << QByteArray("A1\nA2\nA3\nA4\nA5\nA6\nA7\nA8\nA9")
            << std::optional(QStringList{"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8"});
    }

    void readFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(std::optional<QStringList>, symbols);
        QTemporaryDir dir;
        const QString path = dir.filePath(watchlist::kFileName);
        writeFile(path, bytes);
        QCOMPARE(watchlist::read(path), symbols);
        // A missing file gives the same answer as an unusable one and is not an error.
        QCOMPARE(watchlist::read(dir.filePath(QStringLiteral("missing.txt"))), none());
    }

    // Inputs the watchlist fuzz harness starts from or once failed on, through its property.
    void watchlistRegressions_data() { test::addFuzzRegressionRows(QStringLiteral("watchlist")); }
    void watchlistRegressions()
    {
        QFETCH(QByteArray, input);
        QTemporaryDir sandbox;
        // The property describes what went wrong, so an empty text means that it held for this
        // input.
        const QString failure = fuzz::checkWatchlist(input, sandbox.path());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void writeReplacesTheFileWhole()
    {
        QTemporaryDir dir;
        // Neither folder exists yet, so the write has to create the whole path itself.
        const QString folder = dir.filePath(QStringLiteral("a/b"));
        watchlist::write(folder, {QStringLiteral("EURUSD"), QStringLiteral("US30.cash")});
        // Symbols are joined by line feeds, with none after the last.
        QCOMPARE(contentsOf(QDir(folder).filePath(watchlist::kFileName)), QByteArray("EURUSD\nUS30.cash"));
        QVERIFY(temporaries(folder).isEmpty());
        // The second list is shorter than the first, so bytes left over from the old content would
        // show up in the comparison.
        watchlist::write(folder, {QStringLiteral("XAUUSD")});
        QCOMPARE(contentsOf(QDir(folder).filePath(watchlist::kFileName)), QByteArray("XAUUSD"));
        QVERIFY(temporaries(folder).isEmpty());
    }

    void interruptedWriteKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(watchlist::kFileName);
        writeFile(path, "EURUSD\nGBPUSD");
        QString seen;
        // write() calls this with the path of the temporary file, once the new content is in it
        // and before it takes the place of the real one. Throwing here ends the write at the last
        // moment when the old file must still be whole.
        const auto stop = [&seen](const QString &temporary) {
            seen = contentsOf(temporary);
            throw PlatformError(QStringLiteral("power lost"));
        };
        QVERIFY_THROWS_EXCEPTION(PlatformError,
                                 watchlist::write(dir.path(), {QStringLiteral("BTCUSD")}, stop));
        // The temporary file already held the complete new list, while the real file still has the
        // old one and the temporary is gone after the exception.
        QCOMPARE(seen, QStringLiteral("BTCUSD"));
        QCOMPARE(contentsOf(path), QByteArray("EURUSD\nGBPUSD"));
        QVERIFY(temporaries(dir.path()).isEmpty());
    }

    void writeIntoAFolderThatCannotBeMade()
    {
        QTemporaryDir dir;
        // A plain file stands where the parent folder would have to be, so creating the folder
        // fails without depending on access rights.
        writeFile(dir.filePath(QStringLiteral("blocked")), "a file, not a folder");
        const QString folder = dir.filePath(QStringLiteral("blocked/user"));
        QVERIFY_THROWS_EXCEPTION(PlatformError, watchlist::write(folder, {QStringLiteral("EURUSD")}));
        QVERIFY(!QFileInfo::exists(folder));
    }

    // ---- quotes

    void quoteTexts_data()
    {
        // `digits` is the number of decimals after any correction. Price and change are written
        // with it, while the percentage has two decimals in each row that shows one.
        QTest::addColumn<QByteArray>("quote");
        QTest::addColumn<int>("digits");
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("color");
        const int pos = int(PaletteRole::positive), neg = int(PaletteRole::negative),
                  mut = int(PaletteRole::muted);
        // With 5 digits 1.0834567 is rounded to 1.08346 and the change of -0.0012 is filled up to
        // -0.00120. The colour follows the sign of the change.
        QTest::newRow("falling quote")
            << QByteArray(
                   R"({"symbol":"eurusd","price":1.0834567,"change":-0.0012,"change_percent":-0.11,"digits":5})")
            << 5 << "1.08346"
            << "-0.00120 (-0.11%)" << neg;
        QTest::newRow("rising quote, numbers as text")
            << QByteArray(R"({"price":"2350.5","change":"12.25","change_percent":"0.52","digits":2})") << 2
            << "2350.50"
            << "+12.25 (+0.52%)" << pos;
        // The digits are kept between 0 and 8: here 12 becomes 8, and in the next row -1 becomes
        // 0, which rounds 1.5 to 2.
        QTest::newRow("digits above 8") << QByteArray(R"({"price":1.5,"digits":12})") << 8 << "1.50000000"
                                        << "—" << mut;
        QTest::newRow("digits below 0") << QByteArray(R"({"price":1.5,"digits":-1})") << 0 << "2"
                                        << "—" << mut;
        // The fraction is cut off and not rounded: 2.9 gives 2 digits and so 1.23, where 3 digits
        // would have given 1.235.
        QTest::newRow("digits truncated") << QByteArray(R"({"price":1.23456,"digits":2.9})") << 2 << "1.23"
                                          << "—" << mut;
        // Missing digits and null digits both fall back to 5.
        QTest::newRow("digits missing") << QByteArray(R"({"price":1.5})") << 5 << "1.50000"
                                        << "—" << mut;
        QTest::newRow("digits null") << QByteArray(R"({"price":1.5,"digits":null})") << 5 << "1.50000"
                                     << "—" << mut;
        // Without the percentage the change is shown as a dash, yet the colour still follows the
        // change that was sent.
        QTest::newRow("no change percent")
            << QByteArray(R"({"price":1.5,"change":-0.5,"digits":1})") << 1 << "1.5"
            << "—" << neg;
        // Zero has no plus sign and is muted, unlike a net result of zero on the metric cards,
        // which takes the positive colour.
        QTest::newRow("no change") << QByteArray(R"({"price":1.5,"change":0,"change_percent":0,"digits":1})")
                                   << 1 << "1.5"
                                   << "0.0 (0.00%)" << mut;
        QTest::newRow("values that are no number")
            << QByteArray(R"({"price":"n/a","change":"x","change_percent":1,"digits":2})") << 2 << "—"
            << "—" << mut;
    }

    void quoteTexts()
    {
        QFETCH(QByteArray, quote);
        QFETCH(int, digits);
        QFETCH(QString, price);
        QFETCH(QString, change);
        QFETCH(int, color);
        const QuoteTexts texts = QuoteTexts::of(objectOf(quote));
        QCOMPARE(texts.digits, digits);
        QCOMPARE(texts.price, price);
        QCOMPARE(texts.change, change);
        QCOMPARE(int(texts.changeColor), color);
    }

    // The case of a watched symbol for which the feed has sent nothing: the line still has texts
    // to show, namely dashes.
    void quoteWithoutAQuote()
    {
        const QuoteTexts texts = QuoteTexts::of(std::nullopt);
        QCOMPARE(texts.price, QStringLiteral("—"));
        QCOMPARE(texts.change, QStringLiteral("—"));
        QCOMPARE(texts.changeColor, PaletteRole::muted);
    }

    // Digits are stricter than the prices, which may come as text: a value of the wrong type
    // throws. In the card this affects the one line, as cardWithFeed shows.
    void digitsThatAreNoNumberFailTheLine_data()
    {
        QTest::addColumn<QByteArray>("quote");
        QTest::newRow("text") << QByteArray(R"({"price":1.5,"digits":"5"})");
        QTest::newRow("flag") << QByteArray(R"({"price":1.5,"digits":true})");
    }

    void digitsThatAreNoNumberFailTheLine()
    {
        QFETCH(QByteArray, quote);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, QuoteTexts::of(objectOf(quote)));
    }

    void laterQuoteWins()
    {
        // Quotes are filed under the symbol in capitals, so eurusd and EURUSD are one entry and
        // the later price of 3 replaces 1. The bare 7 is no quote and is passed over, which leaves
        // two entries.
        const BridgeLocalStatus status = objectOf(
            R"({"market_quotes":[{"symbol":"eurusd","price":1},{"symbol":"GBPUSD","price":2},7,{"symbol":"EURUSD","price":3}]})");
        const QuoteMap quotes = quoteMap(status);
        QCOMPARE(quotes.size(), std::size_t(2));
        QCOMPARE(recordText(quotes.at(QStringLiteral("EURUSD")), "price"), std::optional<QString>("3"));
        // Without a status there are no quotes, and the result is an empty map, not an error.
        QVERIFY(quoteMap(std::nullopt).empty());
    }

    void badges_data()
    {
        // A known beginning such as EUR, GBP or XAU gives a mark and colour of its own, whatever
        // the case of the letters. Other symbols show their first letter as a capital; an empty
        // colour in the table stands for the accent of the palette.
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("color");
        QTest::newRow("euro") << "eurusd"
                              << "€"
                              << "#3761dd";
        QTest::newRow("pound") << "GBPJPY"
                               << "£"
                               << "#b64968";
        QTest::newRow("gold") << "XAUUSD"
                              << "Au"
                              << "#a2771a";
        QTest::newRow("other") << "btcusd"
                               << "B"
                               << "";
        // Two letters do not make up the code, so this gets its first letter and not the euro
        // sign.
        QTest::newRow("short") << "eu"
                               << "E"
                               << "";
    }

    void badges()
    {
        QFETCH(QString, symbol);
        QFETCH(QString, text);
        QFETCH(QString, color);
        const QuoteBadgeLook look = QuoteBadgeLook::of(symbol);
        QCOMPARE(look.text, text);
        const AppPalette light(false), dark(true);
        QCOMPARE(look.shown(light).name(), color.isEmpty() ? light.accent().name() : color);
        // On a dark palette every badge colour is brought to a lightness of 0.73. The tolerance
        // allows for the rounding to whole colour steps.
        QVERIFY(std::abs(look.shown(dark).toHsl().lightnessF() - 0.73) < 0.01);
    }

    // ---- the card

    void cardWithoutFeed()
    {
        Journal j;
        QVERIFY(j.load(kUsd, "[]"));
        MarketWatch card(j.f.controller().api(), j.f.controller().session(), j.f.controller().journalData(),
                         j.f.controller().mt5Runner());
        card.show();
        QCoreApplication::processEvents();
        QCOMPARE(card.state().symbols(), watchlist::defaults());
        QVERIFY(!card.feedOn());
        QCOMPARE(card.feedText(), QStringLiteral("No feed"));
        QCOMPARE(card.feedBadge()->toolTip(),
                 QStringLiteral("Open and sync the selected MT5 account to receive quotes."));
        QCOMPARE(card.statusText(), QStringLiteral("Quotes require MT5 on Windows"));
        QCOMPARE(card.lines().size(), 3);
        for (QWidget *line : card.lines()) {
            auto *quote = qobject_cast<WatchQuoteLine *>(line);
            // The cast also shows that the line is a normal quote line and not the error that can
            // take its place.
            QVERIFY(quote);
            QCOMPARE(quote->texts().price, QStringLiteral("—"));
        }
        const QStringList texts = test::visibleTexts(card);
        for (const char *text : {"Market Watch", "Your favorite trading instruments", "Symbol", "EURUSD",
                                 "Quotes require MT5 on Windows", "Manage watchlist →"})
            QVERIFY2(texts.contains(QString::fromUtf8(text)), text);
    }

    void cardWithFeed()
    {
        Journal j;
        QVERIFY(j.load(kUsd, "[]"));
        MarketWatch card(j.f.controller().api(), j.f.controller().session(), j.f.controller().journalData(),
                         j.f.controller().mt5Runner());
        card.show();
        // The quotes arrive after the card is on screen, so the card has to notice the change in
        // the runner by itself.
        feedQuotes(
            j.f.controller(),
            R"([{"symbol":"eurusd","price":1.0834567,"change":-0.0012,"change_percent":-0.11,"digits":5},
                       {"symbol":"GBPUSD","price":1.27,"digits":"x"}])");
        QTRY_VERIFY(card.feedOn());
        QCOMPARE(card.feedText(), QStringLiteral("MT5 feed"));
        QVERIFY(card.statusText().startsWith(QStringLiteral("MT5 quotes · ")));
        // The time depends on when the test runs, so the length is compared: it must have the form
        // of 12:34.
        QCOMPARE(card.statusText().size(), QStringLiteral("MT5 quotes · 12:34").size());
        auto *eur = qobject_cast<WatchQuoteLine *>(card.lines()[0]);
        QVERIFY(eur);
        QCOMPARE(eur->row()->priceCell()->text(), QStringLiteral("1.08346"));
        QCOMPARE(eur->row()->changeCell()->text(), QStringLiteral("-0.00120 (-0.11%)"));
        QCOMPARE(eur->row()->changeCell()->color(), PaletteRole::negative);
        QCOMPARE(eur->badge()->look().text, QStringLiteral("€"));
        // The line whose digits is no number is the section error; its neighbours keep showing.
        QVERIFY(qobject_cast<SectionLoadError *>(card.lines()[1]));
        // The third symbol has no quote in this feed and still gets an ordinary line.
        QVERIFY(qobject_cast<WatchQuoteLine *>(card.lines()[2]));
    }

    void staleSampleIsNoFeed_data()
    {
        QTest::addColumn<int>("age");
        QTest::addColumn<bool>("on");
        // Ten seconds or so below the age that counts as stale, so that the time the test itself
        // needs cannot tip the result.
        QTest::newRow("170 seconds") << 170 << true;
        QTest::newRow("181 seconds") << 181 << false;
    }

    void staleSampleIsNoFeed()
    {
        QFETCH(int, age);
        QFETCH(bool, on);
        Journal j;
        QVERIFY(j.load(kUsd, "[]"));
        // Fed before the card is built, and compared without waiting: a new card must judge the
        // age of the sample straight away.
        feedQuotes(j.f.controller(), R"([{"symbol":"XAUUSD","price":2350}])", std::chrono::seconds(age));
        MarketWatch card(j.f.controller().api(), j.f.controller().session(), j.f.controller().journalData(),
                         j.f.controller().mt5Runner());
        QCOMPARE(card.feedOn(), on);
    }

    void cardReadsTheUsersFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("symbols");
        QTest::newRow("the user's list")
            << QByteArray("btcusd,ETHUSD\nbtcusd  XAUUSD") << QStringList{"btcusd", "ETHUSD", "XAUUSD"};
        QTest::newRow("an invalid file leaves the defaults")
            << QByteArray("EUR/USD") << watchlist::defaults();
        // Empty bytes tell the test to write no file at all, which differs from a file that is
        // empty.
        QTest::newRow("no file") << QByteArray() << watchlist::defaults();
    }

    void cardReadsTheUsersFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, symbols);
        Journal j;
        QVERIFY(j.load(kUsd, "[]"));
        // The file has to be in place before the card is created, since that is when the list is
        // read.
        if (!bytes.isEmpty())
            writeFile(QDir(folderOf(j.f.controller())).filePath(watchlist::kFileName), bytes);
        MarketWatch card(j.f.controller().api(), j.f.controller().session(), j.f.controller().journalData(),
                         j.f.controller().mt5Runner());
        // The list is read in the background, so the card may show the defaults for a moment
        // before the symbols of the user.
        QTRY_COMPARE(card.state().symbols(), symbols);
        QCOMPARE(card.lines().size(), symbols.size());
    }

    void editorSavesTheList()
    {
        Journal j;
        QVERIFY(j.load(kUsd, "[]"));
        // The card is given a window of its own, because openEditor looks for the editor in the
        // window that holds the card.
        QWidget window;
        auto *card = new MarketWatch(j.f.controller().api(), j.f.controller().session(),
                                     j.f.controller().journalData(), j.f.controller().mt5Runner(), &window);
        window.show();
        WatchlistEditor *editor = openEditor(*card);
        QVERIFY(editor);
        QCOMPARE(editor->field()->toPlainText(), QStringLiteral("EURUSD\nGBPUSD\nXAUUSD"));
        QCOMPARE(editor->helperText(), QStringLiteral("One per line, using the names in MT5."));
        // Mixed separators and a repeat in other letters: the text goes through parse(), which
        // leaves us30.cash and btcusd in the spelling typed.
        editor->field()->setPlainText(QStringLiteral("us30.cash, btcusd BTCUSD"));
        editor->saveButton()->click();
        // The card takes over the new list once the save has finished. The editor closes after
        // that, so both are awaited before the file is read.
        QTRY_COMPARE(card->state().symbols(), (QStringList{"us30.cash", "btcusd"}));
        QTRY_VERIFY(!window.findChild<WatchlistEditor *>());
        const QString folder = folderOf(j.f.controller());
        QCOMPARE(contentsOf(QDir(folder).filePath(watchlist::kFileName)), QByteArray("us30.cash\nbtcusd"));
        QVERIFY(temporaries(folder).isEmpty());
        QCOMPARE(card->lines().size(), 2);
        // The new lines are in sight at once, not only after another page was visited.
        auto *list = card->findChild<QScrollArea *>(QStringLiteral("marketWatchList"));
        QVERIFY(list);
        for (QWidget *line : card->lines()) {
            QVERIFY(line->isVisible());
            // The bottom of each line must lie within the height of the list, so two lines are in
            // view without scrolling.
            QVERIFY(list->height() >= line->geometry().bottom());
        }
    }

    void editorRefusesInvalidLists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("nine symbols") << "A1 A2 A3 A4 A5 A6 A7 A8 A9";
        QTest::newRow("spaces and commas") << "  , ,, ";
        QTest::newRow("a slash") << "EUR/USD";
    }

    void editorRefusesInvalidLists()
    {
        QFETCH(QString, text);
        // Declared before the editor, because the save callback writes to it through a pointer.
        QStringList saved;
        // The editor gets parsing, checking and saving as functions, so it can be tested here
        // without a card or a file. The lambda only passes on the call and is no coroutine itself,
        // so no task depends on its captures.
        WatchlistEditor editor(
            watchlist::defaults(), watchlist::parse, watchlist::check,
            [&saved](QStringList symbols) { return recordingSave(&saved, std::move(symbols)); });
        editor.show();
        editor.field()->setPlainText(text);
        editor.saveButton()->click();
        QTRY_COMPARE(editor.helperText(), QStringLiteral("Enter up to 8 valid broker symbols."));
        QVERIFY(editor.isVisible());
        // Still empty, so the save function was never called for a list that failed the check. The
        // text stays in the field for the user to correct.
        QVERIFY(saved.isEmpty());
        QCOMPARE(editor.field()->toPlainText(), text);
    }

    // The exception from failingSave must end up as a message in the dialog. The saving state has
    // to be lifted again, otherwise button and field would stay locked and the user could not
    // retry.
    void failedSaveKeepsTheDialogOpen()
    {
        WatchlistEditor editor(watchlist::defaults(), watchlist::parse, watchlist::check, failingSave);
        editor.show();
        editor.field()->setPlainText(QStringLiteral("BTCUSD"));
        editor.saveButton()->click();
        QTRY_COMPARE(editor.helperText(), QStringLiteral("Could not save your watchlist on this device."));
        QVERIFY(editor.isVisible());
        QVERIFY(!editor.state().saving());
        QVERIFY(editor.saveButton()->isEnabled() && editor.field()->isEnabled());
        QCOMPARE(editor.field()->toPlainText(), QStringLiteral("BTCUSD"));
    }

    void fieldTakesAtMost300Characters()
    {
        WatchlistEditor editor(watchlist::defaults(), watchlist::parse, watchlist::check, failingSave);
        // Text set by code is cut as well, not just text that is typed. No save takes place here;
        // failingSave merely fills the parameter.
        editor.field()->setPlainText(QString(400, u'A'));
        QCOMPARE(editor.field()->toPlainText().size(), 300);
        QCOMPARE(editor.counterText(), QStringLiteral("300/300"));
    }

    // ---- the page

    void pairForm_data()
    {
        // Side by side needs a width of 850 and a text scale of at most 1.3. The column header
        // needs 920 on top of that, so at 1000 and a scale of 1.35 there is no header although the
        // width would do.
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<bool>("header");
        QTest::newRow("849") << 849.0 << 1.0 << false << false;
        QTest::newRow("850 at 1.3") << 850.0 << 1.3 << true << false;
        QTest::newRow("900 at 1.31") << 900.0 << 1.31 << false << false;
        QTest::newRow("919") << 919.0 << 1.0 << true << false;
        QTest::newRow("920") << 920.0 << 1.0 << true << true;
        QTest::newRow("1000 at 1.35") << 1000.0 << 1.35 << false << false;
    }

    void pairForm()
    {
        QFETCH(double, width);
        QFETCH(double, scale);
        QFETCH(bool, wide);
        QFETCH(bool, header);
        QCOMPARE(Overview::isWide(width, scale), wide);
        QCOMPARE(Overview::showsColumnHeader(Overview::isWide(width, scale), width), header);
    }

    void pairsFollowTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<bool>("header");
        QTest::newRow("stacked") << 849 << false << false;
        QTest::newRow("side by side") << 900 << true << false;
        QTest::newRow("with the column header") << 1000 << true << true;
    }

    void pairsFollowTheWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        QFETCH(bool, header);
        Journal j;
        QVERIFY(j.load(kUsd, trades(3), kPosition));
        Page page(j.f.controller(), width);
        Overview &overview = *page.overview;
        QVERIFY(overview.filled());
        // The limits are tested against the width of the overview, so it is made sure first that
        // the overview really has the width in the table.
        QCOMPARE(overview.width(), width);
        QCOMPARE(overview.firstPair()->wide(), wide);
        QCOMPARE(overview.secondPair()->wide(), wide);
        QCOMPARE(overview.columnHeader(), header);
        QCOMPARE(overview.recentTrades()->columns(), header);
        // The first pair holds recent trades beside open positions, the second the curve beside
        // the market watch. Testing for an ancestor leaves open how deep in the panel each one
        // sits.
        QVERIFY(overview.firstPair()->leftPanel()->isAncestorOf(overview.recentTrades()));
        QVERIFY(overview.firstPair()->rightPanel()->isAncestorOf(overview.openPositions()));
        QVERIFY(overview.secondPair()->rightPanel()->isAncestorOf(overview.marketWatch()));
        QVERIFY(overview.secondPair()->leftPanel()->isAncestorOf(overview.curve()));
        if (wide) {
            // 5 : 3 of the width after the 14 gap, both pairs alike.
            QVERIFY(std::abs(overview.firstPair()->leftPanel()->width() - (width - 14) * 5 / 8) <= 1);
            // Each pair keeps a minimum height, even when its panels have little to show.
            QVERIFY(overview.firstPair()->height() >= 260);
            QVERIFY(overview.secondPair()->height() >= 218);
        } else {
            QCOMPARE(overview.firstPair()->leftPanel()->width(), width);
        }
        // The answer used here has neither an issue count nor an excluded count, so there is
        // nothing to give notice of.
        QVERIFY(!overview.notice()->isVisible());
    }

    void unpricedNotice_data()
    {
        // Either count above zero is enough for the notice; missing and null counts are taken as
        // zero.
        QTest::addColumn<QByteArray>("performance");
        QTest::addColumn<bool>("shown");
        QTest::newRow("both 0") << QByteArray(R"({"issue_count":0,"metrics":{"excluded_count":0}})") << false;
        QTest::newRow("both missing") << QByteArray(R"({"metrics":{}})") << false;
        QTest::newRow("nulls") << QByteArray(R"({"issue_count":null,"metrics":{"excluded_count":null}})")
                               << false;
        QTest::newRow("an issue") << QByteArray(R"({"issue_count":1,"metrics":{"excluded_count":0}})")
                                  << true;
        QTest::newRow("excluded trades")
            << QByteArray(R"({"issue_count":0,"metrics":{"excluded_count":2}})") << true;
        // A fraction above zero counts too, so the value must not be cut to a whole number before
        // it is compared.
        QTest::newRow("excluded, no metrics issue")
            << QByteArray(R"({"metrics":{"excluded_count":0.5}})") << true;
    }

    void unpricedNotice()
    {
        QFETCH(QByteArray, performance);
        QFETCH(bool, shown);
        QCOMPARE(Overview::hasUnpriced(makeDocument(boost::json::parse(performance.toStdString()))), shown);
        QVERIFY(!Overview::hasUnpriced(nullptr));
    }

    void countsThatAreNoNumberFailThePage_data()
    {
        QTest::addColumn<QByteArray>("performance");
        QTest::newRow("issue count as text") << QByteArray(R"({"issue_count":"1"})");
        QTest::newRow("excluded count as flag")
            << QByteArray(R"({"issue_count":0,"metrics":{"excluded_count":true}})");
        QTest::newRow("metrics as a list") << QByteArray(R"({"metrics":[]})");
    }

    void countsThatAreNoNumberFailThePage()
    {
        QFETCH(QByteArray, performance);
        Journal j;
        // Loading succeeds even so: the wrong type is noticed only when the page is built from the
        // answer.
        QVERIFY(j.load(performance, trades(2)));
        Page page(j.f.controller(), 1000);
        QVERIFY(page.overview->failed());
        QVERIFY(page.overview->findChild<SectionLoadError *>());
        QVERIFY(test::visibleTexts(page.window).contains(SectionLoadError::kText));
        // The error takes the place of the whole page, so there are no metric cards beside it.
        QVERIFY(!page.overview->metrics());
        // A later answer of the right types builds the page again.
        QVERIFY(j.reload(kUsd, trades(2)));
        QVERIFY(page.overview->filled());
        QVERIFY(!page.overview->findChild<SectionLoadError *>());
    }

    void emptyScope()
    {
        Journal j;
        // There are neither trades nor positions, which makes the page empty, while the excluded
        // count of 2 still calls for the notice.
        QVERIFY(
            j.load(R"({"filters":{"currency":"USD"},"issue_count":0,"metrics":{"excluded_count":2}})", "[]"));
        Page page(j.f.controller(), 1000);
        Overview &overview = *page.overview;
        QVERIFY(!overview.filled());
        QVERIFY(!overview.firstPair());
        const QStringList texts = test::visibleTexts(page.window);
        for (const char *text :
             {"Your journal starts here", "Connect a supported account or import your trade history.",
              "Connect account", "Import file", "Market Watch", "Net realized P/L"})
            QVERIFY2(texts.contains(QString::fromUtf8(text)), text);
        QVERIFY(overview.marketWatch()->isVisible());
        QVERIFY(overview.notice()->isVisible());
        // Both positions are translated to the window, because the two widgets need not share a
        // parent.
        QCOMPARE(overview.notice()->text(), Overview::kUnpriced);
        // The notice closes the page, under the market watch.
        QVERIFY(overview.notice()->mapTo(&page.window, QPoint()).y() >
                overview.marketWatch()->mapTo(&page.window, QPoint()).y());
    }

    void positionsWithoutClosedTrades()
    {
        Journal j;
        // One open position is enough for the filled page. The curve is then present as well, with
        // a text in place of the line.
        QVERIFY(j.load(kUsd, "[]", kPosition));
        Page page(j.f.controller(), 1000);
        QVERIFY(page.overview->filled());
        QVERIFY(page.overview->curve());
        QVERIFY(test::visibleTexts(page.window)
                    .contains(QStringLiteral("A curve appears after two priced closed trades.")));
        QCOMPARE(page.overview->metrics()->cards()[3]->figure()->text(), QStringLiteral("1"));
    }

    void connectAccountWithoutWorkspace()
    {
        Journal j;
        QVERIFY(j.load(kUsd, "[]"));
        Page page(j.f.controller(), 1000);
        // The login has already asked for the connections, so the count is compared with this
        // value and not with zero.
        const int before = j.f.requestsTo("GET", "/connections");
        page.overview->connectButton()->click();
        QCoreApplication::processEvents();
        // Awaiting the same action directly shows that it comes to an end when no workspace or
        // navigation scope is around to handle it.
        test::waitFor(page.overview->connectAccount());
        QVERIFY(page.overview->connectButton());
        QCOMPARE(j.f.requestsTo("GET", "/connections"), before);
        QVERIFY(!page.window.findChild<WorkspacePanel *>());
    }

    void connectAccountOpensConnections()
    {
        Journal j;
        QVERIFY(j.load(kUsd, "[]"));
        Navigated seen;
        QWidget host;
        // With a navigation scope on the host, the same button asks for the connections page. The
        // lambda hands over to recordNavigation, whose arguments live in its own frame.
        new PdfNavigationScope(host, noReview, [&seen](int page, QString, std::optional<QString>) {
            return recordNavigation(&seen, page);
        });
        auto *layout = new QVBoxLayout(&host);
        auto *overview = new Overview(j.f.controller(), {}, {});
        layout->addWidget(overview);
        host.resize(1000, 820);
        host.show();
        overview->connectButton()->click();
        QTRY_COMPARE(seen.pages, QList<int>{pages::kConnections});
    }

    void importFileOpensTheTradeFileChoice()
    {
        Journal j;
        QVERIFY(j.load(kUsd, "[]"));
        Page page(j.f.controller(), 1000);
        page.overview->importButton()->click();
        WorkspacePanel *panel = nullptr;
        // The assignment sits inside the check, so the search is repeated on each try and `panel`
        // holds the result afterwards. The inner parentheses mark it as intended.
        QTRY_VERIFY((panel = page.window.findChild<WorkspacePanel *>()));
        QCOMPARE(panel->topTitle(), QStringLiteral("Import trades"));
        QVERIFY(qobject_cast<TradeFileOptions *>(panel->topPage()) ||
                panel->topPage()->findChild<TradeFileOptions *>());
        // The import screen opens in a second panel over the first, from the page.
        auto task = page.overview->openImport(true);
        QTRY_COMPARE(page.window.findChildren<WorkspacePanel *>().size(), qsizetype(2));
        QStringList titles;
        // The order in which the panels are found does not matter, so their titles are gathered
        // first.
        for (WorkspacePanel *open : page.window.findChildren<WorkspacePanel *>())
            titles.append(open->topTitle());
        QVERIFY(titles.contains(QStringLiteral("Import MT5 report")));
    }

    void anUpdateInPlaceShowsAFreshPage_data()
    {
        // Each row keeps at least one trade or position both before and after, so the page stays
        // in its filled form and takes the new answer in place.
        QTest::addColumn<int>("width");
        QTest::addColumn<QByteArray>("performance");
        QTest::addColumn<QByteArray>("trades");
        QTest::addColumn<QByteArray>("positions");
        QTest::addColumn<QByteArray>("nextPerformance");
        QTest::addColumn<QByteArray>("nextTrades");
        QTest::addColumn<QByteArray>("nextPositions");
        const QByteArray loss =
            R"({"filters":{"currency":"USD"},"metrics":{"net_pnl":-250.5,"win_rate":25,"closed_count":5}})";
        const QByteArray twoPositions = R"([{"id":"p1","symbol":"EURUSD","account_id":"a1","open_pnl":12},)"
                                        R"({"id":"p2","symbol":"GBPUSD","account_id":"a1","open_pnl":-3}])";
        QTest::newRow("new results, the same trades")
            << 1200 << kUsd << tradesFrom(4, 1, 100) << kPosition << loss << tradesFrom(4, 1, 7) << kPosition;
        // The ids go from 1 to 4 to 3 to 8, so two trades stay, two disappear and four are new,
        // while a second position is added.
        QTest::newRow("new trades on top") << 1200 << kUsd << tradesFrom(4, 1, 100) << kPosition << kUsd
                                           << tradesFrom(6, 3, 100) << twoPositions;
        QTest::newRow("fewer trades, no positions") << 1200 << kUsd << tradesFrom(5, 1, 100) << twoPositions
                                                    << loss << tradesFrom(2, 1, 100) << QByteArray("[]");
        // Without trades the page is kept in its filled form by the position alone; the next row
        // goes the opposite way.
        QTest::newRow("the trades go, a position stays")
            << 1200 << kUsd << tradesFrom(4, 1, 100) << kPosition << kUsd << QByteArray("[]") << kPosition;
        QTest::newRow("trades come") << 1200 << kUsd << QByteArray("[]") << kPosition << loss
                                     << tradesFrom(3, 1, 100) << kPosition;
        QTest::newRow("narrow, new results") << 800 << kUsd << tradesFrom(4, 1, 100) << twoPositions << loss
                                             << tradesFrom(5, 2, 9) << kPosition;
        QTest::newRow("results go missing")
            << 1200 << kUsd << tradesFrom(3, 1, 100) << kPosition
            << QByteArray(R"({"filters":{"currency":"USD"}})") << tradesFrom(3, 1, 100) << kPosition;
    }

    // A page that takes a new answer in place shows what a page built for that answer shows:
    // the same texts in the same places, and the same picture.
    void anUpdateInPlaceShowsAFreshPage()
    {
        QFETCH(int, width);
        QFETCH(QByteArray, performance);
        QFETCH(QByteArray, trades);
        QFETCH(QByteArray, positions);
        QFETCH(QByteArray, nextPerformance);
        QFETCH(QByteArray, nextTrades);
        QFETCH(QByteArray, nextPositions);
        Journal j;
        QVERIFY(j.load(performance, trades, positions));
        Page updated(j.f.controller(), width);
        settle();
        QVERIFY(updated.overview->filled());
        // Kept to show later that the new answer changed something; otherwise a page that ignores
        // updates could not be told from one that handles them.
        const QImage before = updated.overview->grab().toImage();
        QVERIFY(j.reload(nextPerformance, nextTrades, nextPositions));
        settle();
        // Reads the same controller after the reload and has the same width, so the history of the
        // page is the one difference between the two.
        Page fresh(j.f.controller(), width);
        settle();
        QVERIFY(updated.overview->filled());
        const QStringList texts = shownTexts(updated.overview);
        // Guards the comparison below, which two empty lists would pass as well.
        QVERIFY(texts.size() > 10);
        QCOMPARE(texts, shownTexts(fresh.overview));
        // The page itself: a window grown for the first answer's taller page does not shrink again.
        const QImage picture = updated.overview->grab().toImage();
        QVERIFY(picture != before);
        QCOMPARE(picture.size(), fresh.overview->size());
        QVERIFY(picture == fresh.overview->grab().toImage());
    }

    void cardAndCurveModeSurviveRebuilds()
    {
        Journal j;
        QVERIFY(j.load(kUsd, trades(3), kPosition));
        Page page(j.f.controller(), 1000);
        Overview &overview = *page.overview;
        const QPointer<MarketWatch> card = overview.marketWatch();
        // Moved away from its starting state, so that a curve built anew without carrying the mode
        // over would be noticed.
        overview.curve()->setDaily(true);
        // A notify that changed neither the journal nor the scope keeps every view.
        const QPointer<RealizedCurve> curve = overview.curve();
        const QPointer<RecentTradeNotes> recent = overview.recentTrades();
        const QPointer<OverviewPair> pair = overview.firstPair();
        // Sent by hand with the data untouched, to show that the signal alone must not rebuild
        // anything.
        Q_EMIT j.f.controller().changed();
        QCOMPARE(overview.curve(), curve.data());
        QCOMPARE(overview.firstPair(), pair.data());
        // A refresh with new data, then a change of pair form.
        QVERIFY(j.reload(kUsd, trades(4), kPosition));
        // From 1000 to 800 the width passes the limit of 850, so the pairs change from side by
        // side to stacked.
        page.window.resize(800, 820);
        QTRY_VERIFY(!overview.firstPair()->wide());
        QVERIFY(card);
        QCOMPARE(overview.marketWatch(), card.data());
        // The mode is checked and not the identity of the curve, so the curve may be a new widget
        // as long as it is still daily.
        QVERIFY(overview.curve()->daily());
        // The fourth trade has arrived, so the kept mode belongs to a curve with the new data.
        QCOMPARE(overview.curve()->series().priced.size(), std::size_t(4));
        QVERIFY(overview.secondPair()->rightPanel()->isAncestorOf(card));
        QTRY_VERIFY(card->isVisible());
        // The trade panels moved into the stacked pair rather than being made again.
        QVERIFY(recent);
        QCOMPARE(overview.recentTrades(), recent.data());
        QVERIFY(!recent->columns());
        QVERIFY(recent->isVisible());
    }

    void newFormReadsTheFileAgain()
    {
        Journal j;
        QVERIFY(j.load(kUsd, trades(3)));
        Page page(j.f.controller(), 1000);
        Overview &overview = *page.overview;
        const QPointer<MarketWatch> card = overview.marketWatch();
        // No file exists yet, so the first card stays with the defaults.
        QTRY_COMPARE(card->state().symbols(), watchlist::defaults());
        overview.curve()->setDaily(true);
        // Written past the card, which does not watch the file. The new symbol can appear only
        // when another card reads it.
        writeFile(QDir(folderOf(j.f.controller())).filePath(watchlist::kFileName), "BTCUSD");
        // No trades and no positions: the page changes to its empty form, which comes with a new
        // market watch card.
        QVERIFY(j.reload(kUsd, "[]"));
        QVERIFY(!overview.filled());
        QTRY_VERIFY(!card);
        QTRY_COMPARE(overview.marketWatch()->state().symbols(), QStringList{"BTCUSD"});
        QVERIFY(j.reload(kUsd, trades(3)));
        QVERIFY(overview.filled());
        // Going through the empty form drops the curve, so the daily mode is back at its start,
        // unlike the rebuilds in cardAndCurveModeSurviveRebuilds.
        QVERIFY(!overview.curve()->daily());
    }

    void anotherUserGetsTheirOwnCard()
    {
        Journal j;
        QVERIFY(j.load(kUsd, trades(2)));
        Page page(j.f.controller(), 1000);
        const QPointer<MarketWatch> first = page.overview->marketWatch();
        // Queued so that a logout sent during the change of user finds an answer.
        j.f.service().scriptOnce("POST", "/auth/logout", 200, "{}");
        // The session still belongs to the first user here, so folderOf would give the wrong
        // folder and the second id is named directly.
        const QString otherFolder =
            test::waitFor(DeviceNotes::directory(j.f.controller().api().baseText(), "usr_2"));
        writeFile(QDir(otherFolder).filePath(watchlist::kFileName), "US30.cash");
        QVERIFY(j.load(kUsd, trades(2), "[]", QStringLiteral("usr_2")));
        // Checked without waiting: by the time the second user is loaded, the card of the first
        // must already be gone, so that no list of theirs stays on screen.
        QVERIFY(!first);
        QTRY_COMPARE(page.overview->marketWatch()->state().symbols(), QStringList{"US30.cash"});
    }
};

// Creates the application object and runs every slot of the class. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(OverviewTest)
#include "test_overview.moc"
