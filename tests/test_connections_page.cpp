/*
 * Drives the Connections page, the import screens, the broker setup screen and the workspace shell
 * as real widgets against a service running in the same process. A test first calls signIn, which
 * builds the fixture, stores a user with accounts and logs in, and then hands a view to show,
 * which puts it in a window. From there it clicks or calls the view's state and waits with the
 * QTRY macros, since answers come back through the event loop. The window, the fixture and the
 * user's id are shared members, and cleanup takes the window down before the fixture its views
 * work on. The screenshot tests skip themselves unless AMBREL_SCREENSHOTS names a folder.
 */
#include "accounts/auth.h"
#include "analysis/portfolio_screen.h"
#include "auth/policy_panel.h"
#include "connections/activity_screen.h"
#include "connections/broker_mark.h"
#include "connections/broker_setup_screen.h"
#include "connections/connections_screen.h"
#include "connections/import_screen.h"
#include "connections/metatrader5_screen.h"
#include "connections/mt5_auto_panel.h"
#include "connections/pdf_connections.h"
#include "core/controller.h"
#include "core/formatting.h"
#include "core/tasks.h"
#include "demo/demo_seed.h"
#include "http/fault.h"
#include "journal/device_storage_panel.h"
#include "platform/plugin_registry.h"
#include "store/statement.h"
#include "store/store.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/data_grid.h"
#include "ui/list_row.h"
#include "ui/navigation.h"
#include "ui/open_workspace_panel.h"
#include "ui/styled_text.h"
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
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// signIn stores the user with this pair and then logs in with the same pair, so both uses have to
// stay in step.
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
    // The heading row and the position row both have 14 cells, with the hidden cell in the same
    // fifth place, so a value is found under its heading by counting cells. The closing row has
    // one cell spanning ten columns and then three sums, and is no position. The profit is written
    // "2 000.00", with a space between the thousands.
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
    // FF FE is the byte order mark of little-endian UTF-16, so the loop below has to write the low
    // byte of a unit first.
    QByteArray bytes("\xFF\xFE", 2);
    // A QChar is one UTF-16 unit, so two bytes per step are enough. The first character '<' is
    // U+003C and becomes 3C 00.
    for (const QChar unit : text) {
        bytes.append(static_cast<char>(unit.unicode() & 0xFF));
        bytes.append(static_cast<char>(unit.unicode() >> 8));
    }
    // The bytes go to disk as they are. Writing the QString through a text stream instead could
    // add another encoding step.
    return bytes;
}

// Searches the whole tree below root by object name, hidden buttons included, and gives null when
// there is none. Callers that need the button on screen check isVisible themselves.
QPushButton *buttonIn(QWidget &root, const char *name)
{
    return root.findChild<QPushButton *>(QString::fromLatin1(name));
}

// Opens the part of the page that holds the trade file buttons, so it has to run before one of
// them is clicked. A failed QVERIFY in here returns from this helper, not from the test that
// called it.
void expandTradeFileChoice(QWidget &root)
{
    auto *header = root.findChild<QToolButton *>("tradeFileOptionsHeader");
    QVERIFY(header);
    QTest::mouseClick(header, Qt::LeftButton);
}

// Previews and commits the orders through the real import routes of the screen.
void importOrders(ImportState &state)
{
    // The state's screen must already sit in a window, because the buttons are looked up from that
    // window down.
    state.contentField()->setPlainText(kOrders);
    QWidget &root = *state.window();
    QTest::mouseClick(buttonIn(root, "previewImport"), Qt::LeftButton);
    QTRY_VERIFY(state.preview().has_value());
    // The preview being set and the button being enabled are two separate events, so the click
    // waits for both. A mouse click on a disabled button would do nothing and the wait for the
    // notice would run out.
    QTRY_VERIFY(buttonIn(root, "commitImport") && buttonIn(root, "commitImport")->isEnabled());
    QTest::mouseClick(buttonIn(root, "commitImport"), Qt::LeftButton);
    QTRY_VERIFY(state.notice().has_value());
    // The journal's refresh ends the import.
    QTRY_VERIFY(!state.busy());
}

// Wraps the import so that a test can start it detached and still learn when it has ended. The
// done flag is a reference to the caller's variable, so the caller has to wait for it before
// returning. It is also set when setup is already gone, which keeps such a wait from hanging.
QCoro::Task<> importFrom(QPointer<BrokerSetupState> setup, bool mt5Report, bool &done)
{
    if (setup) co_await setup->importHistory(mt5Report);
    done = true;
}

} // namespace

// One fixture, one window and one user at a time: signIn fills the first and the last, show fills
// the window, and cleanup empties the window and the fixture after a test function or data row.
class TestConnectionsPage : public QObject {
    Q_OBJECT

    std::unique_ptr<ControllerFixture> f_;
    // Declared after the fixture, so it is also destroyed before it when the test object itself
    // goes. The views in it hold references to the fixture's controller.
    std::unique_ptr<QWidget> window_;
    // Set by signIn right after the user is created. addAccount writes it into the new row, so it
    // must not run earlier.
    std::string userId_;

    // Usable only after signIn, as the fixture pointer is null until then.
    JournalController &controller() { return f_->controller(); }

    // Writes the account straight into the service's database, past its routes. The currency and
    // the creation time are the same for the accounts made here, so only the name, environment and
    // provider tell them apart.
    void addAccount(const char *name, const char *environment, const char *provider)
    {
        // The locked store is held until the end of this function, so nothing that needs the same
        // lock may be waited for in here.
        auto db = f_->service().store().lock();
        db.prepare("INSERT INTO accounts (user_id, name, environment, provider, currency, created_at) "
                   "VALUES (?, ?, ?, ?, 'USD', '2026-01-01T00:00:00Z')")
            .bindAll(userId_, std::string(name), std::string(environment), std::string(provider))
            .run();
    }

    // A real user of the in-process service: with the demo journal, or with only a TradingView paper account.
    void signIn(bool demo, std::chrono::milliseconds deadline = std::chrono::seconds(2))
    {
        // A new fixture brings a new service and a new controller, so no test sees accounts or
        // trades of an earlier one. The deadline is a parameter for the test that sends two
        // million bytes and asks for 20 seconds instead of 2.
        f_ = std::make_unique<ControllerFixture>(std::chrono::seconds(60), deadline);
        userId_ = service::createUser(f_->service().store(), kEmail.toStdString(), "Ada", "member",
                                      kPassword.toStdString(), 1000)
                      .id;
        // The accounts are stored before the login, because tests look up ids in the controller's
        // journal data right after signIn without a refresh of their own.
        if (demo)
            service::seedDemoJournal(f_->service().store(), userId_);
        else
            addAccount("TV paper", "paper", "tradingview");
        // waitFor runs the login to its end, so the check below sees the finished session and not
        // a login under way.
        test::waitFor(controller().login(kEmail, kPassword, true));
        QVERIFY(controller().session().isSignedIn());
    }

    // Takes over the view: it lives in the window, and the window lives until the next show or
    // until cleanup. The reference given back is dead after that, which matters in the loops that
    // call show more than once. The new window is built before the assignment destroys the old
    // one.
    template <typename View> View &show(View *view, QSize size = QSize(1000, 900))
    {
        window_ = windowHolding(view, size, true);
        return *view;
    }

    // The id, as text, of the signed-in user's account with that name.
    QString accountId(const QString &name)
    {
        // The search goes by name over the accounts the controller holds, whatever the current
        // environment. A test may ask for "MT4 Demo" while live is selected. With two accounts of
        // one name the first would win.
        for (const boost::json::object *account : controller().journalData().accounts())
            if (plainText(account->at("name")) == name) return plainText(account->at("id"));
        // An unknown name gives a null string and no failure here, so a misspelt name shows up
        // later as a wrong account on the page.
        return QString();
    }

    // The names come in the order of the widgets in the tree, so comparing the list checks the
    // order of the rows as well as their number.
    static QStringList rowNames(PdfConnections &page)
    {
        QStringList names;
        for (const ConnectionsAccountRow *row : page.findChildren<ConnectionsAccountRow *>())
            names.append(row->name());
        return names;
    }

    // Each row as "name | line | mark".
    static QStringList rowLines(PdfConnections &page)
    {
        QStringList lines;
        for (const ConnectionsAccountRow *row : page.findChildren<ConnectionsAccountRow *>())
            lines.append(row->name() + " | " + row->line() + " | " + row->mark());
        return lines;
    }

    // Collects every highlighted row instead of stopping at the first, so a comparison with a list
    // of one name also proves that no second row is highlighted.
    static QStringList highlightedRows(PdfConnections &page)
    {
        QStringList names;
        for (const ConnectionsAccountRow *row : page.findChildren<ConnectionsAccountRow *>())
            if (row->highlighted()) names.append(row->name());
        return names;
    }

    // Gives an empty string when the label is missing or hidden within the page. isVisibleTo looks
    // at the widgets between the label and the page, so it does not depend on the window being on
    // screen.
    static QString shownName(PdfConnections &page)
    {
        auto *name = page.findChild<QLabel *>("accountDetailsName");
        return name && name->isVisibleTo(&page) ? name->text() : QString();
    }

    // Picks the pill by its text and clicks it as a user would, so the pill row's own handling of
    // the click is part of what is tested.
    static void clickPill(PdfPills &pills, const QString &label)
    {
        QAbstractButton *pill = findByText<QAbstractButton>(pills, label);
        QVERIFY(pill);
        QTest::mouseClick(pill, Qt::LeftButton);
    }

    // Finds the first open workspace panel in the window, or null. A panel that is closing can
    // still be visible for a while, so it is passed over and not taken for an open one.
    WorkspacePanel *shownPanel() const
    {
        for (WorkspacePanel *panel : window_->findChildren<WorkspacePanel *>()) {
            if (panel->isVisible() && !panel->isClosing()) return panel;
        }
        return nullptr;
    }

private Q_SLOTS:
    // Runs once before the first test, so the first window is built with a known theme.
    void initTestCase() { applyJournalTheme(Brightness::light); }

    // Qt Test runs this after a test function or data row, also when it failed halfway. The order
    // matters: the views go first, then the work they had started is finished, and only then the
    // service and controller that this work uses are destroyed. The theme is global, so a dark row
    // must not leak into the next test.
    void cleanup()
    {
        window_.reset();
        finishPendingWork();
        f_.reset();
        applyJournalTheme(Brightness::light);
    }

    // A connection's action keeps its control in sight and brings its result into sight.
    void actionsKeepThePagesOffset_data()
    {
        // The column holds the text on the button, since the button is looked up by what the user
        // reads.
        QTest::addColumn<QString>("control");
        QTest::newRow("pause") << "Pause automatic sync";
        QTest::newRow("sync") << "Sync now";
    }

    // The window is only 640 high, so the connection's buttons lie below the first screenful and
    // the page has to be scrolled to reach them. The test notes the offset, clicks, waits for the
    // outcome and then checks both the button and the message against the viewport.
    void actionsKeepThePagesOffset()
    {
        QFETCH(QString, control);
        signIn(true);
        test::waitFor(controller().selectEnvironment("live"));
        auto &page = show(new PdfConnections(controller(), accountId("Coinbase spot")), QSize(1280, 640));
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        auto *exchange = qobject_cast<ConnectionsScreen *>(page.state().accountView());
        QVERIFY(exchange);
        // The screen loads its connections when it opens. Clicking or measuring before that has
        // ended would work on a layout that is about to change.
        QTRY_VERIFY(!exchange->state().busy());
        QPushButton *target = nullptr;
        // The search is repeated as a whole, because the buttons may be made anew while data
        // arrives and a pointer from an earlier round could be stale. Hidden buttons with the same
        // text do not count.
        QTRY_VERIFY((target = [&]() -> QPushButton * {
                        for (QPushButton *button : exchange->findChildren<QPushButton *>())
                            if (button->isVisible() && button->text() == control) return button;
                        return nullptr;
                    }()) != nullptr);
        QScrollArea *scroll = page.state().detailsScroll();
        // Gives the layout time to settle, since a later change of height would move the button
        // after the offset was noted.
        QTest::qWait(300);
        // The arguments are the margins: none sideways and 200 pixels above and below the button,
        // so it does not end up flush with the edge.
        scroll->ensureWidgetVisible(target, 0, 200);
        QApplication::processEvents();
        const int offset = scroll->verticalScrollBar()->value();
        // At offset 0 the page could not jump back to the top, and the checks below would pass
        // without proving anything.
        QVERIFY(offset > 0);
        const QPointer<QPushButton> kept(target); // the card may make its buttons anew
        QTest::mouseClick(target, Qt::LeftButton);
        // Either outcome ends the action. The test is about where the page stands, not about
        // whether the sync succeeds.
        QTRY_VERIFY(exchange->state().notice() || exchange->state().error());
        // The notice is taken first and the error only when there is no notice. The text is kept
        // to find the label that shows it.
        const QString outcome =
            exchange->state().notice().value_or(exchange->state().error().value_or(QString()));
        // The scrolling to the message may follow the message itself, so the offset is read after
        // a pause.
        QTest::qWait(300);
        // The outcome's message may bring the page up to it, never so far that the control is out
        // of sight.
        const auto inView = [scroll](const QWidget *widget) {
            // The widget's corner is converted to the viewport's coordinates, where (0, 0) is the
            // top left of what is on screen. contains asks for the whole rectangle, so a widget
            // cut off at an edge fails.
            const QRect shown(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
            return scroll->viewport()->rect().contains(shown);
        };
        // The offset may become smaller, as the page moves up to the message, but a larger one
        // would mean that it moved down.
        QVERIFY(scroll->verticalScrollBar()->value() <= offset);
        // If the card replaced its button, the QPointer is null and there is nothing left to
        // measure.
        if (kept) QVERIFY(inView(kept));
        const QLabel *message = nullptr;
        // The message is recognised by its exact text among the visible labels, so it must be
        // shown unshortened.
        for (const QLabel *label : exchange->findChildren<QLabel *>())
            if (label->isVisible() && label->text() == outcome) message = label;
        QVERIFY2(message, qPrintable(outcome));
        QVERIFY(inView(message));
    }

    // The rows of the current environment's accounts, in the service's order, with their marks.
    void accountListPerEnvironment_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QStringList>("rows");
        // The expected strings have the form that rowLines builds. The first field is also used
        // alone, as the name of the account that is shown.
        QTest::newRow("paper") << "paper"
                               << QStringList{"Paper Lab | paper / Tradingview paper | tradingview_paper",
                                              "MT5 Demo | paper / Mt5 | mt5",
                                              "MT4 Demo | paper / Metatrader4 | metatrader4"};
        QTest::newRow("live") << "live"
                              << QStringList{"Main Account | live / File import | tradingview",
                                             "MT5 Live | live / Mt5 | mt5",
                                             "MT4 Live | live / Metatrader4 | metatrader4",
                                             "Coinbase spot | live / Coinbase | coinbase"};
    }

    void accountListPerEnvironment()
    {
        QFETCH(QString, environment);
        QFETCH(QStringList, rows);
        signIn(true);
        test::waitFor(controller().selectEnvironment(environment));
        // No account id is given, which is the case in which the page has to choose an account by
        // itself.
        auto &page = show(new PdfConnections(controller()), QSize(1280, 820));
        QCOMPARE(rowLines(page), rows);
        // Nothing tapped yet: the first account is shown and its row alone is highlighted.
        QCOMPARE(highlightedRows(page), QStringList{rows[0].section(" | ", 0, 0)});
        // Field 0 of "Paper Lab | paper / Tradingview paper | tradingview_paper" is "Paper Lab",
        // so the details must name the account of the first row.
        QCOMPARE(shownName(page), rows[0].section(" | ", 0, 0));
        QCOMPARE(page.state().tab(), 0);
        QVERIFY(!page.state().subview());
    }

    // A name that wraps gets its second line: the row grows to its texts at the list's width rather
    // than keeping its one-line height and cutting the rest off.
    void longNameKeepsItsLines_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }

    // Builds one row by itself in a narrow list, without a controller or a user, as only the
    // layout is tested.
    void longNameKeepsItsLines()
    {
        QFETCH(QString, theme);
        applyJournalTheme(theme == "dark" ? Brightness::dark : Brightness::light);
        auto *list = new QWidget;
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(8, 8, 8, 8);
        // The name is long enough to need two lines in this width. A shorter one would fit on one
        // line and the size check below would fail.
        const QString name = QStringLiteral("MT5 5012345 \u00b7 MetaQuotes-Demo");
        auto *row = new ConnectionsAccountRow(QStringLiteral("1"), name, QStringLiteral("mt5"),
                                              QStringLiteral("live"));
        rows->addWidget(row);
        // The stretch takes the spare height of the 400 pixel window. Without it the layout could
        // pull the row taller than its texts need, and the last check would not hold.
        rows->addStretch();
        // At 270 wide, less the margins of 8 on both sides, at most 254 remain for the row.
        window_ = windowHolding(list, QSize(270, 400), true);
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        auto *title = row->findChild<StyledText *>(QStringLiteral("accountRowName"));
        auto *line = row->findChild<StyledText *>(QStringLiteral("accountRowLine"));
        QVERIFY(title && line);
        // Until the layout has run the title has no width, and line breaks for a width of 0 would
        // mean nothing.
        QTRY_VERIFY(title->width() > 0);
        const QStringList shown = title->shownLines(title->width());
        QCOMPARE(shown.size(), 2);
        // Wrapping may drop the space at the break, so spaces are removed on both sides before
        // comparing. What remains shows that no character was cut off or replaced by an ellipsis.
        QCOMPARE(QString(shown.join(QString())).remove(QLatin1Char(' ')),
                 QString(name).remove(QLatin1Char(' ')));
        // Both lines of the name fit, and the account line below them stays inside the row.
        QVERIFY2(
            title->height() >= title->heightForWidth(title->width()),
            qPrintable(
                QStringLiteral("%1 < %2").arg(title->height()).arg(title->heightForWidth(title->width()))));
        // The point at the account line's height is its lower edge. Converted to the row's
        // coordinates it must not lie below the row.
        QVERIFY(line->mapTo(row, QPoint(0, line->height())).y() <= row->height());
        // The height must equal what the row asks for at its width, so a row that is too tall
        // fails as well as one that is too low.
        QCOMPARE(row->height(), row->heightForWidth(row->width()));
    }

    // The details of each kind of account: the mark and the view by provider, each for its account.
    void detailsByProvider_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("name");
        // The mark in the details uses shorter names than the rows do: MT4 Live has "metatrader4"
        // in its row and "mt4" here.
        QTest::addColumn<QString>("mark");
        QTest::addColumn<QString>("environmentText");
        // Selects the branch of the test: "mt5" and "mt4" share one panel class, "coinbase" has
        // the exchange screen, and anything else is taken as a file import.
        QTest::addColumn<QString>("view");
        QTest::newRow("mt5") << "paper"
                             << "MT5 Demo"
                             << "mt5"
                             << "Paper"
                             << "mt5";
        QTest::newRow("mt4") << "live"
                             << "MT4 Live"
                             << "mt4"
                             << "Live"
                             << "mt4";
        QTest::newRow("coinbase") << "live"
                                  << "Coinbase spot"
                                  << "coinbase"
                                  << "Live"
                                  << "coinbase";
        QTest::newRow("file import") << "live"
                                     << "Main Account"
                                     << "tradingview"
                                     << "Live"
                                     << "import";
        QTest::newRow("paper file import") << "paper"
                                           << "Paper Lab"
                                           << "tradingview_paper"
                                           << "Paper"
                                           << "import";
    }

    void detailsByProvider()
    {
        QFETCH(QString, environment);
        QFETCH(QString, name);
        QFETCH(QString, mark);
        QFETCH(QString, environmentText);
        QFETCH(QString, view);
        signIn(true);
        test::waitFor(controller().selectEnvironment(environment));
        const QString id = accountId(name);
        // The environment is selected before the page is made, so the given account is in its list
        // from the start.
        auto &page = show(new PdfConnections(controller(), id), QSize(1280, 820));
        QCOMPARE(shownName(page), name);
        QCOMPARE(page.findChild<BrokerMark *>("accountDetailsMark")->provider(), mark);
        QCOMPARE(page.findChild<QLabel *>("accountDetailsEnvironment")->text(), environmentText);
        QWidget *shown = page.state().accountView();
        QVERIFY(shown);
        if (view == "mt5" || view == "mt4") {
            auto *panel = qobject_cast<Mt5AutoPanel *>(shown);
            QVERIFY(panel);
            // Both MetaTrader kinds use the same class, so the class alone does not prove the
            // right view. The flag tells them apart.
            QCOMPARE(panel->usesMt4(), view == "mt4");
            QVERIFY(!panel->inGuide());
            QCOMPARE(panel->accountId(), std::optional<QString>(id));
        } else if (view == "coinbase") {
            auto *screen = qobject_cast<ConnectionsScreen *>(shown);
            QVERIFY(screen);
            QCOMPARE(screen->state().options().accountId, std::optional<QString>(id));
            // Embedded in the page, the screen must open on the existing connection at full size,
            // not on the form for a new key.
            QVERIFY(!screen->state().options().startWithKeyForm);
            QVERIFY(!screen->state().options().compact);
        } else {
            // A file account has nothing to sync, so its view offers an upload. The click shows
            // that the button opens the import as a sub-view of this page and not in a panel.
            QVERIFY(visibleTexts(*shown).contains("Upload a trade file to update this account."));
            QTest::mouseClick(buttonIn(*shown, "importFile"), Qt::LeftButton);
            QCOMPARE(page.state().subviewTitle(), QStringLiteral("Import history"));
            QVERIFY(qobject_cast<ImportScreen *>(page.state().subview()));
            QVERIFY(page.state().subview()->isVisible());
        }
    }

    void tappingARowShowsItsAccount()
    {
        signIn(true);
        auto &page = show(new PdfConnections(controller()), QSize(1280, 820));
        QScrollArea *details = page.state().detailsScroll();
        // A QPointer turns null when its widget is deleted, which is how the test sees below that
        // the first view is really gone and not just hidden.
        QPointer<QWidget> first = page.state().accountView();
        const QList<ConnectionsAccountRow *> rows = page.findChildren<ConnectionsAccountRow *>();
        QCOMPARE(rows.size(), 3);
        QTest::mouseClick(rows[1], Qt::LeftButton);
        QCOMPARE(page.state().selectedAccountId(), std::optional<QString>(accountId("MT5 Demo")));
        QCOMPARE(shownName(page), QStringLiteral("MT5 Demo"));
        QCOMPARE(highlightedRows(page), QStringList{"MT5 Demo"});
        // The key joins the account's id and the provider, here "metatrader5" although the row's
        // mark is "mt5". A different key for another account is what gives that account its own
        // view.
        QCOMPARE(page.state().detailsKey(), "account-details-" + accountId("MT5 Demo") + "-metatrader5");
        // Another account gets a view of its own, from the top.
        QTRY_VERIFY(!first);
        QCOMPARE(details->verticalScrollBar()->value(), 0);
        // The rows are the same ones: a tap does not rebuild the list.
        QCOMPARE(page.findChildren<ConnectionsAccountRow *>(), rows);
    }

    // The selection survives a change of environment, which lists only that environment's accounts.
    void environmentChangeKeepsTheSelection()
    {
        signIn(true);
        auto &page = show(new PdfConnections(controller()), QSize(1280, 820));
        // Not the first account of the list, so a page that forgot the selection would fall back
        // to "Paper Lab" and be noticed.
        page.state().selectAccount(accountId("MT4 Demo"));
        QCOMPARE(shownName(page), QStringLiteral("MT4 Demo"));
        test::waitFor(controller().selectEnvironment("live"));
        QTRY_COMPARE(rowNames(page), QStringList({"Main Account", "MT5 Live", "MT4 Live", "Coinbase spot"}));
        // MT4 Demo is not in the live list, so the page shows the first live account in its place.
        // The stored selection stays as it was and is what the next check reads.
        QCOMPARE(shownName(page), QStringLiteral("Main Account"));
        QCOMPARE(page.state().selectedAccountId(), std::optional<QString>(accountId("MT4 Demo")));
        // The way back is made while the Imports tab is shown, so the Accounts tab has to catch up
        // with the environment when it returns.
        page.state().setTab(1);
        test::waitFor(controller().selectEnvironment("paper"));
        page.state().setTab(0);
        QTRY_COMPARE(shownName(page), QStringLiteral("MT4 Demo"));
        QCOMPARE(highlightedRows(page), QStringList{"MT4 Demo"});
    }

    void noAccountInTheEnvironment()
    {
        // This user has a single account, in paper, so live is empty.
        signIn(false);
        test::waitFor(controller().selectEnvironment("live"));
        auto &page = show(new PdfConnections(controller()), QSize(1280, 820));
        const QStringList texts = visibleTexts(page);
        QVERIFY(texts.contains("No accounts connected."));
        QVERIFY(texts.contains("Connect your first account"));
        QVERIFY(texts.contains("Choose a supported broker or import a trade file."));
        // With an empty list the page has neither a shown account nor a view, so code that reads
        // either of them must allow for none.
        QVERIFY(!page.state().shownAccount());
        QVERIFY(!page.state().accountView());
        // The page is not made again: the same one must replace the empty message with the row
        // when the environment changes.
        test::waitFor(controller().selectEnvironment("paper"));
        QTRY_COMPARE(rowNames(page), QStringList{"TV paper"});
        QVERIFY(!visibleTexts(page).contains("No accounts connected."));
    }

    // A notify keeps the embedded view and what the user typed in it; only another account replaces it.
    void theEmbeddedViewSurvivesANotify()
    {
        signIn(true);
        test::waitFor(controller().selectEnvironment("live"));
        auto &page = show(new PdfConnections(controller(), accountId("Coinbase spot")), QSize(1280, 820));
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        auto *exchange = qobject_cast<ConnectionsScreen *>(page.state().accountView());
        QVERIFY(exchange);
        QTRY_VERIFY(!exchange->state().busy());
        exchange->state().toggleForm();
        QLineEdit *label = exchange->state().labelInput();
        QTRY_VERIFY(label->isVisible());
        label->setFocus();
        label->setText(QStringLiteral("My spot key"));
        // setText leaves the cursor at the end, at 11 for "My spot key". At 3 it would give away a
        // refresh that sets the same text once more.
        label->setCursorPosition(3);
        const QList<ConnectionsAccountRow *> rows = page.findChildren<ConnectionsAccountRow *>();
        // The refresh brings new journal data and makes the controller notify its views, although
        // nothing in the accounts has changed.
        test::waitFor(controller().refresh());
        QApplication::processEvents();
        // The same pointer proves that the view was kept. The text, cursor, focus and rows below
        // prove that nothing inside was reset either.
        QCOMPARE(page.state().accountView(), exchange);
        QCOMPARE(label->text(), QStringLiteral("My spot key"));
        QCOMPARE(label->cursorPosition(), 3);
        QVERIFY(label->hasFocus());
        QCOMPARE(page.findChildren<ConnectionsAccountRow *>(), rows);
    }

    void tabsAndSubviews_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("title");
        // The class name as Qt's meta object gives it, namespace included. The two tools that
        // stack two views use a plain QWidget around them, so they are checked further by their
        // contents.
        QTest::addColumn<QString>("view");
        QTest::newRow("reconciliation") << "toolReconciliation"
                                        << "Reconciliation"
                                        << "ambrel::ReconciliationScreen";
        QTest::newRow("wallet") << "toolWallet"
                                << "Wallet activity"
                                << "QWidget";
        QTest::newRow("events") << "toolEvents"
                                << "Original broker events"
                                << "ambrel::EventsScreen";
        QTest::newRow("access") << "toolAccess"
                                << "Data & owner access"
                                << "QWidget";
    }

    // Walks one tool through its whole life: the tab, the row, the sub-view, back, open again, and
    // closed by another tab.
    void tabsAndSubviews()
    {
        QFETCH(QString, row);
        QFETCH(QString, title);
        QFETCH(QString, view);
        signIn(true);
        auto &page = show(new PdfConnections(controller()), QSize(1280, 820));
        auto *tabs = page.findChild<PdfPills *>("connectionsTabs");
        QVERIFY(tabs);
        clickPill(*tabs, "Data tools");
        QCOMPARE(page.state().tab(), 2);
        // The page's state and the pill row each hold a tab index, so both are checked after the
        // click.
        QCOMPARE(tabs->selected(), 2);
        // The Accounts tab is hidden and not deleted, since it is found here by name and is
        // visible again at the end of the test.
        QVERIFY(!page.findChild<QWidget *>("connectionsAccounts")->isVisible());
        auto *tool = page.findChild<ListRow *>(row);
        QVERIFY(tool && tool->isVisible());
        QCOMPARE(tool->title(), title);
        QTest::mouseClick(tool, Qt::LeftButton);
        QCOMPARE(page.state().subviewTitle(), title);
        QWidget *opened = page.state().subview();
        QVERIFY(opened && opened->isVisible());
        QCOMPARE(QString(opened->metaObject()->className()), view);
        QCOMPARE(page.findChild<QLabel *>("subviewTitle")->text(), title);
        QVERIFY(!page.findChild<QWidget *>("dataToolsPanel")->isVisible());
        // The tab row stays above the sub-view.
        QVERIFY(tabs->isVisible());
        if (row == "toolAccess") {
            auto *files = opened->findChild<DeviceStoragePanel *>();
            auto *policy = opened->findChild<PolicyPanel *>();
            QVERIFY(files && policy);
            QVERIFY(files->isVisible() && policy->isVisible());
            // The lower edge of the first view must be above the upper edge of the second, so the
            // two neither overlap nor change places.
            QVERIFY(files->geometry().bottom() < policy->geometry().top());
        }
        if (row == "toolWallet") {
            // The holdings above the regular history they come from.
            auto *holdings = opened->findChild<PortfolioScreen *>();
            auto *history = opened->findChild<ActivityScreen *>();
            QVERIFY(holdings && history);
            QVERIFY(holdings->isVisible() && history->isVisible());
            QVERIFY(holdings->geometry().bottom() < history->geometry().top());
        }
        // Back returns to the tab that was shown.
        QPointer<QWidget> gone(opened);
        QTest::mouseClick(buttonIn(page, "subviewBack"), Qt::LeftButton);
        // The state drops the sub-view at once, while the widget itself may take a few more turns
        // of the event loop to go.
        QVERIFY(!page.state().subview());
        QCOMPARE(page.state().tab(), 2);
        QVERIFY(page.findChild<QWidget *>("dataToolsPanel")->isVisible());
        QTRY_VERIFY(!gone);
        // Another tab closes an open sub-view.
        QTest::mouseClick(tool, Qt::LeftButton);
        QVERIFY(page.state().subview());
        clickPill(*tabs, "Accounts");
        QVERIFY(!page.state().subview());
        QCOMPARE(page.state().tab(), 0);
        QVERIFY(page.findChild<QWidget *>("connectionsAccounts")->isVisible());
    }

    void importsTabOpensTheImports_data()
    {
        // The column holds the object name of the button, not its text.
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

    void importsTabOpensTheImports()
    {
        QFETCH(QString, choice);
        QFETCH(QString, title);
        QFETCH(QString, screen);
        signIn(true);
        auto &page = show(new PdfConnections(controller()));
        clickPill(*page.findChild<PdfPills *>("connectionsTabs"), "Imports");
        const QStringList texts = visibleTexts(page);
        // The question is asked once, by the choice itself.
        QCOMPARE(texts.count("Have a trade file instead?"), 1);
        QVERIFY(!texts.contains("This Connections page is not complete in this version"));
        expandTradeFileChoice(page);
        QTest::mouseClick(page.findChild<QPushButton *>(choice), Qt::LeftButton);
        QCOMPARE(page.state().subviewTitle(), title);
        QVERIFY(page.state().subview());
        // Both import screens can carry titles set from outside, so the object name is what shows
        // that the right one was opened.
        QCOMPARE(page.state().subview()->objectName(), screen);
        QVERIFY(page.state().subview()->isVisible());
        QVERIFY(!page.findChild<QWidget *>("importsPanel")->isVisible());
        // The tab row stays above the sub-view.
        QVERIFY(page.findChild<QWidget *>("connectionsTabs")->isVisible());
        QVERIFY(buttonIn(page, "addAccount")->isVisible());

        QTest::mouseClick(buttonIn(page, "subviewBack"), Qt::LeftButton);
        QVERIFY(!page.state().subview());
        QVERIFY(page.findChild<QWidget *>("importsPanel")->isVisible());
        // The choice is kept open by the page across the sub-view.
        QVERIFY(page.findChild<QPushButton *>(choice)->isVisible());
    }

    // "Add account" opens the wizard in place of the tab; finishing it returns to the tab content.
    void addAccountOpensTheWizard()
    {
        signIn(true);
        auto &page = show(new PdfConnections(controller()), QSize(1280, 900));
        // The wizard is opened from Imports, tab 1. From the default tab 0 a page that lost its
        // place on return would look right.
        clickPill(*page.findChild<PdfPills *>("connectionsTabs"), "Imports");
        QTest::mouseClick(buttonIn(page, "addAccount"), Qt::LeftButton);
        QCOMPARE(page.state().subviewTitle(), QStringLiteral("Connect account"));
        auto *screen = qobject_cast<BrokerSetupScreen *>(page.state().subview());
        QVERIFY(screen && screen->isVisible());
        // Jumps to step 2 with mt5 and paper already picked, where the button that finishes the
        // wizard is, so no broker has to answer.
        screen->state().updateStep({std::optional<QString>("mt5"), 2, QStringLiteral("paper")});
        QTest::mouseClick(screen->findChild<QPushButton *>("openMyJournal"), Qt::LeftButton);
        // Finishing the wizard includes work that runs through the event loop, so the sub-view's
        // end is waited for.
        QTRY_VERIFY(!page.state().subview());
        QCOMPARE(page.state().tab(), 1);
        QVERIFY(page.findChild<QWidget *>("importsPanel")->isVisible());
        QCOMPARE(controller().journalData().environment(), QStringLiteral("paper"));
    }

    // Answers for an account's view that come after it was replaced, or after the page closed, are dropped.
    void lateAnswersAreDropped()
    {
        signIn(true);
        service::Fault slow;
        // Long enough for the test to change the account, or to close the page, while the request
        // is still open.
        slow.delay = 300ms;
        // The delay is set before the page is made, as the page sends this request while it opens.
        // It holds for one request, so the view of the next account is not slowed down.
        f_->service().server().scriptOnce("GET", "/mt5/bridges", slow);
        auto &page = show(new PdfConnections(controller(), accountId("MT5 Demo")), QSize(1280, 820));
        QPointer<QWidget> waiting = page.state().accountView();
        QVERIFY(qobject_cast<Mt5AutoPanel *>(waiting.data()));
        page.state().selectAccount(accountId("MT4 Demo"));
        QTRY_VERIFY(!waiting);
        auto *mt4 = qobject_cast<Mt5AutoPanel *>(page.state().accountView());
        QVERIFY(mt4 && mt4->usesMt4());
        // 450 ms is more than the delay of 300 ms, so the late answer has arrived by the time the
        // view is checked.
        QTest::qWait(450);
        QCOMPARE(page.state().accountView(), mt4);
        QCOMPARE(shownName(page), QStringLiteral("MT4 Demo"));

        // The page goes while the exchange screen waits for its connections.
        test::waitFor(controller().selectEnvironment("live"));
        // Set after the environment has changed, so that no request caused by the change can use
        // up the delay.
        f_->service().server().scriptOnce("GET", "/connections", slow);
        show(new PdfConnections(controller(), accountId("Coinbase spot")), QSize(1280, 820));
        // Destroys the page with its request still open. Reaching the last check means that the
        // late answer touched nothing that was gone.
        window_.reset();
        QTest::qWait(450);
        finishPendingWork();
        QVERIFY(controller().session().isSignedIn());
    }

    // Over 850 wide the list stands left of the details; at 850 and less above them, in one scroll view.
    void widthSwitch_data()
    {
        // 851 and 850 are the two sides of the limit, and the other two lie clear of it.
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("sideBySide");
        QTest::newRow("1280") << 1280 << true;
        QTest::newRow("851") << 851 << true;
        QTest::newRow("850") << 850 << false;
        QTest::newRow("760") << 760 << false;
    }

    void widthSwitch()
    {
        QFETCH(int, width);
        QFETCH(bool, sideBySide);
        signIn(true);
        auto &page = show(new PdfConnections(controller()), QSize(1280, 820));
        // The page starts wide in all rows, so the rows of 850 and less make it switch, and the
        // wider ones show that resizing alone does not.
        QTRY_VERIFY(page.state().sideBySide());
        QPointer<QWidget> view = page.state().accountView();
        window_->resize(width, 820);
        // The state learns its width from the resize event, so the layout is judged only after the
        // new width has arrived.
        QTRY_COMPARE(page.state().width(), width);
        QApplication::processEvents();
        QCOMPARE(page.state().sideBySide(), sideBySide);
        // The switch moves the views; it makes none afresh.
        QCOMPARE(page.state().accountView(), view.data());
        auto *list = page.findChild<QWidget *>("accountList");
        auto *details = page.findChild<QWidget *>("accountDetails");
        QTRY_VERIFY(list->isVisible() && details->isVisible());
        // The list and the details have different parents, so both boxes are converted to the
        // page's coordinates before they are compared.
        const QRect listBox(list->mapTo(&page, QPoint()), list->size());
        const QRect detailsBox(details->mapTo(&page, QPoint()), details->size());
        if (sideBySide) {
            QCOMPARE(page.findChild<QScrollArea *>("accountListScroll")->width(), 270);
            // The gap is measured from the 270 of the list's scroll view, not from the list inside
            // it. A list starting at x = 0 puts the details at 270 + 16 = 286.
            QCOMPARE(detailsBox.left() - (listBox.left() + 270), 16);
            QCOMPARE(listBox.top(), detailsBox.top());
            QVERIFY(!page.findChild<QScrollArea *>("accountsScroll")->isVisible());
        } else {
            QVERIFY(listBox.bottom() < detailsBox.top());
            QCOMPARE(listBox.width(), detailsBox.width());
            auto *scroll = page.findChild<QScrollArea *>("accountsScroll");
            // Both parts must be in this one scroll view, so that they scroll together and not
            // each on its own.
            QVERIFY(scroll->isVisible() && scroll->isAncestorOf(list) && scroll->isAncestorOf(details));
        }
    }

    // With a height of its own the Accounts tab fills it; inside a scrolling panel the side-by-side
    // views take the window's height less 295, within 280 to 1000.
    void heightRule_data()
    {
        QTest::addColumn<int>("windowHeight");
        QTest::addColumn<bool>("bounded");
        QTest::addColumn<int>("height");
        // The -1 is a filler, since the bounded case is checked against the page's bottom and does
        // not read the height.
        QTest::newRow("bounded") << 820 << true << -1;
        // 820 - 295 = 525, which lies within the limits and is used as it is.
        QTest::newRow("panel") << 820 << false << 525;
        // 500 - 295 = 205, which is raised to the lower limit of 280.
        QTest::newRow("short panel") << 500 << false << 280;
        // 1400 - 295 = 1105, which is cut to the upper limit of 1000.
        QTest::newRow("tall panel") << 1400 << false << 1000;
    }

    void heightRule()
    {
        QFETCH(int, windowHeight);
        QFETCH(bool, bounded);
        QFETCH(int, height);
        signIn(true);
        auto *page = new PdfConnections(controller());
        // Placed directly in the window, the page gets its height from the window. Inside a
        // resizable scroll area it can be as high as it likes, so it has to set a height by
        // itself.
        if (bounded) {
            show(page, QSize(1280, windowHeight));
        } else {
            auto *scroll = new QScrollArea;
            scroll->setWidgetResizable(true);
            scroll->setWidget(page);
            show(scroll, QSize(1280, windowHeight));
        }
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QTRY_COMPARE(page->state().heightBounded(), bounded);
        auto *side = page->findChild<QWidget *>("connectionsSideBySide");
        QTRY_VERIFY(side->isVisible());
        auto *tabs = page->findChild<QWidget *>("connectionsTabs");
        if (bounded) {
            // The tab row, the gap of 16, then the Accounts tab to the page's bottom.
            QTRY_COMPARE(side->mapTo(page, QPoint(0, side->height())).y(), page->height());
            // At least 16, not exactly 16, so the check allows for a margin between the tab row
            // and the tab's content.
            QVERIFY(side->mapTo(page, QPoint()).y() >= tabs->mapTo(page, QPoint(0, tabs->height())).y() + 16);
        } else {
            // QTRY_COMPARE and not QCOMPARE, because the height follows from the window's and is
            // set when the layout has run.
            QTRY_COMPARE(side->height(), height);
            // Imports: the body grows with its content and the panel scrolls it.
            page->state().setTab(1);
            auto *imports = page->findChild<QScrollArea *>("connectionsImports");
            QTRY_VERIFY(imports->isVisible());
            QCOMPARE(imports->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            QVERIFY(page->findChild<QWidget *>("importsPanel")->isVisible());
        }
    }

    void accountMenuOpensConnections()
    {
        signIn(true);
        auto &workspace = show(new Workspace(controller()), QSize(1280, 860));
        // The demo user has accounts and trades, so the shell goes to the journal and not to the
        // setup page.
        QCOMPARE(workspace.state().needsSetup(), std::optional<bool>(false));
        auto *button = workspace.findChild<QToolButton *>("accountMenu");
        QVERIFY(button);
        auto *menu = button->findChild<QMenu *>();
        QVERIFY(menu);
        QStringList entries;
        QAction *brokers = nullptr;
        for (QAction *action : menu->actions()) {
            // Hidden entries and separators are left out, so the comparison covers what the user
            // can read in the menu.
            if (!action->isVisible() || action->isSeparator()) continue;
            entries.append(action->text());
            if (action->text() == "Broker accounts") brokers = action;
        }
        // In a Qt action's text a doubled ampersand stands for one that is shown, so the entry
        // reads "Sign-in & security". This comparison also guarantees that the pointer used below
        // was set.
        QCOMPARE(entries, QStringList({"Profile", "Broker accounts", "Sign-in && security", "Sign out"}));
        brokers->trigger();
        // The trigger starts a navigation that ends later, so the page, its class and its
        // visibility are each waited for.
        QTRY_COMPARE(workspace.state().page(), pages::kConnections);
        QTRY_VERIFY(qobject_cast<PdfConnections *>(workspace.pageView()));
        QTRY_VERIFY(workspace.pageView()->isVisible());
        QVERIFY(!visibleTexts(*workspace.pageView())
                     .contains("This Connections page is not complete in this version"));
    }

    // The shell opens its Connections page on one account, also while the page is shown already.
    void workspaceOpensConnectionsOnAnAccount()
    {
        signIn(true);
        auto &workspace = show(new Workspace(controller()), QSize(1280, 860));
        test::waitFor(workspace.state().openConnections(accountId("MT4 Demo")));
        QTRY_VERIFY(qobject_cast<PdfConnections *>(workspace.pageView()));
        auto *page = qobject_cast<PdfConnections *>(workspace.pageView());
        QCOMPARE(shownName(*page), QStringLiteral("MT4 Demo"));
        // Moved to another tab first, so the return to tab 0 below can only come from the second
        // call.
        page->state().setTab(2);
        test::waitFor(workspace.state().openConnections(accountId("MT5 Demo")));
        // The page that is already shown is reused and told about the account, instead of being
        // replaced by a new one.
        QCOMPARE(workspace.pageView(), page);
        QCOMPARE(page->state().tab(), 0);
        QCOMPARE(shownName(*page), QStringLiteral("MT5 Demo"));
        // Leaving the page ends its state; a plain switch back shows a fresh page on the first account.
        test::waitFor(workspace.state().navigate(pages::kPlaybooks));
        test::waitFor(workspace.state().navigate(pages::kConnections));
        QTRY_VERIFY(qobject_cast<PdfConnections *>(workspace.pageView()));
        // Fetched again, because the earlier pointer belongs to the page that was left.
        page = qobject_cast<PdfConnections *>(workspace.pageView());
        QVERIFY(!page->state().selectedAccountId());
        QCOMPARE(shownName(*page), QStringLiteral("Paper Lab"));
    }

    // A new user brings trades in from a CSV: paper first, the import panel, then on into the journal.
    void setupImportsAndFinishes()
    {
        signIn(false);
        // Live is selected on purpose, so that the change to paper below is seen to come from the
        // choice of the CSV import.
        test::waitFor(controller().selectEnvironment("live"));
        auto &workspace = show(new Workspace(controller()), QSize(1280, 900));
        // The paper account of this user has no trades yet. An account alone does not count as a
        // source for the journal.
        QCOMPARE(workspace.state().needsSetup(), std::optional<bool>(true));
        auto *setup = workspace.findChild<BrokerSetupScreen *>();
        QVERIFY(setup && setup->isVisible());
        QVERIFY(visibleTexts(*setup).contains("Where do you trade?"));
        expandTradeFileChoice(*setup);
        QTest::mouseClick(setup->findChild<QPushButton *>("chooseTradingViewCsv"), Qt::LeftButton);
        // The panel opens after the environment has been changed, which takes a request, so it is
        // waited for.
        QTRY_VERIFY(shownPanel());
        WorkspacePanel *panel = shownPanel();
        QCOMPARE(panel->topTitle(), QStringLiteral("Import TradingView CSV"));
        QCOMPARE(controller().journalData().environment(), QStringLiteral("paper"));
        auto *screen = qobject_cast<ImportScreen *>(panel->topPage());
        QVERIFY(screen);
        importOrders(screen->state());
        // The file has four rows: three filled orders become fills, and the cancelled one is the
        // row skipped.
        QCOMPARE(*screen->state().notice(),
                 QStringLiteral("3 fills imported. 0 already saved. 1 rows skipped."));
        // The source becomes known through the refreshed journal data. Closing the panel before
        // that could leave the user on the setup page.
        QTRY_VERIFY(controller().hasJournalSource());
        test::waitFor(panel->close());
        QTRY_COMPARE(workspace.state().needsSetup(), std::optional<bool>(false));
        QCOMPARE(controller().journalData().environment(), QStringLiteral("paper"));
        // The pointer is still valid here, so the setup page is hidden and not yet deleted when
        // the journal takes over.
        QVERIFY(!setup->isVisible());
        // One position: opened by the two buys, closed by the sale.
        QCOMPARE(controller().journalData().journalTrades().size(), std::size_t(1));
    }

    // Closing the panel without an import leaves the user on the setup page.
    void setupStaysWithoutSource_data()
    {
        QTest::addColumn<bool>("mt5");
        QTest::addColumn<QString>("title");
        QTest::newRow("csv") << false << "Import TradingView CSV";
        QTest::newRow("mt5") << true << "Import MT5 report";
    }

    // Covers the user who opens an import and changes their mind. The import must then end without
    // reporting a source and without finishing the setup.
    void setupStaysWithoutSource()
    {
        QFETCH(bool, mt5);
        QFETCH(QString, title);
        signIn(false);
        test::waitFor(controller().selectEnvironment("live"));
        // Set by the callback that the screen runs when the setup is finished, which must not
        // happen here.
        bool finished = false;
        auto &setup = show(new BrokerSetupScreen(controller(), [&finished] { finished = true; }));
        bool done = false;
        // The import ends only when its panel is closed, and the test closes that panel itself.
        // Waiting for the import at this point would block for good, so it runs detached.
        startDetached(importFrom(&setup.state(), mt5, done));
        QTRY_VERIFY(shownPanel());
        QCOMPARE(shownPanel()->topTitle(), title);
        // The two casts give pointers to different classes, which the conditional operator cannot
        // bring to one type, so both are turned into bool.
        QVERIFY(mt5 ? bool(qobject_cast<Metatrader5Screen *>(shownPanel()->topPage()))
                    : bool(qobject_cast<ImportScreen *>(shownPanel()->topPage())));
        // Only the CSV path chooses the paper journal first.
        QCOMPARE(controller().journalData().environment(),
                 mt5 ? QStringLiteral("live") : QStringLiteral("paper"));
        test::waitFor(shownPanel()->close());
        // The detached import writes to the local variable done, so the test must not end before
        // it has been set.
        QTRY_VERIFY(done);
        QVERIFY(!finished);
        QVERIFY(!setup.state().source());
    }

    void csvImportedTwiceAddsNothing()
    {
        signIn(false);
        auto &screen = show(new ImportScreen(controller()));
        importOrders(screen.state());
        QTRY_COMPARE(controller().journalData().journalTrades().size(), std::size_t(1));
        // The commit leaves the text in the field, so the same orders are previewed again without
        // being entered anew.
        QTest::mouseClick(buttonIn(*window_, "previewImport"), Qt::LeftButton);
        QTRY_VERIFY(screen.state().preview().has_value());
        QTRY_VERIFY(!screen.state().busy());
        QTRY_VERIFY(visibleTexts(*window_).contains("0 new fills · 3 already saved"));
        // With nothing new to save there is nothing to commit. The service's count of 0 is what
        // keeps the button disabled.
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
        // The test's plugin answers the file dialog with this path instead of opening one. The
        // cast to a reference throws if another plugin is registered, so the test cannot hang on a
        // real dialog.
        dynamic_cast<FakeFileDialogs &>(PluginRegistry::shared().get<FileDialogs>()).openAnswer = path;
        test::waitFor(state.choose());
        // The text must begin with the tag itself: the two bytes of the mark are gone and the
        // UTF-16 is decoded.
        QVERIFY(state.reportText().startsWith("<html>"));
        state.serverField()->setText("BrokerName-Demo");
        // The account line of the report says demo, but the choice made here decides, and the
        // position goes into the live journal.
        chooseOption(*window_->findChild<PdfSelect *>("mt5AccountType"), "Real → Live journal");
        QTest::mouseClick(buttonIn(*window_, "previewImport"), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        // The error is printed on failure, as it says why there is no preview.
        QVERIFY2(state.preview().has_value(), qPrintable(state.error().value_or("")));
        QTRY_VERIFY(visibleTexts(*window_).contains("Live / real · 1 new · 0 already saved"));
        // Row 0, column 1 is the symbol, taken from the report with its suffix and not shortened
        // to EURUSD.
        QCOMPARE(window_->findChild<DataGrid *>("previewRows")->cellText(0, 1), QStringLiteral("EURUSD.Z"));
        QTest::mouseClick(buttonIn(*window_, "commitImport"), Qt::LeftButton);
        QTRY_VERIFY(state.notice().has_value());
        QTRY_VERIFY(!state.busy());
        QCOMPARE(*state.notice(),
                 QStringLiteral("1 closed positions imported; 0 already saved. Open Live to review them."));
        // The test selects no environment itself, so being on live is the result of the import.
        QCOMPARE(controller().journalData().environment(), QStringLiteral("live"));
        QCOMPARE(controller().journalData().journalTrades().size(), std::size_t(1));

        // The second preview reads the report the state still holds. The saved position is now
        // recognised, so the counts change places from 1 and 0 to 0 and 1.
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
        // The limit counts UTF-8 bytes. A space is one byte, so the padding is exactly 2,000,000
        // less the size of the orders, and trailing spaces add no order.
        content += QString(2'000'000 - content.toUtf8().size(), QChar(' '));
        QCOMPARE(content.toUtf8().size(), 2'000'000);
        screen.state().contentField()->setPlainText(content);
        QTest::mouseClick(buttonIn(*window_, "previewImport"), Qt::LeftButton);
        QTRY_VERIFY(!screen.state().busy());
        const auto sent = f_->service().server().requestsTo("POST", "/imports/tradingview/preview");
        // One request shows that the content was neither refused by the screen nor sent twice.
        QCOMPARE(sent.size(), std::size_t(1));
        // The body holds the content and what is wrapped around it, so it is larger than the
        // content alone.
        QVERIFY(sent[0].body.size() > 2'000'000);
        QVERIFY2(screen.state().preview().has_value(), qPrintable(screen.state().error().value_or("")));
    }

    // Each tab of the Connections page in the workspace, with the wizard and a data tool opened in place.
    void workspaceScreenshots()
    {
        const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOTS");
        // An unset variable and an empty one both give an empty string, so an ordinary run skips
        // this and writes no files.
        if (folder.isEmpty()) QSKIP("AMBREL_SCREENSHOTS names no folder");
        QDir().mkpath(folder);
        signIn(true);
        // One size on each side of the page's width limit of 850, so both layouts are pictured.
        // With two themes that makes four rounds.
        for (const QSize size : {QSize(1280, 820), QSize(760, 560)}) {
            for (const bool dark : {false, true}) {
                applyJournalTheme(dark ? Brightness::dark : Brightness::light);
                // A new workspace per round, so no open sub-view or unfolded choice of one round
                // gets into the pictures of the next.
                auto &workspace = show(new Workspace(controller()), size);
                test::waitFor(workspace.state().openConnections(accountId("MT5 Demo")));
                QTRY_VERIFY(workspace.pageView() && workspace.pageView()->isVisible());
                auto &page = *qobject_cast<PdfConnections *>(workspace.pageView());
                // The name carries the size and the theme, as in
                // connections-imports-760x560-dark.png, so the rounds do not overwrite each other.
                // The pause lets the view load and paint first.
                const auto shoot = [&](const QString &name) {
                    QTest::qWait(150);
                    QVERIFY(window_->grab().save(QStringLiteral("%1/connections-%2-%3x%4-%5.png")
                                                     .arg(folder, name)
                                                     .arg(size.width())
                                                     .arg(size.height())
                                                     .arg(dark ? "dark" : "light")));
                };
                shoot("accounts-mt5");
                test::waitFor(controller().selectEnvironment("live"));
                page.state().selectAccount(accountId("Coinbase spot"));
                // The busy state is waited for here, since a fixed pause could picture the screen
                // while it is still loading.
                QTRY_VERIFY(!qobject_cast<ConnectionsScreen *>(page.state().accountView())->state().busy());
                shoot("accounts-coinbase");
                page.state().selectAccount(accountId("Main Account"));
                shoot("accounts-file");
                // Back to paper, which the next round relies on as well when it opens MT5 Demo.
                test::waitFor(controller().selectEnvironment("paper"));
                page.state().setTab(1);
                expandTradeFileChoice(page);
                shoot("imports");
                page.state().setTab(2);
                shoot("data-tools");
                QTest::mouseClick(page.findChild<ListRow *>("toolAccess"), Qt::LeftButton);
                shoot("data-access");
                // Clicked with the data access sub-view still open, so the wizard takes its place
                // without a step back.
                QTest::mouseClick(buttonIn(page, "addAccount"), Qt::LeftButton);
                shoot("add-account");
                // As the status bar's broker menu opens it for an exchange other than Coinbase.
                startDetached(openWorkspacePanel(&workspace, QStringLiteral("Binance us"),
                                                 new PdfConnections(controller()), &controller()));
                // The panel is opened detached, because its task lasts as long as the panel does.
                QTRY_VERIFY(shownPanel());
                shoot("in-panel");
                // Ends the panel before the next round replaces the workspace it belongs to.
                shownPanel()->dismiss();
            }
        }
        applyJournalTheme(Brightness::light);
    }

    void screenshots()
    {
        const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOTS");
        if (folder.isEmpty()) QSKIP("AMBREL_SCREENSHOTS names no folder");
        QDir().mkpath(folder);
        signIn(false);
        for (const bool dark : {false, true}) {
            applyJournalTheme(dark ? Brightness::dark : Brightness::light);
            // The suffix is the part of the name that differs between the two passes.
            const QString suffix = dark ? "-dark.png" : "-light.png";

            auto &csv = show(new ImportScreen(controller()), QSize(1000, 1150));
            csv.state().contentField()->setPlainText(kOrders);
            QTest::mouseClick(buttonIn(*window_, "previewImport"), Qt::LeftButton);
            QTRY_VERIFY(csv.state().preview().has_value());
            // The preview can be there before the state has stopped being busy, and the picture
            // should show the finished screen.
            QTRY_VERIFY(!csv.state().busy());
            QTest::qWait(50);
            QVERIFY(window_->grab().save(folder + "/import-csv" + suffix));

            // This replaces the window of the CSV screen, so the csv reference must not be used
            // from here on.
            auto &mt5 = show(new Metatrader5Screen(controller(), true), QSize(1000, 1500));
            mt5.state().serverField()->setText("Broker-Demo");
            auto *dialogs = dynamic_cast<FakeFileDialogs *>(&PluginRegistry::shared().get<FileDialogs>());
            // The folder and the report in it last until the end of this pass, well after the
            // dialog's answer has been read.
            QTemporaryDir dir;
            const QString path = dir.filePath("ReportHistory-12345.html");
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The contents do not matter, as the service's answer to the preview is scripted
            // below.
            file.write("<html></html>");
            file.close();
            dialogs->openAnswer = path;
            test::waitFor(mt5.state().choose());
            // Must be set before the click on preview, and again in the second pass, as it answers
            // one request. Within the row the sums agree: 12.00 profit less 0.70 commission gives
            // 11.30 net.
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
        }
    }

    // The demo user's wallet activity: the holdings above the regular history.
    void walletScreenshots()
    {
        const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOTS");
        if (folder.isEmpty()) QSKIP("AMBREL_SCREENSHOTS names no folder");
        QDir().mkpath(folder);
        signIn(true);
        for (const bool dark : {false, true}) {
            applyJournalTheme(dark ? Brightness::dark : Brightness::light);
            // The window is 1400 high so that the holdings and the history below them get into one
            // picture.
            auto &page = show(new PdfConnections(controller()), QSize(1280, 1400));
            page.state().setTab(2);
            QTest::mouseClick(page.findChild<ListRow *>("toolWallet"), Qt::LeftButton);
            QTRY_VERIFY(page.findChild<ActivityScreen *>());
            // A fixed pause, because the two views load separately and the test has no single sign
            // that both are done.
            QTest::qWait(1500);
            QVERIFY(
                window_->grab().save(folder + "/connections-wallet" + (dark ? "-dark.png" : "-light.png")));
        }
        applyJournalTheme(Brightness::light);
    }
};

// Makes the QApplication that widgets need and runs the private slots as tests. The class with
// Q_OBJECT is defined in this source file, so its generated code has to be included below it.
QTEST_MAIN(TestConnectionsPage)
#include "test_connections_page.moc"
