// The broker accounts screen, the data tools and the source events screen against the in-process
// service, and the Connections page's entries that reach them.
#include "account/data_tools_screen.h"
#include "account/events_screen.h"
#include "analysis/portfolio_screen.h"
#include "analysis/reconciliation_screen.h"
#include "accounts/auth.h"
#include "connections/activity_screen.h"
#include "connections/broker_accounts_screen.h"
#include "connections/broker_setup_screen.h"
#include "connections/connections_screen.h"
#include "connections/import_screen.h"
#include "connections/metatrader5_screen.h"
#include "connections/mt5_auto_panel.h"
#include "connections/pdf_connections.h"
#include "core/controller.h"
#include "core/session_request.h"
#include "core/tasks.h"
#include "demo/demo_seed.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/data_grid.h"
#include "ui/list_row.h"
#include "ui/notice.h"
#include "ui/open_workspace_panel.h"
#include "ui/theme.h"
#include "ui/workspace_controls.h"
#include "workspace/workspace_panel.h"

#include <boost/json/serialize.hpp>

#include <QDir>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace ambrel;
using namespace ambrel::test;

namespace {

// The account is created and logged in with this same string in init(), so the two uses must stay
// equal or no test gets past login.
const std::string kPassword = "a password that is long enough";

// Brace initialisers fill the fields in this order: name, provider, environment. The strings are
// only pointed at, so they must outlive the addAccounts call that takes the rows.
struct AccountRow {
    const char *name;
    const char *provider;
    const char *environment;
};

QStringList noticeTexts(const QWidget &root, bool errors)
{
    // Posted events are delivered first, so widget changes still waiting in the queue are counted.
    // The test below is isVisibleTo(&root), which asks whether a notice or one of its parents
    // under root is hidden and does not depend on the window being on screen.
    QCoreApplication::sendPostedEvents();
    QStringList texts;
    for (const Notice *notice : root.findChildren<Notice *>())
        if (notice->isError() == errors && notice->isVisibleTo(&root)) texts << notice->text();
    return texts;
}

// Matches on the object name at any depth and drops hidden rows. An empty list therefore means
// either that the row was never built or that it is hidden, and callers can't tell the two apart.
QList<ListRow *> visibleRows(QWidget &root, const QString &name)
{
    QCoreApplication::sendPostedEvents();
    QList<ListRow *> rows;
    for (ListRow *row : root.findChildren<ListRow *>(name))
        if (row->isVisibleTo(&root)) rows << row;
    return rows;
}

QStringList cardLines(QWidget &root)
{
    QStringList lines;
    for (ListRow *card : visibleRows(root, "brokerAccountCard"))
        lines << card->title() + " | " + card->subtitle();
    return lines;
}

// Returns null while no panel exists yet. Callers poll it inside QTRY_VERIFY, and each poll also
// delivers posted events.
WorkspacePanel *panelOf(QWidget &window)
{
    QCoreApplication::sendPostedEvents();
    return window.findChild<WorkspacePanel *>();
}

QStringList gridColumn(const EventsState &state, int column)
{
    QStringList texts;
    // Without a grid the result is an empty list, so a comparison against expected texts fails
    // instead of dereferencing null. The cells are read as displayed text, which lets tests see
    // fallbacks such as "Unavailable" that the raw event doesn't contain.
    if (!state.grid()) return texts;
    for (int row = 0; row < static_cast<int>(state.grid()->rows().size()); ++row)
        texts << state.grid()->cellText(row, column);
    return texts;
}

} // namespace

// Each private slot is one test, and a slot ending in _data feeds its namesake one table row at a
// time. Qt Test calls init() and cleanup() around every such row, so each starts with a new
// service, one logged-in user and no window.
class TestBrokerAccounts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        f_ = std::make_unique<ControllerFixture>();
        // The user has to be in the store before the login below can succeed. If that login fails
        // in init(), Qt Test skips the test function it was preparing.
        user_ = service::createUser(store(), "trader@example.test", "Trader", "member", kPassword, 1000);
        QVERIFY(test::waitFor(
            f_->controller().login("trader@example.test", QString::fromStdString(kPassword), false)));
    }

    void cleanup()
    {
        // The screens in the window were given the fixture's controller, so the window goes first.
        // Work still pending after both are gone is finished here, before the next test begins.
        window_.reset();
        f_.reset();
        finishPendingWork();
    }

    // ---- broker accounts

    void cardsListBrokerAccountsOfEveryEnvironment()
    {
        // Seven accounts give five cards: the tradingview and tradingview_paper rows get none. The
        // cards keep the insertion order and mix live and paper, whichever environment is
        // selected. The binance_us account has no label of its own here and reads "Broker
        // account".
        addAccounts({{"Paper coins", "coinbase", "paper"},
                     {"Chart file", "tradingview", "live"},
                     {"Terminal", "metatrader5", "live"},
                     {"Old terminal", "metatrader4", "paper"},
                     {"Paper file", "tradingview_paper", "paper"},
                     {"Spot", "binance", "live"},
                     {"US spot", "binance_us", "paper"}});
        auto &screen = show(new BrokerAccountsScreen(f_->controller()));
        QCOMPARE(cardLines(screen),
                 (QStringList{"Paper coins | Coinbase · Paper", "Terminal | MetaTrader 5 · Live",
                              "Old terminal | MetaTrader 4 · Paper", "Spot | Binance · Live",
                              "US spot | Broker account · Paper"}));
        QVERIFY(findByText<QPushButton>(screen, "Add broker")->isVisible());
        // A paper Coinbase account alone brings the wallet's rows.
        QCOMPARE(visibleRows(screen, "brokerHoldings").size(), 1);
        QCOMPARE(visibleRows(screen, "brokerActivity").size(), 1);
    }

    void withoutBrokerAccountsOnlyTheWaysIn()
    {
        // A TradingView account doesn't count as a broker account, so the screen must look as it
        // does for a user with none: no cards and no wallet rows, but still the controls for
        // adding data.
        addAccounts({{"Chart file", "tradingview", "live"}});
        auto &screen = show(new BrokerAccountsScreen(f_->controller()));
        QVERIFY(cardLines(screen).isEmpty());
        QVERIFY(visibleRows(screen, "brokerHoldings").isEmpty());
        QVERIFY(visibleRows(screen, "brokerActivity").isEmpty());
        QVERIFY(findByText<QPushButton>(screen, "Add broker")->isVisible());
        // Only existence is checked, not visibility, because the choice can sit inside the folded
        // trade-file options until their header is clicked.
        QVERIFY(screen.findChild<QWidget *>("chooseTradingViewCsv"));
    }

    // The view column holds the name from the meta object, which includes the namespace, so
    // renaming or moving a screen class means changing its row here. Only Coinbase and MetaTrader
    // 5 have views of their own; the other three providers lead to the import screen.
    void cardOpensItsView_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("view");
        QTest::newRow("coinbase") << "coinbase"
                                  << "Coinbase"
                                  << "ambrel::ConnectionsScreen";
        QTest::newRow("mt5") << "metatrader5"
                             << "MetaTrader 5"
                             << "ambrel::Mt5AutoPanel";
        QTest::newRow("mt4 imports a file here") << "metatrader4"
                                                 << "MetaTrader 4"
                                                 << "ambrel::ImportScreen";
        QTest::newRow("binance") << "binance"
                                 << "Binance"
                                 << "ambrel::ImportScreen";
        QTest::newRow("binance us") << "binance_us"
                                    << "Broker account"
                                    << "ambrel::ImportScreen";
    }

    void cardOpensItsView()
    {
        QFETCH(QString, provider);
        QFETCH(QString, title);
        QFETCH(QString, view);
        // The byte array made by toUtf8() lives until the end of this statement, which covers the
        // whole addAccounts call. Storing the AccountRow for later use would leave its provider
        // pointer dangling.
        addAccounts({{"One", provider.toUtf8().constData(), "live"}});
        auto &screen = show(new BrokerAccountsScreen(f_->controller()));
        const auto cards = visibleRows(screen, "brokerAccountCard");
        QCOMPARE(cards.size(), 1);
        QTest::mouseClick(cards[0], Qt::LeftButton);
        WorkspacePanel *panel = nullptr;
        // The panel may appear some time after the click, so the lookup is repeated until it
        // succeeds. The assignment inside the condition keeps the pointer for the checks that
        // follow.
        QTRY_VERIFY((panel = panelOf(*window_)) != nullptr);
        QCOMPARE(panel->topTitle(), title);
        QCOMPARE(QString(panel->topPage()->metaObject()->className()), view);
        panel->dismiss();
    }

    // The control column holds object names, not button texts. The holdings and activity rows
    // depend on the Coinbase account the test adds, since the screen leaves them out when there is
    // no broker account.
    void entriesOpenTheirPanels_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("view");
        QTest::newRow("add broker") << "addBroker"
                                    << "Connect your broker"
                                    << "ambrel::BrokerSetupScreen";
        QTest::newRow("mt5 report") << "chooseMt5Report"
                                    << "Import MT5 report"
                                    << "ambrel::Metatrader5Screen";
        QTest::newRow("tradingview csv") << "chooseTradingViewCsv"
                                         << "Import TradingView CSV"
                                         << "ambrel::ImportScreen";
        QTest::newRow("holdings") << "brokerHoldings"
                                  << "Holdings & costs"
                                  << "ambrel::PortfolioScreen";
        QTest::newRow("activity") << "brokerActivity"
                                  << "Coinbase activity"
                                  << "ambrel::ActivityScreen";
    }

    void entriesOpenTheirPanels()
    {
        QFETCH(QString, control);
        QFETCH(QString, title);
        QFETCH(QString, view);
        addAccounts({{"Coins", "coinbase", "live"}});
        auto &screen = show(new BrokerAccountsScreen(f_->controller()));
        // QAbstractButton is the base that fits all these controls, including the holdings and
        // activity entries, which other tests find as ListRow.
        auto *button = screen.findChild<QAbstractButton *>(control);
        QVERIFY(button);
        if (!button->isVisible()) {
            // The trade-file choice opens its two options first.
            QTest::mouseClick(screen.findChild<QToolButton *>("tradeFileOptionsHeader"), Qt::LeftButton);
            QTRY_VERIFY(button->isVisible());
        }
        QTest::mouseClick(button, Qt::LeftButton);
        WorkspacePanel *panel = nullptr;
        QTRY_VERIFY((panel = panelOf(*window_)) != nullptr);
        QCOMPARE(panel->topTitle(), title);
        QCOMPARE(QString(panel->topPage()->metaObject()->className()), view);
        panel->dismiss();
    }

    void cardsFollowTheAccounts()
    {
        // The screen is shown before any account exists, so the card can only come from the screen
        // reacting to the refresh at the end of addAccounts. The comparison is retried because
        // that update may arrive later.
        auto &screen = show(new BrokerAccountsScreen(f_->controller()));
        QVERIFY(cardLines(screen).isEmpty());
        addAccounts({{"Coins", "coinbase", "live"}});
        QTRY_COMPARE(cardLines(screen), QStringList{"Coins | Coinbase · Live"});
        QCOMPARE(visibleRows(screen, "brokerHoldings").size(), 1);
    }

    // ---- data tools

    void dataToolsStackOnTheirPanel_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("view");
        QTest::newRow("reconcile") << "dataToolReconcile"
                                   << "Reconcile history"
                                   << "ambrel::ReconciliationScreen";
        QTest::newRow("events") << "dataToolEvents"
                                << "Source events"
                                << "ambrel::EventsScreen";
    }

    void dataToolsStackOnTheirPanel()
    {
        QFETCH(QString, row);
        QFETCH(QString, title);
        QFETCH(QString, view);
        // As the account menu opens it.
        auto &host = show(new QWidget);
        // The task is started without being awaited, so the test can go on and work with the panel
        // while it is open.
        startDetached(openWorkspacePanel(&host, QStringLiteral("Data tools"),
                                         new DataToolsScreen(f_->controller()), &f_->controller()));
        WorkspacePanel *panel = nullptr;
        QTRY_VERIFY((panel = panelOf(*window_)) != nullptr);
        QCOMPARE(panel->topTitle(), "Data tools");
        auto *tools = qobject_cast<DataToolsScreen *>(panel->topPage());
        QVERIFY(tools);
        const auto rows = visibleRows(*tools, row);
        QCOMPARE(rows.size(), 1);
        QTest::mouseClick(rows[0], Qt::LeftButton);
        // The tool must open as a second page on the same panel, not in a new one. From here
        // topTitle() and topPage() describe the pushed page, no longer the data tools list.
        QTRY_COMPARE(panel->pageCount(), 2);
        QCOMPARE(panel->topTitle(), title);
        QCOMPARE(QString(panel->topPage()->metaObject()->className()), view);
        panel->dismiss();
    }

    // The Connections page lists the broker account of the current environment with its source.
    void connectionsPageListsBrokerAccounts()
    {
        // The row line is built differently from the broker card: binance_us reads "Binance us"
        // here but "Broker account" on the broker accounts screen. A row named "Paper" is left out
        // of the comparison, so only the two accounts added here are compared.
        addAccounts({{"Coins", "coinbase", "paper"}, {"US spot", "binance_us", "paper"}});
        auto &page = show(new PdfConnections(f_->controller()));
        QStringList rows;
        for (const ConnectionsAccountRow *row : page.findChildren<ConnectionsAccountRow *>())
            if (row->name() != "Paper") rows.append(row->name() + " | " + row->line());
        QCOMPARE(rows, QStringList({"Coins | paper / Coinbase", "US spot | paper / Binance us"}));
    }

    // ---- source events

    void eventsAskForTheWorkspaceEnvironment()
    {
        test::waitFor(f_->controller().selectEnvironment("live"));
        auto &screen = show(
            new EventsScreen(f_->controller().session(), f_->controller().journalData(), f_->controller()));
        QTRY_VERIFY(!screen.state().busy());
        // Opening the screen must load exactly once. A second request, for example from setting
        // the environment selector to its first value, would fail this count.
        const auto requests = server().requestsTo("GET", "/events");
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(requests[0].query, std::string("environment=live&limit=200"));
        QCOMPARE(screen.state().environment(), "live");
        QCOMPARE(screen.state().environmentSelect()->value(), "live");
        QVERIFY(visibleTexts(screen).contains("Latest 200 imported source events"));
        // With no events the grid object still exists but has no table, and shows its empty text
        // instead.
        QCOMPARE(screen.state().grid()->table(), nullptr);
        QVERIFY(visibleTexts(screen).contains(DataGrid::kEmptyText));
    }

    void eventsNameTheirAccounts()
    {
        // The reply must be scripted before the refresh that reads it. It holds the awkward cases:
        // id 1 twice, ids as strings, an empty name and a missing name.
        f_->service().scriptOnce("GET", "/accounts", 200,
                                 R"([{"id":1,"name":"First"},{"id":1,"name":"Second"},{"id":"2","name":""},)"
                                 R"({"id":"3","name":"Third"},{"id":4}])");
        test::waitFor(f_->controller().refresh());
        f_->service().scriptOnce(
            "GET", "/events", 200,
            R"([{"account_id":1,"symbol":"A","account_name":"kept?"},{"account_id":2},)"
            R"({"account_id":3},{"account_id":4},{"account_id":9},{"symbol":"none"},7])");
        auto &screen = show(
            new EventsScreen(f_->controller().session(), f_->controller().journalData(), f_->controller()));
        QTRY_VERIFY(!screen.state().busy());
        // Seven items give six rows, as the bare 7 is not an object and is dropped. For id 1 the
        // first account wins and the event's own account_name is ignored. The numeric 3 matches
        // the string "3". An empty name (2), a missing name (4), an unknown id (9) and no id at
        // all each read "Account".
        QCOMPARE(gridColumn(screen.state(), 1),
                 (QStringList{"First", "Account", "Third", "Account", "Account", "Account"}));
        QCOMPARE(gridColumn(screen.state(), 2),
                 (QStringList{"A", "Unavailable", "Unavailable", "Unavailable", "Unavailable", "none"}));
    }

    void environmentSwitchEmptiesAtOnceAndKeepsTheWorkspace()
    {
        // The workspace is set to live so that the later switch to paper on the screen can be told
        // apart from a change of the workspace itself.
        test::waitFor(f_->controller().selectEnvironment("live"));
        const QByteArray two = R"([{"account_id":1,"symbol":"BTC"},{"account_id":1,"symbol":"ETH"}])";
        f_->service().scriptOnce("GET", "/events", 200, two);
        auto &screen = show(
            new EventsScreen(f_->controller().session(), f_->controller().journalData(), f_->controller()));
        EventsState &state = screen.state();
        QTRY_VERIFY(!state.busy());
        QCOMPARE(state.rows().size(), std::size_t(2));

        service::Fault slowFailure{503, R"({"detail":"Events are offline."})"};
        // The delay keeps the request in flight while the checks after the switch run. With an
        // immediate reply the busy state and the disabled selector could be over before they are
        // looked at.
        slowFailure.delay = std::chrono::milliseconds(300);
        server().scriptOnce("GET", "/events", slowFailure);
        chooseOption(*state.environmentSelect(), "Paper");
        QCOMPARE(state.environment(), "paper");
        // The rows go as soon as the environment changes, before any reply, so live events are
        // never listed under paper. After the failure the list stays empty, because the old rows
        // belong to the other environment.
        QVERIFY(state.rows().empty());
        QVERIFY(state.busy());
        QVERIFY(!state.environmentSelect()->isEnabled());
        QTRY_VERIFY(!state.busy());
        QVERIFY(state.rows().empty());
        QCOMPARE(noticeTexts(screen, true), QStringList{"Events are offline."});
        QCOMPARE(f_->controller().journalData().environment(), "live");

        // Refresh that fails leaves the list it had.
        f_->service().scriptOnce("GET", "/events", 200, two);
        // This first refresh succeeds, which restores two rows and removes the earlier error
        // notice. It sets up the failing refresh below, which must keep those rows, since the
        // environment hasn't changed.
        QTest::mouseClick(findByText<QPushButton>(screen, "Refresh"), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        QCOMPARE(state.rows().size(), std::size_t(2));
        QVERIFY(noticeTexts(screen, true).isEmpty());
        f_->service().scriptOnce("GET", "/events", 500, R"({"detail":"Down."})");
        QTest::mouseClick(findByText<QPushButton>(screen, "Refresh"), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        QCOMPARE(state.rows().size(), std::size_t(2));
        QCOMPARE(noticeTexts(screen, true), QStringList{"Down."});
        const auto requests = server().requestsTo("GET", "/events");
        // Refresh asks for the environment chosen on the screen, paper, while the workspace is
        // still on live.
        QCOMPARE(requests.back().query, std::string("environment=paper&limit=200"));
        QCOMPARE(f_->controller().journalData().environment(), "live");
    }

    void eventsOfARealImport()
    {
        {
            // The inner block releases the store before the refresh. This insert is written out
            // because it also fills the source column, which addAccounts leaves alone.
            auto db = store().lock();
            db.prepare(
                  "INSERT INTO accounts (user_id, name, environment, provider, currency, created_at, source) "
                  "VALUES (?, 'Chart paper', 'paper', 'tradingview', 'USD', '2026-01-01T00:00:00.000Z', "
                  "'tradingview')")
                .bind(1, user_.id)
                .run();
        }
        test::waitFor(f_->controller().refresh());
        const std::string id = plainId();
        // The file holds a buy of 5 at 100 and, a day later, a sell of 5 at 120. With UTC as the
        // source timezone the clock times are kept, so 10:00:00 comes back as 10:00:00.000Z.
        const boost::json::value body{
            {"account_id", id},
            {"source_timezone", "UTC"},
            {"content",
             "Symbol,Side,Type,Qty,Fill Price,Status,Commission,Placing Time,Closing Time,Order ID\n"
             "NASDAQ:AAPL,Buy,Market,5,100,Filled,1,2025-03-03 10:00:00,2025-03-03 10:00:00,A1\n"
             "NASDAQ:AAPL,Sell,Market,5,120,Filled,1,2025-03-04 10:00:00,2025-03-04 10:00:00,A2\n"}};
        QVERIFY(test::waitFor(
            sessionRequest(f_->controller(), HttpMethod::Post, "/imports/tradingview/commit", body)));
        auto &screen = show(
            new EventsScreen(f_->controller().session(), f_->controller().journalData(), f_->controller()));
        QTRY_VERIFY(!screen.state().busy());
        // The events come newest first, so the sell of 4 March precedes the buy although the file
        // lists the buy first. The other columns must follow the same order.
        QCOMPARE(gridColumn(screen.state(), 0),
                 (QStringList{"2025-03-04T10:00:00.000Z", "2025-03-03T10:00:00.000Z"}));
        QCOMPARE(gridColumn(screen.state(), 1), (QStringList{"Chart paper", "Chart paper"}));
        QCOMPARE(gridColumn(screen.state(), 3), (QStringList{"sell", "buy"}));
        QCOMPARE(gridColumn(screen.state(), 7), (QStringList{"tradingview", "tradingview"}));
    }

    void screenshots()
    {
        // This writes image files and compares nothing, so it is skipped unless the variable names
        // a folder.
        const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOTS");
        if (folder.isEmpty()) QSKIP("AMBREL_SCREENSHOTS names no folder");
        QDir().mkpath(folder);
        QVERIFY(service::seedDemoJournal(store(), user_.id).created);
        // Called after the demo journal is seeded, because it ends with a refresh of the
        // controller.
        addAccounts({{"Terminal 5012345", "metatrader5", "live"}, {"US spot", "binance_us", "paper"}});
        test::waitFor(f_->controller().selectEnvironment("live"));
        for (const bool dark : {false, true}) {
            // The theme is set before the screens are built, so each one is created under the
            // colours it is captured in. Each show() then replaces the window that grab() reads.
            applyJournalTheme(dark ? Brightness::dark : Brightness::light);
            const QString suffix = dark ? "-dark.png" : "-light.png";
            show(new BrokerAccountsScreen(f_->controller()), QSize(900, 700));
            QTest::qWait(80);
            QVERIFY(window_->grab().save(folder + "/broker-accounts" + suffix));
            show(new DataToolsScreen(f_->controller()), QSize(900, 300));
            QTest::qWait(80);
            QVERIFY(window_->grab().save(folder + "/data-tools" + suffix));
            auto &events = show(new EventsScreen(f_->controller().session(), f_->controller().journalData(),
                                                 f_->controller()),
                                QSize(1100, 800));
            // The events load over a request, so the capture waits for the reply first; the fixed
            // pause then gives the window time to lay out and paint.
            QTRY_VERIFY(!events.state().busy());
            QTest::qWait(80);
            QVERIFY(window_->grab().save(folder + "/source-events" + suffix));
            show(new PdfConnections(f_->controller()), QSize(1000, 800));
            QTest::qWait(80);
            QVERIFY(window_->grab().save(folder + "/connections-accounts" + suffix));
        }
        // The loop ends in dark, so light is put back for whatever runs after this test.
        applyJournalTheme(Brightness::light);
    }

private:
    // Both references point into the fixture, so they are valid only between init() and cleanup().
    service::Store &store() { return f_->service().store(); }
    service::Server &server() { return f_->service().server(); }

    // Writes straight to the store, so the controller learns of the accounts only through the
    // refresh at the end. The bind order follows the SQL columns, environment before provider,
    // which is the reverse of AccountRow. Swapping them would store "live" as a provider.
    void addAccounts(std::initializer_list<AccountRow> rows)
    {
        {
            auto db = store().lock();
            for (const AccountRow &row : rows)
                db.prepare(
                      "INSERT INTO accounts (user_id, name, environment, provider, currency, created_at) "
                      "VALUES (?, ?, ?, ?, 'USD', '2026-01-01T00:00:00.000Z')")
                    .bindAll(user_.id, row.name, row.environment, row.provider)
                    .run();
        }
        test::waitFor(f_->controller().refresh());
    }

    // The id of the user's one TradingView account, as the import expects it.
    std::string plainId()
    {
        auto db = store().read();
        auto row = db.prepare("SELECT id FROM accounts WHERE user_id = ? AND provider = 'tradingview'");
        row.bind(1, user_.id);
        // Without a matching account this gives an empty string; with several, the first row
        // returned is used.
        return row.step() ? std::to_string(row.int64(0)) : std::string();
    }

    template <class T> T &show(T *screen, QSize size = QSize(1000, 900))
    {
        // Replacing window_ destroys the window shown before, so a reference from an earlier
        // show() must not be used after a new call.
        window_ = windowHolding(screen, size);
        QCoreApplication::sendPostedEvents();
        return *screen;
    }

    // Members are destroyed in reverse order, so with the fixture declared first the window still
    // goes before the controller its screens use, even if cleanup() has not run.
    std::unique_ptr<ControllerFixture> f_;
    // Set anew by init(); its id ties the inserted accounts to the user who is logged in.
    service::User user_;
    std::unique_ptr<QWidget> window_;
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it or the test won't link.
QTEST_MAIN(TestBrokerAccounts)
#include "test_broker_accounts.moc"
