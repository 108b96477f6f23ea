// The overview's trade panels: the recent trades and open positions rows, their notes buttons
// and in-place note editor, and the state each row keeps by trade key.
#include "core/controller.h"
#include "journal/inline_note.h"
#include "journal/note_view.h"
#include "journal/overview_trade_panels.h"
#include "journal/quick_trade_row.h"
#include "journal/trade_notes_scope.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/note_text_field.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <boost/json/parse.hpp>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace ambrel;
using namespace ambrel::test;

namespace {

// Writes a journal answer by hand, with ids counted from 1 and a profit equal to the id, so a test
// can tell rows apart by number. journalWith(2, 0) gives trades T1 and T2 and an empty position
// list. extraPosition is a complete JSON object that goes in unparsed after the generated
// positions.
QByteArray journalWith(int trades, int positions, const QByteArray &extraPosition = {})
{
    QByteArray text = R"({"trades":[)";
    for (int i = 1; i <= trades; ++i) {
        if (i > 1) text += ',';
        // The last minute digit is the id modulo 10: trade 3 closes at 15:23 and trade 10 wraps to
        // 15:20. Up to nine trades, a higher id therefore means a later close, which matters when
        // reading the expected row order below.
        text += QStringLiteral(R"({"id":%1,"symbol":"T%1","direction":"long","net_pnl":%1,"currency":"USD",)"
                               R"("closed_at":"2026-03-04T15:2%2:00Z"})")
                    .arg(i)
                    .arg(i % 10)
                    .toUtf8();
    }
    text += R"(],"open_positions":[)";
    for (int i = 1; i <= positions; ++i) {
        if (i > 1) text += ',';
        // The id is put straight into the minute, so positions must stay below 10; a tenth would
        // give 10:010 and no longer read as a time.
        text += QStringLiteral(R"({"id":"p%1","symbol":"P%1","direction":"short","open_pnl":-2,"quantity":1,)"
                               R"("account_id":"a1","opened_at":"2026-03-04T10:0%1:00Z"})")
                    .arg(i)
                    .toUtf8();
    }
    // The comma is needed only after generated positions. With positions at 0 the extra object is
    // the first array element, and a leading comma would make the JSON invalid.
    if (!extraPosition.isEmpty()) text += (positions ? "," : "") + extraPosition;
    return text + "]}";
}

// Stores one note record as <id>.json in the notes folder, taking the file name from the record
// itself. Call it before host(), whose refresh reads the folder. A failed QVERIFY here marks the
// test failed but returns from this helper alone, so the caller runs on.
void writeNote(const QString &folder, const QByteArray &json)
{
    const auto object = boost::json::parse(json.toStdString()).as_object();
    QFile file(QDir(folder).filePath(QString::fromUtf8(object.at("id").as_string().c_str()) + ".json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file closes as it leaves scope, which puts the bytes on disk before the store looks for
    // them.
    file.write(json);
}

// A row whose trade has no symbol adds an empty string, so the list keeps one entry per row and a
// comparison also checks the row count.
QStringList symbolsOf(const QList<QuickTradeRowState *> &rows)
{
    QStringList out;
    for (auto *row : rows)
        out << recordText(row->trade(), "symbol").value_or(QString());
    return out;
}

} // namespace

class TestOverviewTrades : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A new folder for every test function and data row; replacing the old pointer deletes the
    // previous folder, so notes written by one test do not show up in the next.
    void init() { folder_ = std::make_unique<QTemporaryDir>(); }
    // Tears down from the users to what they use. The widgets hold plain pointers to the notes
    // store and the controller, so the window goes first, then the store. Pending work is finished
    // while the fixture still exists, and the fixture goes last.
    void cleanup()
    {
        window_.reset();
        notes_.reset();
        finishPendingWork();
        f_.reset();
    }
    void closingTime_data();
    void closingTime();
    void recentTradesShowsFirstFour();
    void positionRowsUpToTheLimit_data();
    void positionRowsUpToTheLimit();
    void noteButtonsFollowTheStore();
    void editorToggles();
    void positionWithoutIdKeepsEditor();
    void positionCellsFollowTheirWidth();
    void recentColumnsEllipsiseTheSymbol();
    void recentColumnsGiveTheSymbolItsWidth();
    void stackedAgainAfterColumnsLooksAsNew();

private:
    void signIn(const QByteArray &journal);
    QWidget &host();

    // The declaration order backs up cleanup(): members are destroyed in reverse, so the window
    // goes before the notes, the notes before their folder, and the fixture last.
    std::unique_ptr<ControllerFixture> f_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<DeviceNotes> notes_;
    std::unique_ptr<QWidget> window_;
};

void TestOverviewTrades::signIn(const QByteArray &journal)
{
    // Starts a new fixture and signs in through the controller. The login answer and the journal
    // answer are both scripted before login() is awaited, because the service has to have them
    // ready when the requests come. The panels of a test are built after this, from the journal
    // passed in.
    f_ = std::make_unique<ControllerFixture>();
    f_->service().scriptOnce("POST", "/auth/login", 200, sessionAnswer("token-1", "usr_1"));
    f_->scriptRefresh(journal);
    QVERIFY(test::waitFor(
        f_->controller().login(QStringLiteral("ada@example.com"), QStringLiteral("a long password!"), true)));
}

// Builds the shown window that gives panels their notes store, and returns it for resizing. The
// tests create panels without a parent and add them to this layout, so a panel meets the store on
// entering the window. Call it once per test: a second call would replace the store and delete the
// window together with the panels in it.
QWidget &TestOverviewTrades::host()
{
    notes_ = std::make_unique<DeviceNotes>(folder_->path());
    // The store is loaded before any panel joins the window, so notes written earlier are known by
    // then.
    test::waitFor(notes_->refresh());
    window_ = std::make_unique<QWidget>();
    window_->resize(900, 700);
    // The scope is handed a plain pointer to the store, which is why notes_ has to outlive
    // window_.
    new TradeNotesScope(notes_.get(), *window_);
    new QVBoxLayout(window_.get());
    window_->show();
    return *window_;
}

void TestOverviewTrades::closingTime_data()
{
    QTest::addColumn<QByteArray>("trade");
    QTest::addColumn<QString>("text");
    // 15:20 UTC on 4 March reads 10:20, five hours behind, which agrees with the UTC−05 heading
    // checked in the recent trades test.
    QTest::newRow("journal zone") << QByteArray(R"({"closed_at":"2026-03-04T15:20:00Z"})")
                                  << QString::fromUtf8("04 Mar · 10:20");
    QTest::newRow("absent") << QByteArray(R"({})") << "Time unavailable";
    // A value that is no time gets the same words as a missing one, not the raw text.
    QTest::newRow("no time") << QByteArray(R"({"closed_at":"soon"})") << "Time unavailable";
}

void TestOverviewTrades::closingTime()
{
    QFETCH(QByteArray, trade);
    QFETCH(QString, text);
    // The function is called on the class with a bare JSON object, so this check needs no sign-in,
    // window or row.
    QCOMPARE(QuickTradeRowState::closingTime(boost::json::parse(trade.toStdString()).as_object()), text);
}

// Five trades go in and four rows come out, in the order of the journal: T5 closed last yet is the
// one left out. The second half checks that row objects outlive both a rebuild and a change of
// layout.
void TestOverviewTrades::recentTradesShowsFirstFour()
{
    signIn(journalWith(5, 0));
    int allTrades = 0;
    // The last argument asks for the column layout; its heading with the time zone is what tells
    // the two layouts apart further down.
    auto *panel = new RecentTradeNotes(
        f_->controller(), [&allTrades] { ++allTrades; }, true);
    host().layout()->addWidget(panel);
    QCOMPARE(symbolsOf(panel->rows()), (QStringList{"T1", "T2", "T3", "T4"}));
    QVERIFY(visibleTexts(*panel).contains("Latest closed trades from your paper accounts"));
    QVERIFY(visibleTexts(*panel).contains(QString::fromUtf8("Closed (UTC−05)")));
    QTest::mouseClick(findByText<QPushButton>(*panel, "All trades"), Qt::LeftButton);
    QCOMPARE(allTrades, 1);

    // A rebuild keeps each row's state; a switch to the plain layout moves the same rows.
    QuickTradeRowState *first = panel->rows().front();
    // Being expanded is state that lives in the row object. A row made anew would start without
    // it, so it shows whether the old row was kept.
    first->setExpanded(true);
    Q_EMIT f_->controller().changed();
    panel->setColumns(false);
    // Comparing pointers, not symbols, proves that this is the same row and not an equal one made
    // again.
    QCOMPARE(panel->rows().front(), first);
    QVERIFY(first->expanded());
    QVERIFY(!visibleTexts(*panel).contains(QString::fromUtf8("Closed (UTC−05)")));
}

void TestOverviewTrades::positionRowsUpToTheLimit_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("button");
    QTest::newRow("none") << 0 << 0 << false;
    // The boundary case: at exactly the limit nothing is hidden, so there is no button. One more
    // position keeps four rows and brings the button.
    QTest::newRow("exactly four") << 4 << 4 << false;
    QTest::newRow("five") << 5 << 4 << true;
}

void TestOverviewTrades::positionRowsUpToTheLimit()
{
    QFETCH(int, count);
    QFETCH(int, rows);
    QFETCH(bool, button);
    signIn(journalWith(0, count));
    int all = 0;
    // The limit of 4 is passed in here, and the callback counts presses of the button that leads
    // to the full list.
    auto *panel = new OpenPositionTable(f_->controller(), 4, [&all] { ++all; });
    host().layout()->addWidget(panel);
    QCOMPARE(int(panel->rows().size()), rows);
    // isVisibleTo asks whether the button would show with the panel, so the result does not depend
    // on the window being on screen yet.
    QCOMPARE(panel->allButton()->isVisibleTo(panel), button);
    // The heading counts the positions in the journal, not the rows: with five positions it says 5
    // above four rows.
    QVERIFY(visibleTexts(*panel).contains(QString::fromUtf8("Open positions · %1").arg(count)));
    // Comparing two booleans checks both directions: the empty text shows at zero positions and is
    // absent otherwise.
    QCOMPARE(visibleTexts(*panel).contains("No open positions in this scope."), count == 0);
    if (button) {
        QTest::mouseClick(panel->allButton(), Qt::LeftButton);
        QCOMPARE(all, 1);
    }
}

void TestOverviewTrades::noteButtonsFollowTheStore()
{
    signIn(journalWith(2, 0));
    // Trade 1 gets a saved voice note and a saved text note, trade 2 only an unsaved text. The
    // notes name their trade as the string "1" while the journal has the number 1, so the match
    // has to work across both forms. No v.wav is written: the record alone makes the row show a
    // voice note.
    writeNote(folder_->path(), R"({"id":"v","trade":"1","created":"2026-03-04T16:00:00.000Z","version":2,)"
                               R"("kind":"audio","saved":true,"file":"v.wav","seconds":3})");
    writeNote(folder_->path(), R"({"id":"t","trade":"1","created":"2026-03-04T16:01:00.000Z","version":2,)"
                               R"("kind":"text","saved":true,"text":"Held to target"})");
    writeNote(folder_->path(), R"({"id":"d","trade":"2","created":"2026-03-04T16:02:00.000Z","version":2,)"
                               R"("kind":"text","saved":false,"text":"unsaved"})");
    auto *panel = new RecentTradeNotes(f_->controller(), {}, false);
    host().layout()->addWidget(panel);
    // The notes may reach the row a little after it enters the window, so this first check
    // retries; the ones after it rely on that wait.
    QTRY_COMPARE(panel->rows().front()->noteButton()->text(), QStringLiteral("Edit note"));
    QVERIFY(panel->rows().front()->voiceNote());
    QVERIFY(panel->rows().front()->micButton()->isEnabled());
    // An unsaved text does not count as a note, so trade 2 still offers to add one.
    QCOMPARE(panel->rows().at(1)->noteButton()->text(), QStringLiteral("Add note"));
    QVERIFY(!panel->rows().at(1)->voiceNote());

    // Without a store the buttons are off and no note shows.
    auto *bare = new QWidget;
    bare->setLayout(new QVBoxLayout);
    // This panel lives under a widget outside the test window, so there is no notes scope above it
    // to find.
    auto *alone = new RecentTradeNotes(f_->controller(), {}, false, bare);
    bare->layout()->addWidget(alone);
    QVERIFY(!alone->rows().front()->micButton()->isEnabled());
    QVERIFY(!alone->rows().front()->noteButton()->isEnabled());
    QVERIFY(!alone->rows().front()->voiceNote());
    // The widget does not belong to window_, so cleanup() would not reach it; it is deleted here
    // while the controller still exists.
    delete bare;
}

// Follows one editor through opening, a rebuild during typing, and both ways of closing it: the
// note button again and the editor's own second button.
void TestOverviewTrades::editorToggles()
{
    signIn(journalWith(1, 0));
    auto *panel = new RecentTradeNotes(f_->controller(), {}, false);
    host().layout()->addWidget(panel);
    QuickTradeRowState *row = panel->rows().front();
    QTRY_VERIFY(row->noteButton()->isEnabled());
    QTest::mouseClick(row->noteButton(), Qt::LeftButton);
    QVERIFY(row->editor());
    // The pointer to the text widget is kept so that the check after the rebuild can tell the same
    // widget from a new one holding the same text; a new one would lose cursor and focus.
    QPlainTextEdit *edit = row->editor()->textField()->edit();
    QTest::keyClicks(edit, QStringLiteral("Late entry"));
    Q_EMIT f_->controller().changed();
    QCOMPARE(row->editor()->textField()->edit(), edit);
    QCOMPARE(edit->toPlainText(), QStringLiteral("Late entry"));
    QTest::mouseClick(row->noteButton(), Qt::LeftButton);
    // The row counts as closed at once, while the editor widget goes a little later, hence the
    // plain check here and the retrying one after it.
    QVERIFY(!row->expanded());
    QTRY_VERIFY(!row->editor());

    QTest::mouseClick(row->noteButton(), Qt::LeftButton);
    QVERIFY(row->editor());
    QTest::mouseClick(row->editor()->secondButton(), Qt::LeftButton);
    QTRY_VERIFY(!row->expanded());
}

void TestOverviewTrades::positionWithoutIdKeepsEditor()
{
    // There is no id in this record, so the row has to be recognised by its other fields.
    const QByteArray position =
        R"({"symbol":"XAUUSD","direction":"long","account_id":"a9","source_position_id":"77","opened_at":"2026-03-04T10:00:00Z","open_pnl":4})";
    signIn(journalWith(0, 0, position));
    auto *panel = new OpenPositionTable(f_->controller(), 4, {});
    host().layout()->addWidget(panel);
    QuickTradeRowState *row = panel->rows().front();
    QTRY_VERIFY(row->noteButton()->isEnabled());
    QTest::mouseClick(row->noteButton(), Qt::LeftButton);
    QVERIFY(row->editor());

    // A refresh with the same account, broker position id and opening time keeps the row and its editor.
    f_->scriptRefresh(journalWith(0, 0, QByteArray(position).replace(R"("open_pnl":4)", R"("open_pnl":9)")));
    // The second answer differs in open_pnl alone, 4 becoming 9, so a change in profit must not be
    // taken for a different position.
    test::waitFor(f_->controller().refresh());
    QCOMPARE(panel->rows().front(), row);
    QVERIFY(row->editor());
    // The new amount on the old row shows that it was updated in place and not simply left
    // untouched.
    QCOMPARE(row->findChild<QLabel *>(QStringLiteral("quickResult"))->text(), QStringLiteral("+9.00"));
}

namespace {

// What a label paints: a styled text's lines at its width, a plain label's whole text.
QString paintedText(const QLabel &label)
{
    // text() of a styled label is the whole string even when the painting is cut, so the lines
    // must be asked for at the present width.
    if (const auto *styled = qobject_cast<const StyledText *>(&label))
        return styled->shownLines(styled->width()).join(QLatin1Char('\n'));
    return label.text();
}

// Measures the painted text as one run against the room inside the label's margins, so it suits
// labels that paint a single line.
bool fitsItsWidth(const QLabel &label)
{
    return label.fontMetrics().horizontalAdvance(paintedText(label)) <= label.contentsRect().width();
}

} // namespace

// An open position's cells are cut to the width they have, again whenever it changes.
void TestOverviewTrades::positionCellsFollowTheirWidth()
{
    const QString account = QStringLiteral("A rather long account label for one position");
    signIn(journalWith(0, 0,
                       QStringLiteral(R"({"id":"p1","symbol":"XAUUSD","direction":"long","quantity":1,)"
                                      R"("account_id":"a1","account_name":"%1","open_pnl":4})")
                           .arg(account)
                           .toUtf8()));
    auto *panel = new OpenPositionTable(f_->controller(), 4, {});
    QWidget &window = host();
    window.layout()->addWidget(panel);
    window.resize(560, 700);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->rows().empty(), 10000);
    QuickTradeRowState *row = panel->rows().front();
    QLabel *cell = nullptr;
    // The value cells of a row share one object name, so the account cell is found by its tooltip,
    // which carries the uncut label.
    for (QLabel *label : row->findChildren<QLabel *>(QStringLiteral("quickCellValue")))
        if (label->toolTip() == account) cell = label;
    QVERIFY(cell);
    QTRY_VERIFY_WITH_TIMEOUT(paintedText(*cell).endsWith(QChar(0x2026)), 10000);
    QVERIFY(fitsItsWidth(*cell));

    // Wide, then narrow again: the full text must come back and be cut once more, which a cut made
    // a single time would fail.
    window.resize(1800, 700);
    QTRY_COMPARE_WITH_TIMEOUT(paintedText(*cell), account, 10000);
    QCOMPARE(cell->toolTip(), account);
    window.resize(560, 700);
    QTRY_VERIFY_WITH_TIMEOUT(paintedText(*cell).endsWith(QChar(0x2026)), 10000);
    QVERIFY(fitsItsWidth(*cell));
}

// In the recent trades' columns a symbol wider than its column ends with an ellipsis.
void TestOverviewTrades::recentColumnsEllipsiseTheSymbol()
{
    signIn(R"({"trades":[{"id":1,"symbol":"EURUSD.long-contract-name","direction":"long","net_pnl":1234.5,)"
           R"("currency":"USD","closed_at":"2026-03-04T15:20:00Z"}],"open_positions":[]})");
    auto *panel = new RecentTradeNotes(f_->controller(), {}, true);
    QWidget &window = host();
    window.layout()->addWidget(panel);
    window.resize(700, 700);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->rows().empty(), 10000);
    QLabel *symbol = panel->rows().front()->findChild<QLabel *>(QStringLiteral("quickSymbol"));
    QVERIFY(symbol);
    QTRY_VERIFY_WITH_TIMEOUT(symbol->isVisible(), 10000);
    // The label keeps the full symbol as its text; only what it paints is shortened, so the two
    // checks below look at the painted text.
    QCOMPARE(symbol->text(), QStringLiteral("EURUSD.long-contract-name"));
    QTRY_VERIFY_WITH_TIMEOUT(paintedText(*symbol).endsWith(QChar(0x2026)), 10000);
    QVERIFY(fitsItsWidth(*symbol));
    QCOMPARE(symbol->toolTip(), QStringLiteral("EURUSD.long-contract-name"));
}

// At the width the overview gives the panel beside the open positions, a symbol of a few letters
// more than three is shown whole, and the columns of the rows and the header still line up.
void TestOverviewTrades::recentColumnsGiveTheSymbolItsWidth()
{
    signIn(R"({"trades":[{"id":1,"symbol":"BTCUSDT","direction":"long","net_pnl":1234.5,"currency":"USD",)"
           R"("closed_at":"2026-03-04T15:20:00Z"},{"id":2,"symbol":"EUR","direction":"short","net_pnl":null,)"
           R"("currency":"USD","closed_at":"2026-03-04T16:20:00Z"}],"open_positions":[]})");
    auto *panel = new RecentTradeNotes(f_->controller(), {}, true);
    QWidget &window = host();
    window.layout()->addWidget(panel);
    window.resize(600, 700);
    // The column widths settle in the event loop, and the checks below read the geometry once
    // without retrying.
    QTest::qWait(50);
    const QList<QuickTradeRowState *> rows = panel->rows();
    QCOMPARE(rows.size(), qsizetype(2));
    QLabel *symbol = rows.front()->findChild<QLabel *>(QStringLiteral("quickSymbol"));
    QVERIFY(symbol && symbol->isVisible());
    QCOMPARE(paintedText(*symbol), QStringLiteral("BTCUSDT"));
    // The left edge of the second column depends on the room given to the first. BTCUSDT and EUR
    // differ in length, so equal edges mean that the rows share one column width.
    const int platformLeft = rows[0]->columns()->layout()->itemAt(1)->geometry().left();
    QCOMPARE(rows[1]->columns()->layout()->itemAt(1)->geometry().left(), platformLeft);
    // A missing result is shown whole, apart from the notes beside it.
    QLabel *result = rows[1]->findChild<QLabel *>(QStringLiteral("quickResult"));
    QCOMPARE(result->text(), QStringLiteral("Unavailable"));
    QVERIFY(result->width() >= result->sizeHint().width());
    // Pictures are saved only if the variable names a folder; the checks proper are finished by
    // this point.
    const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOTS");
    if (folder.isEmpty()) return;
    for (const bool dark : {false, true}) {
        applyJournalTheme(dark ? Brightness::dark : Brightness::light);
        QTest::qWait(50);
        QVERIFY(window.grab().save(folder + (dark ? "/recent-trades-dark.png" : "/recent-trades-light.png")));
    }
    // The theme applies to the whole application, so the light one is put back for the tests that
    // follow.
    applyJournalTheme(Brightness::light);
}

// A row that goes from the columns back to the stacked form (a window made narrow again) is laid out
// as a row made stacked: its time and result at their own widths, no taller.
void TestOverviewTrades::stackedAgainAfterColumnsLooksAsNew()
{
    signIn(R"({"trades":[{"id":1,"symbol":"NAS100","direction":"short","net_pnl":453.5,"currency":"USD",)"
           R"("closed_at":"2026-03-04T15:20:00Z"}],"open_positions":[]})");
    // Both panels show the same trade in the same window. One starts in columns and is switched,
    // the other is stacked from the start and serves as the measure.
    auto *moved = new RecentTradeNotes(f_->controller(), {}, true);
    auto *fresh = new RecentTradeNotes(f_->controller(), {}, false);
    QWidget &window = host();
    window.layout()->addWidget(moved);
    window.layout()->addWidget(fresh);
    window.resize(520, 700);
    QTRY_VERIFY_WITH_TIMEOUT(!moved->rows().empty() && !fresh->rows().empty(), 10000);
    QVERIFY(moved->rows().front()->columns());
    moved->setColumns(false);
    QuickTradeRowState *row = moved->rows().front();
    // columns() is null for a stacked row, so this waits until the column widget is gone before
    // anything is measured.
    QTRY_VERIFY(!row->columns());
    QuickTradeRowState *made = fresh->rows().front();
    QTRY_VERIFY_WITH_TIMEOUT(row->isVisible() && made->isVisible(), 10000);
    QTRY_COMPARE(row->height(), made->height());
    for (const char *name : {"quickTime", "quickResult"}) {
        const QLabel *label = row->findChild<QLabel *>(QString::fromLatin1(name));
        QVERIFY2(label && label->isVisible(), name);
        // A width left over from the columns would cut the label below its natural size; the next
        // check also rules out one that is too large.
        QVERIFY2(label->width() >= label->sizeHint().width(), name);
        QCOMPARE(label->width(), made->findChild<QLabel *>(QString::fromLatin1(name))->width());
    }
}

// Supplies main() with a QApplication, which the widgets need, and runs the private slots as
// tests.
QTEST_MAIN(TestOverviewTrades)
#include "test_overview_trades.moc"
