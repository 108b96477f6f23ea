// The status bar's broker menu: its rows from the runners and the controller, its entries and what
// they do, against the in-process service with real users.
#include "accounts/auth.h"
#include "connections/broker_status_menu.h"
#include "connections/connections_screen.h"
#include "connections/mt5_auto_panel.h"
#include "connections/pdf_connections.h"
#include "core/connection_requests.h"
#include "core/controller.h"
#include "core/mt5_runner.h"
#include "demo/demo_seed.h"
#include "store/store.h"
#include "support/controller_fixture.h"
#include "support/screen_queries.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/icon_view.h"
#include "ui/menu_popover.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "workspace/status_bar.h"
#include "workspace/workspace_panel.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// Every user these tests create gets this password, so createUser and the login that follows
// cannot drift apart.
const std::string kPassword = "a trader password that is long";
// The fixed part of the confirmation text. The dialog shows it alone when the connection has no
// detail, and after the detail and a blank line when it has one.
const QString kDisconnectNote =
    QStringLiteral("Automatic syncing will stop. Saved trades and notes will stay in your journal.");

// The guard is a plain function and has nowhere else to keep state, so its counter and its answer
// sit at file level. init() sets both back before each test and data row; a test that changes
// guardAnswer need not restore it.
int guardCalls = 0;
bool guardAnswer = true;

// Counts the question before answering. manage() uses the count to see that the guard is asked
// once per choice, and manageRefusedByTheGuard() clears guardAnswer to have it refuse.
QCoro::Task<bool> countingGuard()
{
    ++guardCalls;
    co_return guardAnswer;
}

// Turns the rows into "label:id" texts such as "MetaTrader 5:3". The label is needed because ids
// of different kinds may be equal, and the list keeps the menu's order, so a comparison checks the
// order as well.
QStringList idsOf(const std::vector<ConnectedBroker> &rows)
{
    QStringList ids;
    for (const ConnectedBroker &row : rows)
        ids.append(row.label() + u':' + row.id());
    return ids;
}

// Replaces one answer of the in-process service for the given method and path. It has to be called
// before the step that sends the request: a list is scripted before the sign-in, a sync or
// disconnect answer before the entry is chosen. The delay keeps a request under way long enough to
// act in the meantime.
void scriptAnswer(ControllerFixture &f, const char *method, const std::string &path, const QByteArray &body,
                  std::chrono::milliseconds delay = 0ms, int status = 200)
{
    service::Fault fault;
    fault.status = status;
    fault.body = body.toStdString();
    fault.delay = delay;
    f.service().server().scriptOnce(method, path, fault);
}

// The requests from index `from` on, kept only when they are POSTs. Reads by the runners and by a
// journal refresh can arrive at moments a test does not control, so checks that nothing was sent
// look at the POSTs alone. Callers take `from` as the request count just before the action.
QStringList postsSince(ControllerFixture &f, std::size_t from)
{
    QStringList posts;
    for (const QString &request : requestsSince(f, from)) {
        if (request.startsWith(QLatin1String("POST "))) posts.append(request);
    }
    return posts;
}

// Null when no popup is active and also when the active popup is not a QMenu, so it can be polled
// while a submenu is still on its way.
QMenu *openPopupMenu()
{
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

// Gives the entries in menu order and marks a disabled one, for example "Sync now (off)", so that
// one list comparison covers text, order and enabled state.
QStringList entriesOf(const QMenu &menu)
{
    QStringList entries;
    for (const QAction *action : menu.actions())
        entries.append(action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
    return entries;
}

// A window holding the menu, with the snack bar the root gives every window.
struct MenuWindow {
    // The window is the parent of both the snack bar and the menu and deletes them, so neither is
    // deleted by this struct.
    QWidget window;
    SnackBar *snack;
    // Some tests delete the menu while the window lives on. The QPointer turns null then, and the
    // window's destructor no longer finds the menu among its children, so there is no second
    // delete.
    QPointer<BrokerStatusMenu> menu;

    MenuWindow(JournalController &controller, WorkspaceGuard guard = {})
    {
        window.resize(900, 640);
        snack = new SnackBar(&window);
        menu = new BrokerStatusMenu(controller, std::move(guard), &window);
        // No layout manages the window, so the menu is placed and sized by hand: at 16, 600 in a
        // window 640 high it sits near the lower left corner, with room above it for the popover.
        menu->move(16, 600);
        menu->resize(menu->sizeHint());
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) qWarning("the menu window was not exposed");
    }

    // Dereferences the menu, so it must not be called once a test has deleted it; the late-answer
    // tests check the menu pointer or the case first.
    BrokerStatusMenuState &state() { return menu->state(); }

    // The row of "provider/id", or of "id" whatever its provider (ids of different kinds may meet).
    QWidget *row(const QString &key) const
    {
        // "mt5/12" splits into provider "mt5" and id "12". A plain "7" has no slash, so the
        // provider stays empty and the last section is the whole text.
        const QString provider = key.contains(u'/') ? key.section(u'/', 0, 0) : QString();
        const QString id = key.section(u'/', -1);
        // The object name carries the id but not the provider, so an MT5 row and an exchange row
        // can share a name. The "provider" property tells them apart; without a provider in the
        // key the first match is taken.
        for (QWidget *view :
             menu->popover()->findChildren<QWidget *>(QStringLiteral("connected-broker-") + id)) {
            if (provider.isEmpty() || view->property("provider").toString() == provider) return view;
        }
        return nullptr;
    }

    // Opens the menu and the row's options; the row's submenu, or none.
    QMenu *openOptions(const QString &id)
    {
        // Opens the menu only when it is closed, so a caller may open it first or leave it to this
        // method. The row widgets are looked up in the popover afterwards, and a missing row gives
        // null instead of a crash.
        if (!state().menuOpen()) state().openMenu();
        QWidget *view = row(id);
        if (!view) return nullptr;
        view->findChild<QToolButton *>(QStringLiteral("brokerRowOptions"))->click();
        // The submenu need not be up when click() returns, so it is polled for up to two seconds;
        // null tells the caller that it never came.
        if (!QTest::qWaitFor([] { return openPopupMenu() != nullptr; }, 2000)) return nullptr;
        return openPopupMenu();
    }

    // Picks an entry of the row's submenu as a user does.
    bool choose(const QString &id, const QString &entry)
    {
        // False means that the row, the submenu or the entry was missing, or that the entry was
        // disabled. Callers wrap the call in QVERIFY, so a disabled entry fails the test instead
        // of being triggered.
        QMenu *options = openOptions(id);
        if (!options) return false;
        for (QAction *action : options->actions()) {
            if (action->text() != entry) continue;
            if (!action->isEnabled()) return false;
            // trigger() runs the action but does not close the popup as a real click would, so the
            // submenu is closed by hand. Left open, it would still be the active popup at the next
            // openPopupMenu().
            action->trigger();
            options->close();
            return true;
        }
        return false;
    }
};

} // namespace

// Each test signs in through signInTrader() or signInDemo(), builds a menu (bare, or inside a
// MenuWindow when widgets, dialogs or the snack bar matter), acts on it and then checks the menu's
// state, the widgets and the requests the service received. signInTrader() suits cases that need
// exact service rows, since it scripts the lists; signInDemo() suits cases where the service has
// to know the connections, such as a real disconnect followed by a refresh.
class TestBrokerStatusMenu : public QObject {
    Q_OBJECT

    std::unique_ptr<ControllerFixture> f_;
    // The user created by the sign-in helper. It stays that user when a test later signs out or
    // signs in as somebody else, which lets lateAfterDisconnect() look up the first user's stored
    // profiles afterwards.
    service::User user_;

    QString userId() const { return QString::fromStdString(user_.id); }

    // A new member with no connections, signed in; the answers given are those of the sign-in's
    // own loads of the terminal rows and the exchange connections.
    void signInTrader(const QByteArray &mt5 = {}, const QByteArray &mt4 = {}, const QByteArray &exchange = {})
    {
        user_ = service::createUser(f_->service().store(), "trader@example.test", "Trader", "member",
                                    kPassword, 1000);
        // The sign-in itself loads these lists, so the answers have to be in place before login()
        // is called. An empty argument scripts nothing and leaves the service's own answer for a
        // user without connections.
        if (!mt5.isEmpty()) scriptAnswer(*f_, "GET", "/mt5/bridges", mt5);
        if (!mt4.isEmpty()) scriptAnswer(*f_, "GET", "/mt4/bridges", mt4);
        if (!exchange.isEmpty()) scriptAnswer(*f_, "GET", "/connections", exchange);
        // A failed check in here leaves only this helper; the calling test goes on and has to
        // notice missing rows itself. That is one reason why tests compare the loaded rows before
        // or together with what the menu shows.
        QVERIFY(test::waitFor(
            f_->controller().login("trader@example.test", QString::fromStdString(kPassword), false)));
        QTRY_VERIFY(!f_->controller().journalData().refreshing());
        // The runners' rows are waited for separately from the journal refresh, because the end of
        // the refresh alone does not show that they are there. A scripted terminal list must
        // therefore hold at least one row; "[]" would run into the timeout.
        if (!mt5.isEmpty()) QTRY_VERIFY(!f_->controller().mt5Runner().serverRows().empty());
        if (!mt4.isEmpty()) QTRY_VERIFY(!f_->controller().mt4Runner().serverRows().empty());
    }

    // The demo user, signed in: MT5 "connected" (with a profile here when asked), MT4 "needs_review"
    // and a connected Coinbase key; gives the ids of those three, none when the sign-in failed.
    QStringList signInDemo(bool mt5Profile)
    {
        user_ = service::createUser(f_->service().store(), "demo@example.test", "Demo", "member", kPassword,
                                    1000);
        service::seedDemoJournal(f_->service().store(), user_.id);
        QStringList ids;
        {
            // The inner block holds the store's lock just while the ids are read. It ends before
            // the login below, which the service answers from the same store.
            auto db = f_->service().store().lock();
            // The order of the queries fixes the positions in the result: ids[0] is the MT5
            // account, ids[1] the MT4 account and ids[2] the Coinbase connection. Tests index by
            // these positions, so a new query belongs at the end.
            for (const char *query :
                 {"SELECT min(id) FROM terminal_bridges WHERE user_id = ? AND family = 'mt5'",
                  "SELECT min(id) FROM terminal_bridges WHERE user_id = ? AND family = 'mt4'",
                  "SELECT max(id) FROM exchange_connections WHERE user_id = ?"}) {
                auto row = db.prepare(query);
                row.bind(1, user_.id);
                row.step();
                ids.append(QString::number(row.int64(0)));
            }
        }
        // Stored ahead of the login, so that the runner already knows the profile when the test
        // starts; disconnect() relies on this and checks hasProfile() right after signing in.
        if (mt5Profile) saveTerminalProfiles(*f_, "mt5", userId(), {ids[0]});
        if (!test::waitFor(
                f_->controller().login("demo@example.test", QString::fromStdString(kPassword), false)))
            return {};
        JournalController &controller = f_->controller();
        // This method returns a value, so the QTRY macros, which leave with a bare return, cannot
        // be used here. A load that takes longer than five seconds is reported as an empty list,
        // which callers detect by its size.
        const bool loaded = QTest::qWaitFor(
            [&controller] {
                return !controller.journalData().refreshing() &&
                       !controller.mt5Runner().serverRows().empty() &&
                       !controller.mt4Runner().serverRows().empty();
            },
            5000);
        return loaded ? ids : QStringList();
    }

private Q_SLOTS:
    // Set once for the whole run. screenshots() switches the theme and puts light back at its end,
    // so the other tests see the same palette in whatever order they run.
    void initTestCase() { applyJournalTheme(Brightness::light); }

    // Qt Test calls this before each data row too, so no row sees requests, stored profiles or
    // guard counts left by the one before.
    void init()
    {
        f_ = std::make_unique<ControllerFixture>(60s, 5s);
        guardCalls = 0;
        guardAnswer = true;
    }

    // The order matters. A failed check can leave a confirmation open, so dialogs are rejected
    // first, which lets the actions waiting on them end. Pending work then runs out while the
    // controller still exists, and only after that is the fixture destroyed.
    void cleanup()
    {
        while (QDialog *dialog = openDialog())
            dialog->reject();
        finishPendingWork();
        f_.reset();
    }

    // ---- which rows show

    void terminalRowRules_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("local"); // this computer's state, empty for none
        QTest::addColumn<bool>("listed");
        const QByteArray connected = R"({"id":1,"enabled":true,"state":"connected"})";
        QTest::newRow("connected") << connected << "" << true;
        QTest::newRow("syncing") << QByteArray(R"({"id":1,"enabled":true,"state":"syncing"})") << "" << true;
        QTest::newRow("needs review")
            << QByteArray(R"({"id":1,"enabled":true,"state":"needs_review"})") << "" << true;
        QTest::newRow("pending") << QByteArray(R"({"id":1,"enabled":true,"state":"pending"})") << "" << false;
        QTest::newRow("no state") << QByteArray(R"({"id":1,"enabled":true})") << "" << false;
        QTest::newRow("pending, connected here")
            << QByteArray(R"({"id":1,"enabled":true,"state":"pending"})") << "connected" << true;
        QTest::newRow("pending, syncing here")
            << QByteArray(R"({"id":1,"enabled":true,"state":"pending"})") << "syncing" << true;
        QTest::newRow("connected, error here") << connected << "error" << false;
        QTest::newRow("connected, paused here") << connected << "paused" << false;
        QTest::newRow("connected, stopped here") << connected << "stopped" << false;
        QTest::newRow("revoked") << QByteArray(R"({"id":1,"enabled":true,"state":"revoked"})") << "connected"
                                 << false;
        QTest::newRow("expired") << QByteArray(R"({"id":1,"enabled":true,"state":"expired"})") << "" << false;
        QTest::newRow("paused") << QByteArray(R"({"id":1,"enabled":true,"state":"paused"})") << "connected"
                                << false;
        QTest::newRow("not enabled") << QByteArray(R"({"id":1,"enabled":false,"state":"connected"})")
                                     << "connected" << false;
        // The text "true" is not the boolean true, so the row stays out although its state is
        // connected.
        QTest::newRow("enabled as text")
            << QByteArray(R"({"id":1,"enabled":"true","state":"connected"})") << "" << false;
        QTest::newRow("enabled absent") << QByteArray(R"({"id":1,"state":"connected"})") << "" << false;
    }

    void terminalRowRules()
    {
        QFETCH(QByteArray, row);
        QFETCH(QString, local);
        QFETCH(bool, listed);
        for (const bool mt4 : {false, true}) {
            // Each data row runs for both families in one call, so the fixture from init() is
            // replaced at the start of each pass. The menu below is local to the loop body and is
            // gone before the next pass swaps the controller.
            f_ = std::make_unique<ControllerFixture>(60s, 5s);
            const QByteArray rows = "[" + row + "]";
            signInTrader(mt4 ? QByteArray() : rows, mt4 ? rows : QByteArray());
            Mt5Runner &runner = mt4 ? f_->controller().mt4Runner() : f_->controller().mt5Runner();
            // Makes sure the service row has arrived. Without this an empty menu could mean a
            // failed load instead of a row left out by the rule.
            QCOMPARE(runner.serverRows().size(), std::size_t(1));
            BrokerStatusMenu menu(f_->controller(), {});
            // The local state is set after the menu was built, so the cases with one also check
            // that an existing menu follows the runner. The comparisons below do not wait, which
            // means the rows and the button text must be up to date as soon as setLocalStatus()
            // returns.
            if (!local.isEmpty())
                runner.setLocalStatus("1", {{"state", local.toStdString()}, {"message", "Here"}});
            const QString label = mt4 ? QStringLiteral("MetaTrader 4") : QStringLiteral("MetaTrader 5");
            QCOMPARE(idsOf(menu.state().connections()), listed ? QStringList{label + ":1"} : QStringList());
            QCOMPARE(menu.buttonText(), QStringLiteral("Brokers \u00B7 %1 connected").arg(listed ? 1 : 0));
        }
    }

    void exchangeRowRules_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("regularEnabled"); // JSON
        QTest::addColumn<QString>("regularStatus");
        QTest::addColumn<bool>("listed");
        const QStringList statuses{"connected", "paused", "error", "disconnected"};
        // These are raw JSON pieces put into the body unquoted: true is the boolean, "\"true\"" a
        // text that only looks like it.
        const QStringList enabledValues{"true", "false", "\"true\"", "null"};
        const QStringList regularStatuses{"complete", "continuing", "failed"};
        for (const QString &status : statuses) {
            for (const QString &enabled : enabledValues) {
                for (const QString &regular : regularStatuses) {
                    // The expected rule: a connected key is always listed and a disconnected one
                    // never. A paused or failing key is listed only while its regular sync is
                    // enabled with a real true and has not failed. "error" with true and
                    // "continuing" is listed; "error" with true and "failed" is not. Of the 48
                    // combinations 16 are listed: 12 connected, 2 paused and 2 in error.
                    const bool listed = status == "connected" || (status != "disconnected" &&
                                                                  enabled == "true" && regular != "failed");
                    QTest::addRow("%s, regular %s, %s", qPrintable(status), qPrintable(enabled),
                                  qPrintable(regular))
                        << status << enabled << regular << listed;
                }
            }
        }
    }

    void exchangeRowRules()
    {
        QFETCH(QString, status);
        QFETCH(QString, regularEnabled);
        QFETCH(QString, regularStatus);
        QFETCH(bool, listed);
        const QString connection =
            QStringLiteral(R"([{"id":7,"provider":"coinbase","name":"Spot key","status":"%1",)"
                           R"("regular_enabled":%2,"regular_status":"%3"}])")
                .arg(status, regularEnabled, regularStatus);
        signInTrader({}, {}, connection.toUtf8());
        // Proves that the connection reached the journal data, so that an empty menu in the next
        // check comes from the rule and not from a missing load.
        QCOMPARE(f_->controller().journalData().connections().size(), std::size_t(1));
        BrokerStatusMenu menu(f_->controller(), {});
        QCOMPARE(idsOf(menu.state().connections()), listed ? QStringList{"Coinbase:7"} : QStringList());
    }

    void rowFields_data()
    {
        QTest::addColumn<QByteArray>("mt5");
        QTest::addColumn<QByteArray>("exchange");
        QTest::addColumn<QStringList>("fields"); // provider|label|detail|account|path per row
        QTest::newRow("server and login")
            << QByteArray(
                   R"([{"id":3,"enabled":true,"state":"connected","server":"Demo-Server","login":5012,)"
                   R"("account_id":44}])")
            << QByteArray() << QStringList{"mt5|MetaTrader 5|Demo-Server \u00B7 5012|44|/mt5/bridges/3"};
        // Two rules in one row: a null server is dropped together with its separator, leaving just
        // "77", and the slash in the id is encoded so that the path keeps the id in one segment.
        // The login arrives as text here and as a number in the row above, and both are shown
        // alike.
        QTest::newRow("null server, text login, no account")
            << QByteArray(R"([{"id":"x/3","enabled":true,"state":"connected","server":null,"login":"77",)"
                          R"("account_id":null}])")
            << QByteArray() << QStringList{"mt5|MetaTrader 5|77|-|/mt5/bridges/x%2F3"};
        QTest::newRow("neither") << QByteArray(R"([{"id":3,"enabled":true,"state":"connected"}])")
                                 << QByteArray() << QStringList{"mt5|MetaTrader 5||-|/mt5/bridges/3"};
        // Coinbase and Kraken get their names by a capital letter, and "binance_us" becomes
        // "Binance us", with the underscore turned into a space. An absent or null name gives an
        // empty detail, and an account id may come as text or as a number.
        QTest::newRow("exchanges")
            << QByteArray()
            << QByteArray(
                   R"([{"id":1,"provider":"coinbase","name":"Main","status":"connected","account_id":"9"},)"
                   R"({"id":2,"provider":"binance_us","status":"connected","account_id":12},)"
                   R"({"id":3,"provider":"kraken","name":null,"status":"connected"}])")
            << QStringList{"coinbase|Coinbase|Main|9|/connections/1",
                           "binance_us|Binance us||12|/connections/2", "kraken|Kraken||-|/connections/3"};
    }

    void rowFields()
    {
        QFETCH(QByteArray, mt5);
        QFETCH(QByteArray, exchange);
        QFETCH(QStringList, fields);
        signInTrader(mt5, {}, exchange);
        BrokerStatusMenu menu(f_->controller(), {});
        // Each row is folded into one text so that a failure prints all the fields at once. The
        // "-" is this test's own mark for a row without an account id.
        QStringList shown;
        for (const ConnectedBroker &row : menu.state().connections())
            shown.append(QStringList{row.provider(), row.label(), row.detail(), row.accountId().value_or("-"),
                                     row.path()}
                             .join(u'|'));
        QCOMPARE(shown, fields);
    }

    // Terminal accounts first, MT5 before MT4, each in the service's order; exchange connections last.
    void rowOrderAndCount()
    {
        signInTrader(
            R"([{"id":5,"enabled":true,"state":"connected"},{"id":2,"enabled":true,"state":"syncing"}])",
            R"([{"id":9,"enabled":true,"state":"needs_review"}])",
            R"([{"id":4,"provider":"coinbase","status":"connected"}])");
        MenuWindow shown(f_->controller());
        // Id 5 stands before id 2 as the service sent them, so the menu must not sort by id.
        QCOMPARE(idsOf(shown.state().connections()),
                 (QStringList{"MetaTrader 5:5", "MetaTrader 5:2", "MetaTrader 4:9", "Coinbase:4"}));
        QCOMPARE(shown.menu->buttonText(), QStringLiteral("Brokers \u00B7 4 connected"));
        QCOMPARE(shown.menu->icon()->role(), PaletteRole::accent);

        // The rows follow the runner: an error on this computer drops the account at once.
        f_->controller().mt5Runner().setLocalStatus("5", {{"state", "error"}, {"message", "Lost"}});
        // The button is compared without waiting, since it has to follow the runner at once. The
        // row's return further down is awaited, as its widget may be built a little later than the
        // state changes.
        QCOMPARE(shown.menu->buttonText(), QStringLiteral("Brokers \u00B7 3 connected"));
        shown.state().openMenu();
        QVERIFY(!shown.row("5"));
        QVERIFY(shown.row("2"));
        f_->controller().mt5Runner().setLocalStatus("5", {{"state", "connected"}, {"message", "Back"}});
        QTRY_VERIFY(shown.row("5"));
    }

    void emptyMenu()
    {
        signInTrader();
        MenuWindow shown(f_->controller());
        QCOMPARE(shown.menu->buttonText(), QStringLiteral("Brokers \u00B7 0 connected"));
        QCOMPARE(shown.menu->icon()->role(), PaletteRole::muted);
        QVERIFY(!shown.state().menuOpen());
        // Uses a real click on the button instead of openMenu(), so the path from the mouse to the
        // state is covered here.
        QTest::mouseClick(shown.menu, Qt::LeftButton);
        QVERIFY(shown.state().menuOpen());
        QTRY_VERIFY(shown.menu->popover()->isOpen());
        QCOMPARE(shown.menu->popover()->findChild<QLabel *>("popoverTitle")->text(),
                 QStringLiteral("Connected brokers"));
        QCOMPARE(visibleTexts(*shown.menu->popover()->body()), QStringList{"No brokers connected."});
        QCOMPARE(shown.menu->findChild<IconView *>("brokerStatusChevron")->name(),
                 QStringLiteral("expand_less"));
        // At most 326 wide, 6 from the button.
        QVERIFY(shown.menu->popover()->width() <= BrokerStatusMenu::kMenuMaxWidth);
        QVERIFY(shown.menu->popover()->height() <= BrokerStatusMenu::kMenuMaxHeight);
        shown.state().closeMenu();
        QVERIFY(!shown.menu->popover()->isOpen());
        QCOMPARE(shown.menu->findChild<IconView *>("brokerStatusChevron")->name(),
                 QStringLiteral("expand_more"));
    }

    // ---- a row and its entries

    void rowEntries_data()
    {
        QTest::addColumn<QString>("which"); // "mt5 with profile", "mt5", "exchange"
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("terminal with a profile here")
            << "mt5 profile" << false << QStringList{"Manage connection", "Sync now", "Disconnect"};
        QTest::newRow("terminal without a profile")
            << "mt5" << false << QStringList{"Manage connection", "Disconnect"};
        QTest::newRow("exchange") << "exchange" << false
                                  << QStringList{"Manage connection", "Sync now", "Disconnect"};
        QTest::newRow("exchange while busy")
            << "exchange" << true << QStringList{"Manage connection", "Sync now (off)", "Disconnect (off)"};
        QTest::newRow("terminal while busy")
            << "mt5 profile" << true
            << QStringList{"Manage connection", "Sync now (off)", "Disconnect (off)"};
    }

    void rowEntries()
    {
        QFETCH(QString, which);
        QFETCH(bool, busy);
        QFETCH(QStringList, entries);
        const QStringList ids = signInDemo(which == "mt5 profile");
        QCOMPARE(ids.size(), 3);
        const QString id = which == "exchange" ? "coinbase/" + ids[2] : "mt5/" + ids[0];
        // Busy with a slow sync of the other kind of row.
        if (busy) scriptAnswer(*f_, "POST", "/connections/" + ids[2].toStdString() + "/sync", "{}", 1500ms);
        MenuWindow shown(f_->controller());
        QCOMPARE(idsOf(shown.state().connections()),
                 (QStringList{"MetaTrader 5:" + ids[0], "MetaTrader 4:" + ids[1], "Coinbase:" + ids[2]}));
        if (busy) {
            QVERIFY(shown.choose("coinbase/" + ids[2], "Sync now"));
            QTRY_VERIFY(shown.state().busy());
        }
        // Choosing an entry closed the menu, so it is opened again before the row is looked up.
        shown.state().openMenu();
        QWidget *row = shown.row(id);
        QVERIFY(row);
        const QString label =
            which == "exchange" ? QStringLiteral("Coinbase") : QStringLiteral("MetaTrader 5");
        const QString detail = which == "exchange" ? QStringLiteral("Coinbase Advanced Trade")
                                                   : QStringLiteral("Ambrel-Live \u00B7 5012345");
        // The filter drops empty texts, which labels without content would otherwise add to the
        // list.
        QCOMPARE(visibleTexts(*row).filter(QRegularExpression(".")),
                 (QStringList{label, detail, "Connected"}));
        QCOMPARE(row->findChild<QToolButton *>("brokerRowOptions")->toolTip(), "Options for " + label);
        QMenu *options = shown.openOptions(id);
        QVERIFY(options);
        QCOMPARE(entriesOf(*options), entries);
        options->close();
        // Waits for the slow sync to end before the window goes out of scope, so that the action
        // does not outlive the menu it reports to.
        if (busy) QTRY_VERIFY_WITH_TIMEOUT(!shown.state().busy(), 5000);
    }

    void syncingStatus()
    {
        signInTrader(
            R"([{"id":1,"enabled":true,"state":"syncing"},{"id":2,"enabled":true,"state":"connected"}])");
        MenuWindow shown(f_->controller());
        shown.state().openMenu();
        // Looks up the row and its label anew at each call, because a row whose state changed may
        // be given a new widget; a kept pointer could dangle.
        const auto status = [&shown](const char *id) {
            return shown.row(id)->findChild<QLabel *>("brokerRowStatus")->text();
        };
        QCOMPARE(status("1"), QStringLiteral("Syncing"));
        QCOMPARE(status("2"), QStringLiteral("Connected"));
        // This computer's state wins over the service's.
        f_->controller().mt5Runner().setLocalStatus("1", {{"state", "connected"}, {"message", "Read"}});
        f_->controller().mt5Runner().setLocalStatus("2", {{"state", "syncing"}, {"message", "Reading"}});
        QTRY_COMPARE(status("1"), QStringLiteral("Connected"));
        QCOMPARE(status("2"), QStringLiteral("Syncing"));
    }

    // The status bar rebuilds the menu every minute and on every notify; rows that did not change stay
    // the same widgets, so a row's open options survive.
    void rebuildKeepsTheRows()
    {
        signInTrader(R"([{"id":1,"enabled":true,"state":"connected"}])", {},
                     R"([{"id":4,"provider":"coinbase","status":"connected"}])");
        MenuWindow shown(f_->controller());
        QMenu *options = shown.openOptions("coinbase/4");
        QVERIFY(options);
        // Turns null if a rebuild destroys the row, which the check below would catch even if a
        // new row with the same id had taken its place.
        const QPointer<QWidget> row = shown.row("coinbase/4");
        shown.menu->refreshView();
        // No listed account has the id 7, so this makes the runner notify without changing a row:
        // the case where the widgets and the open submenu have to survive.
        f_->controller().mt5Runner().setLocalStatus("7", {{"state", "connected"}, {"message", "Elsewhere"}});
        QCoreApplication::processEvents();
        QVERIFY(row);
        QCOMPARE(openPopupMenu(), options);
        options->close();
    }

    // ---- sync and disconnect

    void disconnectConfirmation_data()
    {
        QTest::addColumn<QByteArray>("exchange");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("with a detail")
            << QByteArray(R"([{"id":7,"provider":"coinbase","name":"Spot key","status":"connected"}])")
            << "Disconnect Coinbase?" << QStringLiteral("Spot key\n\n") + kDisconnectNote;
        QTest::newRow("without a detail")
            << QByteArray(R"([{"id":7,"provider":"binance_us","status":"connected"}])")
            << "Disconnect Binance us?" << kDisconnectNote;
    }

    // Cancelling sends nothing and ends the action.
    void disconnectConfirmation()
    {
        QFETCH(QByteArray, exchange);
        QFETCH(QString, title);
        QFETCH(QString, message);
        signInTrader({}, {}, exchange);
        MenuWindow shown(f_->controller());
        const std::size_t from = f_->service().server().requests().size();
        QVERIFY(shown.choose("7", "Disconnect"));
        QTRY_VERIFY(openDialog());
        // The menu closes before the dialog is answered, while the action already counts as busy,
        // so no second action can start behind the open confirmation.
        QVERIFY(!shown.state().menuOpen());
        QVERIFY(shown.state().busy());
        QDialog *dialog = openDialog();
        QVERIFY(findByText<QLabel>(*dialog, title));
        QVERIFY2(findByText<QLabel>(*dialog, message), qPrintable(visibleTexts(*dialog).join(" | ")));
        QVERIFY(findByText<QPushButton>(*dialog, "Disconnect"));
        QTest::mouseClick(findByText<QPushButton>(*dialog, "Cancel"), Qt::LeftButton);
        QTRY_VERIFY(!shown.state().busy());
        // Gives a request sent by mistake time to reach the service; checked at once, the empty
        // list would prove little.
        QTest::qWait(50);
        QCOMPARE(postsSince(*f_, from), QStringList());
        QVERIFY(!shown.snack->isShowing());
    }

    void disconnect_data()
    {
        // The number is an index into the ids from signInDemo(), which is why it goes from 0 to 2;
        // the MT4 account at 1 is not used.
        QTest::addColumn<int>("which"); // 0 MT5 with a profile here, 2 the exchange connection
        QTest::newRow("terminal account") << 0;
        QTest::newRow("exchange connection") << 2;
    }

    // The disconnect goes out, the terminal's profile is forgotten, the journal refreshes, then the
    // snack bar says so; the row is gone.
    void disconnect()
    {
        QFETCH(int, which);
        const QStringList ids = signInDemo(true);
        QCOMPARE(ids.size(), 3);
        const QString id = ids[which];
        const QString key = (which == 0 ? "mt5/" : "coinbase/") + id;
        Mt5Runner &runner = f_->controller().mt5Runner();
        QVERIFY(runner.hasProfile(ids[0]));
        MenuWindow shown(f_->controller());
        // Stays false unless the journal reports a change while refreshing, and then records
        // whether the profile was already gone at that moment. This turns the order "forget, then
        // refresh" into something the test can check after both are over.
        bool forgottenBeforeRefresh = false;
        QObject::connect(&f_->controller().journalData(), &JournalData::changed, shown.menu, [&] {
            if (f_->controller().journalData().refreshing())
                forgottenBeforeRefresh = !runner.hasProfile(ids[0]);
        });
        const std::size_t from = f_->service().server().requests().size();
        QVERIFY(shown.choose(key, "Disconnect"));
        QTRY_VERIFY(openDialog());
        QTest::mouseClick(findByText<QPushButton>(*openDialog(), "Disconnect"), Qt::LeftButton);
        const QString label = which == 0 ? QStringLiteral("MetaTrader 5") : QStringLiteral("Coinbase");
        QTRY_VERIFY_WITH_TIMEOUT(!shown.state().busy(), 5000);
        QCOMPARE(shown.snack->message(), label + " disconnected.");
        const QString path = which == 0 ? "/mt5/bridges/" + id : "/connections/" + id;
        const QStringList sent = requestsSince(*f_, from);
        // The disconnect has to be the first request after the choice; the reads of the refresh,
        // GET /performance among them, come behind it.
        QCOMPARE(sent.value(0), "POST " + path + "/disconnect");
        QVERIFY(sent.contains("GET /performance"));
        const auto bodies = f_->service().server().requestsTo("POST", (path + "/disconnect").toStdString());
        QCOMPARE(bodies.size(), std::size_t(1));
        QVERIFY(bodies[0].body.empty());
        if (which == 0) {
            QVERIFY(forgottenBeforeRefresh);
            // Checks the stored value as well as the runner's memory: the demo user had one saved
            // MT5 profile, so an empty JSON list must remain.
            QCOMPARE(f_->storage().items.value(terminalProfileKey(*f_, "mt5", userId())),
                     QStringLiteral("[]"));
        } else {
            // Disconnecting the exchange key must leave the terminal profile on this computer
            // alone.
            QVERIFY(runner.hasProfile(ids[0]));
        }
        QVERIFY(!idsOf(shown.state().connections()).contains(label + u':' + id));
        // The demo user starts with three listed rows, so one disconnect leaves two.
        QCOMPARE(shown.menu->buttonText(), QStringLiteral("Brokers \u00B7 2 connected"));
    }

    void syncExchange()
    {
        const QStringList ids = signInDemo(false);
        MenuWindow shown(f_->controller());
        const std::size_t from = f_->service().server().requests().size();
        QVERIFY(shown.choose("coinbase/" + ids[2], "Sync now"));
        QTRY_VERIFY(!shown.state().menuOpen());
        QTRY_COMPARE_WITH_TIMEOUT(shown.snack->message(), QStringLiteral("Sync requested."), 5000);
        QVERIFY(!shown.state().busy());
        // Compares the whole list, so a second sync request or a POST to another path would fail
        // here.
        QCOMPARE(postsSince(*f_, from), QStringList{"POST /connections/" + ids[2] + "/sync"});
        const auto sent =
            f_->service().server().requestsTo("POST", ("/connections/" + ids[2] + "/sync").toStdString());
        QCOMPARE(QByteArray::fromStdString(sent[0].body), QByteArray(R"({"full_rescan":false})"));
    }

    // The runner restarts its local connection; nothing goes to the service.
    void syncTerminal()
    {
        const QStringList ids = signInDemo(true);
        MenuWindow shown(f_->controller());
        const std::size_t from = f_->service().server().requests().size();
        QVERIFY(shown.choose("mt5/" + ids[0], "Sync now"));
        QTRY_COMPARE_WITH_TIMEOUT(shown.snack->message(), QStringLiteral("Sync requested."), 5000);
        QVERIFY(!shown.state().busy());
        // Only POSTs are checked, since the runner may still read its rows from the service while
        // it restarts.
        QCOMPARE(postsSince(*f_, from), QStringList());
    }

    // The saved profile went between the menu's build and the choice.
    void syncTerminalWhoseProfileWent()
    {
        const QStringList ids = signInDemo(true);
        MenuWindow shown(f_->controller());
        QMenu *options = shown.openOptions("mt5/" + ids[0]);
        QVERIFY(options);
        test::waitFor(f_->controller().mt5Runner().forget(ids[0]));
        // The submenu was opened while the profile existed, so its second entry is still "Sync
        // now" after forget(). value(1) gives null instead of asserting when the list is shorter.
        QAction *sync = options->actions().value(1);
        QCOMPARE(sync->text(), QStringLiteral("Sync now"));
        sync->trigger();
        options->close();
        QTRY_VERIFY_WITH_TIMEOUT(shown.snack->isShowing(), 5000);
        QCOMPARE(shown.snack->message(), QStringLiteral("Connect this MT5 account on this computer first."));
        QVERIFY(!shown.state().busy());
    }

    // A JSON answer with a "detail" is shown in its own words. A body that is not JSON is replaced
    // by a general sentence, so raw HTML never reaches the snack bar.
    void failureShowsItsMessage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("service detail") << 409 << QByteArray(R"({"detail":"Not now."})") << "Not now.";
        QTest::newRow("not json") << 500 << QByteArray("<html>")
                                  << "The journal server returned an unexpected response.";
    }

    void failureShowsItsMessage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        const QStringList ids = signInDemo(false);
        scriptAnswer(*f_, "POST", "/connections/" + ids[2].toStdString() + "/sync", body, 0ms, status);
        MenuWindow shown(f_->controller());
        QVERIFY(shown.choose("coinbase/" + ids[2], "Sync now"));
        QTRY_COMPARE_WITH_TIMEOUT(shown.snack->message(), message, 5000);
        QVERIFY(!shown.state().busy());
        // A failed sync must not remove anything: the three rows stay listed.
        QCOMPARE(shown.state().connections().size(), std::size_t(3));
    }

    // A second action while one runs is ignored; the menu still closes.
    void oneActionAtATime()
    {
        const QStringList ids = signInDemo(false);
        scriptAnswer(*f_, "POST", "/connections/" + ids[2].toStdString() + "/sync", "{}", 600ms);
        MenuWindow shown(f_->controller());
        QVERIFY(shown.choose("coinbase/" + ids[2], "Sync now"));
        QTRY_VERIFY(shown.state().busy());
        shown.state().openMenu();
        // The menu disables Sync now while busy, so the second action cannot be made through
        // choose(). Calling update() directly tests the state's own check behind the disabled
        // entry.
        startDetached(shown.state().update(shown.state().connections()[2], false));
        QVERIFY(!shown.state().menuOpen());
        QTRY_VERIFY_WITH_TIMEOUT(!shown.state().busy(), 5000);
        // Counted after the first action has ended, so a second request that was merely queued
        // behind it would show up as 2.
        QCOMPARE(f_->requestsTo("POST", ("/connections/" + ids[2] + "/sync").toUtf8().constData()), 1);
    }

    // ---- late answers

    void lateAfterConfirmation_data()
    {
        QTest::addColumn<QString>("change"); // what happens while the confirmation is open
        QTest::newRow("signed out") << "sign out";
        QTest::newRow("another user") << "switch";
        QTest::newRow("menu gone") << "close";
    }

    // Once confirmed, nothing is sent and nothing is shown.
    void lateAfterConfirmation()
    {
        QFETCH(QString, change);
        const QStringList ids = signInDemo(true);
        auto shown = std::make_unique<MenuWindow>(f_->controller());
        QVERIFY(shown->choose("coinbase/" + ids[2], "Disconnect"));
        QTRY_VERIFY(openDialog());
        // The change below may close the dialog by itself. The QPointer is then null and the click
        // is left out; if the dialog is still there, confirming it must have no effect.
        QPointer<QDialog> dialog = openDialog();
        const std::size_t from = f_->service().server().requests().size();
        if (change == "sign out") {
            test::waitFor(f_->controller().logout());
        } else if (change == "switch") {
            service::createUser(f_->service().store(), "other@example.test", "Other", "member", kPassword,
                                1000);
            QVERIFY(test::waitFor(
                f_->controller().login("other@example.test", QString::fromStdString(kPassword), false)));
        } else {
            // Deletes the menu alone. The window and its snack bar stay, so the test can still see
            // whether a message appears.
            delete shown->menu.data();
        }
        if (dialog) QTest::mouseClick(findByText<QPushButton>(*dialog, "Disconnect"), Qt::LeftButton);
        QTest::qWait(100);
        if (shown->menu) QTRY_VERIFY(!shown->state().busy());
        // Looks for the disconnect path instead of an empty list, because signing out or in may
        // send POSTs of its own.
        QVERIFY(!postsSince(*f_, from).join(u',').contains("/disconnect"));
        QVERIFY(!shown->snack->isShowing());
    }

    void lateAfterDisconnect_data()
    {
        QTest::addColumn<QString>("change"); // what happens while the request is under way
        QTest::newRow("signed out") << "sign out";
        QTest::newRow("another user") << "switch";
        QTest::newRow("menu gone") << "close";
    }

    // Another user (or nobody) by the time the answer comes: no forget, no refresh, no snack bar. A
    // menu that merely left the screen still forgets and refreshes, without the snack bar.
    void lateAfterDisconnect()
    {
        QFETCH(QString, change);
        const QStringList ids = signInDemo(true);
        const std::string path = "/mt5/bridges/" + ids[0].toStdString() + "/disconnect";
        // Late enough that the change below, a sign-in included, comes first however slow the machine;
        // well inside the request deadline.
        scriptAnswer(*f_, "POST", path, "{}", 2500ms);
        // Copied before the change, so that after a sign-out or a switch the stored profiles can
        // be compared with what they were.
        const QString demoProfiles = f_->storage().items.value(terminalProfileKey(*f_, "mt5", userId()));
        QVERIFY(demoProfiles.contains(ids[0]));
        auto shown = std::make_unique<MenuWindow>(f_->controller());
        QVERIFY(shown->choose("mt5/" + ids[0], "Disconnect"));
        QTRY_VERIFY(openDialog());
        QTest::mouseClick(findByText<QPushButton>(*openDialog(), "Disconnect"), Qt::LeftButton);
        // Waits until the service has received the disconnect. Only then does the change below
        // happen while the request is truly under way and not before it was sent.
        QTRY_COMPARE(f_->service().server().requestsTo("POST", path).size(), std::size_t(1));
        if (change == "sign out") {
            test::waitFor(f_->controller().logout());
        } else if (change == "switch") {
            service::createUser(f_->service().store(), "other@example.test", "Other", "member", kPassword,
                                1000);
            QVERIFY(test::waitFor(
                f_->controller().login("other@example.test", QString::fromStdString(kPassword), false)));
            // The new user's sign-in refreshes the journal too. Its GET /performance has to be
            // over before `from` is taken, or it would be mistaken for a refresh caused by the
            // late answer.
            QTRY_VERIFY(!f_->controller().journalData().refreshing());
        } else {
            delete shown->menu.data();
        }
        const std::size_t from = f_->service().server().requests().size();
        // When the menu is gone, something is expected to follow the answer, so the test waits for
        // it. In the other cases nothing may follow, which can only be shown by waiting past the
        // scripted 2.5 seconds.
        if (change == "close")
            QTRY_VERIFY_WITH_TIMEOUT(requestsSince(*f_, from).contains("GET /performance"), 20000);
        else
            QTest::qWait(3000); // past the late answer: nothing follows it
        QTRY_VERIFY(!f_->controller().journalData().refreshing());
        const QStringList after = requestsSince(*f_, from);
        if (change == "close") {
            QCOMPARE(f_->storage().items.value(terminalProfileKey(*f_, "mt5", userId())),
                     QStringLiteral("[]"));
            QVERIFY(after.contains("GET /performance"));
        } else {
            // The key is built from the first user's id even when another user is signed in, so
            // this checks that the late answer left that user's profiles untouched.
            QCOMPARE(f_->storage().items.value(terminalProfileKey(*f_, "mt5", userId())), demoProfiles);
            QVERIFY(!after.contains("GET /performance"));
            // The action has to end even though its answer was dropped; otherwise the menu would
            // keep its entries disabled for the next user.
            QVERIFY(!shown->state().busy());
        }
        QVERIFY(!shown->snack->isShowing());
    }

    // ---- manage

    void manage_data()
    {
        QTest::addColumn<QByteArray>("mt5");
        QTest::addColumn<QByteArray>("mt4");
        QTest::addColumn<QByteArray>("exchange");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("page"); // the class shown
        QTest::addColumn<QString>("account");
        QTest::newRow("MT5") << QByteArray(R"([{"id":1,"enabled":true,"state":"connected","account_id":31}])")
                             << QByteArray() << QByteArray() << "MetaTrader 5"
                             << "mt5"
                             << "31";
        QTest::newRow("MT4") << QByteArray() << QByteArray(R"([{"id":1,"enabled":true,"state":"connected"}])")
                             << QByteArray() << "MetaTrader 4"
                             << "mt4"
                             << "-";
        QTest::newRow("Coinbase")
            << QByteArray() << QByteArray()
            << QByteArray(R"([{"id":1,"provider":"coinbase","status":"connected","account_id":8}])")
            << "Coinbase"
            << "coinbase"
            << "8";
        // An exchange other than Coinbase opens the general connections page. manage() does not
        // read the account column for that page, so the "-" here says nothing about the row's
        // account id 8.
        QTest::newRow("another exchange")
            << QByteArray() << QByteArray()
            << QByteArray(R"([{"id":1,"provider":"binance_us","status":"connected","account_id":8}])")
            << "Binance us"
            << "connections"
            << "-";
    }

    void manage()
    {
        QFETCH(QByteArray, mt5);
        QFETCH(QByteArray, mt4);
        QFETCH(QByteArray, exchange);
        QFETCH(QString, title);
        QFETCH(QString, page);
        QFETCH(QString, account);
        signInTrader(mt5, mt4, exchange);
        MenuWindow shown(f_->controller(), countingGuard);
        QVERIFY(shown.choose("1", "Manage connection"));
        // The panel opens only after the guard coroutine has answered, so it is awaited. The guard
        // count is read afterwards and must be exactly one.
        QTRY_VERIFY(shown.window.findChild<WorkspacePanel *>());
        QCOMPARE(guardCalls, 1);
        QVERIFY(!shown.state().menuOpen());
        auto *panel = shown.window.findChild<WorkspacePanel *>();
        QCOMPARE(panel->topTitle(), title);
        QWidget *top = panel->topPage();
        if (page == "mt5" || page == "mt4") {
            auto *sync = qobject_cast<Mt5AutoPanel *>(top);
            QVERIFY(sync);
            QCOMPARE(sync->usesMt4(), page == "mt4");
            // The page must open on the existing account, not at the start of the setup guide, and
            // it gets no onConnected handler from the menu.
            QVERIFY(!sync->inGuide());
            QCOMPARE(sync->accountId().value_or("-"), account);
            QVERIFY(!sync->onConnected());
        } else if (page == "coinbase") {
            auto *keys = qobject_cast<ConnectionsScreen *>(top);
            QVERIFY(keys);
            QCOMPARE(keys->state().options().accountId.value_or("-"), account);
            QVERIFY(!keys->state().options().startWithKeyForm);
            QVERIFY(!keys->state().options().compact);
        } else {
            QVERIFY(qobject_cast<PdfConnections *>(top));
        }
        // Closes the panel and waits for it while the window still exists, so that nothing of it
        // is left running when the window goes out of scope.
        test::waitFor(panel->close());
    }

    void manageRefusedByTheGuard()
    {
        signInTrader({}, {}, R"([{"id":1,"provider":"coinbase","status":"connected"}])");
        guardAnswer = false;
        MenuWindow shown(f_->controller(), countingGuard);
        QVERIFY(shown.choose("1", "Manage connection"));
        QTRY_COMPARE(guardCalls, 1);
        // The guard has answered by now, so a panel opened in spite of the refusal would have time
        // to appear. The menu closes even when the guard says no.
        QTest::qWait(50);
        QVERIFY(!shown.window.findChild<WorkspacePanel *>());
        QVERIFY(!shown.state().menuOpen());
    }

    // ---- how it looks

    // The status bar with the menu open (and a row's options), composed from the window and its
    // popups as they sit on the screen.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOTS");
        if (folder.isEmpty()) QSKIP("AMBREL_SCREENSHOTS names no folder");
        QDir().mkpath(folder);
        const QStringList ids = signInDemo(true);
        QCOMPARE(ids.size(), 3);
        for (const bool dark : {false, true}) {
            applyJournalTheme(dark ? Brightness::dark : Brightness::light);
            for (const QSize size : {QSize(1200, 560), QSize(760, 560)}) {
                QWidget window;
                window.resize(size);
                window.setAutoFillBackground(true);
                auto *bar = new PdfStatusBar(f_->controller(), false, {}, StatusBarTiming(), &window);
                bar->setGeometry(0, size.height() - bar->height(), size.width(), bar->height());
                window.show();
                QVERIFY(QTest::qWaitForWindowExposed(&window));
                // The bar's height may have changed once the window was shown, so it is placed
                // against the bottom edge again before the menu opens from it.
                bar->setGeometry(0, size.height() - bar->height(), size.width(), bar->height());
                BrokerStatusMenu *menu = bar->brokerMenu();
                menu->state().openMenu();
                QTRY_VERIFY(menu->popover()->isOpen());
                QWidget *row = menu->popover()->findChild<QWidget *>("connected-broker-" + ids[1]);
                QVERIFY(row);
                row->findChild<QToolButton *>("brokerRowOptions")->click();
                QTRY_VERIFY(openPopupMenu());
                QTest::qWait(150);
                // grab() paints the window without separate top-level popups. The popover and the
                // submenu are therefore grabbed on their own and drawn at their place on the
                // screen, mapped back into window coordinates; the submenu comes last because it
                // lies on top.
                QImage shot = window.grab().toImage();
                QPainter painter(&shot);
                for (QWidget *popup :
                     {static_cast<QWidget *>(menu->popover()), static_cast<QWidget *>(openPopupMenu())})
                    painter.drawPixmap(window.mapFromGlobal(popup->mapToGlobal(QPoint())), popup->grab());
                painter.end();
                const QString name =
                    QStringLiteral("/broker-menu-%1-%2.png").arg(size.width()).arg(dark ? "dark" : "light");
                QVERIFY(shot.save(folder + name));
                // Both popups are closed before the window is destroyed, so the next pass finds no
                // old submenu as the active popup.
                openPopupMenu()->close();
                menu->state().closeMenu();
            }
        }
        // Sets back the theme that initTestCase() chose for the run.
        applyJournalTheme(Brightness::light);
    }

    // ---- the request module

    void connectionPaths_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("path");
        QTest::newRow("exchange") << int(ConnectionKind::exchange) << "12"
                                  << "/connections/12";
        QTest::newRow("mt5") << int(ConnectionKind::mt5) << "3"
                             << "/mt5/bridges/3";
        QTest::newRow("mt4") << int(ConnectionKind::mt4) << "3"
                             << "/mt4/bridges/3";
        // The slash becomes %2F while the dots stay as they are, so ".." is plain text inside the
        // id's segment and cannot lead to another path.
        QTest::newRow("slash kept in its segment") << int(ConnectionKind::exchange) << "../accounts"
                                                   << "/connections/..%2Faccounts";
    }

    void connectionPaths()
    {
        QFETCH(int, kind);
        QFETCH(QString, id);
        QFETCH(QString, path);
        // The kind passes through the table as an int and is cast back here, so the rows must use
        // values of ConnectionKind.
        QCOMPARE(connectionPath(static_cast<ConnectionKind>(kind), id), path);
    }

    // The service sees exactly the id's one segment.
    void hostileIdStaysOneSegment()
    {
        signInTrader();
        // Drops the requests of the sign-in, whose own POST would otherwise be in the list
        // compared below.
        f_->service().server().clearRequests();
        try {
            test::waitFor(disconnectConnection(f_->controller(), ConnectionKind::mt4, "5/../../accounts"));
        } catch (const ApiFailure &) {
            // No such connection; only the path matters here.
        }
        // The runners' own reads of the bridges may still come in after the sign-in; only the POST counts.
        std::vector<std::string> posted;
        for (const auto &request : f_->service().server().requests())
            if (request.method == "POST") posted.push_back(request.path);
        // The three slashes of "5/../../accounts" arrive encoded and "/disconnect" follows them as
        // a segment of its own. Comparing the whole vector also shows that one POST was sent and
        // no more.
        QCOMPARE(posted, std::vector<std::string>{"/mt4/bridges/5%2F..%2F..%2Faccounts/disconnect"});
    }
};

// QTEST_MAIN supplies main() with a QApplication, which the widgets need. The class with Q_OBJECT
// is defined in this .cpp file, so its moc output has to be included at the end, after the class.
QTEST_MAIN(TestBrokerStatusMenu)
#include "test_broker_status_menu.moc"
