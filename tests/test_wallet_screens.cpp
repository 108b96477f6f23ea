// The wallet's screens against the in-process service: exchange activity, holdings with their purchase
// costs, and the reconciliation list, editor and history, with the paging and failure paths.
#include "accounts/auth.h"
#include "analysis/portfolio_screen.h"
#include "analysis/reconciliation_editor.h"
#include "analysis/reconciliation_history.h"
#include "analysis/reconciliation_screen.h"
#include "connections/activity_screen.h"
#include "connections/pdf_connections.h"
#include "core/controller.h"
#include "core/session_request.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/wallet_ledgers.h"
#include "support/widget_helpers.h"
#include "ui/data_grid.h"
#include "ui/details_list.h"
#include "ui/expansion_tile.h"
#include "ui/list_row.h"
#include "ui/notice.h"
#include "ui/section_load_error.h"
#include "workspace/workspace_panel.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace ambrel;
using namespace ambrel::test;

namespace {

// init() both creates the account and logs in with this value, so the two uses have to stay the
// same.
const std::string kPassword = "a password that is long enough";

// Collects the texts of the error notices, or of the plain ones, in the order findChildren walks
// the tree. Posted events are delivered first so that freshly added views have their final
// visibility. isVisibleTo(&root) asks whether the notice would show if root did, which lets tests
// use it on a screen they never show().
QStringList noticeTexts(const QWidget &root, bool errors)
{
    QCoreApplication::sendPostedEvents();
    QStringList texts;
    for (const Notice *notice : root.findChildren<Notice *>())
        if (notice->isError() == errors && notice->isVisibleTo(&root)) texts << notice->text();
    return texts;
}

// Views added to a shown screen show on the next turn of the event loop; the helpers below let them.
QPushButton *button(QWidget &root, const QString &name)
{
    // Several buttons may carry one name while some are hidden, so the first one visible under the
    // root is taken. Null means that none is, and tests use that to assert absence with
    // QVERIFY(!button(...)); a caller that dereferences the result must know the button is up.
    QCoreApplication::sendPostedEvents();
    for (QPushButton *found : root.findChildren<QPushButton *>(name))
        if (found->isVisibleTo(&root)) return found;
    return nullptr;
}

// Unlike button() and gridNamed(), this neither delivers posted events nor looks at visibility. A
// missing label and a blank one both give an empty string, so compare with a text that isn't
// empty.
QString labelNamed(QWidget &root, const QString &name)
{
    auto *label = root.findChild<QLabel *>(name);
    return label ? label->text() : QString();
}

// The visible grid of that name under `root`.
DataGrid *gridNamed(QWidget &root, const QString &name)
{
    QCoreApplication::sendPostedEvents();
    for (DataGrid *grid : root.findChildren<DataGrid *>(name))
        if (grid->isVisibleTo(&root)) return grid;
    return nullptr;
}

// Builds a JSON array of `count` one-field objects numbered from zero: rowsJson(2, "quantity")
// gives [{"quantity":0},{"quantity":1}]. The result is text, fit for a scripted reply body; to
// nest it in portfolioJson() it has to be parsed again.
QByteArray rowsJson(int count, const char *key)
{
    boost::json::array rows;
    for (int i = 0; i < count; ++i)
        rows.push_back(boost::json::object{{key, i}});
    return QByteArray::fromStdString(boost::json::serialize(rows));
}

// Builds a portfolio reply that is complete, idle and empty, then lays `extra` over it. A key that
// is already there is replaced and a new one is added, so {"syncing":true} changes only that flag
// while "disposals" comes on top of the four defaults.
QByteArray portfolioJson(boost::json::object extra)
{
    boost::json::object portfolio{{"metrics", boost::json::object()},
                                  {"holdings", boost::json::array()},
                                  {"history_complete", true},
                                  {"syncing", false}};
    for (const auto &entry : extra)
        portfolio[entry.key()] = entry.value();
    return QByteArray::fromStdString(boost::json::serialize(portfolio));
}

// The query string of one request, with `index` counting from 0 the recorded requests of this
// method and path. A request that was never made gives "(none)", so the comparison fails with a
// readable value instead of reading past the end.
std::string queryOf(service::Server &server, const char *method, const char *path, std::size_t index)
{
    const auto requests = server.requestsTo(method, path);
    return index < requests.size() ? requests[index].query : std::string("(none)");
}

} // namespace

// Each test runs against its own fixture and its own signed-in user, made by init() and dropped by
// cleanup(), so request indexes and stored ledgers start afresh for every test and every data row.
// Tests either write a ledger to the store and let the in-process service compute the answer, or
// script one reply with scriptOnce(). Both have to be in place before the screen or click that
// sends the request; QTRY_ macros then turn the event loop until the reply is in.
class TestWalletScreens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest runs this before every test function and every data row, and skips the test if the
    // QVERIFY fails. The user has to be in the store before the login is tried. Its id stays in
    // user_, so that addWallet() can attach ledgers to the account that is signed in.
    void init()
    {
        f_ = std::make_unique<ControllerFixture>();
        user_ = service::createUser(store(), "trader@example.test", "Trader", "member", kPassword, 1000);
        QVERIFY(test::waitFor(
            f_->controller().login("trader@example.test", QString::fromStdString(kPassword), false)));
    }

    // Runs after the test function has returned, so the screens it held as locals are already
    // destroyed and none outlives the controller it refers to. The fixture goes first, then
    // whatever work is still pending is finished, before the next init() builds a new one.
    void cleanup()
    {
        f_.reset();
        finishPendingWork();
    }

    // ---- activity

    void activityPagesFiftyAtATime()
    {
        // The totals run from 10.00 to 129.00 in ledger order, so a row's total tells which record
        // it is. 120 records make two full pages of 50 and a last one of 20.
        QString lines;
        for (int i = 0; i < 120; ++i)
            lines += QStringLiteral("buy BTC 0.001 total=%1.00;").arg(10 + i);
        addWallet(store(), user_.id, lines);
        ActivityScreen screen(f_->controller());
        ActivityState &state = screen.state();
        screen.resize(1000, 900);
        screen.show();
        QTRY_VERIFY(!state.busy());
        QCOMPARE(labelNamed(screen, "activityRange"), "120 stored records · showing 1–50");
        // Index 0 is the screen's own first load. Each later click adds one request: 1 and 2 for
        // Next, 3 and 4 for Previous, 5 for Refresh.
        QCOMPARE(queryOf(server(), "GET", "/connections/activity", 0), "offset=0&limit=50");
        QVERIFY(!button(screen, "activityPrevious")->isEnabled());
        QTest::mouseClick(button(screen, "activityNext"), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        QCOMPARE(labelNamed(screen, "activityRange"), "120 stored records · showing 51–100");
        QTest::mouseClick(button(screen, "activityNext"), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        QCOMPARE(labelNamed(screen, "activityRange"), "120 stored records · showing 101–120");
        QVERIFY(!button(screen, "activityNext")->isEnabled());
        QVERIFY(button(screen, "activityPrevious")->isEnabled());
        // The summary's entries lie over the record's: its total is a column of its own.
        QCOMPARE(state.grid()->cellText(0, 6), "29.00 USD");

        // A failed page keeps the rows before it; the range counts from the new offset.
        QTest::mouseClick(button(screen, "activityPrevious"), Qt::LeftButton);
        // The load of 51–100 has to end before the failure is scripted, or that load could take
        // the scripted reply instead of the one meant to fail.
        QTRY_VERIFY(!state.busy());
        f_->service().scriptOnce("GET", "/connections/activity", 503, R"({"detail":"Activity is offline."})");
        QTest::mouseClick(button(screen, "activityPrevious"), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        QCOMPARE(noticeTexts(screen, true), QStringList{"Activity is offline."});
        QCOMPARE(state.offset(), 0);
        // These are the 50 rows of the page 51–100, still held although the offset has already
        // moved to 0.
        QCOMPARE(state.rows().size(), std::size_t(50));
        QCOMPARE(labelNamed(screen, "activityRange"), "120 stored records · showing 1–50");
        // The scripted failure was good for one request, so Refresh gets the real page. It asks
        // for the current offset, 0, and its success clears the error notice.
        QTest::mouseClick(button(screen, "activityRefresh"), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        QVERIFY(noticeTexts(screen, true).isEmpty());
        // The failed request at index 4 is recorded too, which makes the refresh the sixth
        // request, index 5.
        QCOMPARE(queryOf(server(), "GET", "/connections/activity", 5), "offset=0&limit=50");
    }

    void activityWithoutRecords()
    {
        ActivityScreen screen(f_->controller());
        QTRY_VERIFY(!screen.state().busy());
        // An empty list reads 0–0; counting the first row as offset + 1 without regard to the
        // total would give 1–0.
        QCOMPARE(labelNamed(screen, "activityRange"), "0 stored records · showing 0–0");
        QVERIFY(visibleTexts(screen).contains(DataGrid::kEmptyText));
        QVERIFY(!button(screen, "activityPrevious")->isEnabled());
        QVERIFY(!button(screen, "activityNext")->isEnabled());
    }

    // mergedRow() flattens a record for the grid. A field of the nested summary wins over the
    // record's field of the same name, so "pending" becomes "completed"; a field found in only one
    // of them, such as "fee" or "type", is kept. A record without a summary comes back equal to
    // itself.
    void activityRowsTakeTheSummaryOver()
    {
        const boost::json::object record =
            boost::json::parse(
                R"({"status":"pending","type":"buy","summary":{"status":"completed","fee":"1"}})")
                .as_object();
        const boost::json::object row = ActivityState::mergedRow(record);
        QCOMPARE(row.at("status").as_string(), "completed");
        QCOMPARE(row.at("fee").as_string(), "1");
        QCOMPARE(row.at("type").as_string(), "buy");
        QCOMPARE(ActivityState::mergedRow(boost::json::object{{"type", "send"}}),
                 (boost::json::object{{"type", "send"}}));
    }

    // ---- portfolio

    void holdingFilter_data()
    {
        // The rows pin when a holding stays listed while zero balances are hidden. It is dropped
        // when its known quantities are zero, in whatever spelling ("0.00", "-0"), unless its cost
        // still needs reconciliation. Without a reported quantity the ledger's decides, and with
        // neither the holding stays.
        QTest::addColumn<QByteArray>("holding");
        QTest::addColumn<bool>("listed");
        QTest::newRow("all zero, needs reconciliation")
            << QByteArray(
                   R"({"reported_quantity":"0","ledger_quantity":"0","cost_status":"needs_reconciliation"})")
            << true;
        QTest::newRow("all zero, verified")
            << QByteArray(R"({"reported_quantity":"0.00","ledger_quantity":"-0","cost_status":"verified"})")
            << false;
        QTest::newRow("reported 12.5")
            << QByteArray(R"({"reported_quantity":"12.5","ledger_quantity":"0"})") << true;
        // Text that is no number must not pass for zero, or a holding whose balance can't be read
        // would vanish from the list.
        QTest::newRow("reported not a number")
            << QByteArray(R"({"reported_quantity":"n/a","ledger_quantity":"0e3"})") << true;
        QTest::newRow("no reported, ledger zero") << QByteArray(R"({"ledger_quantity":"0"})") << false;
        // The ledger quantity is a JSON number here and a string in the other rows; both forms
        // have to be read.
        QTest::newRow("no reported, ledger zero, needs reconciliation")
            << QByteArray(R"({"ledger_quantity":0,"cost_status":"needs_reconciliation"})") << true;
        QTest::newRow("neither quantity") << QByteArray(R"({"cost_status":"closed"})") << true;
    }

    void holdingFilter()
    {
        // The predicate is called directly on the parsed holding, with no screen or service
        // involved.
        QFETCH(QByteArray, holding);
        QFETCH(bool, listed);
        QCOMPARE(PortfolioState::listedWithoutZero(boost::json::parse(holding.toStdString()).as_object()),
                 listed);
    }

    // The ledger covers one holding of each sort: BTC with 0.5 left and known costs, SOL from a
    // reward that has no purchase cost, and DOGE bought and sold down to 10 - 10 = 0. Only the
    // last one depends on the zero-balance box.
    void portfolioShowsTheServiceBook()
    {
        addWallet(store(), user_.id,
                  "buy BTC 1 total=101.00; buy BTC 1 total=203.00; reward SOL 2; buy DOGE 10 total=1.00; "
                  "sell DOGE -10 total=2.00; sell BTC -1.5 total=450.00");
        PortfolioScreen screen(f_->controller());
        // Waiting for the portfolio first proves that a reply has arrived; the second wait lets
        // the load finish before the rows are read.
        QTRY_VERIFY(screen.state().portfolio());
        QTRY_VERIFY(!screen.state().busy());
        QStringList titles;
        for (ExpansionTile *tile : screen.findChildren<ExpansionTile *>("holdingRow"))
            if (tile->isVisibleTo(&screen))
                titles << tile->findChild<QLabel *>()->text() + " / " + tile->subtitle();
        // The sold-out coin is hidden until zero balances are asked for.
        QCOMPARE(titles, (QStringList{"BTC · Unavailable /  · Verified",
                                      "SOL · Unavailable /  · Needs reconciliation"}));
        // Nothing has been reconciled for this user, so both counters are zero.
        // walletReloadsAfterItsReconciliationPanel() looks for the same sentence with a 1.
        QVERIFY(noticeTexts(screen, false)
                    .contains("0 documented user entries applied. 0 stale entries excluded."));
        // The rows are counted straight after the box is set, with no wait in between, so the
        // filter has to take effect within that call. The third tile is DOGE.
        screen.findChild<QCheckBox *>("showZeroBalances")->setChecked(true);
        int shown = 0;
        for (ExpansionTile *tile : screen.findChildren<ExpansionTile *>("holdingRow"))
            shown += tile->isVisibleTo(&screen) ? 1 : 0;
        QCOMPARE(shown, 3);
        DataGrid *disposals = gridNamed(screen, "disposalsGrid");
        QCOMPARE(disposals->rows().size(), std::size_t(2));
        // Row 0 is the BTC sale, the later of the two disposals. Costs are taken first in, first
        // out: the whole first coin at 101.00 plus half of the second, 203.00 / 2 = 101.50, gives
        // 202.50. The gain is 450.00 - 202.50 = 247.50. An average cost would give 228.00 instead.
        QCOMPARE(disposals->cellText(0, 4), "202.50 USD");
        QCOMPARE(disposals->cellText(0, 6), "247.50 USD");
    }

    // While a sync runs the service withholds every result; the rows read "Unavailable" there.
    void withheldResultsReadUnavailable()
    {
        // The two convert lines share conv=c1 and form one conversion, 1 ETH into 10 SOL. Its ETH
        // side is also a disposal, so together with the plain sale the disposals grid has two
        // rows.
        const WalletRecords wallet =
            addWallet(store(), user_.id,
                      "buy ETH 2 total=3000.00; sell ETH -0.5 total=900.00; "
                      "convert ETH -1 native=-1600.00 conv=c1; convert SOL 10 native=1584.00 conv=c1");
        // The connection is marked as syncing in the store before the screen exists, because the
        // screen's first load is the one that must meet that state.
        store().transaction([&](service::Store::Locked &db) {
            db.prepare("UPDATE exchange_connections SET state = 'syncing' WHERE id = ?")
                .bind(1, wallet.connection)
                .run();
        });
        PortfolioScreen screen(f_->controller());
        QTRY_VERIFY(screen.state().portfolio());
        QTRY_VERIFY(!screen.state().busy());
        DataGrid *disposals = gridNamed(screen, "disposalsGrid");
        QCOMPARE(disposals->rows().size(), std::size_t(2));
        for (int row = 0; row < 2; ++row) {
            // Column 6 is the gain, which is withheld. Column 4, the cost, still shows an amount
            // in USD.
            QCOMPARE(disposals->cellText(row, 6), "Unavailable");
            QVERIFY(disposals->cellText(row, 4).endsWith(" USD"));
        }
        // The conversions grid is recognised by its data rather than by an object name: it is the
        // one whose first row has a "to_asset" field. Empty grids are skipped before rows()[0] is
        // read.
        const DataGrid *conversions = nullptr;
        for (const DataGrid *grid : screen.findChildren<DataGrid *>())
            if (!grid->rows().empty() && grid->rows()[0].contains("to_asset")) conversions = grid;
        QVERIFY(conversions);
        QCOMPARE(conversions->cellText(0, 5), "Unavailable");
        QCOMPARE(conversions->cellText(0, 0), "ETH");
    }

    // The table starts at 20 rows and each click raises the limit by 20. With 45 rows that shows
    // 20, then 40, then all 45 under a limit of 60, where the button has nothing left to offer and
    // goes away.
    void showMoreDisposals()
    {
        f_->service().scriptOnce(
            "GET", "/connections/portfolio", 200,
            portfolioJson({{"disposals", boost::json::parse(rowsJson(45, "quantity").toStdString())}}));
        PortfolioScreen screen(f_->controller());
        PortfolioState &state = screen.state();
        screen.resize(1000, 900);
        screen.show();
        QTRY_VERIFY(state.portfolio());
        QCOMPARE(gridNamed(screen, "disposalsGrid")->rows().size(), std::size_t(20));
        QTest::mouseClick(button(screen, "showMoreDisposals"), Qt::LeftButton);
        QCOMPARE(gridNamed(screen, "disposalsGrid")->rows().size(), std::size_t(40));
        QTest::mouseClick(button(screen, "showMoreDisposals"), Qt::LeftButton);
        QCOMPARE(gridNamed(screen, "disposalsGrid")->rows().size(), std::size_t(45));
        QVERIFY(!button(screen, "showMoreDisposals"));
        // The refresh needs a scripted reply of its own, since each one is used once. Without it
        // the service would answer with this user's own book, which has no disposals.
        f_->service().scriptOnce(
            "GET", "/connections/portfolio", 200,
            portfolioJson({{"disposals", boost::json::parse(rowsJson(45, "quantity").toStdString())}}));
        QTest::mouseClick(button(screen, "portfolioRefresh"), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        // The limit survives the reload, so a refresh doesn't fold the table back to 20 rows.
        QCOMPARE(state.disposalLimit(), 60);
        QCOMPARE(gridNamed(screen, "disposalsGrid")->rows().size(), std::size_t(45));
    }

    void historyNotices_data()
    {
        // The flags are laid over portfolioJson()'s defaults. A running sync shows the scanning
        // notice; incomplete history with a null "syncing" counts as not syncing and shows the
        // other one; a complete, idle wallet shows neither.
        QTest::addColumn<QByteArray>("flags");
        QTest::addColumn<QStringList>("notices");
        const QString scanning =
            "History scan in progress. Profit calculations remain unavailable until history is ready.";
        const QString incomplete = "Wallet history is incomplete. Profit calculations remain unavailable.";
        QTest::newRow("complete and syncing")
            << QByteArray(R"({"history_complete":true,"syncing":true})") << QStringList{scanning};
        QTest::newRow("incomplete, syncing missing")
            << QByteArray(R"({"history_complete":false,"syncing":null})") << QStringList{incomplete};
        QTest::newRow("complete, not syncing")
            << QByteArray(R"({"history_complete":true,"syncing":false})") << QStringList{};
    }

    void historyNotices()
    {
        QFETCH(QByteArray, flags);
        QFETCH(QStringList, notices);
        f_->service().scriptOnce("GET", "/connections/portfolio", 200,
                                 portfolioJson(boost::json::parse(flags.toStdString()).as_object()));
        PortfolioScreen screen(f_->controller());
        QTRY_VERIFY(screen.state().portfolio());
        QStringList shown;
        // The screen can show other plain notices, such as the count of user entries, so only
        // those about history are compared. contains() is case-sensitive and one text begins with
        // "History" while the other has it in mid-sentence, hence the two spellings.
        for (const QString &text : noticeTexts(screen, false))
            if (text.contains("History") || text.contains("history")) shown << text;
        QCOMPARE(shown, notices);
    }

    // Giving the screen a user id makes it read that user's book from the admin path instead of
    // /connections/portfolio. The reply is scripted because no such user is in the store. In this
    // view the button that leads to reconciliation is absent, and sync errors from the reply
    // appear as error notices.
    void ownersViewOfAnotherUser()
    {
        const std::string path = "/admin/users/usr-9/portfolio";
        f_->service().scriptOnce("GET", QString::fromStdString(path), 200,
                                 portfolioJson({{"sync_errors", {"Key revoked."}}}));
        PortfolioScreen screen(f_->controller(), QStringLiteral("usr-9"));
        QTRY_VERIFY(screen.state().portfolio());
        QCOMPARE(server().requestsTo("GET", path).size(), std::size_t(1));
        QVERIFY(!button(screen, "reconcileMissingValues"));
        QCOMPARE(noticeTexts(screen, true), QStringList{"Key revoked."});
        // Metrics missing: each of the six reads "Unavailable".
        QCOMPARE(visibleTexts(screen).count("Unavailable"), 6);
    }

    // Two failures of different reach. A body that is valid JSON but no object fails the whole
    // load: a general error shows and the holdings stay hidden. An object with one field of the
    // wrong type is still accepted as the portfolio, and a section error appears for what can't be
    // drawn.
    void portfolioFailures()
    {
        f_->service().scriptOnce("GET", "/connections/portfolio", 200, "[1]");
        PortfolioScreen screen(f_->controller());
        screen.resize(1000, 900);
        screen.show();
        QTRY_VERIFY(!screen.state().busy());
        QCOMPARE(noticeTexts(screen, true),
                 QStringList{"The request could not be completed. Please try again."});
        QVERIFY(!screen.findChild<QWidget *>("portfolioHoldings")->isVisibleTo(&screen));
        f_->service().scriptOnce("GET", "/connections/portfolio", 200, portfolioJson({{"issues", "one"}}));
        QTest::mouseClick(button(screen, "portfolioRefresh"), Qt::LeftButton);
        QTRY_VERIFY(screen.state().portfolio());
        QVERIFY(screen.findChild<SectionLoadError *>()->isVisibleTo(&screen));
    }

    // ---- reconciliation list

    void listPagesAtTotal()
    {
        // The total of 250 matters more than the items, which are left empty. With pages of 100
        // the offsets are 0, 100 and 200, and Next stays enabled while offset + 100 is below 250,
        // so it is disabled at 200. One reply is scripted for each of the three pages.
        const QByteArray page =
            R"({"missing_count":3,"entered_count":1,"stale_count":2,"total":250,"items":[]})";
        for (int i = 0; i < 3; ++i)
            f_->service().scriptOnce("GET", "/reconciliations", 200, page);
        ReconciliationScreen screen(f_->controller());
        ReconciliationState &state = screen.state();
        screen.resize(1000, 900);
        screen.show();
        // Read before the wait below, so it sees the zeros that stand until the first reply is in.
        QCOMPARE(labelNamed(screen, "reconciliationCounts"), "0 missing · 0 entered · 0 stale");
        QTRY_VERIFY(!state.busy());
        QCOMPARE(labelNamed(screen, "reconciliationCounts"), "3 missing · 1 entered · 2 stale");
        QVERIFY(noticeTexts(screen, false).contains("No missing values or saved entries on this page."));
        const QList<std::pair<int, bool>> steps{{0, true}, {100, true}, {200, false}};
        for (const auto &[offset, next] : steps) {
            QCOMPARE(state.offset(), offset);
            QCOMPARE(button(screen, "reconciliationNext")->isEnabled(), next);
            QCOMPARE(button(screen, "reconciliationPrevious")->isEnabled(), offset != 0);
            // Every page is one request, so the offset divided by 100 is also the request's index:
            // 200 is found at index 2.
            QCOMPARE(queryOf(server(), "GET", "/reconciliations", static_cast<std::size_t>(offset / 100)),
                     "offset=" + std::to_string(offset) + "&limit=100");
            if (!next) break;
            QTest::mouseClick(button(screen, "reconciliationNext"), Qt::LeftButton);
            QTRY_VERIFY(!state.busy());
        }
        // A failed page keeps the rows; the buttons count from the new offset and the old total.
        f_->service().scriptOnce("GET", "/reconciliations", 500, R"({"detail":"Down."})");
        QTest::mouseClick(button(screen, "reconciliationPrevious"), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        // Going back from 200 moves the offset to 100 even though the load fails, and 100 + 100 is
        // below the old total of 250, so Next is enabled again.
        QCOMPARE(state.offset(), 100);
        QCOMPARE(noticeTexts(screen, true), QStringList{"Down."});
        QVERIFY(button(screen, "reconciliationNext")->isEnabled());
    }

    // An entry saved from the wallet's own reconciliation panel counts on the wallet once the panel
    // closes.
    void walletReloadsAfterItsReconciliationPanel()
    {
        // The reward has no purchase cost, which makes ids[0] the activity that can be documented;
        // the purchase brings its own total.
        const WalletRecords wallet = addWallet(store(), user_.id, "reward SOL 1; buy BTC 1 total=10.00");
        // The panel is looked up from the window and not from the screen, so the screen sits in a
        // host window here. The window owns the layout and the screen and destroys them when the
        // test returns.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *screen = new PortfolioScreen(f_->controller());
        layout->addWidget(screen);
        window.resize(1000, 900);
        window.show();
        QTRY_VERIFY(screen->state().portfolio());
        QTRY_VERIFY(!screen->state().busy());
        QVERIFY(noticeTexts(*screen, false)
                    .contains("0 documented user entries applied. 0 stale entries excluded."));
        QTest::mouseClick(button(*screen, "reconcileMissingValues"), Qt::LeftButton);
        WorkspacePanel *panel = nullptr;
        // The assignment is inside the condition on purpose: QTRY_VERIFY evaluates it again on
        // each attempt, so the pointer is looked up afresh until the panel exists.
        QTRY_VERIFY((panel = window.findChild<WorkspacePanel *>()) != nullptr);
        // The entry is saved through a separate editor, not through the open panel. The new count
        // can therefore reach the wallet only by a reload when the panel is dismissed.
        saveEntry(wallet.ids[0]);
        panel->dismiss();
        QTRY_VERIFY(noticeTexts(*screen, false)
                        .contains("1 documented user entries applied. 0 stale entries excluded."));
    }

    void listOpensTheEditorAndReloads()
    {
        addWallet(store(), user_.id, "reward SOL 1; buy BTC 1 total=10.00");
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *screen = new ReconciliationScreen(f_->controller());
        layout->addWidget(screen);
        window.resize(1000, 900);
        window.show();
        QTRY_VERIFY(!screen->state().busy());
        const auto rows = screen->findChildren<QToolButton *>("reconciliationItem");
        // Only the reward is listed, since the purchase already has its total and nothing about it
        // is missing.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0]->findChild<QLabel *>("reconciliationItemTitle")->text(), "Purchase cost · 1 SOL");
        QVERIFY(rows[0]->findChild<QLabel *>("reconciliationItemSubtitle")->text().endsWith(" · missing"));
        QTest::mouseClick(rows[0], Qt::LeftButton);
        WorkspacePanel *panel = nullptr;
        QTRY_VERIFY((panel = window.findChild<WorkspacePanel *>()) != nullptr);
        QCOMPARE(panel->topTitle(), "Document a value");
        QVERIFY(qobject_cast<ReconciliationEditor *>(panel->topPage()));
        // Nothing was saved in the panel, yet closing it reloads the list. The reload is the
        // second GET and asks for the same page as the first.
        panel->dismiss();
        QTRY_COMPARE(server().requestsTo("GET", "/reconciliations").size(), std::size_t(2));
        QCOMPARE(queryOf(server(), "GET", "/reconciliations", 1), "offset=0&limit=100");
    }

    // ---- editor

    void editorStartsFromTheItem_data()
    {
        // The two items are opposites. One can be set and has no entry: the only action is "set"
        // and the currency is the item's default. The other can't be set but has an active entry:
        // the only action is "withdraw" and the currency is the entry's. A withdrawal sends
        // neither amount nor currency. The activity id comes once as a string and once as a
        // number.
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QStringList>("choices");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("missing value")
            << QByteArray(
                   R"({"kind":"purchase_cost","can_set":true,"default_currency":"EUR","activity_id":"7",)"
                   R"("source_hash":"h","expected_revision":0})")
            << "set"
            << "EUR" << QStringList{"Set documented value"}
            << QStringList{"action",      "amount",      "currency",
                           "evidence",    "source_hash", "expected_revision",
                           "acknowledged"};
        QTest::newRow("saved entry only")
            << QByteArray(
                   R"({"kind":"documented_value","can_set":false,"activity_id":7,"expected_revision":3,)"
                   R"("entry":{"amount":"5.00","currency":"USD","evidence":"Statement of May","active":true}})")
            << "withdraw"
            << "USD" << QStringList{"Withdraw saved entry"}
            << QStringList{"action", "evidence", "source_hash", "expected_revision", "acknowledged"};
    }

    void editorStartsFromTheItem()
    {
        QFETCH(QByteArray, item);
        QFETCH(QString, action);
        QFETCH(QString, currency);
        QFETCH(QStringList, choices);
        QFETCH(QStringList, keys);
        ReconciliationEditor editor(f_->controller(), boost::json::parse(item.toStdString()).as_object());
        ReconciliationEditorState &state = editor.state();
        QCOMPARE(state.action(), action);
        QCOMPARE(state.currencyInput()->text(), currency);
        auto *select = editor.findChild<QComboBox *>("reconciliationAction");
        QStringList shown;
        for (int i = 0; i < select->count(); ++i)
            shown << select->itemText(i);
        QCOMPARE(shown, choices);
        QCOMPARE(state.amountInput()->isVisibleTo(&editor), action == "set");
        QStringList sent;
        // Boost.JSON objects keep their insertion order, so comparing the two lists pins the order
        // of the fields as well as their names. "source_hash" is sent even for the second item,
        // which has none.
        for (const auto &entry : state.payload())
            sent << QString::fromUtf8(entry.key().data(), static_cast<int>(entry.key().size()));
        QCOMPARE(sent, keys);
        QVERIFY(!button(editor, "reconciliationPreview")->isEnabled());
    }

    void editorChecksBeforeSending_data()
    {
        QTest::addColumn<bool>("acknowledged");
        QTest::addColumn<QString>("evidence");
        QTest::addColumn<QString>("error");
        QTest::newRow("not acknowledged") << false << "A long enough reason."
                                          << "Confirm the source and fee treatment first.";
        // The evidence is measured after trimming: this text has 15 characters with its spaces but
        // 9 without, one short of the minimum. The next row trims to exactly 10 and passes.
        QTest::newRow("nine characters")
            << true << "   123456789   "
            << "Describe your receipt, statement or reason in at least 10 characters.";
        QTest::newRow("ten characters") << true << "  1234567890  "
                                        << "";
    }

    void editorChecksBeforeSending()
    {
        QFETCH(bool, acknowledged);
        QFETCH(QString, evidence);
        QFETCH(QString, error);
        const WalletRecords wallet = addWallet(store(), user_.id, "reward SOL 1");
        ReconciliationEditor editor(f_->controller(), itemFor(wallet.ids[0]));
        ReconciliationEditorState &state = editor.state();
        // The inputs are untidy on purpose. The request body checked below has to carry the
        // trimmed amount, the currency in capitals and the trimmed evidence.
        state.amountInput()->setText(" 12.50 ");
        state.currencyInput()->setText("usd");
        state.evidence()->setPlainText(evidence);
        state.setAcknowledged(acknowledged);
        // submit(false) asks for a preview and submit(true) saves. The result of the wait isn't
        // used; state.error() tells how it went.
        test::waitFor(state.submit(false));
        if (!error.isEmpty()) {
            QCOMPARE(state.error(), std::optional<QString>(error));
            // A refused form must not reach the service at all, so no preview request may have
            // been recorded.
            QVERIFY(server().requestsTo("POST", previewPath(wallet.ids[0])).empty());
            return;
        }
        QCOMPARE(state.error().value_or(QString()), QString());
        const auto sent = server().requestsTo("POST", previewPath(wallet.ids[0]));
        QCOMPARE(sent.size(), std::size_t(1));
        const boost::json::value body = boost::json::parse(sent[0].body);
        QCOMPARE(body.at("amount").as_string(), "12.50");
        QCOMPARE(body.at("currency").as_string(), "USD");
        QCOMPARE(body.at("evidence").as_string(), "1234567890");
        QVERIFY(state.preview());
    }

    // Walks one editor through its whole life: preview, edit, preview again, a save refused with
    // 409, a third preview and the save that succeeds. Saving is possible only while a preview is
    // held, and both an edit and a refusal drop it, which is why each attempt begins with the
    // Preview button.
    void editorPreviewsSavesAndMeetsConflicts()
    {
        const WalletRecords wallet = addWallet(store(), user_.id, "reward SOL 1");
        ReconciliationEditor editor(f_->controller(), itemFor(wallet.ids[0]));
        ReconciliationEditorState &state = editor.state();
        state.amountInput()->setText("12.50");
        editor.resize(1000, 900);
        editor.show();
        state.evidence()->setPlainText("Monthly staking statement.");
        // Evidence and acknowledgement are both given before the click, as the editor refuses a
        // preview without either.
        editor.findChild<QCheckBox *>("reconciliationAcknowledged")->setChecked(true);
        QTest::mouseClick(button(editor, "reconciliationPreview"), Qt::LeftButton);
        QTRY_VERIFY(state.preview());
        QTRY_VERIFY(!state.busy());
        QVERIFY(button(editor, "reconciliationSave"));
        QCOMPARE(button(editor, "reconciliationSave")->text(), "Save documented entry");
        QVERIFY(labelNamed(editor, "previewNotice").startsWith("Preview only"));

        // A cursor move, a selection or Tab into a field is no edit: the preview stays.
        state.evidence()->moveCursor(QTextCursor::End);
        state.amountInput()->setFocus(Qt::TabFocusReason);
        state.amountInput()->selectAll();
        state.currencyInput()->setCursorPosition(0);
        QVERIFY(state.preview());
        QVERIFY(button(editor, "reconciliationSave"));
        // A changed value drops the preview and its save button.
        state.evidence()->insertPlainText(" Signed.");
        QVERIFY(!state.preview());
        QVERIFY(!button(editor, "reconciliationSave"));
        QTest::mouseClick(button(editor, "reconciliationPreview"), Qt::LeftButton);
        QTRY_VERIFY(state.preview());
        QTRY_VERIFY(!state.busy());

        // Only the save path is scripted, and only once: the previews around it and the second
        // save are answered by the in-process service.
        f_->service().scriptOnce("POST", QString::fromStdString(savePath(wallet.ids[0])), 409,
                                 R"({"detail":"This item changed since it was loaded."})");
        QTest::mouseClick(button(editor, "reconciliationSave"), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        QCOMPARE(state.error(), std::optional<QString>("This item changed since it was loaded."));
        QVERIFY(!state.preview());
        QVERIFY(!button(editor, "reconciliationSave"));

        QTest::mouseClick(button(editor, "reconciliationPreview"), Qt::LeftButton);
        QTRY_VERIFY(state.preview());
        QTRY_VERIFY(!state.busy());
        // Signing in or earlier steps may already have fetched trades, so the count before the
        // save is the baseline. A successful save adds exactly one fetch.
        const std::size_t refreshes = server().requestsTo("GET", "/trades").size();
        // Looks the card up on every call rather than keeping a pointer or a list of texts, so
        // that the checks before and after the save each read what is shown at that moment.
        const auto details = [&editor] {
            return visibleTexts(*editor.findChild<DetailsList *>("reconciliationItemDetails"));
        };
        QVERIFY(details().contains("missing"));
        QTest::mouseClick(button(editor, "reconciliationSave"), Qt::LeftButton);
        QTRY_VERIFY(state.entrySaved());
        QTRY_VERIFY(!state.busy());
        // The card reads the item as saved: its status and entry are the new ones.
        QVERIFY(!details().contains("missing"));
        QVERIFY(!details().contains(QStringLiteral("Unavailable")));
        QCOMPARE(state.notice(),
                 std::optional<QString>("Saved. Original source records are unchanged. Return to "
                                        "history to review this entry."));
        QVERIFY(!button(editor, "reconciliationPreview"));
        QCOMPARE(server().requestsTo("GET", "/trades").size(), refreshes + 1);
        // The first request to this path is the one refused with 409, so back() picks the save
        // that went through. Its preview_token ties it to the preview the user saw.
        const boost::json::value saved =
            boost::json::parse(server().requestsTo("POST", savePath(wallet.ids[0])).back().body);
        QVERIFY(saved.at("preview_token").is_string());
    }

    void editorCannotShowMalformedEntries()
    {
        // "entry" is a string where an object belongs. The editor has to show the section error in
        // place of the form instead of letting the type error escape from its constructor.
        ReconciliationEditor editor(
            f_->controller(),
            boost::json::parse(R"({"kind":"x","entry":"oops","can_set":true})").as_object());
        QVERIFY(editor.findChild<SectionLoadError *>()->isVisibleTo(&editor));
    }

    // ---- history

    void historyPages_data()
    {
        // The history reply is a bare array without a total, so a full page is the only sign that
        // more may follow. 100 rows enable Next, 99 don't.
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("next");
        QTest::newRow("exactly 100") << 100 << true;
        QTest::newRow("99") << 99 << false;
    }

    void historyPages()
    {
        QFETCH(int, rows);
        QFETCH(bool, next);
        f_->service().scriptOnce("GET", "/reconciliations/history", 200, rowsJson(rows, "activity_id"));
        ReconciliationHistory history(f_->controller(), QStringLiteral("42"));
        ReconciliationHistoryState &state = history.state();
        history.resize(1000, 900);
        history.show();
        // Checked before the reply is in: until then the grid shows its empty text.
        QVERIFY(visibleTexts(history).contains(DataGrid::kEmptyText));
        QTRY_VERIFY(!state.busy());
        QCOMPARE(queryOf(server(), "GET", "/reconciliations/history", 0), "offset=0&activity_id=42");
        QCOMPARE(state.rows().size(), std::size_t(rows));
        QCOMPARE(button(history, "historyNext")->isEnabled(), next);
        if (!next) return;
        // The case where the guess of a further page was wrong: there were exactly 100 entries, so
        // the next page is empty. Next is then disabled, while Previous leads back.
        f_->service().scriptOnce("GET", "/reconciliations/history", 200, "[]");
        QTest::mouseClick(button(history, "historyNext"), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        QCOMPARE(queryOf(server(), "GET", "/reconciliations/history", 1), "offset=100&activity_id=42");
        QVERIFY(visibleTexts(history).contains(DataGrid::kEmptyText));
        QVERIFY(!button(history, "historyNext")->isEnabled());
        QVERIFY(button(history, "historyPrevious")->isEnabled());
    }

    void historyOfEveryActivity()
    {
        // Without an activity id the query has no activity_id part at all. The body is an object
        // here, not the bare array historyPages() sends, and the state ends with no rows and no
        // error.
        f_->service().scriptOnce("GET", "/reconciliations/history", 200, R"({"rows":[]})");
        ReconciliationHistory history(f_->controller());
        QTRY_VERIFY(!history.state().busy());
        QCOMPARE(queryOf(server(), "GET", "/reconciliations/history", 0), "offset=0");
        QVERIFY(history.state().rows().empty());
        QCOMPARE(history.state().error(), std::nullopt);
    }

    // ---- reaching them

    // The wallet's views are data tools of the Connections page, opened in place of its tabs.
    void connectionsPageEntries_data()
    {
        // The last column is the class name with its namespace, as className() gives it for a
        // Q_OBJECT class.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("page");
        QTest::newRow("holdings") << "toolWallet"
                                  << "Wallet activity"
                                  << "ambrel::PortfolioScreen";
        QTest::newRow("reconcile") << "toolReconciliation"
                                   << "Reconciliation"
                                   << "ambrel::ReconciliationScreen";
    }

    void connectionsPageEntries()
    {
        QFETCH(QString, entry);
        QFETCH(QString, title);
        QFETCH(QString, page);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *connections = new PdfConnections(f_->controller());
        layout->addWidget(connections);
        window.resize(1000, 900);
        window.show();
        // The wallet is written straight to the store while the page is already up. The refresh
        // lets the controller fetch the new state before the tab with the tools is opened.
        addWallet(store(), user_.id, "buy BTC 1 total=10.00");
        test::waitFor(f_->controller().refresh());
        connections->state().setTab(2);
        auto *open = connections->findChild<ListRow *>(entry);
        // isVisible() is stricter than the isVisibleTo() used by the helpers: the window itself
        // must be shown too, which it is here.
        QVERIFY(open && open->isVisible());
        QCOMPARE(open->title(), title);
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(connections->state().subviewTitle(), title);
        QWidget *shown = connections->state().subview();
        QVERIFY(shown && shown->isVisible());
        // The view itself, or the one it holds first.
        QWidget *view = shown;
        // className() names the exact class. When the subview is only a container, its descendants
        // are searched and the first match is taken. If none matches, `view` remains the subview,
        // and the comparison below fails with its class name in the message.
        if (QString::fromLatin1(view->metaObject()->className()) != page)
            for (QWidget *child : shown->findChildren<QWidget *>())
                if (QString::fromLatin1(child->metaObject()->className()) == page) {
                    view = child;
                    break;
                }
        QCOMPARE(QString::fromLatin1(view->metaObject()->className()), page);
        QVERIFY(view->isVisible());
    }

private:
    // Both shortcuts go through f_ and are valid only between init() and cleanup().
    service::Store &store() { return f_->service().store(); }
    service::Server &server() { return f_->service().server(); }

    // Has to match the path the editor posts to, since recorded requests are looked up by it;
    // savePath() is used for scripting replies as well.
    static std::string previewPath(std::int64_t id)
    {
        return "/reconciliations/" + std::to_string(id) + "/preview";
    }
    static std::string savePath(std::int64_t id)
    {
        return "/reconciliations/" + std::to_string(id) + "/save";
    }

    // The list's item for the activity, as the service gives it.
    boost::json::object itemFor(std::int64_t id)
    {
        // This is a real request to the same service, so a test that counts GET /reconciliations
        // has to allow for it. The listing gives activity ids as strings, hence the conversion of
        // `id` for the comparison.
        const JsonDocument listing =
            test::waitFor(sessionRequest(f_->controller(), HttpMethod::Get, "/reconciliations"));
        for (const boost::json::value &item : listing->at("items").as_array())
            if (item.at("activity_id").as_string() == std::to_string(id)) return item.as_object();
        // An activity that isn't in the listing gives an empty object, so a test should pass one
        // whose value is missing or already documented.
        return {};
    }

    // A documented value for the activity, previewed and saved through an editor of its own.
    void saveEntry(std::int64_t id)
    {
        ReconciliationEditor editor(f_->controller(), itemFor(id));
        ReconciliationEditorState &state = editor.state();
        state.amountInput()->setText("12.50");
        state.evidence()->setPlainText("Monthly staking statement.");
        state.setAcknowledged(true);
        // The order is fixed: the save sends the token it got from the preview. The editor is
        // never shown, as the state can be driven directly.
        test::waitFor(state.submit(false));
        test::waitFor(state.submit(true));
        // On failure QVERIFY returns from this helper only. The calling test is marked as failed
        // but runs on, so later failures there may just follow from this one.
        QVERIFY(state.entrySaved());
    }

    // Rebuilt for every test. user_ holds the account made by the same init(), so its id belongs
    // to this fixture's store and no other.
    std::unique_ptr<ControllerFixture> f_;
    service::User user_;
};

// Supplies main() with a QApplication, which widgets need, and runs the private slots as tests.
// The .moc include below is required because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestWalletScreens)
#include "test_wallet_screens.moc"
