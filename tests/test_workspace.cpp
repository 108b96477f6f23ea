/*
 * Drives the workspace shell against a scripted service and checks which widgets, pages and review
 * queues survive navigation, refreshes, resizes and reviews. A test scripts the service's answers,
 * signs in, builds a Workspace (in an active window through ShownWorkspace where focus or geometry
 * matter), then waits for WorkspaceState tasks and looks at the result. QPointer and weak_ptr tell
 * a kept object from a replaced one, while counters of built pages, rebuilds and style changes
 * catch work that leaves the same picture on screen. Answers have to be scripted before the call
 * that asks for them, and real pages have to be chosen before the shell is shown.
 */
#include "analysis/overview.h"
#include "analysis/performance_dashboard.h"
#include "analysis/performance_toggle.h"
#include "core/controller.h"
#include "journal/journal_list.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/navigation.h"
#include "ui/navigation_scope.h"
#include "ui/styled_text.h"
#include "ui/workspace_controls.h"
#include "workspace/scope_bar.h"
#include "workspace/sidebar.h"
#include "workspace/status_bar.h"
#include "workspace/workspace.h"

#include <boost/json/parse.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// An editor that answers the guard as told and records that it was asked.
class Editor : public QWidget, public LeaveGuarded {
public:
    // The caller's list is held by reference, so several editors can write into one list, whose
    // order is then the order in which the guard asked them. The list must outlive the editors.
    Editor(QString name, QStringList &asked, bool answer)
        : name_(std::move(name)), asked_(asked), answer_(answer)
    {
    }
    QCoro::Task<bool> mayLeave() override
    {
        // Recorded before the answer is given, so an editor that refuses is in the list too. That
        // is how a row can expect exactly {"review"} when the review says no.
        asked_.append(name_);
        co_return bool{answer_};
    }

private:
    QString name_;
    QStringList &asked_;
    // Fixed for the editor's life. A test that needs another answer later registers a second
    // editor, as scopeChangeIsGuardedAndReloadsOnce does.
    bool answer_;
};

// Malformed JSON, or JSON that is not an object, throws here, so a slip in a test's literal cannot
// pass as an empty trade. The result is returned by value and does not depend on the parsed
// temporary.
boost::json::object trade(const char *json)
{
    return boost::json::parse(json).as_object();
}

// A review queue of the given items: copies, or records of an answer the queue holds.
TradeQueue queueOf(const char *items, bool records)
{
    // The items come without brackets: {"id":1},{"id":2} becomes [{"id":1},{"id":2}], and an empty
    // string gives an empty list.
    const boost::json::value list = boost::json::parse(std::string("[") + items + "]");
    if (!records) {
        std::vector<boost::json::object> copies;
        for (const boost::json::value &item : list.as_array())
            copies.push_back(item.as_object());
        return copies;
    }
    // The references gathered below are addresses inside this document and hold only while it
    // lives, so the queue is given the document together with them.
    const RecordDocument document = recordDocumentOf(list);
    RecordRefs refs;
    for (const RecordValue &item : document->as_array())
        refs.push_back(&item.as_object());
    return TradeQueue(document, std::move(refs));
}

// Adds to the table of the test whose _data function is running, so it may only be called from
// such a function. The column name has to match the QFETCH(bool, records) in the tests that use
// it.
void queueForms()
{
    QTest::addColumn<bool>("records");
    QTest::newRow("copies") << false;
    QTest::newRow("records") << true;
}

// A page screen with work in it: a text field, tall enough to scroll. It counts
// how often the navigation scope asked it to rebuild.
class StandInPage : public QWidget {
    Q_OBJECT
public:
    // The layout and the field are children of the page and go with it, so a null QPointer to the
    // page also means that the draft in the field is gone.
    StandInPage()
    {
        auto *layout = new QVBoxLayout(this);
        field = new QLineEdit(this);
        field->setObjectName("pageField");
        layout->addWidget(field);
        layout->addStretch();
        // In a window 800 high this leaves at least 2200 of scroll range, so the offset of 400
        // used in the page switch test can be reached.
        setMinimumHeight(3000);
    }
    void rebuild() { ++rebuilds; }

    // Owned by the page. Tests check their QPointer to the page before they use a copy of this
    // pointer, which does not clear itself.
    QLineEdit *field;
    int rebuilds = 0;
};

// A signed-in shell with a journal source, shown in an active window, whose pages are stand-ins.
struct ShownWorkspace {
    // Declared before the window, so it is destroyed after it: the shell is a child of the window
    // and uses this fixture's controller until its own end.
    ControllerFixture f;
    QWidget window;
    Workspace *workspace = nullptr;
    int built = 0;
    // The shell's own page screens instead of the stand-ins.
    bool realPages = false;

    // Returns false if the sign-in fails or the window does not become active, so callers wrap it
    // in QVERIFY. Set realPages before the call, because the factory is chosen here once.
    bool show(int width = 1200)
    {
        // Both answers are queued ahead of the login, because signing in loads the journal as
        // well. The one closed trade counts as a journal source; with an empty journal the shell
        // would show the broker setup instead of a page.
        f.service().scriptOnce("POST", "/auth/login", 200, sessionAnswer("t", "usr_1"));
        f.scriptRefresh(R"({"trades":[{"id":1,"closed_at":"2026-01-02T10:00:00Z"}],"open_positions":[]})");
        if (!test::waitFor(f.controller().login("ada@example.com", "a long password!", false))) return false;
        auto *layout = new QVBoxLayout(&window);
        // Without margins the shell is exactly as wide as the window, so the widths given by the
        // tests pick the layout directly and sums such as 800 - 64 come out to the pixel.
        layout->setContentsMargins(0, 0, 0, 0);
        // The shell calls this again at later page switches, long after show() has returned, so it
        // captures this and no local.
        Workspace::PageFactory standIns = [this](const Workspace::BodyKey &) {
            ++built;
            return new StandInPage;
        };
        // An empty factory leaves the shell to build its own screens.
        workspace = new Workspace(f.controller(), WorkspaceTiming(), nullptr,
                                  realPages ? Workspace::PageFactory() : standIns);
        layout->addWidget(workspace);
        window.resize(width, 800);
        window.show();
        // A widget has the keyboard focus only while its window is active, so the hasFocus()
        // checks and the Tab walk depend on the activation that is waited for below.
        QApplication::setActiveWindow(&window);
        return QTest::qWaitForWindowActive(&window);
    }
    WorkspaceState &state() { return workspace->state(); }
    StandInPage *page() { return qobject_cast<StandInPage *>(workspace->pageView()); }
    // Finds the scroll area by the page number in its object name, so it returns null once that
    // page has no scroll area in the shell. The page switch test uses this to see that a page left
    // behind is gone.
    QScrollBar *scrollOf(int page)
    {
        auto *scroll = workspace->findChild<QScrollArea *>(QString("pdf-page-%1").arg(page));
        return scroll ? scroll->verticalScrollBar() : nullptr;
    }
};

// Ways to disturb the shell, carried out by the switch in pageSurvivesEveryRebuild. That switch
// has no default, so a new value without a case would pass while testing nothing.
enum class Rebuild { Notify, FailedRefresh, ReviewOpenedAndClosed, ReviewStep, ResizeNarrow, ResizeCompact };

// The names of the controls Tab visits from the account menu round to it again.
QStringList tabCycle(Workspace &workspace)
{
    // The account menu is both start and end of the walk. Without it the list is empty, which the
    // caller catches by asking for the position of known names.
    auto *account = workspace.findChild<QWidget *>("accountMenu");
    if (!account) return {};
    account->setFocus(Qt::TabFocusReason);
    QStringList names;
    // The limit ends a walk that circles without meeting the account menu again. The closing entry
    // then marks the list as incomplete, so it cannot equal a good one.
    for (int step = 0; step < 200; ++step) {
        QWidget *focus = QApplication::focusWidget();
        if (!focus) return names << "(none)";
        // The key is sent to the widget that has the focus now, and QTest delivers it before
        // returning, so the new focus can be read on the next line.
        QTest::keyClick(focus, Qt::Key_Tab);
        focus = QApplication::focusWidget();
        if (focus == account) return names;
        // A widget without an object name is noted by its class name, so two unnamed widgets of
        // one class that trade places are not told apart. If the focus is lost, an empty entry is
        // added and the next round ends with "(none)".
        names << (focus && !focus->objectName().isEmpty()
                      ? focus->objectName()
                      : QString(focus ? focus->metaObject()->className() : ""));
    }
    return names << "(no way back to the account menu)";
}

} // namespace

// Each slot builds its own controller and shell where it needs them, so a single test or data row
// can be run alone from the command line.
class TestWorkspace : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test and each data row, failed ones included. Detached tasks
    // still under way are finished here and do not run on into the next test.
    void cleanup() { test::finishPendingWork(); }

    void pageSurvivesEveryRebuild_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<Rebuild>("rebuild");
        QTest::newRow("notify, overview") << 0 << Rebuild::Notify;
        QTest::newRow("notify, journal") << 1 << Rebuild::Notify;
        QTest::newRow("failed refresh, overview") << 0 << Rebuild::FailedRefresh;
        QTest::newRow("failed refresh, journal") << 1 << Rebuild::FailedRefresh;
        // Both review rows start on the journal, because the test leaves the review by navigating
        // to pages::kJournal and expects the very page it started from.
        QTest::newRow("review opened and closed") << 1 << Rebuild::ReviewOpenedAndClosed;
        QTest::newRow("step in the review queue") << 1 << Rebuild::ReviewStep;
        QTest::newRow("resize to narrow, overview") << 0 << Rebuild::ResizeNarrow;
        QTest::newRow("resize to narrow, journal") << 1 << Rebuild::ResizeNarrow;
        QTest::newRow("resize to compact, playbooks") << 4 << Rebuild::ResizeCompact;
    }

    // Leaves text, cursor position and focus in the page, disturbs the shell in the way the row
    // asks, and looks for all of them again. Comparing text alone would not do, as a new page
    // could be given the old text.
    void pageSurvivesEveryRebuild()
    {
        QFETCH(int, page);
        QFETCH(Rebuild, rebuild);
        ShownWorkspace shown;
        QVERIFY(shown.show());
        test::waitFor(shown.state().navigate(page));
        const QPointer<StandInPage> kept = shown.page();
        QVERIFY(kept);
        // Read after the navigation, so pages made on the way are not held against the rebuild.
        // For the journal rows it is 2 here, the overview and then the journal, and has to be 2 at
        // the end.
        const int built = shown.built;
        QLineEdit *field = kept->field;
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, "half a thought");
        // Puts the cursor behind "half", away from the end at 14. Setting the text again would
        // move the cursor to the end and so be noticed.
        field->setCursorPosition(4);

        WorkspaceState &state = shown.state();
        switch (rebuild) {
        case Rebuild::Notify:
            // Emitted by hand with no data changed, so the shell reacts to the signal alone.
            Q_EMIT shown.f.controller().changed();
            break;
        case Rebuild::FailedRefresh:
            // One failed request is enough to leave a message in the session. The message widget
            // then appears in the shell, and the page must not be rebuilt to make room for it.
            shown.f.service().scriptOnce("GET", "/performance", 500, R"({"detail":"Reload failed."})");
            shown.f.scriptRefresh();
            test::waitFor(shown.f.controller().refresh());
            QVERIFY(shown.f.controller().session().message());
            QTRY_VERIFY(shown.workspace->findChild<QWidget *>("pageMessage"));
            QVERIFY(shown.workspace->findChild<QWidget *>("pageMessage")->isVisible());
            break;
        case Rebuild::ReviewOpenedAndClosed:
            // The empty queue gives a review without neighbours. The page below it is hidden but
            // alive, so the return to the journal has something to show again.
            test::waitFor(state.openReview(trade(R"({"id":1,"symbol":"EURUSD"})"), {}));
            QVERIFY(!kept->isVisible());
            test::waitFor(state.navigate(pages::kJournal));
            break;
        case Rebuild::ReviewStep: {
            const TradeQueue queue{trade(R"({"id":1,"symbol":"EURUSD"})"),
                                   trade(R"({"id":2,"symbol":"GBPUSD"})")};
            test::waitFor(state.openReview(queue[0], queue));
            // Taken before the step, so a review view that was replaced would show as a null
            // pointer afterwards.
            QPointer<QWidget> review = shown.workspace->findChild<QWidget *>("tradeDetail");
            test::waitFor(state.step(1));
            QCOMPARE(state.reviewedTrade()->at("id").as_int64(), 2);
            QVERIFY(review); // one review view serves the whole queue
            QCOMPARE(shown.page(), kept.data());
            test::waitFor(state.navigate(pages::kJournal));
            break;
        }
        case Rebuild::ResizeNarrow:
            shown.window.resize(500, 800);
            // Waiting for the pages menu makes sure the narrow layout has been applied before the
            // page is checked. Straight after resize() the shell might not have reacted yet.
            QTRY_VERIFY(shown.workspace->findChild<QWidget *>("workspacePagesMenu"));
            break;
        case Rebuild::ResizeCompact:
            shown.window.resize(800, 800);
            // The window starts at 1200 wide. A top bar of 800 - 64 = 736 shows that the compact
            // layout has taken over.
            QTRY_COMPARE(shown.workspace->findChild<QWidget *>("workspaceTopBar")->width(), 800 - 64);
            break;
        }
        // Runs rebuilds that are still queued, which could otherwise replace the page after the
        // checks below had passed.
        QCoreApplication::processEvents();

        QVERIFY(kept);
        QCOMPARE(shown.page(), kept.data());
        QCOMPARE(shown.built, built);
        QVERIFY(field->isVisible());
        QCOMPARE(field->text(), "half a thought");
        QVERIFY(field->hasFocus());
        QCOMPARE(field->cursorPosition(), 4);
    }

    void topBarsStayAcrossReviews_data()
    {
        // The window widths put the shell into its three layouts. The test reads the breadcrumb
        // only above 600, so in the first two rows.
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1200;
        QTest::newRow("compact") << 800;
        QTest::newRow("narrow") << 500;
    }

    // Opening and closing a review swaps the page's top bar for the review's and back: both bars are
    // kept, neither is styled again, and Tab runs the same way as before.
    void topBarsStayAcrossReviews()
    {
        QFETCH(int, width);
        // While a style sheet is set, Qt styles a widget again when it moves to another parent.
        // This is what makes a bar that was taken out and put back show up in the counts.
        const ScopedStyleSheet sheet(QStringLiteral("QWidget { color: #202020; }"));
        ShownWorkspace shown;
        QVERIFY(shown.show(width));
        WorkspaceState &state = shown.state();
        test::waitFor(state.navigate(pages::kOverview));
        QTRY_VERIFY(shown.workspace->findChild<QWidget *>("accountMenu"));
        QCoreApplication::processEvents();
        // Taken before the first review, as the order that each return to the page has to
        // reproduce.
        const QStringList order = tabCycle(*shown.workspace);
        // The scope bar before the top bar's buttons (the bell, then the account menu), whatever order
        // they were built in.
        QVERIFY2(order.indexOf("scope-account") >= 0 &&
                     order.indexOf("scope-account") < order.indexOf("notificationBellButton"),
                 qPrintable(order.join(' ')));
        const QPointer<QWidget> pageBar = shown.workspace->findChild<QWidget *>("workspaceTopBar");
        QVERIFY(pageBar && pageBar->isVisible());
        // The bars and what is their own; the buttons that move between them are styled as they move.
        QList<QPointer<QWidget>> kept{pageBar, pageBar->findChild<QWidget *>("pageTitle")};
        // Installed on the application, the filter sees the events of every widget. It starts
        // after the shell is built, so the first styling of the page's bar is not counted and its
        // expected number stays 0.
        StyleChanges changes;
        qApp->installEventFilter(&changes);
        // How often each widget of the review's bar was styled while it was being made. The page's
        // bar and title are not entered, so the look-up at the end yields 0 for them.
        QHash<const QObject *, int> made;

        const TradeQueue queue{trade(R"({"id":1,"symbol":"EURUSD"})"),
                               trade(R"({"id":2,"symbol":"GBPUSD"})")};
        QPointer<QWidget> reviewBar;
        // The first round makes the review's bar and the second has to show the same one, so one
        // round alone would not prove that it is kept.
        for (int round = 0; round < 2; ++round) {
            test::waitFor(state.openReview(queue[0], queue));
            // No event loop runs here, and processEvents() would leave deferred deletes waiting.
            // Sending them by hand removes what was retired, so a bar still found below is one the
            // shell really keeps.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QWidget *shownBar = shown.workspace->findChild<QWidget *>("workspaceTopBar");
            // Both bars carry the same object name and findChild returns the first match, so the
            // bar in use has to be the one that lookups meet first.
            QVERIFY(shownBar && shownBar->isVisible() && shownBar != pageBar);
            if (round == 0) reviewBar = shownBar;
            QCOMPARE(shownBar, reviewBar.data());
            if (width > 600) {
                QCOMPARE(shownBar->findChild<StyledText *>("breadcrumbSymbol")->text(), "EURUSD");
                // Stepping from EURUSD to GBPUSD has to change the text inside the bar, which is
                // checked right after to be the same object.
                test::waitFor(state.step(1));
                QCOMPARE(shownBar->findChild<StyledText *>("breadcrumbSymbol")->text(), "GBPUSD");
                QCOMPARE(shown.workspace->findChild<QWidget *>("workspaceTopBar"), reviewBar.data());
            }
            // The account menu is moved into the bar on show, so it has to be found inside this
            // one now and inside the page's bar after the return.
            QVERIFY(shownBar->isAncestorOf(shown.workspace->findChild<QWidget *>("accountMenu")));
            // Styled once as it is made; not again.
            if (round == 0) {
                for (QWidget *own : {reviewBar.data(), reviewBar->findChild<QWidget *>("breadcrumbSymbol")}) {
                    kept << own;
                    made[own] = changes.of(own);
                }
            }

            test::waitFor(state.navigate(pages::kOverview));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(pageBar);
            QCOMPARE(shown.workspace->findChild<QWidget *>("workspaceTopBar"), pageBar.data());
            QVERIFY(pageBar->isVisible() && !reviewBar->isVisible());
            QVERIFY(pageBar->isAncestorOf(shown.workspace->findChild<QWidget *>("accountMenu")));
            // Buttons have been moved to the other bar and back by now, which must not leave them
            // at another place in the Tab order.
            QCOMPARE(tabCycle(*shown.workspace), order);
        }
        qApp->removeEventFilter(&changes);
        for (const QPointer<QWidget> &widget : kept) {
            // Skips entries that are null, such as a breadcrumbSymbol that was not found in the
            // bar of this layout.
            if (widget) QCOMPARE(changes.of(widget), made.value(widget.data()));
        }
    }

    void pageSwitchGivesAFreshPageAtTheKeptOffset()
    {
        ShownWorkspace shown;
        QVERIFY(shown.show());
        const QPointer<StandInPage> first = shown.page();
        QVERIFY(first);
        QTest::keyClicks(first->field, "gone with the page");
        QScrollBar *bar = shown.scrollOf(0);
        QVERIFY(bar);
        // The scroll range is there only after the page has been laid out, and setValue() cuts off
        // at the maximum. Setting 400 earlier could store a smaller offset.
        QTRY_VERIFY(bar->maximum() >= 400);
        bar->setValue(400);

        test::waitFor(shown.state().navigate(pages::kPerformance));
        // QTRY_VERIFY turns the events and carries out deferred deletes between its attempts, so a
        // page that is only waiting for its deletion does go.
        QTRY_VERIFY(!first); // another page ends it, drafts and all
        QVERIFY(!shown.scrollOf(0));
        test::waitFor(shown.state().navigate(pages::kOverview));

        StandInPage *fresh = shown.page();
        QVERIFY(fresh);
        QCOMPARE(fresh->field->text(), QString());
        // The overview at the start, the performance page, and the overview once more: 1 + 1 + 1.
        QCOMPARE(shown.built, 3);
        // The kept offset can be applied only when the new page is tall enough to scroll, so it is
        // waited for.
        QTRY_COMPARE(shown.scrollOf(0)->value(), 400);
        // The next page starts at its own offset.
        test::waitFor(shown.state().navigate(pages::kPerformance));
        QCoreApplication::processEvents();
        // Page 2 is the performance page just opened. It was not scrolled on its first visit, so
        // the 400 of the overview must not appear here.
        QCOMPARE(shown.scrollOf(2)->value(), 0);
    }

    // A page switch keeps the shell's bars: the top bar and the status bar stay (their titles and
    // height follow the page), and each kind of toolbar is made once and shown again for its pages.
    void shellBarsStayAcrossPageSwitches_data()
    {
        QTest::addColumn<QList<int>>("visits");
        QTest::newRow("overview and playbooks")
            << QList<int>{pages::kPlaybooks, pages::kOverview, pages::kPlaybooks, pages::kOverview};
        QTest::newRow("through the journal") << QList<int>{
            pages::kJournal, pages::kPerformance, pages::kJournal, pages::kCalendar, pages::kOverview};
        QTest::newRow("playbooks and connections share the mode switch") << QList<int>{
            pages::kPlaybooks, pages::kConnections, pages::kPlaybooks, pages::kOverview, pages::kConnections};
    }
    void shellBarsStayAcrossPageSwitches()
    {
        QFETCH(QList<int>, visits);
        ShownWorkspace shown;
        QVERIFY(shown.show());
        Workspace &workspace = *shown.workspace;
        // QPointers, so a bar that was deleted and made again cannot be mistaken for the old one,
        // even at the same address.
        const QPointer<QWidget> topBar = workspace.findChild<QWidget *>("workspaceTopBar");
        const QPointer<PdfStatusBar> status = workspace.findChild<PdfStatusBar *>();
        auto *scopeBar = workspace.findChild<PdfScopeBar *>();
        QVERIFY(topBar && status && scopeBar);
        std::map<int, QPointer<QWidget>>
            toolbarOf;         // by kind: the overview's, the playbooks', the connections'
        // The playbooks and the connections share a single mode switch, which moves into the
        // toolbar of the page on show. The value -1 means that neither has held it yet.
        int switchHolder = -1; // the kind whose toolbar last held the mode switch
        for (int page : visits) {
            test::waitFor(shown.state().navigate(page));
            // The pages left wait hidden for their deletion (here, with no event loop running, until
            // the test ends), after the new one: lookups meet the new one.
            QVERIFY(workspace.pageView());
            QVERIFY(workspace.findChild<QWidget *>("workspaceBody")->isAncestorOf(workspace.pageView()));
            QCoreApplication::processEvents();
            // Compares the whole list, so a second top bar left in the tree fails here even if it
            // is hidden.
            QCOMPARE(workspace.findChildren<QWidget *>("workspaceTopBar"), QList<QWidget *>{topBar.data()});
            QCOMPARE(workspace.findChild<StyledText *>("pageTitle")->text(),
                     Workspace::pageTitle(page, false));
            QCOMPARE(workspace.findChild<StyledText *>("pageTagline")->text(), Workspace::pageTagline(page));
            QCOMPARE(workspace.findChild<PdfStatusBar *>(), status.data());
            const bool inlineStatus =
                page == pages::kOverview || page == pages::kPerformance || page == pages::kJournal;
            // Overview, performance and journal have the tall status bar of 43. The calendar,
            // which otherwise shares the overview's toolbar, has the low one of 35.
            QCOMPARE(status->tall(), inlineStatus);
            QCOMPARE(status->height(), inlineStatus ? 43 : 35);

            QList<QWidget *> toolbars;
            // Toolbars of other kinds stay in the tree while hidden, so only the visible ones are
            // counted.
            for (QWidget *bar : workspace.findChildren<QWidget *>("workspaceToolbar"))
                if (bar->isVisible()) toolbars.append(bar);
            // The journal has no toolbar of the shell's. The rest of the round is skipped, and
            // what was noted about earlier toolbars stays for the visits that follow.
            if (page == pages::kJournal) {
                QVERIFY(toolbars.isEmpty());
                continue;
            }
            QCOMPARE(toolbars.size(), 1);
            // Playbooks and connections are kinds of their own; the remaining pages that get this
            // far share the overview's toolbar.
            const int kind =
                page == pages::kPlaybooks || page == pages::kConnections ? page : pages::kOverview;
            // A toolbar is expected to be the same object only if the mode switch has not left it
            // since. For playbooks, connections, playbooks, the third visit finds switchHolder at
            // connections, so the playbooks' toolbar is noted anew and not compared.
            const bool holdsSwitch = kind == pages::kOverview || switchHolder == kind;
            if (toolbarOf.contains(kind) && holdsSwitch) QCOMPARE(toolbars.front(), toolbarOf[kind].data());
            toolbarOf[kind] = toolbars.front();
            if (kind == pages::kOverview) {
                QVERIFY(toolbars.front()->isAncestorOf(scopeBar));
                QVERIFY(scopeBar->isVisible());
            } else {
                // Looks at direct children only, so the switch has to sit in this toolbar itself
                // and not somewhere deeper.
                auto *modeSwitch =
                    toolbars.front()->findChild<PdfModeSwitch *>(QString(), Qt::FindDirectChildrenOnly);
                QVERIFY(modeSwitch && modeSwitch->isVisible());
                switchHolder = kind;
            }
        }
    }

    // The refresh bar shows over the gap above the page (at the top where nothing is above it),
    // and the page stays where it is while a refresh runs and after it.
    void refreshBarLeavesThePageInPlace_data()
    {
        QTest::addColumn<int>("page");
        QTest::newRow("under the scope bar") << pages::kOverview;
        QTest::newRow("over the journal") << pages::kJournal;
    }
    void refreshBarLeavesThePageInPlace()
    {
        QFETCH(int, page);
        ShownWorkspace shown;
        QVERIFY(shown.show());
        test::waitFor(shown.state().navigate(page));
        QCoreApplication::processEvents();
        auto *body = shown.workspace->findChild<QWidget *>("workspaceBody");
        auto *bar = shown.workspace->findChild<QProgressBar *>("refreshProgress");
        QVERIFY(body && bar);
        QVERIFY(!bar->isVisible());
        // The body's place while nothing is being refreshed. It is compared during the refresh and
        // after it, since a bar that took up room would push the page down.
        const QRect before = body->geometry();

        shown.f.scriptRefresh(
            R"({"trades":[{"id":1,"closed_at":"2026-01-02T10:00:00Z"}],"open_positions":[]})", false,
            std::chrono::milliseconds(300));
        // A QCoro task starts running when it is called. It is kept here and waited for only
        // further down, so the checks in between see the shell in the middle of the refresh.
        auto refresh = shown.f.controller().refresh();
        QTRY_VERIFY(bar->isVisible());
        QCoreApplication::processEvents();
        QCOMPARE(body->geometry(), before);
        // Bar and body share a parent, so their geometries are in the same coordinates and can be
        // compared directly.
        QCOMPARE(bar->parentWidget(), body->parentWidget());
        QCOMPARE(bar->width(), body->parentWidget()->width());
        QCOMPARE(bar->height(), 2);
        if (page == pages::kJournal) {
            QCOMPARE(bar->y(), 0);
        } else {
            QWidget *toolbar = nullptr;
            for (QWidget *candidate : shown.workspace->findChildren<QWidget *>("workspaceToolbar"))
                if (candidate->isVisible()) toolbar = candidate;
            QVERIFY(toolbar);
            // QRect::bottom() is the last row inside the rectangle. A toolbar at y 0 with height
            // 40 has its bottom at 39, so a bar that starts at 40, right below it, passes.
            QVERIFY(bar->y() > toolbar->geometry().bottom());
            QVERIFY(bar->geometry().bottom() < before.top());
        }
        // Over everything else in the column.
        QCOMPARE(body->parentWidget()->childAt(bar->geometry().center()), bar);

        test::waitFor(std::move(refresh));
        QCoreApplication::processEvents();
        QVERIFY(!bar->isVisible());
        QCOMPARE(body->geometry(), before);
    }

    // The journal's section is part of what makes a page the same. Another section ends the page
    // with its drafts, even though the page number stays.
    void journalSectionSwitchEndsThePage()
    {
        ShownWorkspace shown;
        QVERIFY(shown.show());
        test::waitFor(shown.state().navigate(pages::kJournal));
        const QPointer<StandInPage> closed = shown.page();
        QVERIFY(closed);
        QTest::keyClicks(closed->field, "filter text");
        // Opening the journal without naming a section gave the closed trades, so naming them now
        // asks for the page already shown.
        test::waitFor(shown.state().navigate(pages::kJournal, "closed"));
        QCOMPARE(shown.page(), closed.data()); // the same section keeps it

        test::waitFor(shown.state().navigate(pages::kJournal, "open"));
        QTRY_VERIFY(!closed);
        QVERIFY(shown.page());
        QCOMPARE(shown.page()->field->text(), QString());
    }

    void navigationScopeTellsItsReaders()
    {
        ShownWorkspace shown;
        QVERIFY(shown.show());
        StandInPage *page = shown.page();
        QVERIFY(PdfNavigationScope::of(page, &StandInPage::rebuild));
        QVERIFY(PdfNavigationScope::of(page, &StandInPage::rebuild)); // asking again adds no second listener
        // One signal for two calls of of(): a second listener would bring the count to 2.
        Q_EMIT shown.f.controller().changed();
        QCOMPARE(page->rebuilds, 1);
    }

    // Only the bell shows the notifications: a change of them alone rebuilds neither the shell nor
    // its page, while a change of the journal does.
    void notificationsAloneRebuildNoPage()
    {
        ShownWorkspace shown;
        QVERIFY(shown.show());
        StandInPage *page = shown.page();
        QVERIFY(PdfNavigationScope::of(page, &StandInPage::rebuild));
        QTRY_VERIFY(shown.f.requestsTo("GET", "/notifications") >= 1);
        // The shell has asked for the notifications by itself. That request has to be over before
        // the spy starts, or its answer could be counted as the one scripted below.
        QCOMPARE(drainDetachedTasks(), 0);
        QSignalSpy inbox(&shown.f.controller().inbox(), &NotificationInbox::changed);
        shown.f.service().scriptOnce("GET", "/notifications", 200, R"({"items":[{"id":1,"title":"Hi"}]})");
        test::waitFor(shown.f.controller().refreshNotifications());
        QCOMPARE(inbox.size(), 1);
        QCOMPARE(page->rebuilds, 0);

        shown.f.scriptRefresh(
            R"({"trades":[{"id":2,"closed_at":"2026-01-03T10:00:00Z"}],"open_positions":[]})");
        test::waitFor(shown.f.controller().refresh());
        // The counterpart to the 0 above: it shows that the page does listen, so the quiet after
        // the notifications means something.
        QVERIFY(page->rebuilds > 0);
    }

    void guardAsksTheEditorsInOrder_data()
    {
        // The page is not used in rows with a review, which open the review instead. An empty
        // refuser means that every editor agrees.
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("review");
        QTest::addColumn<QString>("refuser");
        QTest::addColumn<QStringList>("asked");
        QTest::newRow("page 0, all yes") << 0 << false << "" << QStringList{"profile"};
        QTest::newRow("review, all yes") << 1 << true << "" << QStringList{"review", "profile"};
        QTest::newRow("playbooks only on page 4") << 4 << false << "" << QStringList{"playbooks", "profile"};
        QTest::newRow("calendar only on page 3") << 3 << false << "" << QStringList{"calendar", "profile"};
        QTest::newRow("a no from the review ends the chain")
            << 1 << true << "review" << QStringList{"review"};
        QTest::newRow("a no from the calendar") << 3 << false << "calendar" << QStringList{"calendar"};
    }

    void guardAsksTheEditorsInOrder()
    {
        QFETCH(int, page);
        QFETCH(bool, review);
        QFETCH(QString, refuser);
        QFETCH(QStringList, asked);
        ControllerFixture f;
        QVERIFY(f.signIn());
        Workspace workspace(f.controller());
        WorkspaceState &state = workspace.state();
        if (review)
            test::waitFor(state.openReview(trade(R"({"id":1,"symbol":"EURUSD"})"), {}));
        else
            test::waitFor(state.navigate(page));
        QStringList seen;
        // Each editor says yes unless it is the one named by the row.
        Editor reviewEditor("review", seen, refuser != "review"),
            playbooks("playbooks", seen, refuser != "playbooks"),
            calendar("calendar", seen, refuser != "calendar"), profile("profile", seen, refuser != "profile");
        // Registered only after the page or review is open, because navigating runs the guard too
        // and would add names to the list. All of them are set in each row, so the list shows
        // which ones the guard picks: on page 4 the playbooks and the profile, but not the
        // calendar.
        state.setReviewEditor(&reviewEditor);
        state.setPlaybooksEditor(&playbooks);
        state.setCalendarEditor(&calendar);
        state.setProfileEditor(&profile);
        QCOMPARE(test::waitFor(state.guard()), refuser.isEmpty());
        QCOMPARE(seen, asked);
    }

    void navigateRunsTheGuardEvenOnTheSelectedPage()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        Workspace workspace(f.controller());
        WorkspaceState &state = workspace.state();
        test::waitFor(state.navigate(pages::kPlaybooks));
        QStringList seen;
        Editor playbooks("playbooks", seen, false);
        state.setPlaybooksEditor(&playbooks);
        // The playbooks are already shown, so there is nothing to switch, and the editor has to be
        // asked all the same. The first navigation came before the editor was set, so the one name
        // in the list stems from this call.
        test::waitFor(state.navigate(pages::kPlaybooks));
        QCOMPARE(seen, QStringList{"playbooks"});
        test::waitFor(state.navigate(pages::kOverview));
        QCOMPARE(state.page(), pages::kPlaybooks); // the no stopped the switch
    }

    // Each review queue test runs on a queue of copies and on one referring to a held answer.
    void reviewQueue_data() { queueForms(); }
    void reviewQueue()
    {
        QFETCH(bool, records);
        ControllerFixture f;
        QVERIFY(f.signIn());
        Workspace workspace(f.controller());
        WorkspaceState &state = workspace.state();
        const TradeQueue queue = queueOf(R"({"id":1},{"id":2},{"id":3})", records);

        // The opened trade is an object of its own and finds its place by its id. Id 2 is at
        // position 1 of 0 to 2, with a neighbour on either side.
        test::waitFor(state.openReview(trade(R"({"id":2})"), queue));
        QCOMPARE(state.reviewPosition(), 1);
        QVERIFY(state.hasPrevious() && state.hasNext());
        test::waitFor(state.step(1));
        QCOMPARE(state.reviewedTrade()->at("id").as_int64(), 3);
        test::waitFor(state.step(1)); // next on the last does nothing
        QCOMPARE(state.reviewedTrade()->at("id").as_int64(), 3);

        // A trade without "id" is never matched by position; next opens the first entry.
        test::waitFor(state.openReview(trade(R"({"symbol":"X"})"), queue));
        // Outside the queue the position is -1, so a step of 1 leads to 0, the first entry, while
        // there is nothing before it.
        QCOMPARE(state.reviewPosition(), -1);
        QVERIFY(!state.hasPrevious());
        QVERIFY(state.hasNext());
        test::waitFor(state.step(1));
        QCOMPARE(state.reviewedTrade()->at("id").as_int64(), 1);

        test::waitFor(state.openReview(trade(R"({"id":9})"), {}));
        QVERIFY(!state.hasPrevious() && !state.hasNext());
    }

    // A null "id" reads as no id: positions without ids are not in the queue by position.
    void reviewQueueNullIds_data() { queueForms(); }
    void reviewQueueNullIds()
    {
        QFETCH(bool, records);
        ControllerFixture f;
        QVERIFY(f.signIn());
        Workspace workspace(f.controller());
        WorkspaceState &state = workspace.state();
        const TradeQueue queue =
            queueOf(R"({"id":null,"symbol":"A"},{"id":null,"symbol":"B"},{"id":null,"symbol":"C"})", records);
        // Opens the last of three entries whose ids are all null. Were null matched with null, the
        // position would be 0 and the next step would lead to "B"; with -1 it leads to "A".
        test::waitFor(state.openReview(queue[2], queue));
        QCOMPARE(state.reviewPosition(), -1);
        QVERIFY(!state.hasPrevious());
        QVERIFY(state.hasNext());
        test::waitFor(state.step(1));
        QCOMPARE(state.reviewedTrade()->at("symbol").as_string(), "A");

        // Going to the journal ends the review, and the journal then shows its closed trades.
        test::waitFor(state.navigate(pages::kJournal));
        QVERIFY(!state.reviewedTrade());
        QCOMPARE(state.journalSection(), "closed");
    }

    // The queue of an open review moves to the journal that replaces its own, and goes with the
    // review, so neither keeps an old journal answer alive.
    void reviewQueueLetsReplacedJournalsGo()
    {
        ControllerFixture f;
        f.service().scriptOnce("POST", "/auth/login", 200, sessionAnswer("t", "usr_1"));
        // The ids are a mix of numbers and text, so the queue has to carry both kinds over to the
        // next journal.
        f.scriptRefresh(R"({"trades":[{"id":1,"symbol":"A"},{"id":"2","symbol":"B"},{"id":3,"symbol":"C"}],)"
                        R"("open_positions":[{"id":"p","symbol":"P"}]})");
        QVERIFY(test::waitFor(f.controller().login("ada@example.com", "a long password!", false)));
        // The review asks for its trade's snapshot, each time it shows it.
        for (int i = 0; i < 3; ++i)
            f.service().scriptOnce("GET", "/trade-snapshots/2", 404, R"({"detail":"Not found."})");
        Workspace workspace(f.controller());
        WorkspaceState &state = workspace.state();
        // Watches the first journal without keeping it alive. It expires only when the controller,
        // the queue and the shell have all let go of it.
        std::weak_ptr<const RecordValue> first = f.controller().journalData().journal();
        {
            // The block ends the test's own hold on the journal. Outside it this pointer would
            // last until the end of the test, and the wait for first to expire would fail.
            const RecordDocument journal = f.controller().journalData().journal();
            RecordRefs refs;
            for (const RecordValue &item : journal->as_object().at("trades").as_array())
                refs.push_back(&item.as_object());
            test::waitFor(state.openReview(toJsonObject(*refs[1]), TradeQueue(journal, refs)));
        }
        QCOMPARE(state.reviewPosition(), 1);

        // The new journal lost trade 3, reordered the others and keeps "2" as text.
        f.scriptRefresh(
            R"({"trades":[{"id":"2","symbol":"B2"},{"id":1,"symbol":"A2"}],"open_positions":[]})");
        test::waitFor(f.controller().refresh());
        QCoreApplication::processEvents();
        // After the refresh the queue has to refer to the journal now held by the controller, and
        // not to an equal copy or to the old answer.
        QCOMPARE(state.reviewQueue().owner(), f.controller().journalData().journal());
        QCOMPARE(state.reviewQueue().size(), std::size_t(2));
        // The queue keeps its own order while its records come from the new journal. It was 1,
        // "2", 3; trade 3 is gone, so A2 comes before B2 although the journal lists "2" first, and
        // the open trade is still at position 1.
        QCOMPARE(state.reviewQueue()[0].at("symbol").as_string(), "A2");
        QCOMPARE(state.reviewQueue()[1].at("symbol").as_string(), "B2");
        QCOMPARE(state.reviewPosition(), 1);
        QTRY_VERIFY(first.expired()); // freed on a worker

        std::weak_ptr<const RecordValue> second = f.controller().journalData().journal();
        test::waitFor(state.navigate(pages::kOverview));
        QVERIFY(!state.reviewedTrade());
        QVERIFY(state.reviewQueue().empty());
        QVERIFY(!state.reviewQueue().owner());
        // Replaces the journal once more, this time with no review open. If the closed review had
        // kept its queue, the second journal would not expire.
        f.scriptRefresh();
        test::waitFor(f.controller().refresh());
        QCoreApplication::processEvents();
        QTRY_VERIFY(second.expired());
    }

    void setupDecisionIsTakenOnce()
    {
        ControllerFixture f;
        QVERIFY(f.signIn()); // an empty journal: no source
        Workspace workspace(f.controller());
        WorkspaceState &state = workspace.state();
        // Compared with an optional that holds a value, so a decision not taken yet would fail
        // here as well.
        QCOMPARE(state.needsSetup(), std::optional<bool>(true));
        // The shell itself is not shown in this test, so isVisible() would be false in any case.
        // isVisibleTo() asks whether the screen would appear along with the shell.
        QVERIFY(workspace.findChild<QWidget *>("brokerSetupScreen")->isVisibleTo(&workspace));
        state.finishSetup();
        QCOMPARE(state.needsSetup(), std::optional<bool>(false));

        // Later loads never bring the setup back in this shell.
        f.scriptRefresh();
        test::waitFor(f.controller().refresh());
        QCOMPARE(state.needsSetup(), std::optional<bool>(false));
    }

    void sourceKnownFromTheFirstLoadSkipsTheSetup()
    {
        // Signs in by hand and not through signIn(), because the journal has to hold a trade
        // before the shell is built.
        ControllerFixture f;
        f.service().scriptOnce("POST", "/auth/login", 200, sessionAnswer("t", "usr_1"));
        f.scriptRefresh(R"({"trades":[{"id":1,"closed_at":"2026-01-02T10:00:00Z"}],"open_positions":[]})");
        QVERIFY(test::waitFor(f.controller().login("ada@example.com", "a long password!", false)));
        Workspace workspace(f.controller());
        QCOMPARE(workspace.state().needsSetup(), std::optional<bool>(false));
    }

    void scopeChangeIsGuardedAndReloadsOnce()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        // Without a journal source the setup stand-in shows, whose Coinbase key form loads the connections.
        f.service().scriptOnce("GET", "/connections", 200, "[]");
        Workspace workspace(f.controller());
        WorkspaceState &state = workspace.state();
        test::waitFor(state.openReview(trade(R"({"id":1})"), {}));
        // Counted after the sign-in and the opened review, so the later comparisons see only the
        // requests caused by the change of scope.
        const int before = f.requestsTo("GET", "/trades");

        QStringList seen;
        Editor review("review", seen, false);
        state.setReviewEditor(&review);
        JournalController *controller = &f.controller();
        // The change is passed as a function and not as a running task, so the guard can refuse
        // before any request is sent. The pointer is captured by value and stays good for as long
        // as the fixture does.
        test::waitFor(state.changeScope([controller] { return controller->selectEnvironment("live"); }));
        QCOMPARE(f.requestsTo("GET", "/trades"), before);
        QVERIFY(state.reviewedTrade()); // the no kept the review open

        Editor agreeing("review", seen, true);
        state.setReviewEditor(&agreeing);
        f.scriptRefresh("{\"trades\":[]}", true);
        test::waitFor(state.changeScope([controller] { return controller->selectEnvironment("live"); }));
        // Exactly one more request: agreeing to the change has to reload the journal, and closing
        // the review along with it must not load it again.
        QCOMPARE(f.requestsTo("GET", "/trades"), before + 1);
        QVERIFY(!state.reviewedTrade());
        QCOMPARE(f.controller().journalData().environment(), "live");
    }

    // Every page of the shell is a built screen; a page number outside them leaves the shown page.
    void onlyThePagesOfTheShellAreReached_data()
    {
        // Numbers on both sides of the range of pages, among them the first one past its end.
        QTest::addColumn<int>("page");
        QTest::newRow("past the last") << pages::kConnections + 1;
        QTest::newRow("far past") << 42;
        QTest::newRow("negative") << -1;
    }

    void onlyThePagesOfTheShellAreReached()
    {
        QFETCH(int, page);
        ControllerFixture f;
        QVERIFY(f.signIn());
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *workspace = new Workspace(f.controller());
        layout->addWidget(workspace);
        window.resize(1280, 820);
        window.show();
        // Starts from a page that is not the first, so a fallback to the overview would be noticed
        // as well as a switch to nowhere.
        test::waitFor(workspace->state().navigate(pages::kCalendar));
        test::waitFor(workspace->state().navigate(page));
        QCoreApplication::processEvents();
        QCOMPARE(workspace->state().page(), pages::kCalendar);
        const QString shown = visibleTexts(*workspace).join('\n');
        for (const char *standIn :
             {"The trade journal list", "The performance dashboard", "The connections page"})
            QVERIFY2(!shown.contains(standIn), standIn);
        // Done while the window and the controller are still alive. By the time cleanup() runs,
        // the locals of this test are gone.
        test::finishPendingWork();
    }

    void titles()
    {
        // The flag changes only the spelling of this title, from capitals in both words to a
        // capital in the first.
        QCOMPARE(Workspace::pageTitle(1, false), "Trade Journal");
        QCOMPARE(Workspace::pageTitle(1, true), "Trade journal");
        QCOMPARE(Workspace::pageTitle(5, false), "Connections");
        QCOMPARE(Workspace::pageTagline(3), "Review the day, not just the trade.");
    }

    void breadcrumbIsOneCentredLine()
    {
        ControllerFixture f;
        f.service().scriptOnce("POST", "/auth/login", 200, sessionAnswer("t", "usr_1"));
        f.scriptRefresh(R"({"trades":[{"id":1,"closed_at":"2026-01-02T10:00:00Z"}],"open_positions":[]})");
        QVERIFY(test::waitFor(f.controller().login("ada@example.com", "a long password!", false)));
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *workspace = new Workspace(f.controller());
        layout->addWidget(workspace);
        window.resize(700, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // 24 characters taken 12 times make 288, far too many for a window 700 wide. The spaces
        // would let the name wrap, so a second line would appear if the breadcrumb allowed one.
        const QString symbol = QString("EURUSD.long-symbol-name ").repeated(12);
        boost::json::object reviewed = trade(R"({"id":"t1"})");
        // Set after parsing, because trade() takes a finished literal and this name is put
        // together at run time.
        reviewed["symbol"] = symbol.toStdString();
        test::waitFor(workspace->state().openReview(reviewed, {reviewed}));
        QTest::qWait(50);

        auto *shown = workspace->findChild<StyledText *>("breadcrumbSymbol");
        QVERIFY(shown);
        QVERIFY(shown->isVisible());
        const QStringList lines = shown->shownLines(shown->width());
        QCOMPARE(lines.size(), 1);
        // The character 0x2026 is the ellipsis, so the single line has to be a shortened one and
        // not simply text running out of view.
        QVERIFY(lines.first().endsWith(QChar(0x2026)));
        auto *bar = workspace->findChild<QWidget *>("workspaceTopBar");
        QVERIFY(bar);
        // Level with the other controls of the bar.
        auto *account = workspace->findChild<QWidget *>("accountMenu");
        QVERIFY(account);
        // Both centres are mapped into the bar, as the two widgets need not share a parent. The
        // two pixels allowed below leave room for centres that are rounded to whole pixels.
        const int symbolMiddle = shown->mapTo(bar, shown->rect().center()).y();
        const int accountMiddle = account->mapTo(bar, account->rect().center()).y();
        QVERIFY2(qAbs(symbolMiddle - accountMiddle) <= 2,
                 qPrintable(QString("%1 %2").arg(symbolMiddle).arg(accountMiddle)));
    }

    // The journal list and the Overview wait hidden while another page is shown: coming back finds
    // the same screens, started again as new pages would be. A hidden page whose answers were
    // replaced is ended, and its page shows the new answers when it comes back.
    void keptPagesStartAgainAndNeverShowOldAnswers()
    {
        ShownWorkspace shown;
        shown.realPages = true;
        // The list without its inspector, which would ask the service for the trade's pictures.
        QVERIFY(shown.show(760));
        WorkspaceState &state = shown.state();
        QTRY_VERIFY(qobject_cast<Overview *>(shown.workspace->pageView()));
        const QPointer<QWidget> overview = shown.workspace->pageView();
        test::waitFor(state.navigate(pages::kJournal));
        const QPointer<JournalList> list = qobject_cast<JournalList *>(shown.workspace->pageView());
        QVERIFY(list);
        QTRY_VERIFY(list->isVisible());
        // A search that matches no trade. If the list came back with it, the total further down
        // would not be 1, so leaving and returning has to clear both the field and its effect.
        QTest::keyClicks(list->searchField(), "nothing like it");
        QVERIFY(list->shown().noMatch());

        test::waitFor(state.navigate(pages::kOverview));
        QCoreApplication::processEvents();
        QCOMPARE(shown.workspace->pageView(), overview.data());
        QVERIFY(list && !list->isVisible());
        test::waitFor(state.navigate(pages::kJournal));
        QCoreApplication::processEvents();
        QCOMPARE(shown.workspace->pageView(), list.data());
        QVERIFY(list->isVisible());
        QCOMPARE(list->searchField()->text(), QString());
        QCOMPARE(list->shown().total, 1);
        // Only the shown body is laid out; lookups meet it first.
        QCOMPARE(shown.workspace->findChild<QWidget *>("workspaceBody"), list->parentWidget());

        test::waitFor(state.navigate(pages::kOverview));
        QCoreApplication::processEvents();
        QCOMPARE(shown.workspace->pageView(), overview.data());
        // Expires only when no page holds the old answer any more, the hidden ones included.
        std::weak_ptr<const RecordValue> old = shown.f.controller().journalData().journal();
        shown.f.scriptRefresh(R"({"trades":[{"id":1,"symbol":"EURUSD","closed_at":"2026-01-02T10:00:00Z"},)"
                              R"({"id":2,"symbol":"NEWSYM","closed_at":"2026-01-03T10:00:00Z"}],)"
                              R"("open_positions":[]})");
        test::waitFor(shown.f.controller().refresh());
        // The parked list takes the new answer while hidden and lets the old one go.
        QTRY_VERIFY(old.expired());
        QVERIFY(list && !list->isVisible());

        test::waitFor(state.navigate(pages::kJournal));
        QCoreApplication::processEvents();
        auto *fresh = qobject_cast<JournalList *>(shown.workspace->pageView());
        // The very same list comes back, so the new answer was taken in by the hidden page and not
        // shown by one made for it.
        QCOMPARE(fresh, list.data());
        QVERIFY(fresh && fresh->isVisible());
        QCOMPARE(fresh->shown().total, 2);
        QStringList symbols;
        for (const RecordObject *row : fresh->shown().pageRows)
            symbols << recordText(*row, "symbol").value_or(QString());
        QVERIFY2(symbols.contains("NEWSYM"), qPrintable(symbols.join(',')));

        // The parked Overview the same way.
        old = shown.f.controller().journalData().journal();
        // The symbol LATER is in none of the earlier answers, so finding it among the Overview's
        // texts proves that the page was drawn from this one.
        shown.f.scriptRefresh(R"({"trades":[{"id":3,"symbol":"LATER","closed_at":"2026-01-04T10:00:00Z"}],)"
                              R"("open_positions":[]})");
        test::waitFor(shown.f.controller().refresh());
        QTRY_VERIFY(old.expired());
        QVERIFY(overview && !overview->isVisible());
        test::waitFor(state.navigate(pages::kOverview));
        QCoreApplication::processEvents();
        QCOMPARE(shown.workspace->pageView(), overview.data());
        QVERIFY(overview->isVisible());
        const QStringList texts = test::visibleTexts(*overview);
        QVERIFY2(texts.contains("LATER"), qPrintable(texts.join('|')));
    }

    // The Performance page waits hidden too: coming back finds the same page, started again as a new
    // page would be (its toggles at their first values).
    void performancePageIsKeptAndStartsAgain()
    {
        ShownWorkspace shown;
        shown.realPages = true;
        QVERIFY(shown.show(760));
        WorkspaceState &state = shown.state();
        test::waitFor(state.navigate(pages::kPerformance));
        QTRY_VERIFY(qobject_cast<PerformanceDashboard *>(shown.workspace->pageView()));
        const QPointer<PerformanceDashboard> page =
            qobject_cast<PerformanceDashboard *>(shown.workspace->pageView());
        PerformanceToggle *side = nullptr;
        // The page has several toggles, and the right one is known by its "Long" option. The
        // search runs again at each attempt, because the toggles may not be there or visible at
        // first.
        QTRY_VERIFY([&] {
            for (auto *toggle : page->findChildren<PerformanceToggle *>())
                if (toggle->options().contains("Long")) side = toggle;
            return side && side->isVisible();
        }());
        // Segments count from 0, so 1 is the second one. The wait below confirms that the click
        // landed on "Long" before the page is left.
        QTest::mouseClick(side, Qt::LeftButton, {}, side->segmentRect(1).center().toPoint());
        QTRY_COMPARE(page->side(), QStringLiteral("Long"));

        test::waitFor(state.navigate(pages::kOverview));
        QCoreApplication::processEvents();
        QVERIFY(page && !page->isVisible());
        test::waitFor(state.navigate(pages::kPerformance));
        QCoreApplication::processEvents();
        QCOMPARE(shown.workspace->pageView(), page.data());
        QVERIFY(page->isVisible());
        // The page is the same object but its choice is not kept, just as a new page would not
        // know of it.
        QCOMPARE(page->side(), PerformanceDashboard::kFirstSide);
    }

    // A page shown again takes no focus: the focus stays where the switch left it.
    void focusStaysPutWhenAKeptPageComesBack()
    {
        ShownWorkspace shown;
        shown.realPages = true;
        QVERIFY(shown.show(760));
        WorkspaceState &state = shown.state();
        test::waitFor(state.navigate(pages::kJournal));
        const QPointer<JournalList> list = qobject_cast<JournalList *>(shown.workspace->pageView());
        QVERIFY(list);
        // Parks the journal list, so that the switch further down brings back a kept page and does
        // not build one.
        test::waitFor(state.navigate(pages::kPerformance));
        QCoreApplication::processEvents();
        // A sidebar button, as the switch back is made from there.
        QAbstractButton *button = nullptr;
        // Takes the last visible button that accepts focus by Tab. Which one it is does not
        // matter, only that the focus starts outside the page.
        for (QAbstractButton *candidate :
             shown.workspace->findChild<PdfSidebar *>()->findChildren<QAbstractButton *>())
            if (candidate->isVisible() && (candidate->focusPolicy() & Qt::TabFocus)) button = candidate;
        QVERIFY(button);
        button->setFocus();
        QTRY_VERIFY(button->hasFocus());

        test::waitFor(state.navigate(pages::kJournal));
        QCoreApplication::processEvents();
        QCOMPARE(shown.workspace->pageView(), list.data());
        QVERIFY(list->isVisible());
        QVERIFY(button->hasFocus());
        // Also covers the children of the list, such as its search field, which could hold the
        // focus while the list itself does not.
        QVERIFY(!list->isAncestorOf(QApplication::focusWidget()));
    }

    void guardSaysNoOnceTheShellIsGone()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        auto *workspace = new Workspace(f.controller());
        // A QPointer clears itself when its object is destroyed, so it may still be asked after
        // the delete below.
        QPointer<WorkspaceState> state(&workspace->state());
        delete workspace;
        QVERIFY(!state); // the state goes with its shell
    }

    // Closing a review styles none of its widgets again: it is left where it was until deleted.
    void reviewClosesWithoutStylingItsTreeAgain()
    {
        // With a style sheet set, taking the review out of its parent would style its whole tree
        // again, which is the cost the counts below look for.
        const ScopedStyleSheet sheet(QStringLiteral("QWidget { color: #202020; }"));
        ShownWorkspace shown;
        QVERIFY(shown.show());
        WorkspaceState &state = shown.state();
        StyleChanges changes;
        qApp->installEventFilter(&changes);
        for (int round = 0; round < 2; ++round) {
            test::waitFor(state.openReview(trade(R"({"id":1,"symbol":"EURUSD"})"), {}));
            QCoreApplication::processEvents();
            QWidget *review = shown.workspace->findChild<QWidget *>("tradeDetail");
            QVERIFY(review && review->isVisible());
            // These are plain pointers, so the counts have to be compared before the wait below
            // lets the review be deleted.
            QList<QWidget *> tree = review->findChildren<QWidget *>();
            tree.append(review);
            // Makes sure there is a real tree to watch. With only a few widgets found, the loop
            // over the counts would prove little.
            QVERIFY(tree.size() > 20);

            // Drops what was counted while the review was being built and opened, so only its
            // closing is measured.
            changes.counts.clear();
            test::waitFor(state.navigate(pages::kJournal));
            for (QWidget *widget : tree)
                QCOMPARE(changes.of(widget), 0);
            // Waits until the review is really deleted, so the second round finds the view it
            // opened itself and not the one left over.
            QTRY_VERIFY(!shown.workspace->findChild<QWidget *>("tradeDetail"));
        }
        qApp->removeEventFilter(&changes);
    }
};

// Provides main() with a QApplication, which the widgets need. The moc file is included below
// because classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(TestWorkspace)
#include "test_workspace.moc"
