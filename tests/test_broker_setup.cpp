/*
 * Drives the broker setup wizard through real widgets, from the picker's tiles through the guide
 * steps to the done step and the import panels. A test usually signs in first, which builds the
 * fixture with its in-process service and controller, then shows the wizard in a window and acts
 * on it by clicks or by setting its state directly. Page texts, step numbers and the journal's
 * environment are then read back. The window and the fixture are shared between the helpers and
 * the tests, and cleanup tears them down in a fixed order after each run. Work that waits for a
 * panel to close runs as a detached coroutine, which reports its end through a flag.
 */
#include "account/account_menu.h"
#include "accounts/auth.h"
#include "connections/broker_guide_picture.h"
#include "connections/broker_setup_screen.h"
#include "connections/broker_tile.h"
#include "connections/capture_setup_picture.h"
#include "connections/connections_screen.h"
#include "connections/import_screen.h"
#include "connections/metatrader5_screen.h"
#include "connections/mt5_auto_panel.h"
#include "connections/pdf_connections.h"
#include "core/controller.h"
#include "core/service_config.h"
#include "core/tasks.h"
#include "store/store.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "workspace/workspace_panel.h"

#include <boost/json/parse.hpp>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace ambrel;
using namespace ambrel::test;

namespace {

// The same pair creates the user and signs in, so both uses have to change together.
const QString kEmail = QStringLiteral("grace@example.com");
const QString kPassword = QStringLiteral("a long password!");

// Awaits the import as a detached task, so the test can act on the open panel meanwhile. The flag
// is held by reference and has to outlive the task. It is set even when the wizard is already
// gone, so a waiting test still sees the end.
QCoro::Task<> importFrom(QPointer<BrokerSetupState> setup, bool mt5Report, bool &done)
{
    if (setup) co_await setup->importHistory(mt5Report);
    done = true;
}

// Same pattern for the wizard opened in a panel: the flag turns true only once the awaited call
// returns, which the test uses as proof that the panel has closed.
QCoro::Task<> panelOf(QPointer<QWidget> context, JournalController *controller, bool &closed)
{
    if (context) co_await openBrokerSetupPanel(context, controller, QStringLiteral("Connect your broker"));
    closed = true;
}

// Matches on the exact text and on visibility, so a button that exists on a hidden page does not
// count. Returns null when there is no match, which lets a test also assert that a button is
// absent.
QPushButton *shownButton(QWidget &root, const QString &text)
{
    for (QPushButton *button : root.findChildren<QPushButton *>())
        if (button->isVisible() && button->text() == text) return button;
    return nullptr;
}

// The popup is looked for among the top-level widgets, because a dialog is a window of its own.
// The object name keeps other dialogs out, and a rejected one no longer counts since it is hidden.
QDialog *shownPopup()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(top);
            dialog && dialog->isVisible() && dialog->objectName() == "comingSoonDialog")
            return dialog;
    return nullptr;
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. The helpers above the slots section are not run as tests.
class TestBrokerSetup : public QObject {
    Q_OBJECT

    std::unique_ptr<ControllerFixture> f_;
    // Declared after the fixture, so it is also destroyed before it: the widgets inside use the
    // fixture's controller.
    std::unique_ptr<QWidget> window_;
    // Not owned. It points into the window made by show() and is stale once that window is reset.
    QScrollArea *scroll_ = nullptr;

    // Needs signIn() to have run, because the fixture does not exist before it.
    JournalController &controller() { return f_->controller(); }

    // A real user of the in-process service; with a live MT5 report account when `withSource`.
    void signIn(bool withSource)
    {
        // A new fixture per sign-in gives each test its own controller and service, so accounts or
        // settings from an earlier row cannot leak in.
        f_ = std::make_unique<ControllerFixture>();
        const std::string userId = service::createUser(f_->service().store(), kEmail.toStdString(), "Grace",
                                                       "member", kPassword.toStdString(), 1000)
                                       .id;
        // The account goes straight into the store, with no import or sync needed to get one. The
        // block ends the lock's lifetime before the login below starts.
        if (withSource) {
            auto db = f_->service().store().lock();
            db.prepare("INSERT INTO accounts (user_id, name, environment, provider, currency, created_at) "
                       "VALUES (?, 'MT5 5012345', 'live', 'metatrader5', 'USD', '2026-01-01T00:00:00Z')")
                .bindAll(userId)
                .run();
        }
        // The login is asynchronous, so it is waited for here; callers can rely on a signed-in
        // session as soon as this returns.
        test::waitFor(controller().login(kEmail, kPassword, true));
        QVERIFY(controller().session().isSignedIn());
    }

    // Shows the wizard as the first run does: in a scroll view, in a window with a snack bar.
    BrokerSetupScreen &show(std::function<void()> onFinish, QSize size = QSize(1280, 820))
    {
        // Assigning a new window destroys the previous one, so a screen reference from an earlier
        // call must not be used after calling this again.
        window_ = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // An empty callback is passed on as it is; tests use that to get a wizard with nothing to
        // call on finishing.
        auto *host = firstRunBrokerSetup(controller(), std::move(onFinish));
        scroll_ = qobject_cast<QScrollArea *>(host);
        layout->addWidget(host);
        // Owned by the window through its parent. The copy test finds it from the screen with
        // SnackBar::of.
        new SnackBar(window_.get());
        // Size and visibility come last, after the content is in place. The wizard has to be
        // really shown, since some of its state changes apply only while it is visible.
        window_->resize(size);
        window_->show();
        return *window_->findChild<BrokerSetupScreen *>();
    }

    // Skips a panel that is already closing, so a wait for a panel cannot settle on one that is on
    // its way out. The window must exist before this is called.
    WorkspacePanel *shownPanel() const
    {
        for (WorkspacePanel *panel : window_->findChildren<WorkspacePanel *>())
            if (panel->isVisible() && !panel->isClosing()) return panel;
        return nullptr;
    }

    // A missing label reads as an empty string, so a comparison with an expected text fails with a
    // readable message where a null label would crash.
    static QString textOf(QWidget &root, const char *name)
    {
        auto *label = root.findChild<QLabel *>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    }

private Q_SLOTS:
    // Runs once before the first test, so widgets are never built without a theme.
    void initTestCase() { applyJournalTheme(Brightness::light); }

    // Runs after each test and each data row, also after a failed one, so it cannot assume that a
    // window, popup or fixture is still in a particular state.
    void cleanup()
    {
        // Rejecting hides the dialog, so the next search passes over it and the loop ends when
        // none is visible.
        while (QDialog *popup = shownPopup())
            popup->reject();
        // The order matters: widgets go first because they use the controller, then pending work
        // gets to finish while the controller still exists, and only then is the fixture dropped.
        window_.reset();
        finishPendingWork();
        f_.reset();
        // The screenshot run can leave the dark theme on, which would otherwise carry over into
        // the next test.
        applyJournalTheme(Brightness::light);
    }

    // The rows sit on both sides of the switch from two to three columns at 660. With a gap of 12
    // the tile widths round down: (659 - 12) / 2 gives 323, (660 - 24) / 3 gives 212 and (900 -
    // 24) / 3 gives 292.
    void gridColumns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("tileWidth");
        QTest::newRow("659") << 659 << 2 << 323;
        QTest::newRow("660") << 660 << 3 << 212;
        QTest::newRow("900") << 900 << 3 << 292;
    }

    // Checks the static arithmetic first and then the geometry of a real grid, so a layout that
    // ignores its own formulas also fails.
    void gridColumns()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QFETCH(int, tileWidth);
        QCOMPARE(BrokerTileGrid::columnsFor(width), columns);
        QCOMPARE(BrokerTileGrid::tileWidthFor(width), tileWidth);
        BrokerTileGrid grid;
        // Tiles come from the real source list with empty click handlers, so only the layout is
        // under test.
        for (const BrokerSource &source : brokerSources())
            grid.addTile(new BrokerTile(source.id, source.name, source.subtitle, source.available, [] {}));
        // The height follows from the width, so the grid is sized with its own answer for that
        // width before it is shown.
        grid.resize(width, grid.heightForWidth(width));
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QCOMPARE(grid.width(), width);
        const QList<BrokerTile *> tiles = grid.findChildren<BrokerTile *>();
        QCOMPARE(tiles.size(), 6);
        // Tiles fill row by row. At width 660, index 4 falls in column 4 % 3 = 1, so its x is 212
        // + 12 = 224.
        for (int index = 0; index < tiles.size(); ++index) {
            QCOMPARE(tiles[index]->width(), tileWidth);
            QCOMPARE(tiles[index]->x(), (index % columns) * (tileWidth + BrokerTileGrid::kGap));
        }
        // The second row starts one tile and one gap down.
        QCOMPARE(tiles[columns]->y(), tiles[0]->height() + BrokerTileGrid::kGap);
        // Six tiles give 6 / 2 = 3 rows or 6 / 3 = 2 rows, with one gap fewer than rows. The
        // division is exact only because six is a multiple of both column counts.
        QCOMPARE(grid.height(),
                 (6 / columns) * tiles[0]->height() + (6 / columns - 1) * BrokerTileGrid::kGap);
    }

    // Fixes the starting state: no source, step 0 and the live environment, together with the
    // picker's texts and its tiles in order.
    void pickerShowsTheSources()
    {
        signIn(false);
        BrokerSetupScreen &screen = show({});
        const BrokerSetupState &state = screen.state();
        QVERIFY(!state.source());
        QCOMPARE(state.step(), 0);
        QCOMPARE(state.targetEnvironment(), QStringLiteral("live"));
        const QStringList texts = visibleTexts(screen);
        for (const char *text :
             {"Ambrel", "LET’S CONNECT YOUR BROKER", "Where do you trade?",
              "Choose your broker. We’ll take it from here.", "Have a trade file instead?"})
            QVERIFY2(texts.contains(QString::fromUtf8(text)), text);
        // Name, subtitle and availability are joined into one string per tile, so a single
        // comparison covers content and order and a failure shows the whole list.
        QStringList tiles;
        for (const BrokerTile *tile : screen.findChildren<BrokerTile *>())
            tiles.append(tile->name() + " / " + tile->subtitle() + (tile->available() ? " / yes" : " / no"));
        QCOMPARE(
            tiles,
            QStringList({"Coinbase / Automatic · Spot / yes", "MetaTrader 5 / Automatic · Windows / yes",
                         "Interactive Brokers / Coming soon / no", "MetaTrader 4 / Automatic · Windows / no",
                         "Binance / International site unavailable / no", "cTrader / Coming soon / no"}));
        // The picker's header holds the account menu, so a first-run user can sign out from here.
        QVERIFY(screen.findChild<AccountMenuButton *>());
        // The picker has a width limit of its own; guide pages are checked against a different one
        // in guideTexts.
        QCOMPARE(state.maximumWidth(), BrokerSetupState::kPickerWidth);
    }

    // One row per tile that the picker marks as unavailable. A source that becomes available has
    // to leave this table as well as change the list in pickerShowsTheSources.
    void unavailableSourcesSaySo_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title");
        QTest::newRow("ibkr") << "ibkr"
                              << "Interactive Brokers is coming soon";
        QTest::newRow("mt4") << "mt4"
                             << "MetaTrader 4 is coming soon";
        QTest::newRow("ctrader") << "ctrader"
                                 << "cTrader is coming soon";
        QTest::newRow("binance") << "binance"
                                 << "Binance’s international site is unavailable";
    }

    void unavailableSourcesSaySo()
    {
        QFETCH(QString, id);
        QFETCH(QString, title);
        signIn(false);
        BrokerSetupScreen &screen = show({});
        // Kept to compare by address at the end, which proves that the popup did not make the
        // wizard replace its page.
        QWidget *picker = screen.state().page();
        QTest::mouseClick(screen.findChild<BrokerTile *>("brokerTile-" + id), Qt::LeftButton);
        QDialog *popup = nullptr;
        // Polls for the popup, so it may open after the click has been handled. The assignment
        // inside the check keeps the pointer for the lines that follow.
        QTRY_VERIFY((popup = shownPopup()) != nullptr);
        QCOMPARE(popup->findChild<QLabel *>("dialogTitle")->text(), title);
        const QString body = popup->findChild<QLabel *>("dialogBody")->text();
        // Binance has its own explanation and is checked by key phrases, while the other sources
        // share one exact text.
        if (id == "binance")
            QVERIFY(body.contains("blocks API access") &&
                    body.contains("sync and chart capture are unavailable"));
        else
            QCOMPARE(body,
                     QStringLiteral("This connection is not available yet. Choose Coinbase or MetaTrader "
                                    "to get started."));
        QTest::mouseClick(popup->findChild<QPushButton *>("dialogGotIt"), Qt::LeftButton);
        QTRY_VERIFY(!shownPopup());
        // The picker stays as it was.
        QVERIFY(!screen.state().source());
        QCOMPARE(screen.state().page(), picker);
    }

    // Progress lists the guide's steps without the done step, so Coinbase is done at step 3 and
    // MT5 at step 2. Done rows expect no progress labels at all, and back leads to all brokers
    // from both the first and the done step.
    void guideTexts_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("back");
        QTest::addColumn<QStringList>("progress");
        const QStringList coinbase{"1  Create key", "2  Permissions", "3  Connect"};
        const QStringList mt5{"1  Open MT5", "2  Connect"};
        QTest::newRow("coinbase 0") << "coinbase" << 0 << "Create your key"
                                    << "Open Coinbase and create a secret API key."
                                    << "All brokers" << coinbase;
        QTest::newRow("coinbase 1") << "coinbase" << 1 << "Choose read-only access"
                                    << "View only. Keep trading and transfers off."
                                    << "Back" << coinbase;
        QTest::newRow("coinbase 2") << "coinbase" << 2 << "Add your key"
                                    << "Choose the JSON file you downloaded."
                                    << "Back" << coinbase;
        QTest::newRow("coinbase done") << "coinbase" << 3 << "You’re connected"
                                       << "Your history will appear after the first sync."
                                       << "All brokers" << QStringList();
        QTest::newRow("mt5 0") << "mt5" << 0 << "Sign in to MetaTrader 5"
                               << "Use the MT5 desktop app on this computer."
                               << "All brokers" << mt5;
        QTest::newRow("mt5 1") << "mt5" << 1 << "Find your trading account"
                               << "Ambrel reads the account already open in MT5."
                               << "Back" << mt5;
        QTest::newRow("mt5 done") << "mt5" << 2 << "Your account is linked"
                                  << "Your history will appear after the first sync."
                                  << "All brokers" << QStringList();
        QTest::newRow("mt4 0") << "mt4" << 0 << "Sign in to MetaTrader 4"
                               << "Use the MT5 desktop app on this computer."
                               << "All brokers" << QStringList{"1  Open MT4", "2  Connect"};
    }

    void guideTexts()
    {
        QFETCH(QString, source);
        QFETCH(int, step);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, back);
        QFETCH(QStringList, progress);
        signIn(false);
        BrokerSetupScreen &screen = show({});
        // Jumps straight to the step without clicking. This is also how the MT4 guide is reached
        // here, since its tile only opens the popup.
        screen.state().updateStep({std::optional<QString>(source), step, std::nullopt});
        QWidget &page = *screen.state().page();
        QTRY_VERIFY(page.isVisible());
        QCOMPARE(textOf(page, "stepTitle"), title);
        QCOMPARE(textOf(page, "stepSubtitle"), subtitle);
        QCOMPARE(page.findChild<QPushButton *>("brokerSetupBack")->text(), back);
        QStringList labels;
        for (const QLabel *label : page.findChildren<QLabel *>("progressLabel"))
            labels.append(label->text());
        QCOMPARE(labels, progress);
        // Steps up to and including the current one count as reached: step 1 gives 2 markers. The
        // done step has no progress row, so it expects 0.
        QCOMPARE(page.findChildren<QWidget *>("progressReached").size(), progress.isEmpty() ? 0 : step + 1);
        QCOMPARE(textOf(page, "guideFootnote"),
                 source == "coinbase" ? QStringLiteral("Read-only access · No trading or withdrawals")
                                      : QStringLiteral("No MT5 password shared with Ambrel"));
        QCOMPARE(screen.state().maximumWidth(), BrokerSetupState::kGuideWidth);
        const QStringList texts = visibleTexts(page);
        // The outgoing address is shown as the text of a button, which is why it is looked up as a
        // button and not among the labels.
        if (source == "coinbase" && step == 1)
            QVERIFY(texts.contains("IP allowlist:") && shownButton(page, builtInServiceOutgoingIp()));
        if (source == "coinbase" && step == 2) QVERIFY(page.findChild<ConnectionsScreen *>());
        if (source == "mt5" && step == 0) {
            QVERIFY(shownButton(page, "MT5 is signed in →"));
            QVERIFY(shownButton(page, "Need help signing in to MT5?"));
        }
        // The MT4 guide has a picture of its own, and the help button for MT5 must not appear on
        // it.
        if (source == "mt4" && step == 0) {
            QVERIFY(page.findChild<CaptureSetupPicture *>());
            QVERIFY(!shownButton(page, "Need help signing in to MT5?"));
        }
        if (source == "mt5" && step == 1) {
            auto *panel = page.findChild<Mt5AutoPanel *>();
            QVERIFY(panel && panel->inGuide() && !panel->usesMt4());
            // No terminal is read here: detection is off, and the panel says so.
            auto *detect = findByText<QPushButton>(page, QStringLiteral("Detect signed-in MT5 account"));
            QVERIFY(detect);
            QVERIFY(!detect->isEnabled());
            QVERIFY(texts.contains("Automatic MT5 sync runs on the Windows release. Use the web journal to "
                                   "view results from your other devices."));
        }
        // The done step's number depends on the source, so it is asked from the state. The
        // reminder to keep the terminal running belongs to the MetaTrader guides, and the
        // comparison also proves that Coinbase lacks it.
        if (step == screen.state().doneStep()) {
            QVERIFY(shownButton(page, "Open my journal"));
            QCOMPARE(texts.contains("Keep Ambrel and MT5 open and online to sync."), source != "coinbase");
        }
    }

    // Back goes one step down inside a guide, but from the first step and from the done step it
    // returns to the picker, where the step is 0 again. Coinbase at step 3 therefore lands on the
    // picker and not on step 2.
    void forwardAndBack_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("from");
        QTest::addColumn<bool>("toPicker");
        QTest::addColumn<int>("step");
        QTest::newRow("coinbase 0 to the picker") << "coinbase" << 0 << true << 0;
        QTest::newRow("coinbase 1 to 0") << "coinbase" << 1 << false << 0;
        QTest::newRow("coinbase 2 to 1") << "coinbase" << 2 << false << 1;
        QTest::newRow("coinbase done to the picker") << "coinbase" << 3 << true << 0;
        QTest::newRow("mt5 0 to the picker") << "mt5" << 0 << true << 0;
        QTest::newRow("mt5 1 to 0") << "mt5" << 1 << false << 0;
        QTest::newRow("mt5 done to the picker") << "mt5" << 2 << true << 0;
    }

    // Enters the guide by clicking its tile, walks to the starting step, then presses back once
    // and checks where that leads.
    void forwardAndBack()
    {
        QFETCH(QString, source);
        QFETCH(int, from);
        QFETCH(bool, toPicker);
        QFETCH(int, step);
        signIn(false);
        BrokerSetupScreen &screen = show({});
        BrokerSetupState &state = screen.state();
        QTest::mouseClick(screen.findChild<BrokerTile *>("brokerTile-" + source), Qt::LeftButton);
        QCOMPARE(state.source(), std::optional<QString>(source));
        QCOMPARE(state.step(), 0);
        // The forward controls, where a step has one, lead on step by step.
        for (int next = 1; next <= from; ++next) {
            // The page is asked for again on each pass, so the click reaches the button of the
            // step now shown. Where there is no such button, the state is moved by hand to the
            // same step.
            auto *forward = state.page()->findChild<QPushButton *>("stepForward");
            if (forward)
                QTest::mouseClick(forward, Qt::LeftButton);
            else
                state.updateStep({std::nullopt, next, std::nullopt});
            QCOMPARE(state.step(), next);
        }
        // Empty fields leave the source and step as they are; only the environment changes. Paper
        // differs from the starting value of live, so the check after going back can tell keeping
        // from resetting.
        state.updateStep({std::nullopt, std::nullopt, QStringLiteral("paper")});
        QTest::mouseClick(state.page()->findChild<QPushButton *>("brokerSetupBack"), Qt::LeftButton);
        QCOMPARE(bool(!state.source()), toPicker);
        QCOMPARE(state.step(), step);
        // Going back keeps the environment chosen so far.
        QCOMPARE(state.targetEnvironment(), QStringLiteral("paper"));
        // Lets queued events run before checking that the page now in place is visible.
        QCoreApplication::processEvents();
        QVERIFY(state.page()->isVisible());
    }

    // Covers both ways forward: from the picker into a guide, and from one guide step to the next.
    // The small window makes the content taller than the view, without which there would be
    // nothing to scroll.
    void everyStepStartsAtTheTop()
    {
        signIn(false);
        BrokerSetupScreen &screen = show({}, QSize(760, 560));
        BrokerSetupState &state = screen.state();
        // Waits until the layout gives the bar a range. With a maximum of 0 the bar could not
        // leave the top, and the check below would pass without proving anything.
        QTRY_VERIFY(scroll_->verticalScrollBar()->maximum() > 0);
        scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
        state.choose(QStringLiteral("coinbase"));
        // Compared at once, without polling, so the jump to the top has to happen within the step
        // change itself.
        QCOMPARE(scroll_->verticalScrollBar()->value(), 0);
        QTRY_VERIFY(scroll_->verticalScrollBar()->maximum() > 0);
        // Qt limits the value to the bar's range, so this moves the view off the top even if the
        // page scrolls by less than 200.
        scroll_->verticalScrollBar()->setValue(200);
        QTest::mouseClick(state.page()->findChild<QPushButton *>("stepForward"), Qt::LeftButton);
        QCOMPARE(scroll_->verticalScrollBar()->value(), 0);
    }

    void copiesTheServerIp()
    {
        signIn(false);
        BrokerSetupScreen &screen = show({});
        screen.state().updateStep({std::optional<QString>("coinbase"), 1, std::nullopt});
        // Clearing first means that text left from an earlier copy cannot satisfy the check.
        QApplication::clipboard()->clear();
        QTest::mouseClick(screen.findChild<QPushButton *>("copyServerIp"), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), builtInServiceOutgoingIp());
        QCOMPARE(SnackBar::of(&screen)->message(), QStringLiteral("Server IP copied"));
    }

    void coinbaseConnectedGoesLive()
    {
        signIn(false);
        BrokerSetupScreen &screen = show({});
        BrokerSetupState &state = screen.state();
        // Starts from paper so that the switch to live can only come from the connection call.
        state.updateStep({std::optional<QString>("coinbase"), 2, QStringLiteral("paper")});
        state.coinbaseConnected();
        QCOMPARE(state.step(), 3);
        QCOMPARE(state.targetEnvironment(), QStringLiteral("live"));
        QVERIFY(state.onDoneStep());
        // A wizard no longer shown changes nothing.
        state.updateStep({std::nullopt, 2, QStringLiteral("paper")});
        // The same call is repeated from step 2 and paper while the window is hidden; both values
        // must stay, which shows that visibility guards the change.
        window_->hide();
        state.coinbaseConnected();
        QCOMPARE(state.step(), 2);
        QCOMPARE(state.targetEnvironment(), QStringLiteral("paper"));
    }

    // Only the number 2 as trade mode leads to live. Modes 0 and 1, the text "2" and a missing
    // field lead to paper, so an unclear account is not taken for a real one.
    void terminalConnectedPicksTheEnvironment_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("environment");
        QTest::newRow("real") << R"({"login":1,"server":"B-Live","trade_mode":2,"currency":"USD"})"
                              << "live";
        QTest::newRow("demo") << R"({"login":1,"server":"B-Demo","trade_mode":0,"currency":"USD"})"
                              << "paper";
        QTest::newRow("contest") << R"({"login":1,"server":"B","trade_mode":1})"
                                 << "paper";
        QTest::newRow("text") << R"({"login":1,"server":"B","trade_mode":"2"})"
                              << "paper";
        QTest::newRow("missing") << R"({"login":1,"server":"B"})"
                                 << "paper";
    }

    void terminalConnectedPicksTheEnvironment()
    {
        QFETCH(QString, account);
        QFETCH(QString, environment);
        signIn(false);
        BrokerSetupScreen &screen = show({});
        BrokerSetupState &state = screen.state();
        state.updateStep({std::optional<QString>("mt5"), 1, std::nullopt});
        auto *panel = state.page()->findChild<Mt5AutoPanel *>();
        QVERIFY(panel && panel->onConnected());
        // Calls the panel's callback directly with a parsed account, standing in for a terminal.
        // The parsed value lives only until this statement ends, and the results are checked right
        // after it.
        panel->onConnected()(boost::json::parse(account.toStdString()).as_object());
        QCOMPARE(state.step(), 2);
        QCOMPARE(state.targetEnvironment(), environment);
        QVERIFY(state.onDoneStep());
    }

    // Closing the import panel finishes only with a source, a sign-in, a shown wizard and a callback.
    void importFinishesOnlyWhenItShould_data()
    {
        QTest::addColumn<bool>("mt5");
        QTest::addColumn<bool>("withSource");
        QTest::addColumn<bool>("withCallback");
        QTest::addColumn<bool>("signOut");
        QTest::addColumn<bool>("finishes");
        QTest::newRow("csv, source") << false << true << true << false << true;
        QTest::newRow("mt5, source") << true << true << true << false << true;
        QTest::newRow("csv, no source") << false << false << true << false << false;
        QTest::newRow("mt5, no callback") << true << true << false << false << false;
        QTest::newRow("csv, signed out") << false << true << true << true << false;
    }

    // Each row that must not finish drops one condition, so a failure points at that condition.
    // The import itself has to end in all rows, whether or not the wizard finishes.
    void importFinishesOnlyWhenItShould()
    {
        QFETCH(bool, mt5);
        QFETCH(bool, withSource);
        QFETCH(bool, withCallback);
        QFETCH(bool, signOut);
        QFETCH(bool, finishes);
        signIn(withSource);
        // Starting in live makes the CSV path's change to paper visible; the report path is
        // expected to stay in live.
        test::waitFor(controller().selectEnvironment("live"));
        // Counts calls, so a callback that runs twice fails as well as one that does not run.
        int finished = 0;
        BrokerSetupScreen &screen =
            withCallback ? show([&finished] { ++finished; }) : show(std::function<void()>());
        bool done = false;
        // Detached because the import goes on until its panel closes, and the test is what closes
        // it.
        startDetached(importFrom(&screen.state(), mt5, done));
        QTRY_VERIFY(shownPanel());
        QCOMPARE(shownPanel()->topTitle(),
                 mt5 ? QStringLiteral("Import MT5 report") : QStringLiteral("Import TradingView CSV"));
        QVERIFY(mt5 ? bool(qobject_cast<Metatrader5Screen *>(shownPanel()->topPage()))
                    : bool(qobject_cast<ImportScreen *>(shownPanel()->topPage())));
        // The CSV path opens the paper journal first; the report path leaves it to the report.
        QCOMPARE(controller().journalData().environment(),
                 mt5 ? QStringLiteral("live") : QStringLiteral("paper"));
        // Done while the panel is open, so the sign-in is gone by the time the import decides
        // whether to finish.
        if (signOut) test::waitFor(controller().logout());
        // Signing out may already have closed the panel.
        if (WorkspacePanel *panel = shownPanel()) test::waitFor(panel->close());
        // Waits for the whole import to end before counting; checking earlier could miss a
        // callback that is still to come.
        QTRY_VERIFY(done);
        QCOMPARE(finished, finishes ? 1 : 0);
        // On finishing, the wizard takes over the environment the journal is in: paper after the
        // CSV path and live after the report path in these rows.
        if (finishes) QCOMPARE(screen.state().targetEnvironment(), controller().journalData().environment());
        QVERIFY(!screen.state().source());
    }

    // In a panel (no finish callback) "Open my journal" selects the environment and closes the panel.
    void finishingClosesThePanel()
    {
        signIn(true);
        // The journal starts in paper and the wizard is set to live below, so the final check
        // proves that finishing made the switch.
        test::waitFor(controller().selectEnvironment("paper"));
        // Built by hand because the panel brings its own wizard. Storing it in the shared member
        // lets shownPanel() search it and cleanup() remove it.
        window_ = std::make_unique<QWidget>();
        window_->resize(1280, 900);
        window_->show();
        bool closed = false;
        startDetached(panelOf(window_.get(), &controller(), closed));
        QTRY_VERIFY(shownPanel());
        QCOMPARE(shownPanel()->topTitle(), QStringLiteral("Connect your broker"));
        auto *screen = qobject_cast<BrokerSetupScreen *>(shownPanel()->topPage());
        QVERIFY(screen);
        // Goes directly to Coinbase's done step, where the button that finishes the wizard is
        // offered.
        screen->state().updateStep({std::optional<QString>("coinbase"), 3, QStringLiteral("live")});
        QTest::mouseClick(screen->findChild<QPushButton *>("openMyJournal"), Qt::LeftButton);
        QTRY_VERIFY(closed);
        QCOMPARE(controller().journalData().environment(), QStringLiteral("live"));
    }

    // "Add account" on the Connections page opens the wizard in place; finishing closes it.
    void connectionsPageOpensTheWizard()
    {
        signIn(true);
        window_ = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window_.get());
        auto *page = new PdfConnections(controller());
        layout->addWidget(page);
        window_->resize(1280, 900);
        window_->show();
        QTest::mouseClick(page->findChild<QPushButton *>("addAccount"), Qt::LeftButton);
        QCOMPARE(page->state().subviewTitle(), QStringLiteral("Connect account"));
        // The wizard is the page's subview here and not a panel, so it is fetched from the page's
        // state. After finishing, that subview has to be null.
        auto *screen = qobject_cast<BrokerSetupScreen *>(page->state().subview());
        QVERIFY(screen && screen->isVisible());
        screen->state().updateStep({std::optional<QString>("mt5"), 2, QStringLiteral("paper")});
        QTest::mouseClick(screen->findChild<QPushButton *>("openMyJournal"), Qt::LeftButton);
        QTRY_VERIFY(!page->state().subview());
        QCOMPARE(controller().journalData().environment(), QStringLiteral("paper"));
    }

    // Writes images for viewing and compares nothing. It is skipped unless the environment
    // variable names a folder, so ordinary runs leave no files behind.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOTS");
        if (folder.isEmpty()) QSKIP("AMBREL_SCREENSHOTS names no folder");
        QDir().mkpath(folder);
        signIn(false);
        // Eight states in two sizes and two themes give 32 images. The empty source stands for the
        // picker and comes first, while the freshly shown wizard is still on it.
        const QList<std::pair<QString, int>> steps{{QString(), 0},  {"coinbase", 0}, {"coinbase", 1},
                                                   {"coinbase", 2}, {"coinbase", 3}, {"mt5", 0},
                                                   {"mt5", 1},      {"mt5", 2}};
        for (const QSize size : {QSize(1280, 820), QSize(760, 560)}) {
            for (const bool dark : {false, true}) {
                // The theme is set before the window is built, so the new widgets start out with
                // it.
                applyJournalTheme(dark ? Brightness::dark : Brightness::light);
                BrokerSetupScreen &screen = show({}, size);
                for (const auto &[source, step] : steps) {
                    screen.state().updateStep(
                        {source.isEmpty() ? std::optional<QString>() : std::optional<QString>(source), step,
                         std::nullopt});
                    // Fixed waits let the page settle before it is grabbed, with more time for
                    // guide pages than for the picker.
                    QTest::qWait(source.isEmpty() ? 80 : 300);
                    // Source, step, size and theme are all part of the name, so no image
                    // overwrites another, for example wizard-coinbase-1-760x560-dark.png.
                    const QString name =
                        QStringLiteral("%1/wizard-%2-%3-%4x%5-%6.png")
                            .arg(folder, source.isEmpty() ? QStringLiteral("picker") : source)
                            .arg(step)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(dark ? "dark" : "light");
                    QVERIFY(window_->grab().save(name));
                }
            }
        }
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestBrokerSetup)
#include "test_broker_setup.moc"
