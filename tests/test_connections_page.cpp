#include "accounts/auth.h"
#include "connections/broker_setup_screen.h"
#include "connections/connections_interim.h"
#include "connections/connections_screen.h"
#include "connections/import_screen.h"
#include "connections/metatrader5_screen.h"
#include "core/controller.h"
#include "core/tasks.h"
#include "demo/demo_seed.h"
#include "platform/plugin_registry.h"
#include "store/statement.h"
#include "store/store.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/data_grid.h"
#include "ui/navigation.h"
#include "ui/theme.h"
#include "ui/workspace_controls.h"
#include "workspace/workspace.h"
#include "workspace/workspace_panel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace ambrel;
using namespace ambrel::test;

namespace {

const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("a long password!");

// Two filled buys and a filled sell of AAPL, and a cancelled order.
const QString kOrders =
    QStringLiteral("Symbol,Side,Type,Qty,Fill Price,Status,Commission,Placing Time,Closing Time,Order ID\n"
                   "NASDAQ:AAPL,Buy,Market,5,100,Filled,1,2025-03-03 10:00:00,2025-03-03 10:00:00,A1\n"
                   "NASDAQ:AAPL,Buy,Market,5,110,Filled,1,2025-03-03 11:00:00,2025-03-03 11:00:00,A2\n"
                   "NASDAQ:AAPL,Sell,Limit,3,,Cancelled,,2025-03-03 11:30:00,2025-03-03 12:00:00,A3\n"
                   "NASDAQ:AAPL,Sell,Market,10,120,Filled,1,2025-03-04 10:00:00,2025-03-04 10:00:00,A4\n");

// An MT5 account history report with one closed position, as the terminal saves it: UTF-16LE with its mark.
QByteArray mt5ReportFile()
{
    const QString text = QStringLiteral(
        "<html>\r\n<head><title>5012345: Jane Trader - Trade History Report</title></head>\r\n<body>\r\n"
        "<table>\r\n"
        "<tr align=\"center\"><td colspan=\"14\"><div><b>Trade History Report</b></div></td></tr>\r\n"
        "<tr align=\"left\"><th colspan=\"3\">Name:</th><th colspan=\"11\"><b>Jane Trader</b></th></tr>\r\n"
        "<tr align=\"left\"><th colspan=\"3\">Account:</th><th colspan=\"11\"><b>5012345&nbsp;(USD, "
        "BrokerName-Demo, demo, Hedge)</b></th></tr>\r\n"
        "<tr align=\"center\"><th colspan=\"14\"><div><b>Positions</b></div></th></tr>\r\n"
        "<tr align=\"center\"><td>Time</td><td>Position</td><td>Symbol</td><td>Type</td>"
        "<td class=\"hidden\" colspan=\"8\"></td><td>Volume</td><td>Price</td><td>S / L</td><td>T / P</td>"
        "<td>Time</td><td>Price</td><td>Commission</td><td>Swap</td><td>Profit</td></tr>\r\n"
        "<tr align=\"right\"><td>2025.08.26 04:31:18</td><td>1001</td><td>EURUSD.Z</td><td>buy</td>"
        "<td class=\"hidden\" colspan=\"8\"></td><td>1.00</td><td>1.16500</td><td></td><td></td>"
        "<td>2025.08.26 10:00:00</td><td>1.16700</td><td>-7.00</td><td>0.00</td><td>2 000.00</td></tr>\r\n"
        "<tr align=\"right\"><td colspan=\"10\"></td><td>-7.00</td><td>0.00</td><td>2 000.00</td></tr>\r\n"
        "</table>\r\n</body>\r\n</html>\r\n");
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar unit : text) {
        bytes.append(static_cast<char>(unit.unicode() & 0xFF));
        bytes.append(static_cast<char>(unit.unicode() >> 8));
    }
    return bytes;
}

QPushButton *buttonIn(QWidget &root, const char *name)
{
    return root.findChild<QPushButton *>(QString::fromLatin1(name));
}

void expandTradeFileChoice(QWidget &root)
{
    auto *header = root.findChild<QToolButton *>("tradeFileOptionsHeader");
    QVERIFY(header);
    QTest::mouseClick(header, Qt::LeftButton);
}

// Previews and commits the orders through the real import routes of the screen.
void importOrders(ImportState &state)
{
    state.contentField()->setPlainText(kOrders);
    QWidget &root = *state.window();
    QTest::mouseClick(buttonIn(root, "previewImport"), Qt::LeftButton);
    QTRY_VERIFY(state.preview().has_value());
    QTRY_VERIFY(buttonIn(root, "commitImport") && buttonIn(root, "commitImport")->isEnabled());
    QTest::mouseClick(buttonIn(root, "commitImport"), Qt::LeftButton);
    QTRY_VERIFY(state.notice().has_value());
    // The journal's refresh ends the import.
    QTRY_VERIFY(!state.busy());
}

QCoro::Task<> importFrom(QPointer<BrokerSetupState> setup, bool mt5Report, bool &done)
{
    if (setup) co_await setup->importHistory(mt5Report);
    done = true;
}

} // namespace

class TestConnectionsPage : public QObject {
    Q_OBJECT

    std::unique_ptr<ControllerFixture> f_;
    std::unique_ptr<QWidget> window_;
    std::string userId_;

    JournalController &controller() { return f_->controller(); }

    void addAccount(const char *name, const char *environment, const char *provider)
    {
        auto db = f_->service().store().lock();
        db.prepare("INSERT INTO accounts (user_id, name, environment, provider, currency, created_at) "
                   "VALUES (?, ?, ?, ?, 'USD', '2026-01-01T00:00:00Z')")
            .bindAll(userId_, std::string(name), std::string(environment), std::string(provider))
            .run();
    }

    // A real user of the in-process service: with the demo journal, or with only a TradingView paper account.
    void signIn(bool demo, std::chrono::milliseconds deadline = std::chrono::seconds(2))
    {
        f_ = std::make_unique<ControllerFixture>(std::chrono::seconds(60), deadline);
        userId_ = service::createUser(f_->service().store(), kEmail.toStdString(), "Ada", "member",
                                      kPassword.toStdString(), 1000)
                      .id;
        if (demo)
            service::seedDemoJournal(f_->service().store(), userId_);
        else
            addAccount("TV paper", "paper", "tradingview");
        test::waitFor(controller().login(kEmail, kPassword, true));
        QVERIFY(controller().isSignedIn());
    }

    template <typename View> View &show(View *view, QSize size = QSize(1000, 900))
    {
        window_ = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window_->resize(size);
        window_->show();
        return *view;
    }

    WorkspacePanel *shownPanel() const
    {
        for (WorkspacePanel *panel : window_->findChildren<WorkspacePanel *>()) {
            if (panel->isVisible() && !panel->isClosing()) return panel;
        }
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() { applyJournalTheme(Brightness::light); }

    void cleanup()
    {
        window_.reset();
        finishPendingWork();
        f_.reset();
        applyJournalTheme(Brightness::light);
    }

    // The page stays where it was through a connection's action, so its result is in sight.
    void actionsKeepThePagesOffset_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("pause") << "Pause automatic sync";
        QTest::newRow("connect") << "Connect read-only Coinbase";
    }

    void actionsKeepThePagesOffset()
    {
        QFETCH(QString, control);
        signIn(true);
        auto *page = new ConnectionsInterim(controller());
        auto *exchange = new ConnectionsScreen(controller());
        page->addSection(QStringLiteral("Exchange connections"), exchange);
        show(page, QSize(1280, 820));
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QTRY_VERIFY(!exchange->state().busy());
        if (control.startsWith(QStringLiteral("Connect"))) {
            QPushButton *open = nullptr;
            for (QPushButton *button : exchange->findChildren<QPushButton *>())
                if (button->isVisible() && button->text() == QStringLiteral("Connect Coinbase"))
                    open = button;
            QVERIFY(open);
            QTest::mouseClick(open, Qt::LeftButton);
        }
        QPushButton *target = nullptr;
        QTRY_VERIFY((target = [&]() -> QPushButton * {
                        for (QPushButton *button : exchange->findChildren<QPushButton *>())
                            if (button->isVisible() && button->text() == control) return button;
                        return nullptr;
                    }()) != nullptr);
        auto *scroll = page->findChild<QScrollArea *>(QStringLiteral("connectionsScroll"));
        QVERIFY(scroll);
        QTest::qWait(300);
        scroll->ensureWidgetVisible(target, 0, 200);
        QApplication::processEvents();
        const int offset = scroll->verticalScrollBar()->value();
        QVERIFY(offset > 0);
        QTest::mouseClick(target, Qt::LeftButton);
        QTRY_VERIFY(exchange->state().notice() || exchange->state().error());
        QTest::qWait(300);
        QCOMPARE(scroll->verticalScrollBar()->value(), offset);
    }

    void interimOpensTheImports_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("screen");
        QTest::newRow("MT5 report") << "chooseMt5Report"
                                    << "MT5 report"
                                    << "metatrader5Screen";
        QTest::newRow("TradingView CSV") << "chooseTradingViewCsv"
                                         << "TradingView CSV"
                                         << "importScreen";
    }

    void interimOpensTheImports()
    {
        QFETCH(QString, choice);
        QFETCH(QString, title);
        QFETCH(QString, screen);
        signIn(true);
        ConnectionsInterim &page = show(new ConnectionsInterim(controller()));
        const QStringList texts = visibleTexts(page);
        QVERIFY(texts.contains("This Connections page is not complete in this version"));
        QVERIFY(texts.contains("Imports"));
        // The question is asked once, by the choice itself.
        QCOMPARE(texts.count("Have a trade file instead?"), 1);
        expandTradeFileChoice(page);
        QTest::mouseClick(page.findChild<QPushButton *>(choice), Qt::LeftButton);
        QCOMPARE(page.subviewTitle(), title);
        QVERIFY(page.subview());
        QCOMPARE(page.subview()->objectName(), screen);
        QVERIFY(page.subview()->isVisible());
        QVERIFY(!page.findChild<QWidget *>("importsPanel")->isVisible());
        // The heading stays above the sub-view.
        QVERIFY(page.findChild<QWidget *>("connectionsInterimHeading")->isVisible());

        QTest::mouseClick(buttonIn(page, "subviewBack"), Qt::LeftButton);
        QVERIFY(!page.subview());
        QVERIFY(page.findChild<QWidget *>("importsPanel")->isVisible());
        // The choice is kept open by the page across the sub-view.
        QVERIFY(page.findChild<QPushButton *>(choice)->isVisible());
    }

    void interimTakesSections()
    {
        signIn(true);
        ConnectionsInterim &page = show(new ConnectionsInterim(controller()));
        page.addSection(QStringLiteral("Terminal sync"), new QLabel(QStringLiteral("panel body")));
        QStringList titles;
        for (const QLabel *title : page.findChildren<QLabel *>("connectionsSectionTitle"))
            titles.append(title->text());
        // The demo user's exchange connection brings the wallet's entries.
        QCOMPARE(titles, QStringList({"Connect account", "Imports", "MetaTrader 5", "MetaTrader 4",
                                      "Accounts and data", "Coinbase wallet", "Terminal sync"}));
        QTRY_VERIFY(visibleTexts(page).contains("panel body"));
    }

    void accountMenuOpensConnections()
    {
        signIn(true);
        auto &workspace = show(new Workspace(controller()), QSize(1280, 860));
        QCOMPARE(workspace.state().needsSetup(), std::optional<bool>(false));
        auto *button = workspace.findChild<QToolButton *>("accountMenu");
        QVERIFY(button);
        auto *menu = button->findChild<QMenu *>();
        QVERIFY(menu);
        QStringList entries;
        QAction *brokers = nullptr;
        for (QAction *action : menu->actions()) {
            if (!action->isVisible() || action->isSeparator()) continue;
            entries.append(action->text());
            if (action->text() == "Broker accounts") brokers = action;
        }
        QCOMPARE(entries, QStringList({"Profile", "Broker accounts", "Sign-in && security", "Sign out"}));
        brokers->trigger();
        QTRY_COMPARE(workspace.state().page(), pages::kConnections);
        QTRY_VERIFY(qobject_cast<ConnectionsInterim *>(workspace.pageView()));
        QTRY_VERIFY(workspace.pageView()->isVisible());
    }

    // A new user brings trades in from a CSV: paper first, the import panel, then on into the journal.
    void setupImportsAndFinishes()
    {
        signIn(false);
        test::waitFor(controller().selectEnvironment("live"));
        auto &workspace = show(new Workspace(controller()), QSize(1280, 900));
        QCOMPARE(workspace.state().needsSetup(), std::optional<bool>(true));
        auto *setup = workspace.findChild<BrokerSetupScreen *>();
        QVERIFY(setup && setup->isVisible());
        QVERIFY(visibleTexts(*setup).contains("Where do you trade?"));
        expandTradeFileChoice(*setup);
        QTest::mouseClick(setup->findChild<QPushButton *>("chooseTradingViewCsv"), Qt::LeftButton);
        QTRY_VERIFY(shownPanel());
        WorkspacePanel *panel = shownPanel();
        QCOMPARE(panel->topTitle(), QStringLiteral("Import TradingView CSV"));
        QCOMPARE(controller().environment(), QStringLiteral("paper"));
        auto *screen = qobject_cast<ImportScreen *>(panel->topPage());
        QVERIFY(screen);
        importOrders(screen->state());
        QCOMPARE(*screen->state().notice(),
                 QStringLiteral("3 fills imported. 0 already saved. 1 rows skipped."));
        QTRY_VERIFY(controller().hasJournalSource());
        test::waitFor(panel->close());
        QTRY_COMPARE(workspace.state().needsSetup(), std::optional<bool>(false));
        QCOMPARE(controller().environment(), QStringLiteral("paper"));
        QVERIFY(!setup->isVisible());
        // One position: opened by the two buys, closed by the sale.
        QCOMPARE(controller().journalTrades().size(), std::size_t(1));
    }

    // Closing the panel without an import leaves the user on the setup page.
    void setupStaysWithoutSource_data()
    {
        QTest::addColumn<bool>("mt5");
        QTest::addColumn<QString>("title");
        QTest::newRow("csv") << false << "Import TradingView CSV";
        QTest::newRow("mt5") << true << "Import MT5 report";
    }

    void setupStaysWithoutSource()
    {
        QFETCH(bool, mt5);
        QFETCH(QString, title);
        signIn(false);
        test::waitFor(controller().selectEnvironment("live"));
        bool finished = false;
        auto &setup = show(new BrokerSetupScreen(controller(), [&finished] { finished = true; }));
        bool done = false;
        startDetached(importFrom(&setup.state(), mt5, done));
        QTRY_VERIFY(shownPanel());
        QCOMPARE(shownPanel()->topTitle(), title);
        QVERIFY(mt5 ? bool(qobject_cast<Metatrader5Screen *>(shownPanel()->topPage()))
                    : bool(qobject_cast<ImportScreen *>(shownPanel()->topPage())));
        // Only the CSV path chooses the paper journal first.
        QCOMPARE(controller().environment(), mt5 ? QStringLiteral("live") : QStringLiteral("paper"));
        test::waitFor(shownPanel()->close());
        QTRY_VERIFY(done);
        QVERIFY(!finished);
        QVERIFY(!setup.state().source());
    }

    void csvImportedTwiceAddsNothing()
    {
        signIn(false);
        auto &screen = show(new ImportScreen(controller()));
        importOrders(screen.state());
        QTRY_COMPARE(controller().journalTrades().size(), std::size_t(1));
        QTest::mouseClick(buttonIn(*window_, "previewImport"), Qt::LeftButton);
        QTRY_VERIFY(screen.state().preview().has_value());
        QTRY_VERIFY(!screen.state().busy());
        QTRY_VERIFY(visibleTexts(*window_).contains("0 new fills · 3 already saved"));
        QVERIFY(!buttonIn(*window_, "commitImport")->isEnabled());
    }

    // A UTF-16 report through the screen and the service: previewed, saved into the live journal, then
    // known as already saved.
    void mt5ReportImportedIntoLive()
    {
        signIn(false);
        auto &screen = show(new Metatrader5Screen(controller(), true), QSize(1000, 1400));
        Metatrader5State &state = screen.state();
        QTemporaryDir dir;
        const QString path = dir.filePath("ReportHistory-5012345.html");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(mt5ReportFile());
        file.close();
        dynamic_cast<FakeFileDialogs &>(PluginRegistry::shared().get<FileDialogs>()).openAnswer = path;
        test::waitFor(state.choose());
        QVERIFY(state.reportText().startsWith("<html>"));
        state.serverField()->setText("BrokerName-Demo");
        chooseOption(*window_->findChild<PdfSelect *>("mt5AccountType"), "Real → Live journal");
        QTest::mouseClick(buttonIn(*window_, "previewImport"), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        QVERIFY2(state.preview().has_value(), qPrintable(state.error().value_or("")));
        QTRY_VERIFY(visibleTexts(*window_).contains("Live / real · 1 new · 0 already saved"));
        QCOMPARE(window_->findChild<DataGrid *>("previewRows")->cellText(0, 1), QStringLiteral("EURUSD.Z"));
        QTest::mouseClick(buttonIn(*window_, "commitImport"), Qt::LeftButton);
        QTRY_VERIFY(state.notice().has_value());
        QTRY_VERIFY(!state.busy());
        QCOMPARE(*state.notice(),
                 QStringLiteral("1 closed positions imported; 0 already saved. Open Live to review them."));
        QCOMPARE(controller().environment(), QStringLiteral("live"));
        QCOMPARE(controller().journalTrades().size(), std::size_t(1));

        QTest::mouseClick(buttonIn(*window_, "previewImport"), Qt::LeftButton);
        QTRY_VERIFY(state.preview().has_value());
        QTRY_VERIFY(visibleTexts(*window_).contains("Live / real · 0 new · 1 already saved"));
        QVERIFY(!buttonIn(*window_, "commitImport")->isEnabled());
    }

    // The largest content the screen sends reaches the service whole.
    void csvAtTheLimitIsSent()
    {
        signIn(false, std::chrono::seconds(20));
        auto &screen = show(new ImportScreen(controller()));
        QString content = kOrders;
        content += QString(2'000'000 - content.toUtf8().size(), QChar(' '));
        QCOMPARE(content.toUtf8().size(), 2'000'000);
        screen.state().contentField()->setPlainText(content);
        QTest::mouseClick(buttonIn(*window_, "previewImport"), Qt::LeftButton);
        QTRY_VERIFY(!screen.state().busy());
        const auto sent = f_->service().server().requestsTo("POST", "/imports/tradingview/preview");
        QCOMPARE(sent.size(), std::size_t(1));
        QVERIFY(sent[0].body.size() > 2'000'000);
        QVERIFY2(screen.state().preview().has_value(), qPrintable(screen.state().error().value_or("")));
    }

    void workspaceScreenshots()
    {
        const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOTS");
        if (folder.isEmpty()) QSKIP("AMBREL_SCREENSHOTS names no folder");
        signIn(true);
        for (const bool dark : {false, true}) {
            applyJournalTheme(dark ? Brightness::dark : Brightness::light);
            auto &workspace = show(new Workspace(controller()), QSize(1280, 800));
            test::waitFor(workspace.state().navigate(pages::kConnections));
            QTRY_VERIFY(workspace.pageView() && workspace.pageView()->isVisible());
            expandTradeFileChoice(*workspace.pageView());
            QTest::mouseClick(workspace.pageView()->findChild<QPushButton *>("chooseTradingViewCsv"),
                              Qt::LeftButton);
            QTest::qWait(80);
            QVERIFY(window_->grab().save(
                folder + (dark ? "/workspace-connections-dark.png" : "/workspace-connections-light.png")));
        }
    }

    void screenshots()
    {
        const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOTS");
        if (folder.isEmpty()) QSKIP("AMBREL_SCREENSHOTS names no folder");
        QDir().mkpath(folder);
        signIn(false);
        for (const bool dark : {false, true}) {
            applyJournalTheme(dark ? Brightness::dark : Brightness::light);
            const QString suffix = dark ? "-dark.png" : "-light.png";

            auto &csv = show(new ImportScreen(controller()), QSize(1000, 1150));
            csv.state().contentField()->setPlainText(kOrders);
            QTest::mouseClick(buttonIn(*window_, "previewImport"), Qt::LeftButton);
            QTRY_VERIFY(csv.state().preview().has_value());
            QTRY_VERIFY(!csv.state().busy());
            QTest::qWait(50);
            QVERIFY(window_->grab().save(folder + "/import-csv" + suffix));

            auto &mt5 = show(new Metatrader5Screen(controller(), true), QSize(1000, 1500));
            mt5.state().serverField()->setText("Broker-Demo");
            auto *dialogs = dynamic_cast<FakeFileDialogs *>(&PluginRegistry::shared().get<FileDialogs>());
            QTemporaryDir dir;
            const QString path = dir.filePath("ReportHistory-12345.html");
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<html></html>");
            file.close();
            dialogs->openAnswer = path;
            test::waitFor(mt5.state().choose());
            f_->service().scriptOnce("POST", "/imports/metatrader5/preview", 200,
                                     "{\"account_name\":\"MT5 12345 on "
                                     "Broker-Demo\",\"environment\":\"paper\",\"currency\":\"USD\","
                                     "\"report_position_result\":\"3 "
                                     "000.00\",\"new_count\":1,\"duplicate_count\":0,\"can_import\":true,"
                                     "\"rows\":[{\"source_event_id\":\"50011\",\"symbol\":\"EURUSD.Z\","
                                     "\"direction\":\"buy\",\"quantity\":"
                                     "\"0.10\",\"opened_at\":\"2026-01-02T10:00:00Z\",\"closed_at\":\"2026-"
                                     "01-02T12:00:00Z\",\"profit\":"
                                     "\"12.00\",\"commission\":\"-0.70\",\"swap\":\"0\",\"fee\":\"0\",\"net_"
                                     "pnl\":\"11.30\",\"status\":"
                                     "\"new\"}],\"warnings\":[\"Times were read in UTC.\"],\"errors\":[]}");
            QTest::mouseClick(buttonIn(*window_, "previewImport"), Qt::LeftButton);
            QTRY_VERIFY(mt5.state().preview().has_value());
            QTest::qWait(50);
            QVERIFY(window_->grab().save(folder + "/import-mt5" + suffix));

            auto &page = show(new ConnectionsInterim(controller()), QSize(1000, 600));
            expandTradeFileChoice(page);
            QTest::qWait(50);
            QVERIFY(window_->grab().save(folder + "/connections-interim" + suffix));
        }
    }
};

QTEST_MAIN(TestConnectionsPage)
#include "test_connections_page.moc"
