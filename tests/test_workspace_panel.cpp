/*
 * Drives the workspace panel in a shown window, mostly through simulated clicks and keys, and
 * checks its page stack, focus, dismissal, close checks, sign-out and size. Tests open pages with
 * openWorkspacePanel and keep the returned task, which finishes when that page goes; the first
 * page's task therefore also tells whether the panel has closed. When the opener passed in already
 * sits inside a panel, the new page is stacked there instead of opening another panel. Window and
 * controller are rebuilt before each test, and the window goes first at teardown.
 */
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "workspace/workspace_panel.h"

#include <QApplication>
#include <QCoroTimer>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

using namespace ambrel;
using namespace std::chrono_literals;

namespace {

// Suspends on a timer held in the coroutine's own frame, so the answer comes only once the event
// loop has run for ms milliseconds. That leaves a span in which a check is still undecided.
QCoro::Task<bool> answerAfter(int ms, bool answer)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
    co_return answer;
}

QCoro::Task<bool> failingCheck()
{
    throw std::runtime_error("check failed");
    // Never reached, but it makes this function a coroutine. Without it the exception would escape
    // from the call itself instead of being kept in the task for whoever awaits it.
    co_return true;
}

// A page with a field and an optional height, so tests can type into it and scroll it.
QWidget *makePage(const QString &fieldName, int height = 0)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *field = new QLineEdit(page);
    field->setObjectName(fieldName);
    layout->addWidget(field);
    // Zero leaves the height to the layout; 2000 is taller than the windows used here, so the page
    // has to scroll.
    if (height > 0) page->setMinimumHeight(height);
    return page;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data supplies rows for its namesake,
// and init and cleanup surround each row, not just each function.
class TestWorkspacePanel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        loadAppFonts();
        applyJournalTheme(Brightness::light);
    }

    void init()
    {
        fixture_ = std::make_unique<test::ControllerFixture>();
        window_ = std::make_unique<QWidget>();
        window_->resize(1200, 900);
        // Owned by window_, so this pointer is stale after cleanup until the next init replaces
        // it. Created before show(), it becomes visible with the window.
        content_ = new QWidget(window_.get());
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        checksAsked_ = 0;
    }

    void cleanup()
    {
        // The panels live in the window's widget tree and were opened with the fixture's
        // controller, so the window is destroyed before the controller.
        window_.reset();
        fixture_.reset();
        test::finishPendingWork();
    }

    void pageStack()
    {
        QWidget *first = makePage(QStringLiteral("firstField"), 2000);
        auto root = openWorkspacePanel(content_, QStringLiteral("First"), first, &controller());
        WorkspacePanel *panel = shownPanel();
        QVERIFY(panel);
        QCOMPARE(title(panel), QStringLiteral("First"));
        QVERIFY(!button(panel, "panelBack")->isVisibleTo(panel));

        auto *field = first->findChild<QLineEdit *>(QStringLiteral("firstField"));
        QTest::keyClicks(field, QStringLiteral("typed text"));
        QScrollBar *scroll =
            panel->findChild<QScrollArea *>(QStringLiteral("panelBody"))->verticalScrollBar();
        // The scroll range appears only after the layout has run, hence the retry; before that,
        // setting the maximum would scroll nowhere.
        QTRY_VERIFY(scroll->maximum() > 0);
        scroll->setValue(scroll->maximum());

        // Asked from inside the panel: a page on the same panel, not a second panel.
        auto pushed = openWorkspacePanel(field, QStringLiteral("Second"), makePage(QStringLiteral("second")),
                                         &controller());
        QCOMPARE(window_->findChildren<WorkspacePanel *>().size(), 1);
        QCOMPARE(title(panel), QStringLiteral("Second"));
        QVERIFY(button(panel, "panelBack")->isVisibleTo(panel));
        QVERIFY(!first->isVisibleTo(panel));
        QCOMPARE(scroll->value(), 0);

        scroll->setValue(scroll->maximum());
        QTest::mouseClick(button(panel, "panelBack"), Qt::LeftButton);
        ambrel::test::waitFor(std::move(pushed));
        QCOMPARE(title(panel), QStringLiteral("First"));
        QCOMPARE(field->text(), QStringLiteral("typed text"));
        // The first page is the same widget as before, so its text survives, but its scroll
        // position is not restored: it starts again at the top.
        QCOMPARE(scroll->value(), 0);
        QVERIFY(!button(panel, "panelBack")->isVisibleTo(panel));
        QVERIFY(!root.isReady());

        // A press on the card itself is not a press on the barrier.
        QTest::mouseClick(panel, Qt::LeftButton, {}, panel->card()->geometry().center());
        QVERIFY(shownPanel());

        QTest::mouseClick(button(panel, "panelClose"), Qt::LeftButton);
        ambrel::test::waitFor(std::move(root));
        QTRY_VERIFY(window_->findChildren<WorkspacePanel *>().isEmpty());
    }

    // Each page that goes gives the focus back to the control that opened it.
    void focusReturnsToTheOpener()
    {
        auto *opener = new QPushButton(QStringLiteral("Open"), content_);
        opener->show();
        // Only a widget in the active window can hold keyboard focus, so the hasFocus checks
        // depend on this.
        QApplication::setActiveWindow(window_.get());
        opener->setFocus();
        QTRY_VERIFY(opener->hasFocus());
        QWidget *first = makePage(QStringLiteral("firstField"));
        auto root = openWorkspacePanel(opener, QStringLiteral("First"), first, &controller());
        WorkspacePanel *panel = shownPanel();
        QVERIFY(panel);
        QVERIFY(!opener->hasFocus());
        auto *field = first->findChild<QLineEdit *>(QStringLiteral("firstField"));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        auto pushed = openWorkspacePanel(field, QStringLiteral("Second"), makePage(QStringLiteral("second")),
                                         &controller());
        QTest::mouseClick(button(panel, "panelBack"), Qt::LeftButton);
        ambrel::test::waitFor(std::move(pushed));
        QTRY_VERIFY(field->hasFocus());
        QTest::mouseClick(button(panel, "panelClose"), Qt::LeftButton);
        ambrel::test::waitFor(std::move(root));
        QTRY_VERIFY(opener->hasFocus());
    }

    void dismissal_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<bool>("withCheck");
        QTest::addColumn<bool>("checkAnswer");
        QTest::addColumn<bool>("barrier");
        QTest::addColumn<int>("pagesAfter"); // 0: the panel closed
        QTest::addColumn<int>("checksAsked");
        QTest::newRow("escape, one page") << 1 << false << false << false << 0 << 0;
        QTest::newRow("barrier, one page") << 1 << false << false << true << 0 << 0;
        QTest::newRow("escape, two pages") << 2 << false << false << false << 1 << 0;
        QTest::newRow("barrier, two pages") << 2 << false << false << true << 1 << 0;
        // The check is asked once and says no, so the single page remains: 1 page, 1 check.
        QTest::newRow("escape, check says no") << 1 << true << false << false << 1 << 1;
        QTest::newRow("barrier, check says yes") << 1 << true << true << true << 0 << 1;
        // The check belongs to the first page, and only the second is dismissed. One page remains
        // and the check is not asked, so the count is 0 even though withCheck is true.
        QTest::newRow("two pages with a check") << 2 << true << false << false << 1 << 0;
    }

    void dismissal()
    {
        QFETCH(int, pages);
        QFETCH(bool, withCheck);
        QFETCH(bool, checkAnswer);
        QFETCH(bool, barrier);
        QFETCH(int, pagesAfter);
        QFETCH(int, checksAsked);
        // Stays empty when the row has no check; checkAnswer then has no effect.
        PanelCloseCheck check;
        if (withCheck) check = [this, checkAnswer] { return askedCheck(checkAnswer); };
        QWidget *first = makePage(QStringLiteral("first"));
        auto root = openWorkspacePanel(content_, QStringLiteral("First"), first, &controller(), check);
        // Declared outside the if so that the second page's task lives until the end of the test.
        std::optional<QCoro::Task<>> pushed;
        if (pages == 2)
            pushed.emplace(openWorkspacePanel(first, QStringLiteral("Second"), new QWidget, &controller()));
        QPointer<WorkspacePanel> panel = shownPanel();

        // Point (4, 4) is near the window's corner, well outside the centred card, so that click
        // lands on the barrier.
        if (barrier)
            QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(4, 4));
        else
            QTest::keyClick(panel, Qt::Key_Escape);

        if (pagesAfter == 0) {
            ambrel::test::waitFor(std::move(root));
            QTRY_VERIFY(!panel);
        } else {
            // A close check may still be deciding: the panel stays, and stops closing once it has.
            QTRY_VERIFY_WITH_TIMEOUT(!panel || !panel->isClosing(), 20000);
            // QPointer turns null once the panel is deleted, and that counts as 0 pages, so a
            // panel that closed by mistake fails the comparison instead of crashing it.
            QTRY_COMPARE_WITH_TIMEOUT(panel ? panel->pageCount() : 0, pagesAfter, 20000);
            QVERIFY(!panel->isClosing());
            QVERIFY(!root.isReady());
        }
        QCOMPARE(checksAsked_, checksAsked);
    }

    void closeCheck()
    {
        int asked = 0;
        bool fail = true;
        // Captures locals by reference, so flipping fail later changes what the already opened
        // panel gets from its next check.
        PanelCloseCheck check = [&asked, &fail] {
            ++asked;
            return fail ? failingCheck() : answerAfter(40, true);
        };
        auto root =
            openWorkspacePanel(content_, QStringLiteral("Profile"), new QWidget, &controller(), check);
        QPointer<WorkspacePanel> panel = shownPanel();

        // A failing check keeps the panel open, ready to be asked again, and passes the failure on.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ambrel::test::waitFor(panel->close()));
        QVERIFY(panel && !panel->isClosing());

        // A second close while the check runs is ignored.
        fail = false;
        // The first click starts a check that takes 40 ms, so the second arrives while it is still
        // undecided.
        QTest::mouseClick(button(panel, "panelClose"), Qt::LeftButton);
        QTest::mouseClick(button(panel, "panelClose"), Qt::LeftButton);
        ambrel::test::waitFor(std::move(root));
        // One for the failed close and one for the first click; 3 would mean the second click had
        // started another check.
        QCOMPARE(asked, 2);
        QTRY_VERIFY(!panel);
    }

    void signOutClosesEverything()
    {
        QVERIFY(fixture_->signIn());
        QWidget *first = makePage(QStringLiteral("first"));
        // Would refuse any ordinary close. Sign-out must close the panel without asking it, which
        // the final count of 0 confirms.
        PanelCloseCheck neverClose = [this] { return askedCheck(false); };
        auto root = openWorkspacePanel(content_, QStringLiteral("Profile"), first, &controller(), neverClose);
        auto pushed = openWorkspacePanel(first, QStringLiteral("Google"), new QWidget, &controller());
        auto *dialog = new QDialog(window_.get());
        // open() returns at once, unlike exec(), so the test can go on to log out while the dialog
        // is showing.
        dialog->open();
        QPointer<WorkspacePanel> panel = shownPanel();

        ambrel::test::waitFor(controller().logout());
        ambrel::test::waitFor(std::move(pushed));
        ambrel::test::waitFor(std::move(root));
        QTRY_VERIFY(!panel);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(checksAsked_, 0);
    }

    void signedOutPanelClosesAtNextChange()
    {
        auto root =
            openWorkspacePanel(content_, QStringLiteral("Data & owner access"), new QWidget, &controller());
        QPointer<WorkspacePanel> panel = shownPanel();
        // Lets the event loop run, to show that being signed out does not by itself close the
        // panel; only the next controller notification does.
        QTest::qWait(20);
        QVERIFY(panel && !root.isReady());
        ambrel::test::waitFor(controller().logout()); // notifies, still nobody signed in
        ambrel::test::waitFor(std::move(root));
        QTRY_VERIFY(!panel);
    }

    void geometry_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("content");
        QTest::addColumn<QSize>("card");
        QTest::newRow("wide window, tall page") << QSize(1600, 1000) << 2000 << QSize(520, 660);
        // The card keeps 16 pixels clear on each side: 400 - 32 = 368 and 300 - 32 = 268. In the
        // wide window it stops at 520 by 660 instead.
        QTest::newRow("small window") << QSize(400, 300) << 2000 << QSize(368, 268);
    }

    void geometry()
    {
        QFETCH(QSize, window);
        QFETCH(int, content);
        QFETCH(QSize, card);
        window_->resize(window);
        auto root =
            openWorkspacePanel(content_, QStringLiteral("Sized"), makePage("f", content), &controller());
        WorkspacePanel *panel = shownPanel();
        QTRY_COMPARE(panel->card()->size(), card);
        QCOMPARE(panel->geometry(), window_->rect());
        // QRect::center() rounds down, but both sizes are even, so the centres match exactly: for
        // width 1600 the window gives 799, and a 520 wide card starting at 540 also gives 799.
        QCOMPARE(panel->card()->geometry().center(), window_->rect().center());

        // A short page gives a short card; the window keeps it centred when it is resized.
        auto shortPage =
            openWorkspacePanel(panel->topPage(), QStringLiteral("Short"), new QLabel("Hi"), &controller());
        // The card follows the top page, although the page beneath it still asks for a height of
        // 2000.
        QTRY_VERIFY(panel->card()->height() < 200);
        window_->resize(window + QSize(200, 100));
        QTRY_COMPARE(panel->card()->geometry().center(), window_->rect().center());
    }

private:
    JournalController &controller() { return fixture_->controller(); }

    // A plain function, not a coroutine, so the count rises as soon as the panel calls it, before
    // the answer is awaited.
    QCoro::Task<bool> askedCheck(bool answer)
    {
        ++checksAsked_;
        return answerAfter(5, answer);
    }

    // Returns the first visible panel, or null if there is none. isVisible() also needs visible
    // ancestors, so the window must already be shown.
    WorkspacePanel *shownPanel() const
    {
        const auto panels = window_->findChildren<WorkspacePanel *>();
        for (WorkspacePanel *panel : panels) {
            if (panel->isVisible()) return panel;
        }
        return nullptr;
    }

    // Finds the label by object name and dereferences it directly, so panel must be non-null and
    // contain a panelTitle label.
    static QString title(WorkspacePanel *panel)
    {
        return panel->findChild<QLabel *>(QStringLiteral("panelTitle"))->text();
    }

    static QToolButton *button(WorkspacePanel *panel, const char *name)
    {
        return panel->findChild<QToolButton *>(QString::fromLatin1(name));
    }

    // Declared before window_, so it is destroyed after it, matching the order in cleanup.
    std::unique_ptr<test::ControllerFixture> fixture_;
    std::unique_ptr<QWidget> window_;
    QWidget *content_ = nullptr;
    int checksAsked_ = 0;
};

// Supplies main() with a QApplication, which widgets need. The moc include follows because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestWorkspacePanel)
#include "test_workspace_panel.moc"
