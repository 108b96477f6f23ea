// The journal list page: its build pipeline (search, filters, sort, paging, selection, views),
// saving a view against the in-process service, the inspector's thumbnail and the list state
// kept under a trade review.
#include "accounts/auth.h"
#include "core/controller.h"
#include "core/json.h"
#include "core/tasks.h"
#include "demo/demo_seed.h"
#include "journal/compact_trade_table.h"
#include "journal/evidence_thumbnail.h"
#include "journal/inline_note.h"
#include "journal/journal_format.h"
#include "journal/journal_list.h"
#include "journal/journal_list_state.h"
#include "journal/overview_trade_panels.h"
#include "journal/quick_trade_row.h"
#include "journal/trade_inspector.h"
#include "journal/trade_note_form.h"
#include "journal/trade_notes_scope.h"
#include "journal/trade_pictures.h"
#include "journal/trade_views.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/navigation.h"
#include "ui/note_text_field.h"
#include "ui/palette.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "ui/workspace_controls.h"
#include "workspace/workspace.h"
#include "workspace/workspace_panel.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// Holds the document together with the sources whose trade and position rows point into it, so a
// Journal has to stay alive as long as a list state or a build made from it is used.
struct Journal {
    RecordDocument document;
    JournalSources sources;
};

// A journal answer; the whole answer stands for the scope (no account selected unless given).
Journal journal(const QByteArray &text, std::optional<QString> accountId = std::nullopt)
{
    // One answer fills the three sources, so journal, trades and positions agree on the document
    // they come from. An unset accountId means that no account is selected.
    Journal out{recordDocumentOf(boost::json::parse(text.toStdString())), {}};
    out.sources.journal = out.document;
    out.sources.trades = {out.document, payloadTrades(*out.document)};
    out.sources.positions = {out.document, payloadPositions(*out.document)};
    out.sources.accountId = std::move(accountId);
    return out;
}

// `count` closed trades t1…tN, closed one minute apart, t1 the oldest.
QByteArray manyTrades(int count)
{
    // The ids are the numbers 1 to count and the symbols S1, S2 and so on. The records carry no
    // direction, tags or currency, which selectionAndPaging() uses to filter everything away. A
    // count of 0 gives an empty trade list.
    QByteArray trades;
    for (int i = 1; i <= count; ++i) {
        if (i > 1) trades += ',';
        // The first arg() fills both %1 places and the second the zero-padded minute, so trade 7
        // is S7, closed at 10:07:00. The counter is the minute, so count has to stay below 60.
        trades += QStringLiteral(R"({"id":%1,"symbol":"S%1","closed_at":"2026-03-04T10:%2:00Z"})")
                      .arg(i)
                      .arg(i, 2, 10, QLatin1Char('0'))
                      .toUtf8();
    }
    return R"({"trades":[)" + trades + R"(],"open_positions":[]})";
}

// The closing dates run 2, 3 and 1 March in array order, so neither sort order can pass by leaving
// the array as it is or by reversing it. CHF occurs only on the open position, and the third
// trade's currency is a number and not a text.
const QByteArray kMixed = R"({"trades":[
 {"id":1,"symbol":"EURUSD","account_name":"Swing Main","direction":"long","currency":"USD",
  "closed_at":"2026-03-02T10:00:00Z","review":{"entry_reason":"Breakout retest","tags":["breakout"]}},
 {"id":2,"symbol":"GBPUSD","account_name":"Prop Challenge","direction":"short","currency":"EUR",
  "closed_at":"2026-03-03T10:00:00Z","review":{"lessons":"Sized too big","tags":["fade","news"]}},
 {"id":3,"symbol":"BTCUSD","account_name":"Crypto","direction":"long","currency":7,
  "closed_at":"2026-03-01T10:00:00Z"}],
 "open_positions":[
 {"id":"p1","symbol":"XAUUSD","direction":"short","currency":"CHF","opened_at":"2026-03-05T10:00:00Z",
  "account_id":"a2"}],
 "issues":[{"account_id":"a1","symbol":"NAS100","message":"No size"},
           {"account_id":"a2","symbol":"US30","message":"No price"}]})";

const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("a long password!");

// A PNG picture padded with trailing bytes (which decoders ignore) to exactly `size` bytes.
QByteArray pictureOfSize(qsizetype size)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The size has to be at least that of the encoded PNG. For a smaller one the padding is empty
    // and the result longer than asked for, so the callers use sizes well above an 8 by 6 picture
    // of one colour.
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

// Base64 contains neither quotes nor backslashes, so the text can be put between JSON quotes
// without escaping.
QByteArray imageAnswer(const QByteArray &picture)
{
    return R"({"image_base64":")" + picture.toBase64() + R"("})";
}

// The first entry has no image, so a thumbnail has to pass over it and ask for the image of
// snapshot 6. The source kind and the capture time make up the caption the tests compare.
const QByteArray kListing =
    R"([{"id":5,"has_image":false},{"id":6,"has_image":true,"source_kind":"mt5_auto_chart","captured_at":"2026-03-04T15:20:00Z"}])";

// Only visible dialogs count, because a closed one may exist for a while longer under the same
// name. Returns null when none is shown, so callers can repeat the call in QTRY_VERIFY until the
// dialog appears.
QDialog *shownDialog(const QString &name)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QDialog *>(widget);
            dialog && dialog->isVisible() && dialog->objectName() == name)
            return dialog;
        for (QDialog *dialog : widget->findChildren<QDialog *>())
            if (dialog->isVisible() && dialog->objectName() == name) return dialog;
    }
    return nullptr;
}

// Finds the first panel that is both visible and not closed. Both are asked because a panel can
// still be among the window's children after it was closed. Null means that no panel is open, and
// the callers poll for that to change.
WorkspacePanel *shownPanel(QWidget &window)
{
    for (WorkspacePanel *panel : window.findChildren<WorkspacePanel *>())
        if (!panel->isClosed() && panel->isVisible()) return panel;
    return nullptr;
}

QStringList symbols(const RecordRefs &rows)
{
    QStringList out;
    // A record without a symbol gives "?", so the list always has one entry per row and a
    // comparison also checks the number of rows.
    for (const auto *row : rows)
        out << recordText(*row, "symbol").value_or(QStringLiteral("?"));
    return out;
}

} // namespace

// Some tests work on a JournalListState alone, fed from the literal answers above; the others sign
// in to an in-process service through the fixture and drive real widgets with mouse and keys.
// Those keep the fixture in f_ and mostly their window in window_, and cleanup() takes both down
// again after each row.
class TestJournalList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pipeline_data();
    void pipeline();
    void pager_data();
    void pager();
    void selectionAndPaging();
    void views_data();
    void views();
    void searchKeepsOrderWhileNarrowing();

    void cleanup();
    void thumbnailImageLimit_data();
    void thumbnailImageLimit();
    void thumbnailDeviceImageWins();
    void thumbnailLateAnswerDropped();
    void thumbnailKeptAcrossBuilds();
    void thumbnailKeptUntilTheJournalChanges();
    void scaledCopiesKeptForTheLastSizes();
    void saveView();
    void saveViewFailure();
    void filterChoices_data();
    void filterChoices();
    void enterSavesView();
    void draftsFollowTheSelection();
    void typingPastEveryMatchDropsTheInspector();
    void narrowRowOpensEditor();
    void reviewKeepsListState();
    void followsThemeChange();
    void newAnswerKeepsRows_data();
    void replacedIndexesAreHandedOver();
    void newAnswerKeepsRows();
    void inspectorTakesANewAnswerInPlace_data();
    void inspectorTakesANewAnswerInPlace();
    void inspectorFiguresMoveBetweenOneRowAndTwo();
    void selectedSectionReads_data();
    void selectedSectionReads();
    void screenshots();

private:
    void signInDemo();
    JournalList &openList(int width, int height, const QString &section = QStringLiteral("closed"));
    Workspace &openWorkspace(int width, int height);

    // Declared before window_ because members are destroyed in reverse order: the widgets in the
    // window were given this fixture's controller and have to go first.
    std::unique_ptr<ControllerFixture> f_;
    std::unique_ptr<QWidget> window_;
};

// Each row sets one or two filters on the same journal and names the symbols expected, in their
// order. The side "all" and an empty tag, currency or search mean no filter.
void TestJournalList::pipeline_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("side");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("sort");
    QTest::addColumn<QString>("currency");
    QTest::addColumn<QStringList>("shown");

    const QString all = QStringLiteral("all");
    const QString recent = QStringLiteral("recent");
    const QString closed = QStringLiteral("closed");
    QTest::newRow("newest first") << closed << "" << all << "" << recent << ""
                                  << QStringList{"GBPUSD", "EURUSD", "BTCUSD"};
    QTest::newRow("oldest first") << closed << "" << all << ""
                                  << "oldest"
                                  << "" << QStringList{"BTCUSD", "EURUSD", "GBPUSD"};
    // Blanks at the ends and letter case do not count, and the query may begin in the symbol and
    // go on in the account name: "eurusd" is in the one, "swing" in the other.
    QTest::newRow("query spans symbol and account")
        << closed << "  eurusd SWING " << all << "" << recent << "" << QStringList{"EURUSD"};
    QTest::newRow("query in capitals finds the account")
        << closed << "PROP" << all << "" << recent << "" << QStringList{"GBPUSD"};
    QTest::newRow("query in the review")
        << closed << "retest" << all << "" << recent << "" << QStringList{"EURUSD"};
    QTest::newRow("query in the lessons")
        << closed << "too big" << all << "" << recent << "" << QStringList{"GBPUSD"};
    QTest::newRow("query in a tag") << closed << "news" << all << "" << recent << "" << QStringList{"GBPUSD"};
    QTest::newRow("side") << closed << ""
                          << "long"
                          << "" << recent << "" << QStringList{"EURUSD", "BTCUSD"};
    QTest::newRow("tag") << closed << "" << all << "fade" << recent << "" << QStringList{"GBPUSD"};
    // The open position has no review and so no tag, yet it is shown: the tag filter works on
    // closed trades only and must not empty the open section.
    QTest::newRow("tag not applied to open positions")
        << "open"
        << "" << all << "fade" << recent << "" << QStringList{"XAUUSD"};
    QTest::newRow("currency") << closed << "" << all << "" << recent << "EUR" << QStringList{"GBPUSD"};
    // CHF comes only from the open position but is offered in the closed section too. It therefore
    // counts as a valid choice and leaves no rows, unlike JPY in the next row, which the journal
    // lacks and which is ignored.
    QTest::newRow("currency from the positions")
        << closed << "" << all << "" << recent << "CHF" << QStringList{};
    QTest::newRow("currency not offered falls back to all")
        << closed << "" << all << "" << recent << "JPY" << QStringList{"GBPUSD", "EURUSD", "BTCUSD"};
    QTest::newRow("number currency is no option")
        << closed << "" << all << "" << recent << "7" << QStringList{"GBPUSD", "EURUSD", "BTCUSD"};
}

void TestJournalList::pipeline()
{
    QFETCH(QString, section);
    QFETCH(QString, search);
    QFETCH(QString, side);
    QFETCH(QString, tag);
    QFETCH(QString, sort);
    QFETCH(QString, currency);
    QFETCH(QStringList, shown);

    // The build's rows are pointers into this journal, so it is kept in a variable until the last
    // comparison.
    Journal data = journal(kMixed);
    JournalListState state(section);
    state.search = search;
    state.side = side;
    state.tag = tag;
    state.sort = sort;
    state.currency = currency;
    const auto build = state.build(data.sources);
    QCOMPARE(symbols(build.pageRows), shown);
    QCOMPARE(build.currencies, (QStringList{"CHF", "EUR", "USD"}));
    // A currency that is not offered has no effect on this build, while the state goes on holding
    // it, as the check further down shows.
    QCOMPARE(build.effectiveCurrency, build.currencies.contains(currency) ? currency : QString());
    QCOMPARE(build.tags, (QStringList{"breakout", "fade", "news"}));
    QCOMPARE(state.currency, currency); // the state keeps a value that is not offered
    // filteredRows() gives the rows before they are cut into pages. With at most three matches
    // both lists have to be the same.
    QCOMPARE(symbols(state.filteredRows().items), shown);
}

// A page holds ten rows, and the pager appears from the eleventh. The page column is what the
// state asks for, not what is shown: for 21 rows page 7 becomes the last one, with a single row,
// and page -3 the first.
void TestJournalList::pager_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("pager");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("previous");
    QTest::addColumn<bool>("next");
    QTest::addColumn<int>("rows");

    QTest::newRow("10 rows: no pager")
        << 10 << 0 << false << QString::fromUtf8("1–10 of 10 trades") << false << false << 10;
    QTest::newRow("11 rows, first page")
        << 11 << 0 << true << QString::fromUtf8("1–10 of 11 trades") << false << true << 10;
    QTest::newRow("11 rows, second page")
        << 11 << 1 << true << QString::fromUtf8("11–11 of 11 trades") << true << false << 1;
    QTest::newRow("21 rows, middle page")
        << 21 << 1 << true << QString::fromUtf8("11–20 of 21 trades") << true << true << 10;
    QTest::newRow("21 rows, page beyond the last")
        << 21 << 7 << true << QString::fromUtf8("21–21 of 21 trades") << true << false << 1;
    QTest::newRow("negative page") << 21 << -3 << true << QString::fromUtf8("1–10 of 21 trades") << false
                                   << true << 10;
    QTest::newRow("no rows") << 0 << 2 << false << QString::fromUtf8("1–0 of 0 trades") << false << false
                             << 0;
}

void TestJournalList::pager()
{
    QFETCH(int, count);
    QFETCH(int, page);
    QFETCH(bool, pager);
    QFETCH(QString, text);
    QFETCH(bool, previous);
    QFETCH(bool, next);
    QFETCH(int, rows);

    Journal data = journal(manyTrades(count));
    JournalListState state(QStringLiteral("closed"));
    state.page = page;
    const auto build = state.build(data.sources);
    QCOMPARE(build.hasPager(), pager);
    // The text is compared only where there is a pager to show it.
    if (pager) QCOMPARE(build.pagerText(), text);
    QCOMPARE(build.hasPrevious(), previous);
    QCOMPARE(build.hasNext(), next);
    QCOMPARE(int(build.pageRows.size()), rows);
    // An empty journal is not the same as a filter without a match: with no filter set noMatch()
    // stays false even for 0 rows.
    QCOMPARE(build.noMatch(), false);
    // With no key chosen the build selects the first row of the page, and null when the page is
    // empty.
    QCOMPARE(build.selected, build.pageRows.empty() ? nullptr : build.pageRows.front());
}

void TestJournalList::selectionAndPaging()
{
    // Newest first, 25 trades make the pages 25 to 16, 15 to 6 and 5 to 1, so key 13 is on page 1
    // and page 2 begins with 5.
    Journal data = journal(manyTrades(25));
    JournalListState state(QStringLiteral("closed"));
    state.page = 1;
    state.selectedKey = QStringLiteral("13");
    auto build = state.build(data.sources);
    QCOMPARE(build.page, 1);
    QCOMPARE(tradeKey(*build.selected), QStringLiteral("13"));

    // A page turn keeps the key; a key not on the page falls back to the page's first row.
    state.page = 2;
    build = state.build(data.sources);
    // The fallback to the first row exists only in the build. The state keeps the key, which is
    // why turning back to page 1 finds trade 13 selected again.
    QCOMPARE(state.selectedKey, QStringLiteral("13"));
    QCOMPARE(tradeKey(*build.selected), QStringLiteral("5"));
    state.page = 1;
    QCOMPARE(tradeKey(*state.build(data.sources).selected), QStringLiteral("13"));

    // The display switches keep page and selection.
    state.showAccountName = true;
    build = state.build(data.sources);
    QCOMPARE(build.page, 1);
    QCOMPARE(tradeKey(*build.selected), QStringLiteral("13"));

    // A filter change starts again on the first page with no selection.
    state.filter([](JournalListState &s) { s.side = QStringLiteral("long"); });
    QCOMPARE(state.page, 0);
    QCOMPARE(state.selectedKey, std::nullopt);
    build = state.build(data.sources);
    QVERIFY(build.pageRows.empty());
    QVERIFY(build.noMatch());
    QCOMPARE(build.selected, nullptr);

    // A remembered page beyond a smaller journal shows its last page.
    state.filter([](JournalListState &s) { s.side = QStringLiteral("all"); });
    // Page 2 existed for 25 trades, but 12 have only the pages 0 and 1. The build shows the last
    // one, with the two oldest trades.
    state.page = 2;
    Journal smaller = journal(manyTrades(12));
    build = state.build(smaller.sources);
    QCOMPARE(build.page, 1);
    QCOMPARE(symbols(build.pageRows), (QStringList{"S2", "S1"}));
}

// The rows cover what a stored view may lack or hold in an odd form. A missing side becomes "all";
// a missing section, or one that is not spelled exactly "open", becomes "closed"; a number as
// search is read as its text; blanks in the search are kept.
void TestJournalList::views_data()
{
    QTest::addColumn<QByteArray>("view");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("side");
    QTest::addColumn<QString>("section");

    QTest::newRow("all keys") << QByteArray(
                                     R"({"name":"A","search":" eur ","side":"short","section":"open"})")
                              << " eur "
                              << "short"
                              << "open";
    QTest::newRow("no side") << QByteArray(R"({"name":"B","search":"x","section":"closed"})") << "x"
                             << "all"
                             << "closed";
    QTest::newRow("odd section") << QByteArray(R"({"name":"C","side":"long","section":"Open"})") << ""
                                 << "long"
                                 << "closed";
    QTest::newRow("number search") << QByteArray(R"({"name":"D","search":42})") << "42"
                                   << "all"
                                   << "closed";
}

void TestJournalList::views()
{
    QFETCH(QByteArray, view);
    QFETCH(QString, search);
    QFETCH(QString, side);
    QFETCH(QString, section);

    Journal data = journal(kMixed);
    // Starts from values that differ from the defaults, so that each field shows whether
    // applyView() set it, reset it or left it alone. Starting in "open" makes the fall back to
    // "closed" visible.
    JournalListState state(QStringLiteral("open"));
    state.tag = QStringLiteral("fade");
    state.sort = QStringLiteral("oldest");
    state.currency = QStringLiteral("USD");
    state.showOpenedTime = true;
    state.page = 3;
    state.selectedKey = QStringLiteral("1");
    state.applyView(boost::json::parse(view.toStdString()).as_object());
    QCOMPARE(state.search, search);
    QCOMPARE(state.side, side);
    QCOMPARE(state.section, section);
    QCOMPARE(state.page, 0);
    QCOMPARE(state.selectedKey, std::nullopt);
    // Tag, sort, currency and switches stay.
    QCOMPARE(state.tag, QStringLiteral("fade"));
    QCOMPARE(state.sort, QStringLiteral("oldest"));
    QCOMPARE(state.currency, QStringLiteral("USD"));
    QVERIFY(state.showOpenedTime);

    const auto document = journalViewDocument(QStringLiteral("Mine"), state);
    // Only name, search, side and section are stored. Tag, sort and currency are not part of a
    // view, which is why applying one leaves them as they are.
    QCOMPARE(document.size(), std::size_t(4));
    QCOMPARE(QString::fromUtf8(document.at("search").as_string().c_str()), search);
    QCOMPARE(QString::fromUtf8(document.at("section").as_string().c_str()), section);
}

// Three searches run on the same state, so that anything it remembers from one build is in play in
// the next. "s2" matches S2 and S20 to S29, eleven trades, of which the first page shows ten in
// the order of the sort.
void TestJournalList::searchKeepsOrderWhileNarrowing()
{
    Journal data = journal(manyTrades(30));
    JournalListState state(QStringLiteral("closed"));
    state.sort = QStringLiteral("oldest");
    state.search = QStringLiteral("s");
    QCOMPARE(symbols(state.build(data.sources).pageRows).first(), QStringLiteral("S1"));
    state.search = QStringLiteral("s2");
    QCOMPARE(symbols(state.build(data.sources).pageRows),
             (QStringList{"S2", "S20", "S21", "S22", "S23", "S24", "S25", "S26", "S27", "S28"}));
    // Widening the search has to bring back all 30 trades, so the eleven found for "s2" must not
    // serve as the basis for the shorter query.
    state.search = QStringLiteral("s");
    QCOMPARE(state.build(data.sources).total, 30);
}

void TestJournalList::cleanup()
{
    // The order matters: the window goes first, then the work it left pending is finished while
    // the controller still exists, and only then the fixture goes.
    window_.reset();
    finishPendingWork();
    f_.reset();
}

// Creates the user directly in the service's store and signs in through the controller, the way a
// real sign-in runs. A failing QVERIFY in here returns only from this helper; the calling test
// goes on, already marked as failed.
void TestJournalList::signInDemo()
{
    f_ = std::make_unique<ControllerFixture>();
    const service::User user = service::createUser(f_->service().store(), kEmail.toStdString(), "Ada",
                                                   "owner", kPassword.toStdString(), 1000);
    // The journal is seeded before the login, so the data loaded by signing in already contains
    // it.
    service::seedDemoJournal(f_->service().store(), user.id);
    QVERIFY(test::waitFor(f_->controller().login(kEmail, kPassword, true)));
    QVERIFY(f_->controller().documents().loaded());
    // More than eleven trades are needed so that the list has a second page and rows to choose
    // from.
    QVERIFY(f_->controller().journalData().journalTrades().size() > 11);
}

// Replaces the window of an earlier call. The list belongs to window_, so the returned reference
// is valid only until the next openList() or openWorkspace(), or until cleanup().
JournalList &TestJournalList::openList(int width, int height, const QString &section)
{
    window_ = std::make_unique<QWidget>();
    window_->resize(width, height);
    // The list reports through the snack bar of its window, which the tests look up with
    // SnackBar::of(), so the window needs one.
    new SnackBar(window_.get());
    auto *layout = new QVBoxLayout(window_.get());
    auto *list = new JournalList(f_->controller(), section);
    layout->addWidget(list);
    window_->show();
    // QVERIFY cannot be used here because it returns without a value, and this function has to
    // return a reference.
    if (!QTest::qWaitForWindowExposed(window_.get())) qWarning("window not exposed");
    return *list;
}

// The limit itself is still allowed. It applies to the decoded picture and not to the longer
// base64 text, as the sizes given here are those of the raw bytes.
void TestJournalList::thumbnailImageLimit_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("shown");
    QTest::newRow("exactly the limit") << PdfThumbnailState::kMaxImageBytes << true;
    QTest::newRow("one byte more") << PdfThumbnailState::kMaxImageBytes + 1 << false;
}

void TestJournalList::thumbnailImageLimit()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, shown);
    f_ = std::make_unique<ControllerFixture>();
    QVERIFY(f_->signIn());
    // Loading takes two requests, first the list of the trade's snapshots and then the image of
    // the entry that has one. Each scripted answer is given once.
    f_->service().scriptOnce("GET", "/trade-snapshots/11", 200, kListing);
    f_->service().scriptOnce("GET", "/trade-snapshots/image/6", 200, imageAnswer(pictureOfSize(size)));
    const boost::json::object trade = boost::json::parse(R"({"id":11,"symbol":"EURUSD"})").as_object();
    PdfThumbnailState thumbnail({&f_->controller().journalData(), &f_->controller().session(),
                                 &f_->controller().requests(), trade, nullptr,
                                 PdfTradeInspector::endpointOf(trade, false)});
    thumbnail.resize(500, 300);
    QTRY_VERIFY(!thumbnail.loading());
    if (shown) {
        QCOMPARE(thumbnail.imageBytes()->size(), size);
        // The caption is built from the listing: "mt5_auto_chart" reads as "MT5 chart", and the
        // capture time 15:20 UTC is shown as 10:20 at UTC−05:00.
        QCOMPARE(thumbnail.caption(), QString::fromUtf8("MT5 chart / Mar 4, 2026 · 10:20 UTC−05:00"));
        QCOMPARE(thumbnail.boxText(), QString());
    } else {
        // A picture over the limit is not kept at all, and the box says that loading failed
        // instead of that there is no screenshot.
        QVERIFY(!thumbnail.imageBytes());
        QCOMPARE(thumbnail.boxText(), QStringLiteral("Chart preview could not be loaded."));
    }
}

void TestJournalList::thumbnailDeviceImageWins()
{
    f_ = std::make_unique<ControllerFixture>();
    QVERIFY(f_->signIn());
    QTemporaryDir folder;
    // The device's picture has 900 bytes and the service's 700, so a comparison shows which of the
    // two is on display.
    const QByteArray device = pictureOfSize(900);
    QFile picture(folder.filePath("c.png"));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    picture.write(device);
    picture.close();
    QFile note(folder.filePath("n.json"));
    QVERIFY(note.open(QIODevice::WriteOnly));
    // The note names its trade by id and its picture by file name. Trade "11" is the trade
    // inspected below, and the file lies in the same folder.
    note.write(R"({"id":"n","trade":"11","created":"2026-03-04T15:30:00.000Z","version":2,"kind":"image",)"
               R"("saved":true,"file":"c.png"})");
    note.close();
    DeviceNotes notes(folder.path());
    // The notes are read from the folder before the thumbnail is made, so the device's picture is
    // there for the very first check.
    test::waitFor(notes.refresh());

    service::Fault slow{200, kListing.toStdString()};
    // The delay holds the thumbnail in its loading state, to show that the device's picture does
    // not wait for the service.
    slow.delay = 300ms;
    f_->service().server().scriptOnce("GET", "/trade-snapshots/11", slow);
    f_->service().scriptOnce("GET", "/trade-snapshots/image/6", 200, imageAnswer(pictureOfSize(700)));
    const boost::json::object trade = boost::json::parse(R"({"id":11,"symbol":"EURUSD"})").as_object();
    PdfThumbnailState thumbnail({&f_->controller().journalData(), &f_->controller().session(),
                                 &f_->controller().requests(), trade, &notes,
                                 PdfTradeInspector::endpointOf(trade, false)});
    QVERIFY(thumbnail.loading());
    bool fromDevice = false;
    QCOMPARE(thumbnail.shownImage(&fromDevice), device);
    QVERIFY(fromDevice);
    QTRY_VERIFY(!thumbnail.loading());
    // The service's picture is still loaded and held, but it does not take the place of the one
    // saved on the device.
    QCOMPARE(thumbnail.imageBytes()->size(), 700);
    QCOMPARE(thumbnail.shownImage(&fromDevice), device);
    QVERIFY(fromDevice);
    QCOMPARE(thumbnail.findChild<QLabel *>(QStringLiteral("thumbnailImage"))->toolTip(),
             QStringLiteral("Saved on this device"));
}

void TestJournalList::thumbnailLateAnswerDropped()
{
    f_ = std::make_unique<ControllerFixture>();
    QVERIFY(f_->signIn());
    service::Fault slow{200, kListing.toStdString()};
    // The first listing is held back long enough for the thumbnail to move on to trade 12 while
    // the request is under way.
    slow.delay = 300ms;
    f_->service().server().scriptOnce("GET", "/trade-snapshots/11", slow);
    f_->service().scriptOnce("GET", "/trade-snapshots/image/6", 200, imageAnswer(pictureOfSize(700)));
    f_->service().scriptOnce("GET", "/trade-snapshots/12", 200, "[]");
    const boost::json::object first = boost::json::parse(R"({"id":11})").as_object();
    const boost::json::object second = boost::json::parse(R"({"id":12})").as_object();
    PdfThumbnailState thumbnail({&f_->controller().journalData(), &f_->controller().session(),
                                 &f_->controller().requests(), first, nullptr,
                                 PdfTradeInspector::endpointOf(first, false)});
    QVERIFY(thumbnail.loading());
    // Another endpoint before the first answer: the first load no longer counts.
    thumbnail.update({&f_->controller().journalData(), &f_->controller().session(),
                      &f_->controller().requests(), second, nullptr,
                      PdfTradeInspector::endpointOf(second, false)});
    QTRY_COMPARE(f_->requestsTo("GET", "/trade-snapshots/12"), 1);
    QTRY_VERIFY(!thumbnail.loading());
    // Waits longer than the 300 ms delay, so the answer for trade 11 has certainly had time to
    // arrive. Without the wait the checks could pass just because it was not there yet.
    QTest::qWait(450);
    QVERIFY(!thumbnail.imageBytes());
    QCOMPARE(thumbnail.boxText(), QStringLiteral("No saved screenshot for this trade."));

    // A load whose user signed out and another signed in meanwhile shows nothing to the new user.
    f_->service().server().scriptOnce("GET", "/trade-snapshots/13", slow);
    f_->service().scriptOnce("GET", "/trade-snapshots/image/6", 200, imageAnswer(pictureOfSize(700)));
    const boost::json::object third = boost::json::parse(R"({"id":13})").as_object();
    thumbnail.update({&f_->controller().journalData(), &f_->controller().session(),
                      &f_->controller().requests(), third, nullptr,
                      PdfTradeInspector::endpointOf(third, false)});
    // The sign-out comes while the delayed request for trade 13 is still open, and the next
    // sign-in is a different user, so the load finishes in a session that it does not belong to.
    test::waitFor(f_->controller().logout());
    QVERIFY(f_->signIn(QStringLiteral("token-2"), QStringLiteral("usr_2")));
    QTRY_VERIFY(!thumbnail.loading());
    QVERIFY(!thumbnail.imageBytes());
}

// A page switch builds the inspector again: the second build of the same trade's thumbnail shows the
// kept picture, scaled, at once and asks nothing; a sign-out drops what was kept.
void TestJournalList::thumbnailKeptAcrossBuilds()
{
    f_ = std::make_unique<ControllerFixture>();
    QVERIFY(f_->signIn());
    // A scripted answer serves a single request, so this is called again before the third load.
    // The second build gets no new script, because it is expected to ask nothing.
    const auto script = [this] {
        f_->service().scriptOnce("GET", "/trade-snapshots/11", 200, kListing);
        f_->service().scriptOnce("GET", "/trade-snapshots/image/6", 200, imageAnswer(pictureOfSize(700)));
    };
    script();
    const boost::json::object trade = boost::json::parse(R"({"id":11,"symbol":"EURUSD"})").as_object();
    const PdfEvidenceThumbnail config{&f_->controller().journalData(),
                                      &f_->controller().session(),
                                      &f_->controller().requests(),
                                      trade,
                                      nullptr,
                                      PdfTradeInspector::endpointOf(trade, false)};
    const auto shownPixmap = [](const PdfThumbnailState &thumbnail) {
        return thumbnail.findChild<QLabel *>(QStringLiteral("thumbnailImage"))->pixmap();
    };
    {
        PdfThumbnailState first(config);
        first.resize(500, 300);
        first.show();
        QTRY_VERIFY(!first.loading());
        QTRY_VERIFY(!shownPixmap(first).isNull());
    }
    QCOMPARE(f_->requestsTo("GET", "/trade-snapshots/11"), 1);
    QCOMPARE(f_->requestsTo("GET", "/trade-snapshots/image/6"), 1);
    QCOMPARE(TradePictures::of(f_->controller().journalData(), f_->controller().session()).count(), 1);

    {
        PdfThumbnailState second(config);
        // Checked right after construction: a kept picture means that no load was started, not
        // that one ended quickly.
        QVERIFY(!second.loading());
        QCOMPARE(second.imageBytes()->size(), 700);
        QCOMPARE(second.caption(), QString::fromUtf8("MT5 chart / Mar 4, 2026 · 10:20 UTC−05:00"));
        second.resize(500, 300);
        second.show();
        // The kept scaled copy is on show in the first frame.
        QVERIFY(!shownPixmap(second).isNull());
        QCOMPARE(second.boxText(), QString());
        // Gives a request that should not happen the time to reach the service before the counts
        // are compared again.
        QTest::qWait(100);
    }
    QCOMPARE(f_->requestsTo("GET", "/trade-snapshots/11"), 1);
    QCOMPARE(f_->requestsTo("GET", "/trade-snapshots/image/6"), 1);

    test::waitFor(f_->controller().logout());
    QCOMPARE(TradePictures::of(f_->controller().journalData(), f_->controller().session()).count(), 0);
    QVERIFY(f_->signIn());
    script();
    PdfThumbnailState third(config);
    QVERIFY(third.loading());
    QTRY_VERIFY(!third.loading());
    // The counts go up over the whole test: one listing for the first thumbnail, none for the
    // second and one more after the sign-out.
    QCOMPARE(f_->requestsTo("GET", "/trade-snapshots/11"), 2);
    QCOMPARE(third.imageBytes()->size(), 700);
}

// An unchanged refresh keeps the journal answer and so the kept pictures; a changed one keeps those
// of the trades it holds unchanged and drops the picture of the trade it changed.
void TestJournalList::thumbnailKeptUntilTheJournalChanges()
{
    signInDemo();
    const TradeList trades = f_->controller().journalData().journalTrades();
    // Takes copies, so both trades can still be used as they were after the journal has been
    // replaced by a newer answer.
    const boost::json::object reviewed = toJsonObject(trades[0]);
    const boost::json::object other = toJsonObject(trades[1]);
    const QString reviewedId = recordText(reviewed, "id").value();
    const QString otherId = recordText(other, "id").value();
    f_->service().scriptOnce("GET", ("/trade-snapshots/" + reviewedId).toUtf8().constData(), 200, kListing);
    f_->service().scriptOnce("GET", "/trade-snapshots/image/6", 200, imageAnswer(pictureOfSize(700)));
    // This trade has no screenshot, but the empty answer is kept as well, which is why two entries
    // are counted after the loop.
    f_->service().scriptOnce("GET", ("/trade-snapshots/" + otherId).toUtf8().constData(), 200, "[]");
    for (const boost::json::object &trade : {reviewed, other}) {
        // Each thumbnail exists for one round only. It fills the store that TradePictures::of()
        // returns and is then gone.
        PdfThumbnailState thumbnail({&f_->controller().journalData(), &f_->controller().session(),
                                     &f_->controller().requests(), trade, nullptr,
                                     PdfTradeInspector::endpointOf(trade, false)});
        QTRY_VERIFY(!thumbnail.loading());
    }
    TradePictures &pictures = TradePictures::of(f_->controller().journalData(), f_->controller().session());
    QCOMPARE(pictures.count(), 2);

    // Remembers the answer as it is now, to tell a refresh that changed nothing from one that
    // brought a new journal.
    const RecordDocument held = f_->controller().journalData().journal();
    test::waitFor(f_->controller().refresh());
    QCOMPARE(f_->controller().journalData().journal(), held);
    QCOMPARE(pictures.count(), 2);

    const std::optional<QString> failed = test::waitFor(f_->controller().saveReview(
        reviewedId, boost::json::value("A changed reason"), boost::json::value(""), QStringList()));
    // saveReview() gives a text on failure, so an empty optional means that the new reason was
    // stored and the next refresh has a changed trade to bring.
    QVERIFY(!failed);
    test::waitFor(f_->controller().refresh());
    QVERIFY(f_->controller().journalData().journal() != held);
    QCOMPARE(pictures.count(), 1);
    QVERIFY(pictures.find(*PdfTradeInspector::endpointOf(other, false)));
    QVERIFY(!pictures.find(*PdfTradeInspector::endpointOf(reviewed, false)));
}

// A window dragged to new sizes asks the picture at each: only the sizes asked for last stay kept,
// and what they hold is what the pictures count.
void TestJournalList::scaledCopiesKeptForTheLastSizes()
{
    signInDemo();
    const boost::json::object trade = toJsonObject(f_->controller().journalData().journalTrades()[0]);
    const QString endpoint = *PdfTradeInspector::endpointOf(trade, false);
    TradePictures &pictures = TradePictures::of(f_->controller().journalData(), f_->controller().session());
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // The entry is put in directly, without a thumbnail or a request. The 700 bytes are no real
    // picture; they only count, together with the decoded image of 40 by 30 pixels at 4 bytes
    // each: 700 + 4800 = 5500.
    pictures.keep(endpoint, trade, f_->controller().session().userId(),
                  f_->controller().journalData().journal(), {QByteArray(700, 'x'), std::nullopt, image});
    QCOMPARE(pictures.count(), 1);
    const qsizetype pictureBytes = pictures.bytes();
    QCOMPARE(pictureBytes, 700 + image.sizeInBytes());

    const auto copyOf = [](int width) {
        QPixmap pixmap(width, 10);
        pixmap.fill(Qt::blue);
        return pixmap;
    };
    // Computes the memory of a copy from its own depth and not from an assumed 4 bytes per pixel,
    // since a pixmap's depth depends on the platform. At 32 bits the copy of width 23 counts 23 ×
    // 10 × 4 = 920 bytes.
    const auto bytesOf = [](const QPixmap &pixmap) {
        return qsizetype(pixmap.width()) * pixmap.height() * std::max(1, pixmap.depth() / 8);
    };
    const QList<int> widths{20, 21, 22, 23, 24};
    // Five sizes are kept one after the other with room for two, so only the widths 23 and 24 are
    // left and the dropped ones no longer count in bytes().
    for (const int width : widths)
        pictures.keepScaled(endpoint, QSize(width, 10), copyOf(width));
    QCOMPARE(TradePictures::kScaledSizes, 2);
    QVERIFY(pictures.scaled(endpoint, QSize(20, 10)).isNull());
    QVERIFY(pictures.scaled(endpoint, QSize(22, 10)).isNull());
    // Reading a copy also marks it as used, so the order of these two lines matters: after them 23
    // is the size asked for last, and 24 would be the next to go.
    QVERIFY(!pictures.scaled(endpoint, QSize(24, 10)).isNull());
    QVERIFY(!pictures.scaled(endpoint, QSize(23, 10)).isNull());
    QCOMPARE(pictures.bytes(), pictureBytes + bytesOf(copyOf(23)) + bytesOf(copyOf(24)));

    // The size shown again counts as asked for last: a new size then drops the other one.
    QVERIFY(!pictures.scaled(endpoint, QSize(24, 10)).isNull());
    pictures.keepScaled(endpoint, QSize(30, 10), copyOf(30));
    QVERIFY(pictures.scaled(endpoint, QSize(23, 10)).isNull());
    QVERIFY(!pictures.scaled(endpoint, QSize(24, 10)).isNull());
    QVERIFY(!pictures.scaled(endpoint, QSize(30, 10)).isNull());
    QCOMPARE(pictures.bytes(), pictureBytes + bytesOf(copyOf(24)) + bytesOf(copyOf(30)));

    // A copy of a size kept again replaces the one it had.
    pictures.keepScaled(endpoint, QSize(30, 10), copyOf(30));
    QCOMPARE(pictures.bytes(), pictureBytes + bytesOf(copyOf(24)) + bytesOf(copyOf(30)));
}

void TestJournalList::saveView()
{
    signInDemo();
    JournalList &list = openList(1280, 820);
    // The clock's value becomes part of the document's id, so a fixed one gives the test a path it
    // can wait for.
    list.setClock([] { return qint64(1772637600123456); });
    // The blanks around the query are on purpose: the search is stored and applied again exactly
    // as typed, while the name entered below is trimmed.
    list.searchField()->setText(QStringLiteral(" eur "));
    list.filter([](JournalListState &state) { state.side = QStringLiteral("long"); });
    // Forgets the requests made while signing in, so that only those of the saving are counted.
    f_->service().server().clearRequests();

    // The dialog's task ends only when the dialog does. It is started without waiting, so that the
    // test can go on to operate the dialog.
    startDetached(list.showFilters());
    QDialog *filters = nullptr;
    // The assignment is repeated on each try, so the pointer is set as soon as the dialog is
    // visible. The extra parentheses make it one condition for the macro.
    QTRY_VERIFY((filters = shownDialog(QStringLiteral("tradeFiltersDialog"))) != nullptr);
    QTest::mouseClick(findByText<QPushButton>(*filters, QStringLiteral("Save view")), Qt::LeftButton);
    QDialog *save = nullptr;
    QTRY_VERIFY((save = shownDialog(QStringLiteral("saveViewDialog"))) != nullptr);
    save->findChild<QLineEdit *>(QStringLiteral("viewName"))->setText(QStringLiteral("  Euro longs "));
    QTest::mouseClick(findByText<QPushButton>(*save, QStringLiteral("Save view")), Qt::LeftButton);

    const std::string path = "/workspace/documents/view/view_1772637600123456";
    QTRY_COMPARE(f_->service().server().requestsTo("PUT", path).size(), std::size_t(1));
    const auto body =
        boost::json::parse(f_->service().server().requestsTo("PUT", path).front().body).as_object();
    // Compares the serialized text, which also pins the order of the keys.
    QCOMPARE(boost::json::serialize(body),
             std::string(
                 R"({"document":{"name":"Euro longs","search":" eur ","side":"long","section":"closed"}})"));
    // The request arriving at the service does not mean that its answer has been taken in, so the
    // list of views is polled as well.
    QTRY_VERIFY(!f_->controller().documents().views().empty());
    QCOMPARE(recordText(*recordObject(f_->controller().documents().views().front(), "document"), "name"),
             QStringLiteral("Euro longs"));

    // The saved view is listed in the filters dialog and applies its search and side.
    list.filter([](JournalListState &state) {
        state.search.clear();
        state.side = QStringLiteral("all");
    });
    startDetached(list.showFilters());
    QTRY_VERIFY((filters = shownDialog(QStringLiteral("tradeFiltersDialog"))) != nullptr);
    QTest::mouseClick(findByText<QPushButton>(*filters, QStringLiteral("Euro longs")), Qt::LeftButton);
    QTRY_VERIFY(!shownDialog(QStringLiteral("tradeFiltersDialog")));
    QCOMPARE(list.searchField()->text(), QStringLiteral(" eur "));
    QCOMPARE(list.state().side, QStringLiteral("long"));
    // A view that was saved and applied without trouble leaves no message behind.
    QVERIFY(!SnackBar::of(&list)->isShowing());
}

void TestJournalList::saveViewFailure()
{
    signInDemo();
    JournalList &list = openList(1280, 820);
    list.setClock([] { return qint64(42); });
    // The text under "detail" in the service's error has to reach the user unchanged, and the view
    // must not be listed as if it had been saved.
    f_->service().scriptOnce("PUT", "/workspace/documents/view/view_42", 500,
                             R"({"detail":"Views are read-only now"})");
    startDetached(list.saveView());
    QDialog *save = nullptr;
    QTRY_VERIFY((save = shownDialog(QStringLiteral("saveViewDialog"))) != nullptr);
    save->findChild<QLineEdit *>(QStringLiteral("viewName"))->setText(QStringLiteral("Mine"));
    QTest::mouseClick(findByText<QPushButton>(*save, QStringLiteral("Save view")), Qt::LeftButton);
    QTRY_COMPARE(SnackBar::of(&list)->message(), QStringLiteral("Views are read-only now"));
    QVERIFY(f_->controller().documents().views().empty());

    // An empty name asks nothing.
    f_->service().server().clearRequests();
    startDetached(list.saveView());
    QTRY_VERIFY((save = shownDialog(QStringLiteral("saveViewDialog"))) != nullptr);
    save->findChild<QLineEdit *>(QStringLiteral("viewName"))->setText(QStringLiteral("   "));
    QTest::mouseClick(findByText<QPushButton>(*save, QStringLiteral("Save view")), Qt::LeftButton);
    QTRY_VERIFY(!shownDialog(QStringLiteral("saveViewDialog")));
    // The dialog being gone does not prove that nothing follows, so a request gets 50 ms to show
    // up before the count is expected to be 0.
    QTest::qWait(50);
    QCOMPARE(f_->service().server().requestsTo("PUT", "/workspace/documents/view/view_42").size(),
             std::size_t(0));
}

void TestJournalList::filterChoices_data()
{
    // The same choices are made once with the arrow key on the closed box and once by clicking in
    // its opened list, as the two reach the box by different events.
    QTest::addColumn<bool>("byList");
    QTest::newRow("keyboard") << false;
    QTest::newRow("drop-down list") << true;
}

// A tag or a sort order chosen in "Trade filters" stays chosen and filters the list.
void TestJournalList::filterChoices()
{
    QFETCH(bool, byList);
    signInDemo();
    JournalList &list = openList(1280, 820);
    startDetached(list.showFilters());
    QDialog *filters = nullptr;
    QTRY_VERIFY((filters = shownDialog(QStringLiteral("tradeFiltersDialog"))) != nullptr);
    PdfSelect *tag = nullptr;
    PdfSelect *sort = nullptr;
    // The two boxes are told apart by their accessible names, so these have to stay as they are
    // for the test to find them.
    for (PdfSelect *select : filters->findChildren<PdfSelect *>()) {
        if (select->accessibleName() == QStringLiteral("Tag")) tag = select;
        if (select->accessibleName() == QStringLiteral("Sort trades")) sort = select;
    }
    QVERIFY(tag && sort);
    QVERIFY(tag->count() > 1);
    // Moves a box from its first entry to its second, which for the tag is the first real tag and
    // for the sort "Oldest first". The QTRY_VERIFY inside leaves only the lambda when it fails.
    const auto chooseSecond = [byList](PdfSelect *select) {
        select->setFocus();
        if (!byList) {
            QTest::keyClick(select, Qt::Key_Down);
            return;
        }
        select->showPopup();
        QAbstractItemView *view = select->view();
        QTRY_VERIFY(view->isVisible());
        const QRect row = view->visualRect(view->model()->index(1, 0));
        // The click goes to the viewport because visualRect() is in its coordinates and it is the
        // widget that receives the mouse events.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.center());
    };
    const QString firstTag = tag->itemText(1);
    // Counted before a tag is chosen, so that a smaller number afterwards shows that the choice
    // filters the list and not just the label of the box.
    const std::size_t everyRow = list.state().filteredRows().size();
    chooseSecond(tag);
    QTRY_COMPARE(list.state().tag, firstTag);
    QCOMPARE(tag->currentText(), firstTag);
    QVERIFY(list.state().filteredRows().size() < everyRow);

    chooseSecond(sort);
    QTRY_COMPARE(list.state().sort, QStringLiteral("oldest"));
    QCOMPARE(sort->currentText(), QStringLiteral("Oldest first"));
    // Choosing the order must not undo the tag chosen before it.
    QCOMPARE(list.state().tag, firstTag);
    // Closes the dialog, so the task started with showFilters() can end within the test.
    filters->reject();
}

// Return in the name field has to do the same as the button: one request, under the id made from
// the clock. The keys are really typed, as setText() would not show that the field takes the
// keyboard.
void TestJournalList::enterSavesView()
{
    signInDemo();
    JournalList &list = openList(1280, 820);
    list.setClock([] { return qint64(77); });
    startDetached(list.saveView());
    QDialog *save = nullptr;
    QTRY_VERIFY((save = shownDialog(QStringLiteral("saveViewDialog"))) != nullptr);
    auto *name = save->findChild<QLineEdit *>(QStringLiteral("viewName"));
    name->setFocus();
    QTest::keyClicks(name, QStringLiteral("Mornings"));
    QTest::keyClick(name, Qt::Key_Return);
    QTRY_COMPARE(f_->service().server().requestsTo("PUT", "/workspace/documents/view/view_77").size(),
                 std::size_t(1));
}

void TestJournalList::draftsFollowTheSelection()
{
    signInDemo();
    QTemporaryDir folder;
    DeviceNotes notes(folder.path());
    window_ = std::make_unique<QWidget>();
    window_->resize(1280, 820);
    // Hands the device's notes to the widgets of this window. openList() sets up no such scope, so
    // the window is put together here, with the scope in place before the list is made.
    new TradeNotesScope(&notes, *window_);
    auto *layout = new QVBoxLayout(window_.get());
    auto *list = new JournalList(f_->controller(), QStringLiteral("closed"));
    layout->addWidget(list);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));

    QTRY_VERIFY(list->inspector() && list->inspector()->noteForm());
    const QString firstKey = tradeKey(*list->shown().selected);
    QPlainTextEdit *edit = list->inspector()->noteForm()->editor()->textField()->edit();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("Waited for the retest"));
    // Each key reaches the draft at once, stored under the trade's key, so nothing has to be saved
    // when the selection moves away.
    QCOMPARE(list->state().drafts.value(firstKey), QStringLiteral("Waited for the retest"));

    // A notify keeps the editor, its text and its focus.
    Q_EMIT f_->controller().changed();
    // Compares the address of the text field: a new editor with the same text would still have
    // lost the cursor and the focus.
    QCOMPARE(list->inspector()->noteForm()->editor()->textField()->edit(), edit);
    QCOMPARE(edit->toPlainText(), QStringLiteral("Waited for the retest"));

    QList<CompactTradeRow *> rows = list->table()->rows();
    QTest::mouseClick(rows.at(1), Qt::LeftButton);
    QTRY_VERIFY(list->inspector() && tradeKey(list->inspector()->trade()) == rows.at(1)->key());
    // The second trade starts with an empty note. The draft belongs to the first trade's key and
    // must not move along with the selection.
    QCOMPARE(list->inspector()->noteForm()->editor()->textField()->text(), QString());
    QVERIFY(rows.at(1)->selected());
    QVERIFY(!rows.at(0)->selected());

    // The rows are asked for again, so the click goes to a row of the table as it is now.
    rows = list->table()->rows();
    QTest::mouseClick(rows.at(0), Qt::LeftButton);
    QTRY_VERIFY(list->inspector() && tradeKey(list->inspector()->trade()) == firstKey);
    QCOMPARE(list->inspector()->noteForm()->editor()->textField()->text(),
             QStringLiteral("Waited for the retest"));
}

// Keys typed in one go, with no turn of the event loop between them: the inspector dropped when
// nothing matched any more is not updated by the next key.
void TestJournalList::typingPastEveryMatchDropsTheInspector()
{
    signInDemo();
    window_ = std::make_unique<QWidget>();
    window_->resize(1280, 820);
    auto *layout = new QVBoxLayout(window_.get());
    auto *list = new JournalList(f_->controller(), QStringLiteral("closed"));
    layout->addWidget(list);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTRY_VERIFY(list->inspector());

    QTest::keyClicks(list->searchField(), QStringLiteral("no trade is called this"));
    QVERIFY(list->shown().noMatch());
    // Checked at once and not polled: the inspector has to be gone by the time the typing returns,
    // since the next key could come just as soon.
    QVERIFY(!list->inspector());
    list->searchField()->clear();
    QTRY_VERIFY(list->inspector());
}

// At this width the list shows no inspector beside the table, so a click on a row opens the trade
// in a panel instead, and the row is not marked as selected. From there the details button leads
// on to the page of the open position.
void TestJournalList::narrowRowOpensEditor()
{
    signInDemo();
    JournalList &list = openList(700, 560, QStringLiteral("open"));
    QVERIFY(!list.wide());
    QVERIFY(!list.inspector());
    QList<CompactTradeRow *> rows = list.table()->rows();
    QVERIFY(!rows.isEmpty());
    const QString symbol = recordText(*list.shown().pageRows.front(), "symbol").value();
    QTest::mouseClick(rows.front(), Qt::LeftButton);
    WorkspacePanel *panel = nullptr;
    QTRY_VERIFY((panel = shownPanel(*window_)) != nullptr);
    QCOMPARE(panel->topTitle(), QStringLiteral("Trade editor"));
    QVERIFY(!rows.front()->selected());

    auto *inspector = panel->findChild<PdfTradeInspector *>();
    QVERIFY(inspector);
    QTest::mouseClick(inspector->detailsButton(), Qt::LeftButton);
    // Polls for the title as well as for a panel, because the editor's panel may still be the
    // visible one right after the click.
    QTRY_VERIFY((panel = shownPanel(*window_)) &&
                panel->topTitle() == symbol + QStringLiteral(" / Open position"));
    QVERIFY(panel->findChild<QWidget *>(QStringLiteral("openPositionDetails")));
    // The evidence has its full height in the panel's scroll, with no scroll of its own.
    auto *evidence = panel->findChild<QWidget *>(QStringLiteral("tradeSnapshotPanel"));
    QVERIFY(evidence);
    QTRY_VERIFY(laidOutInFull(*evidence));
}

// Matches the whole tooltip exactly and gives null when no button has it, so a changed tooltip
// also needs a change in the tests.
QToolButton *toolButton(QWidget &root, const QString &tip)
{
    for (QToolButton *button : root.findChildren<QToolButton *>())
        if (button->toolTip() == tip) return button;
    return nullptr;
}

// Like openList(), but with the whole workspace around the page, which navigation and panels need.
// The margins are zero so that the workspace gets the full window width, on which its layout
// depends.
Workspace &TestJournalList::openWorkspace(int width, int height)
{
    window_ = std::make_unique<QWidget>();
    window_->resize(width, height);
    new SnackBar(window_.get());
    auto *layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto *workspace = new Workspace(f_->controller());
    layout->addWidget(workspace);
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_.get())) qWarning("window not exposed");
    return *workspace;
}

void TestJournalList::reviewKeepsListState()
{
    signInDemo();
    Workspace &workspace = openWorkspace(1280, 820);
    test::waitFor(workspace.state().navigate(pages::kJournal));
    // A QPointer turns null when the page is deleted, so the later checks can tell a hidden page
    // from one that was thrown away and built again.
    QPointer<JournalList> list;
    QTRY_VERIFY((list = qobject_cast<JournalList *>(workspace.pageView())) != nullptr);
    QTRY_VERIFY(list->wide());

    // The query has to leave more than ten trades, or there would be no second page to turn to.
    QTest::keyClicks(list->searchField(), QStringLiteral("us"));
    list->filter([](JournalListState &state) { state.sort = QStringLiteral("oldest"); });
    QVERIFY(list->shown().hasNext());
    QTest::mouseClick(toolButton(*list, QStringLiteral("Next trades")), Qt::LeftButton);
    QCOMPARE(list->shown().page, 1);
    QList<CompactTradeRow *> rows = list->table()->rows();
    QTest::mouseClick(rows.at(2), Qt::LeftButton);
    const QString chosen = rows.at(2)->key();
    QTRY_VERIFY(list->inspector() && tradeKey(list->inspector()->trade()) == chosen);
    const int total = list->shown().total;

    QTest::mouseClick(list->inspector()->detailsButton(), Qt::LeftButton);
    QTRY_VERIFY(workspace.state().reviewedTrade().has_value());
    QCOMPARE(tradeKey(*workspace.state().reviewedTrade()), chosen);
    // The review goes through all the filtered trades in the list's order, not just the ten of the
    // page it was opened from.
    QCOMPARE(int(workspace.state().reviewQueue().size()), total);
    QCOMPARE(tradeKey(workspace.state().reviewQueue().front()),
             tradeKey(*list->state().filteredRows().items.front()));
    QVERIFY(list && !list->isVisibleTo(window_.get()));
    // The focus went into the review, not on to a sidebar button.
    const QWidget *focus = QApplication::focusWidget();
    QVERIFY(focus);
    QVERIFY2(!focus->objectName().startsWith(QStringLiteral("sidebarPage")), qPrintable(focus->objectName()));

    // Back from the review: the same page, with its search, sort, page and selection.
    test::waitFor(workspace.state().navigate(pages::kJournal));
    QVERIFY(!workspace.state().reviewedTrade());
    QVERIFY(list);
    // It is the very same widget, not a new one with the state copied over.
    QCOMPARE(workspace.pageView(), list.data());
    QTRY_VERIFY(list->isVisible());
    QCOMPARE(list->searchField()->text(), QStringLiteral("us"));
    QCOMPARE(list->state().sort, QStringLiteral("oldest"));
    QCOMPARE(list->shown().page, 1);
    QCOMPARE(tradeKey(*list->shown().selected), chosen);
    QCOMPARE(tradeKey(list->inspector()->trade()), chosen);
}

// A switch of brightness recolours the page as it stands, without a rebuild.
// The same trades from a newer answer are shown in the rows already there, with their new texts;
// a trade that needs other parts, or other trades, get rows of their own.
void TestJournalList::newAnswerKeepsRows_data()
{
    // Values that only change a text keep the row widgets; another direction or another id does
    // not. The kept column speaks of the three rows as a whole: false means that at least one of
    // them was replaced.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("kept");
    QTest::newRow("new result") << QStringLiteral("result") << true;
    QTest::newRow("new symbol") << QStringLiteral("symbol") << true;
    QTest::newRow("other side") << QStringLiteral("side") << false;
    QTest::newRow("other trade") << QStringLiteral("id") << false;
}

void TestJournalList::newAnswerKeepsRows()
{
    QFETCH(QString, change);
    QFETCH(bool, kept);
    // The colour of the result is compared with the light palette below, so the theme must not
    // depend on the test that ran before.
    applyJournalTheme(Brightness::light);
    signInDemo();
    const TradeList trades = f_->controller().journalData().journalTrades();
    RecordRefs first(trades.items.begin(), trades.items.begin() + 3);
    CompactTradeTable table(f_->controller().journalData());
    CompactTradeTableConfig config;
    config.rows = first;
    table.setConfig(config);
    const QList<CompactTradeRow *> before = table.rows();
    QCOMPARE(before.size(), 3);

    // The records are copied before anything is changed, and only the second one is touched, so
    // the first and third stay equal to the rows already shown.
    boost::json::array changed;
    for (const auto *record : first)
        changed.push_back(toJsonObject(*record));
    boost::json::object &second = changed[1].as_object();
    if (change == QLatin1String("result")) second["net_pnl"] = -1234.5;
    if (change == QLatin1String("symbol")) second["symbol"] = "NEWSYM";
    if (change == QLatin1String("side"))
        second["direction"] = recordText(*first[1], "direction") == QStringLiteral("long") ? "short" : "long";
    if (change == QLatin1String("id")) second["id"] = "another-trade";
    // The new rows point into this document, so it is held in a variable for as long as the table
    // shows them.
    const RecordDocument answer = recordDocumentOf(boost::json::object{{"trades", changed}});
    config.rows = recordObjects(answer->get_object(), "trades");
    // The selection moves to the second row in the same step, so a kept row also has to take over
    // its new selected state.
    config.selectedKey = tradeKey(*config.rows[1]);
    table.setConfig(config);

    const QList<CompactTradeRow *> after = table.rows();
    QCOMPARE(after.size(), 3);
    // Compares widget addresses, not contents.
    QCOMPARE(after == before, kept);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(after[i]->key(), tradeKey(*config.rows[std::size_t(i)]));
        QCOMPARE(after[i]->selected(), i == 1);
    }
    auto *symbol = after[1]->findChild<QLabel *>(QStringLiteral("rowSymbol"));
    QCOMPARE(symbol->text(), recordText(*config.rows[1], "symbol").value());
    auto *result = after[1]->findChild<QLabel *>(QStringLiteral("rowResult"));
    // The expected text comes from the same formatter the row is meant to use, so the check holds
    // whatever currency the demo trade has.
    QCOMPARE(result->text(),
             journalResult(valueOrNull(*config.rows[1], "net_pnl"), recordText(*config.rows[1], "currency")));
    if (change == QLatin1String("result"))
        QCOMPARE(result->palette().color(QPalette::WindowText), AppPalette(Brightness::light).negative());
    auto *badge = after[1]->findChild<SideBadge *>();
    QCOMPARE(badge->isLong(), recordText(*config.rows[1], "direction") == QStringLiteral("long"));
}

void TestJournalList::inspectorTakesANewAnswerInPlace_data()
{
    // The two flags say whether the side badge and the source label are still the same widgets
    // afterwards. A new result replaces neither, another direction only the badge and another
    // account name only the label.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("sameSide");
    QTest::addColumn<bool>("sameSource");
    QTest::newRow("new result and fees") << QStringLiteral("result") << true << true;
    QTest::newRow("other side") << QStringLiteral("side") << false << true;
    QTest::newRow("other account") << QStringLiteral("account") << true << false;
}

// A newer answer for the inspected trade changes only what differs, and the inspector then reads
// as one made for that answer.
void TestJournalList::inspectorTakesANewAnswerInPlace()
{
    QFETCH(QString, change);
    QFETCH(bool, sameSide);
    QFETCH(bool, sameSource);
    signInDemo();
    const TradeList trades = f_->controller().journalData().journalTrades();
    // Looks for a trade that has both a closing time and fees, so that the changed fees replace a
    // figure that was there before.
    const auto closed = std::ranges::find_if(trades.items, [](const TradeRecord *trade) {
        return !valueOrNull(*trade, "closed_at").is_null() && !valueOrNull(*trade, "fees").is_null();
    });
    QVERIFY(closed != trades.items.end());
    const boost::json::object before = toJsonObject(**closed);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *inspector =
        new PdfTradeInspector(f_->controller().journalData(), f_->controller().session(),
                              f_->controller().requests(), before, false, nullptr, std::nullopt, {}, {});
    layout->addWidget(inspector);
    window.resize(460, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // With QPointer a deleted badge reads as null, so a new badge that happens to get the same
    // address cannot pass for the old one.
    const QPointer<SideBadge> badge = inspector->findChild<SideBadge *>();
    const QPointer<TradeSourceLabel> source = inspector->findChild<TradeSourceLabel *>();
    const QList<QLabel *> valuesBefore = inspector->findChildren<QLabel *>(QStringLiteral("figureValue"));
    QVERIFY(badge && source && !valuesBefore.isEmpty());

    boost::json::object after = before;
    if (change == QLatin1String("result")) {
        after["net_pnl"] = -1234.5;
        after["fees"] = 7.25;
    }
    if (change == QLatin1String("side"))
        after["direction"] = recordText(before, "direction") == QStringLiteral("long") ? "short" : "long";
    if (change == QLatin1String("account")) after["account_name"] = "Another account";
    inspector->update(after);
    // Lets deferred work run, so a badge or label that was replaced is no longer found among the
    // children.
    test::finishPendingWork();

    QCOMPARE(inspector->findChild<SideBadge *>() == badge.data(), sameSide);
    QCOMPARE(inspector->findChild<TradeSourceLabel *>() == source.data(), sameSource);
    // The labels of the figures are never exchanged in these rows; a new result only gives them
    // new texts.
    QCOMPARE(inspector->findChildren<QLabel *>(QStringLiteral("figureValue")), valuesBefore);

    // Built for the changed trade from the start, as the measure of what the updated inspector has
    // to read like.
    PdfTradeInspector fresh(f_->controller().journalData(), f_->controller().session(),
                            f_->controller().requests(), after, false, nullptr, std::nullopt, {}, {});
    // Joins each label's object name and text, so two texts in each other's places are noticed.
    // The list is sorted because a replaced widget may stand at another place among the children.
    const auto texts = [](const QWidget &root) {
        QStringList out;
        for (const QLabel *label : root.findChildren<QLabel *>())
            out.append(label->objectName() + QLatin1Char('=') + label->text());
        for (const TradeSourceLabel *label : root.findChildren<TradeSourceLabel *>())
            out.append(QStringLiteral("source=") + label->text());
        out.sort();
        return out;
    };
    QTRY_COMPARE(texts(*inspector), texts(fresh)); // the fresh one's screenshot state loads first
    QCOMPARE(inspector->findChild<SideBadge *>()->isLong(), fresh.findChild<SideBadge *>()->isLong());
}

// A width across the inspector's one-row limit moves its figures (its first width does so for
// every new inspector): the same cells, in one row or two a row, never made again.
void TestJournalList::inspectorFiguresMoveBetweenOneRowAndTwo()
{
    signInDemo();
    const TradeList trades = f_->controller().journalData().journalTrades();
    const auto closed = std::ranges::find_if(
        trades.items, [](const TradeRecord *trade) { return !valueOrNull(*trade, "closed_at").is_null(); });
    QVERIFY(closed != trades.items.end());
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *inspector = new PdfTradeInspector(f_->controller().journalData(), f_->controller().session(),
                                            f_->controller().requests(), toJsonObject(**closed), false,
                                            nullptr, std::nullopt, {}, {});
    layout->addWidget(inspector);
    window.resize(460, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QList<QLabel *> values = inspector->findChildren<QLabel *>(QStringLiteral("figureValue"));
    QCOMPARE(values.size(), 4);
    // The plain list could not tell whether a label was deleted, as its pointers would just
    // dangle. These copies turn null in that case.
    std::vector<QPointer<QLabel>> kept(values.begin(), values.end());
    // Counts the different heights at which the values stand. They are mapped to the inspector,
    // since positions relative to different parents could not be compared.
    const auto rowsOf = [&] {
        QSet<int> rows;
        for (QLabel *value : inspector->findChildren<QLabel *>(QStringLiteral("figureValue")))
            rows.insert(value->mapTo(inspector, QPoint()).y());
        return rows.size();
    };
    const auto allKept = [&] {
        return std::ranges::none_of(kept, [](const auto &value) { return value.isNull(); });
    };
    QVERIFY(inspector->figuresInOneRow());
    QTRY_COMPARE(rowsOf(), 1);

    // Width 330 lies below the limit and 460 above it, so the window crosses it in both
    // directions.
    window.resize(330, 700);
    QTRY_VERIFY(!inspector->figuresInOneRow());
    QTRY_COMPARE(rowsOf(), 2);
    test::finishPendingWork();
    QVERIFY(allKept());
    QCOMPARE(inspector->findChildren<QLabel *>(QStringLiteral("figureValue")), values);

    window.resize(460, 700);
    QTRY_VERIFY(inspector->figuresInOneRow());
    QTRY_COMPARE(rowsOf(), 1);
    test::finishPendingWork();
    QVERIFY(allKept());
    QCOMPARE(inspector->findChildren<QLabel *>(QStringLiteral("figureValue")), values);
}

// The indexes of an older answer are handed to the page to free elsewhere, once, after the build
// that let them go; the same answer again lets nothing go.
void TestJournalList::replacedIndexesAreHandedOver()
{
    // Both journals are kept alive to the end, because the index handed over is compared with the
    // first one's trades after the state has moved on.
    const Journal first = journal(manyTrades(12));
    const Journal second = journal(manyTrades(5));
    JournalListState state(QStringLiteral("closed"));
    QCOMPARE(state.build(first.sources).total, 12);
    QVERIFY(state.takeReplaced().empty());
    QCOMPARE(state.build(first.sources).total, 12);
    QVERIFY(state.takeReplaced().empty());

    QCOMPARE(state.build(second.sources).total, 5);
    // Taking the replaced indexes also empties the store, so each index is handed out once and the
    // second call finds nothing.
    const auto replaced = state.takeReplaced();
    QCOMPARE(replaced.size(), std::size_t(1)); // the closed trades' (no open positions in either)
    QVERIFY(std::ranges::any_of(
        replaced, [&first](const auto &index) { return index->sameRows(first.sources.trades); }));
    QVERIFY(state.takeReplaced().empty());
    QCOMPARE(state.build(second.sources).total, 5);
    QVERIFY(state.takeReplaced().empty());
}

void TestJournalList::followsThemeChange()
{
    signInDemo();
    // Runs in both directions, so a colour that simply stays at one theme's value fails in at
    // least one of the rounds.
    for (const Brightness from : {Brightness::light, Brightness::dark}) {
        const Brightness to = from == Brightness::light ? Brightness::dark : Brightness::light;
        applyJournalTheme(from);
        JournalList &list = openList(1280, 820);
        QTRY_VERIFY(list.inspector());
        // The checks that follow do not poll, so the widgets have to be recoloured by the time
        // this call returns.
        applyJournalTheme(to);
        const AppPalette palette(to);
        QPushButton *closed = nullptr;
        QPushButton *open = nullptr;
        for (QPushButton *button : list.findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Closed")) closed = button;
            if (button->text() == QStringLiteral("Open")) open = button;
        }
        QVERIFY(closed && open);
        // The list was opened on the closed section, so that button carries the accent and the
        // other one the plain ink.
        QVERIFY(closed->styleSheet().contains(palette.accent().name()));
        QVERIFY(open->styleSheet().contains(palette.ink().name()));
        auto *figures = list.inspector()->findChild<QWidget *>(QStringLiteral("figureBox"));
        QVERIFY(figures && figures->styleSheet().contains(palette.line().name()));
        auto *thumbnailText = list.inspector()->findChild<QWidget *>(QStringLiteral("thumbnailText"));
        QVERIFY(thumbnailText && thumbnailText->styleSheet().contains(palette.line().name()));
        const QList<QLabel *> results = list.table()->findChildren<QLabel *>(QStringLiteral("rowResult"));
        QVERIFY(!results.isEmpty());
        for (QLabel *result : results) {
            const QColor ink = result->palette().color(QPalette::WindowText);
            // Depending on the sign a result is coloured as gain, loss or neutral. The demo data
            // decide which, so any of the three is accepted as long as it comes from the new
            // palette.
            QVERIFY2(ink == palette.positive() || ink == palette.negative() || ink == palette.muted(),
                     qPrintable(ink.name()));
        }
        auto *issues = list.findChild<QLabel *>(QStringLiteral("sourceIssues"));
        QVERIFY(issues);
        QCOMPARE(issues->palette().color(QPalette::WindowText), palette.warning());
    }
    // The theme is set for the whole process and cleanup() does not put it back, so the test ends
    // on a definite one.
    applyJournalTheme(Brightness::dark);
}

namespace {

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. Each channel is first
// made linear: a value of 0.5 counts only about 0.21. The weights add up to 1.
double luminance(QColor color)
{
    const auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

// The contrast ratio of the label's pixels against the button's fill, over its middle strip.
double labelContrast(QPushButton &button)
{
    const QImage image = button.grab().toImage();
    // Taken near the left edge at half height, where the fill is expected to be free of text. The
    // button has to be wider than 4 pixels for this.
    const QColor fill = image.pixelColor(4, image.height() / 2);
    // Keeps the highest ratio found and not an average, because smoothed letter edges lie between
    // text and fill and would lower it. It starts at 1, the ratio of two equal colours; black on
    // white gives 1.05 / 0.05 = 21.
    double best = 1;
    for (int y = image.height() / 3; y < image.height() * 2 / 3; ++y) {
        for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x) {
            const double a = luminance(fill) + 0.05;
            const double b = luminance(image.pixelColor(x, y)) + 0.05;
            best = std::max(best, std::max(a, b) / std::min(a, b));
        }
    }
    return best;
}

} // namespace

void TestJournalList::selectedSectionReads_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("section");
    QTest::newRow("light, closed") << false << "closed";
    QTest::newRow("light, open") << false << "open";
    QTest::newRow("dark, closed") << true << "closed";
    QTest::newRow("dark, open") << true << "open";
}

// The selected section's label reads against its accent tint, in both brightnesses.
void TestJournalList::selectedSectionReads()
{
    QFETCH(bool, dark);
    QFETCH(QString, section);
    applyJournalTheme(dark ? Brightness::dark : Brightness::light);
    signInDemo();
    JournalList &list = openList(1280, 820, section);
    // Lets pending style and paint events through, so that the pictures grabbed below show the
    // buttons in their final state.
    QApplication::processEvents();
    QPushButton *selected = findByText<QPushButton>(list, section == "closed" ? QStringLiteral("Closed")
                                                                              : QStringLiteral("Open"));
    QPushButton *other = findByText<QPushButton>(list, section == "closed" ? QStringLiteral("Open")
                                                                           : QStringLiteral("Closed"));
    QVERIFY(selected && other);
    const double contrast = labelContrast(*selected);
    QVERIFY2(contrast >= 3, qPrintable(QString::number(contrast)));
    // Tinted: the selected fill differs from the other button's.
    const QImage on = selected->grab().toImage();
    const QImage off = other->grab().toImage();
    QVERIFY(on.pixelColor(4, on.height() / 2) != off.pixelColor(4, off.height() / 2));
    applyJournalTheme(Brightness::light);
}

void TestJournalList::screenshots()
{
    // Does nothing in a normal run: without the variable the test is skipped. It compares no
    // pictures but only writes them, for people to look at.
    const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOTS");
    if (folder.isEmpty()) QSKIP("set AMBREL_SCREENSHOTS to a folder to take the journal page's pictures");
    QDir().mkpath(folder);
    signInDemo();
    const QList<QSize> sizes{{1280, 820}, {900, 820}, {760, 560}};
    for (Brightness brightness : {Brightness::dark, Brightness::light}) {
        applyJournalTheme(brightness);
        const QString tone =
            brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const QSize &size : sizes) {
            for (const QString &section : {QStringLiteral("closed"), QStringLiteral("open")}) {
                // A new workspace for each picture, so that no search, panel or scroll position
                // carries over from the one before.
                Workspace &workspace = openWorkspace(size.width(), size.height());
                test::waitFor(workspace.state().navigate(pages::kJournal, section));
                QTRY_VERIFY(qobject_cast<JournalList *>(workspace.pageView()));
                // Waits a moment after the page is there, so that thumbnails and anything else
                // still loading can appear in the picture.
                QTest::qWait(300);
                // The name holds section, size and tone, for example
                // journal-closed-1280x820-dark.png, so no picture overwrites another.
                window_->grab().save(QStringLiteral("%1/journal-%2-%3x%4-%5.png")
                                         .arg(folder, section)
                                         .arg(size.width())
                                         .arg(size.height())
                                         .arg(tone));
            }
        }
        // In the small window a click on a row opens the editor's panel, which is what this
        // picture is for.
        Workspace &workspace = openWorkspace(760, 560);
        test::waitFor(workspace.state().navigate(pages::kJournal));
        QPointer<JournalList> list;
        QTRY_VERIFY((list = qobject_cast<JournalList *>(workspace.pageView())) != nullptr);
        QTest::mouseClick(list->table()->rows().front(), Qt::LeftButton);
        QTRY_VERIFY(shownPanel(*window_));
        QTest::qWait(300);
        window_->grab().save(QStringLiteral("%1/trade-editor-%2.png").arg(folder, tone));

        // This replaces the window of the block above, so workspace no longer refers to a living
        // widget from here on.
        Workspace &overview = openWorkspace(1280, 820);
        test::waitFor(overview.state().navigate(pages::kOverview));
        RecentTradeNotes *recent = nullptr;
        QTRY_VERIFY((recent = window_->findChild<RecentTradeNotes *>()) != nullptr);
        // A note button becomes enabled only some time after the rows appear, so both are awaited
        // before the first row is expanded for the picture.
        QTRY_VERIFY(!recent->rows().isEmpty() && recent->rows().front()->noteButton()->isEnabled());
        recent->rows().front()->setExpanded(true);
        window_->findChild<OpenPositionTable *>()->rows().front()->setExpanded(true);
        QTest::qWait(300);
        window_->grab().save(QStringLiteral("%1/overview-rows-%2.png").arg(folder, tone));
    }
    applyJournalTheme(Brightness::dark);
}

QTEST_MAIN(TestJournalList)
#include "test_journal_list.moc"
