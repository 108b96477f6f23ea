/*
 * Exercises the workspace's navigation rail and its theme buttons as live Qt widgets. Rail tests
 * pass the sidebar a navigate callback from FakeShell; a click runs it, the call is recorded, and
 * the shell moves the rail with setPage unless told to refuse. Theme tests build an
 * AppearanceHost, whose controller emits a change that re-applies the theme and is then read back
 * from the buttons, the palette or the fake storage. The theme and the UI effects setting outlast
 * a single test, so init puts both back before each one.
 */
#include "core/appearance.h"
#include "core/tasks.h"
#include "support/fake_plugins.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/appearance_scope.h"
#include "ui/journal_mark.h"
#include "ui/palette.h"
#include "ui/theme.h"
#include "workspace/sidebar.h"
#include "workspace/theme_button.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <memory>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// One recorded request to change page. The optional third argument of the callback is dropped in
// FakeShell::navigate, so tests cannot check it here.
struct NavigateCall {
    int page;
    QString section;
};

// Stands for the shell: records each navigate and applies it only when the guard allows.
class FakeShell {
public:
    // When false, a call is still recorded but the sidebar stays on its page, as after a refusing
    // guard.
    bool allow = true;
    QList<NavigateCall> calls;
    // Not owned. The sidebar's constructor already needs the callback, so this can only be set
    // afterwards; while it is null, calls are recorded and nothing moves.
    PdfSidebar *sidebar = nullptr;

    // The returned callback captures this, so the shell must be alive whenever a rail button is
    // clicked.
    WorkspaceNavigate navigate()
    {
        // A plain lambda that forwards to a member coroutine: run's frame keeps its own copies of
        // page and section, so nothing depends on the closure living on.
        return [this](int page, QString section, std::optional<QString>) { return run(page, section); };
    }

private:
    // A QCoro task starts running at once and this one never suspends, so by the time a simulated
    // click returns the call is recorded and the page set. That is why tests can compare straight
    // after mouseClick.
    QCoro::Task<> run(int page, QString section)
    {
        // Recorded before the guard is looked at, so a refused change still counts as asked for.
        calls.append({page, section});
        if (allow && sidebar) sidebar->setPage(page);
        co_return;
    }
};

// Keeps the order of buttons(), so a comparison checks the order on the rail as well as the texts.
QStringList tooltips(const PdfSidebar &sidebar)
{
    QStringList texts;
    for (const SidebarButton *button : sidebar.buttons())
        texts.append(button->toolTip());
    return texts;
}

// Returns a list rather than one page, so two selected buttons, or none, show up in a comparison.
QList<int> selectedPages(const PdfSidebar &sidebar)
{
    QList<int> selected;
    for (SidebarButton *button : sidebar.buttons()) {
        if (button->isSelected()) selected.append(button->page());
    }
    return selected;
}

// Reads the selected state that assistive tools are given. A widget without an accessible
// interface counts as not selected.
bool accessibleSelected(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face && face->state().selected;
}

// Searches all descendants by object name and gives null when none matches. The root may be the
// whole window or a single theme button, which keeps two theme buttons in one window apart.
QAbstractButton *button(QWidget &root, const char *name)
{
    return root.findChild<QAbstractButton *>(QString::fromLatin1(name));
}

// Stands for the app root: the appearance scope and the theme that follows its mode.
struct AppearanceHost {
    // Declared before the controller, which is built with a reference to it, so it is constructed
    // first and destroyed last.
    FakeSecureStorage storage;
    AppearanceController appearance{storage};
    QWidget root;

    AppearanceHost()
    {
        new AppearanceScope(appearance, root);
        // The root owns the layout; tests add their widgets through root.layout().
        new QVBoxLayout(&root);
        // Without this link a click would change the controller's mode but not the theme. With
        // root as the context object, the connection ends when root is destroyed.
        QObject::connect(&appearance, &AppearanceController::changed, &root,
                         [this] { applyJournalTheme(appearance.mode()); });
    }
};

} // namespace

// The first half drives PdfSidebar, the second WorkspaceThemeButton. Qt Test runs a function once
// for each row of its matching _data function.
class TestSidebar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function and each data row, so a row that ended dark or with effects
    // on does not leak into the next.
    void init()
    {
        applyJournalTheme(Brightness::light);
        // Effects off is what the rail takes as reduced motion: highlights jump to their end
        // value, and tests can compare them without waiting.
        QApplication::setEffectEnabled(Qt::UI_General, false);
    }

    void railItems()
    {
        FakeShell shell;
        PdfSidebar sidebar(0, shell.navigate());
        sidebar.resize(PdfSidebar::kWidth, 600);
        sidebar.show();
        // Geometry is only compared once the window is exposed, after the layout has placed its
        // items.
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        QCOMPARE(sidebar.width(), 64);
        QCOMPARE(tooltips(sidebar),
                 (QStringList{"Overview", "Trade journal", "Performance", "Calendar", "Playbooks"}));
        QStringList icons;
        for (const SidebarButton *item : sidebar.buttons())
            icons.append(item->iconName());
        QCOMPARE(icons, (QStringList{"home", "book", "show_chart", "calendar_today", "layers"}));

        // The mark on top, 12 above and below, centred left of the 1-pixel border, then the
        // buttons one under the other, 43 high.
        const auto *mark = sidebar.findChild<JournalMark *>();
        QVERIFY(mark);
        // The 64-pixel rail leaves 63 beside its border, and integer division gives (63 - 30) / 2
        // = 16 as the left edge.
        QCOMPARE(mark->geometry(), QRect((63 - 30) / 2, 12, 30, 30));
        // QRect::bottom() is the last row inside the rectangle, 12 + 30 - 1 = 41, hence the + 1.
        // With the gap of 12 the first button starts at 54, the next at 97, then 140, 183 and 226.
        int top = mark->geometry().bottom() + 1 + 12;
        for (const SidebarButton *item : sidebar.buttons()) {
            QCOMPARE(item->geometry().top(), top);
            QCOMPARE(item->height(), 43);
            top += 43;
        }
    }

    void selection_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QList<int>>("selected");
        QTest::newRow("overview") << 0 << QList<int>{0};
        QTest::newRow("journal, also during a review") << 1 << QList<int>{1};
        QTest::newRow("playbooks") << 4 << QList<int>{4};
        // Page 5 is valid for the sidebar although the rail has five buttons, for pages 0 to 4;
        // the expected result is then no selection at all.
        QTest::newRow("connections has no button") << 5 << QList<int>{};
    }

    void selection()
    {
        QFETCH(int, page);
        QFETCH(QList<int>, selected);
        FakeShell shell;
        PdfSidebar sidebar(page, shell.navigate());
        QCOMPARE(selectedPages(sidebar), selected);
        // Selection is exposed in three ways: isSelected, the accessible state and the painted
        // highlight. They must agree for each button, including the unselected ones.
        for (SidebarButton *item : sidebar.buttons()) {
            QCOMPARE(accessibleSelected(item), selected.contains(item->page()));
            QCOMPARE(item->highlight(), selected.contains(item->page()) ? 1.0 : 0.0);
        }
    }

    void tapNavigatesWithTheClosedSection()
    {
        FakeShell shell;
        PdfSidebar sidebar(1, shell.navigate());
        // Links the rail back to the shell, so an allowed click really moves the selection.
        shell.sidebar = &sidebar;
        QTest::mouseClick(sidebar.buttons().at(2), Qt::LeftButton);
        QCOMPARE(shell.calls.size(), 1);
        QCOMPARE(shell.calls.at(0).page, 2);
        // Rail clicks pass the section name "closed" along with the page.
        QCOMPARE(shell.calls.at(0).section, QStringLiteral("closed"));
        QCOMPARE(selectedPages(sidebar), QList<int>{2});

        // The selected page's button still asks the shell (which runs its guard).
        QTest::mouseClick(sidebar.buttons().at(2), Qt::LeftButton);
        QCOMPARE(shell.calls.size(), 2);
        QCOMPARE(shell.calls.at(1).page, 2);
        QCOMPARE(selectedPages(sidebar), QList<int>{2});
    }

    // The rail does not select on click by itself; its selection follows setPage. Here page 1 is
    // open, button 3 is clicked, the shell records the call but skips setPage, and page 1 stays
    // selected both on screen and for assistive tools.
    void refusedChangeKeepsTheHighlight()
    {
        FakeShell shell;
        shell.allow = false;
        PdfSidebar sidebar(1, shell.navigate());
        shell.sidebar = &sidebar;
        QTest::mouseClick(sidebar.buttons().at(3), Qt::LeftButton);
        QCOMPARE(shell.calls.size(), 1);
        QCOMPARE(selectedPages(sidebar), QList<int>{1});
        QVERIFY(accessibleSelected(sidebar.buttons().at(1)));
        QVERIFY(!accessibleSelected(sidebar.buttons().at(3)));
    }

    void highlightAnimatesUnlessMotionIsReduced()
    {
        FakeShell shell;
        PdfSidebar sidebar(0, shell.navigate());
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));

        sidebar.setPage(3); // reduced motion (effects off): at once
        QCOMPARE(sidebar.buttons().at(3)->highlight(), 1.0);
        QCOMPARE(sidebar.buttons().at(0)->highlight(), 0.0);

        // Turns motion back on for the rest of this test; init switches it off again before the
        // next.
        QApplication::setEffectEnabled(Qt::UI_General, true);
        sidebar.setPage(4);
        // Checked before the event loop runs again, while the animation is still short of its end.
        // The selection itself, on the next line, has already changed.
        QVERIFY(sidebar.buttons().at(4)->highlight() < 1.0);
        QVERIFY(sidebar.buttons().at(4)->isSelected());
        // Waiting spins the event loop that drives the animation. The 20 seconds are an upper
        // limit for slow machines; the check ends as soon as the value is 1.0.
        QTRY_COMPARE_WITH_TIMEOUT(sidebar.buttons().at(4)->highlight(), 1.0, 20000);
        QCOMPARE(sidebar.buttons().at(3)->highlight(), 0.0);
    }

    void titleShowsAfterAShortHover()
    {
        FakeShell shell;
        QWidget window;
        window.resize(400, 400);
        // Owned by the window, which is declared after the shell and so is destroyed, with the
        // rail, before it.
        auto *rail = new PdfSidebar(0, shell.navigate(), &window);
        rail->setGeometry(0, 0, 64, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        SidebarButton *journal = rail->buttons().at(1);
        // The hover is sent as an event by hand, so the test does not depend on where the real
        // pointer is.
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), journal->mapToGlobal(QPointF(10, 10)));
        QApplication::sendEvent(journal, &enter);
        // After 150 ms no title may be showing yet, which proves that the hover has a delay; the
        // next wait proves that the title does come.
        QTest::qWait(150);
        QVERIFY(!QToolTip::isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 20000);
        QCOMPARE(QToolTip::text(), QStringLiteral("Trade journal"));
        // Beside its own button, centred on it, not beside the next one.
        QWidget *tip = nullptr;
        // QToolTip offers no access to its widget, so the tip is looked up among the top-level
        // windows by the object name Qt gives its label.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "qtooltip_label" && widget->isVisible()) tip = widget;
        }
        QVERIFY(tip);
        // Mapped to global coordinates, because the geometry of a top-level tip is in those too.
        const QRect button(journal->mapToGlobal(QPoint(0, 0)), journal->size());
        QVERIFY(tip->geometry().left() > button.right());
        const int centre = tip->geometry().center().y();
        // For a 43-pixel button starting at row 0, bottom() is 42, so the tip's centre must lie in
        // rows 11 to 31. A tip placed beside the neighbouring button falls outside.
        QVERIFY(centre > button.top() + 10 && centre < button.bottom() - 10);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(journal, &leave);
        // Hiding may lag behind the leave event, so this retries instead of checking once.
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    // Keyboard focus shows on the rail's buttons and the theme buttons, in the accent, in both themes.
    void focusIsVisible_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void focusIsVisible()
    {
        QFETCH(bool, dark);
        AppearanceHost host;
        // The mode is set before the controls are created and must match the palette that the
        // accent colour is taken from below.
        ambrel::test::waitFor(host.appearance.select(dark ? ThemeMode::Dark : ThemeMode::Light));
        FakeShell shell;
        auto *sidebar = new PdfSidebar(0, shell.navigate(), &host.root);
        host.root.layout()->addWidget(sidebar);
        // One theme button in each form, since the light and dark buttons show in one and the
        // toggle in the other.
        auto *segmented = new WorkspaceThemeButton(true, &host.root);
        auto *single = new WorkspaceThemeButton(false, &host.root);
        host.root.layout()->addWidget(segmented);
        host.root.layout()->addWidget(single);
        host.root.resize(300, 600);
        const QColor accent = AppPalette(dark).accent();
        // Takes the rail button of the current page and one of another page, so focus has to show
        // on top of the selected look as well as the plain one.
        QList<QWidget *> controls{
            sidebar->buttons().at(0), sidebar->buttons().at(2), button(*segmented, "themeLightButton"),
            button(*segmented, "themeDarkButton"), button(*single, "themeToggleButton")};
        for (QWidget *control : controls) {
            // Catches a name that found nothing before the pointer is dereferenced.
            QVERIFY(control);
            const FocusLook look = focusLook(*control, accent);
            // A changed look alone is not enough: more than 10 of the accent must be gained, so a
            // focus mark in another colour fails.
            QVERIFY2(look.differs && look.accentGained > 10, qPrintable(control->objectName()));
        }
        // Leaves the light theme behind. A row that stops early on a failed check skips this, and
        // init then does the same job.
        ambrel::test::waitFor(host.appearance.select(ThemeMode::Light));
    }

    // Focus that lands on a page button without the keyboard (the window opening, a view going
    // away) draws no ring, which would read as the page the user is on.
    void ringOnlyForKeyboardFocus_data()
    {
        // The reason travels through the table as an int and is cast back to Qt::FocusReason in
        // the test.
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("ring");
        QTest::newRow("tab") << int(Qt::TabFocusReason) << true;
        QTest::newRow("backtab") << int(Qt::BacktabFocusReason) << true;
        QTest::newRow("window opened") << int(Qt::ActiveWindowFocusReason) << false;
        QTest::newRow("moved on") << int(Qt::OtherFocusReason) << false;
        QTest::newRow("mouse") << int(Qt::MouseFocusReason) << false;
    }

    void ringOnlyForKeyboardFocus()
    {
        QFETCH(int, reason);
        QFETCH(bool, ring);
        AppearanceHost host;
        FakeShell shell;
        auto *sidebar = new PdfSidebar(0, shell.navigate(), &host.root);
        host.root.layout()->addWidget(sidebar);
        host.root.show();
        QApplication::setActiveWindow(&host.root);
        // hasFocus() is true only in the active window, so focus is not touched before the window
        // has become active.
        QVERIFY(QTest::qWaitForWindowActive(&host.root));
        SidebarButton *home = sidebar->buttons().at(0);
        // Showing the window may already have focused this button, and setting focus on a widget
        // that has it sends no new focus event. Clearing first makes sure the reason under test
        // arrives.
        home->clearFocus();
        home->setFocus(static_cast<Qt::FocusReason>(reason));
        // Shows that a missing ring comes from the reason and not from missing focus.
        QVERIFY(home->hasFocus());
        QCOMPARE(home->showsFocusRing(), ring);
    }

    void segmentedShowsTheCurrentBrightness_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void segmentedShowsTheCurrentBrightness()
    {
        QFETCH(bool, dark);
        AppearanceHost host;
        ambrel::test::waitFor(host.appearance.select(dark ? ThemeMode::Dark : ThemeMode::Light));
        auto *themeButton = new WorkspaceThemeButton(true, &host.root);
        host.root.layout()->addWidget(themeButton);
        QAbstractButton *light = button(host.root, "themeLightButton");
        QAbstractButton *darkButton = button(host.root, "themeDarkButton");
        // The root is never shown here; isVisibleTo tells whether the buttons would be visible if
        // it were.
        QVERIFY(light->isVisibleTo(&host.root) && darkButton->isVisibleTo(&host.root));
        // Both forms exist inside the widget at once, and the one not in use is hidden, so the
        // lookup finds the toggle here too.
        QVERIFY(!button(host.root, "themeToggleButton")->isVisibleTo(&host.root));
        QCOMPARE(light->toolTip(), QStringLiteral("Switch to light mode"));
        QCOMPARE(darkButton->toolTip(), QStringLiteral("Switch to dark mode"));
        QCOMPARE(light->isChecked(), !dark);
        QCOMPARE(darkButton->isChecked(), dark);
        QVERIFY(light->isEnabled() && darkButton->isEnabled());
    }

    // Follows a click all the way: button, controller mode, applied palette, checked state and
    // finally the stored value.
    void segmentedSelectsThroughTheController()
    {
        AppearanceHost host;
        host.root.layout()->addWidget(new WorkspaceThemeButton(true, &host.root));
        QAbstractButton *light = button(host.root, "themeLightButton");
        QAbstractButton *dark = button(host.root, "themeDarkButton");
        QVERIFY(light->isChecked());

        QTest::mouseClick(dark, Qt::LeftButton);
        QCOMPARE(host.appearance.mode(), ThemeMode::Dark);
        QVERIFY(AppPalette::of(dark).dark());
        QVERIFY(dark->isChecked());
        QVERIFY(!light->isChecked());

        QTest::mouseClick(light, Qt::LeftButton);
        QCOMPARE(host.appearance.mode(), ThemeMode::Light);
        QVERIFY(light->isChecked());
        // Saving may finish after the click returns, so the stored values are waited for. Their
        // order must match the clicks.
        QTRY_COMPARE(host.storage.writtenValues, (QStringList{"dark", "light"}));
    }

    void singleButtonCyclesLightAndDark()
    {
        AppearanceHost host;
        host.root.layout()->addWidget(new WorkspaceThemeButton(false, &host.root));
        QAbstractButton *toggle = button(host.root, "themeToggleButton");
        QVERIFY(!button(host.root, "themeLightButton")->isVisibleTo(&host.root));
        QCOMPARE(toggle->toolTip(), QStringLiteral("Switch to dark mode"));

        // The tooltip names what the next click will do, not the current mode: the first click
        // leads to Dark and the text becomes "Switch to light mode".
        const QStringList expected{"Switch to light mode", "Switch to dark mode", "Switch to light mode"};
        const QList<ThemeMode> modes{ThemeMode::Dark, ThemeMode::Light, ThemeMode::Dark};
        for (int step = 0; step < modes.size(); ++step) {
            QTest::mouseClick(toggle, Qt::LeftButton);
            QCOMPARE(host.appearance.mode(), modes.at(step));
            QCOMPARE(toggle->toolTip(), expected.at(step));
        }
        QTRY_COMPARE(host.storage.writtenValues, (QStringList{"dark", "light", "dark"}));
    }

    // A widget in a horizontal row can be stretched to the row's full height, here 62. The capsule
    // must keep to its buttons instead: with buttons 30 high it is 36.
    void capsuleHugsItsButtonsInATallRow()
    {
        AppearanceHost host;
        auto *bar = new QWidget;
        bar->setFixedHeight(62);
        auto *row = new QHBoxLayout(bar);
        row->setContentsMargins(0, 0, 0, 0);
        auto *themeButton = new WorkspaceThemeButton(true, bar);
        row->addWidget(themeButton);
        row->addStretch();
        host.root.layout()->addWidget(bar);
        host.root.resize(400, 62);
        host.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host.root));
        QAbstractButton *light = button(host.root, "themeLightButton");
        QVERIFY(light->height() >= 30 && light->width() >= 32);
        // Three pixels around the buttons, not the height of the row.
        QCOMPARE(themeButton->height(), light->height() + 6);
    }

    void segmentedSwitchesForm()
    {
        AppearanceHost host;
        auto *themeButton = new WorkspaceThemeButton(true, &host.root);
        host.root.layout()->addWidget(themeButton);
        // The form can change after construction; the swap must take effect without building a new
        // widget.
        themeButton->setSegmented(false);
        QVERIFY(button(host.root, "themeToggleButton")->isVisibleTo(&host.root));
        QVERIFY(!button(host.root, "themeDarkButton")->isVisibleTo(&host.root));
    }

    // No AppearanceScope is created here, so the theme buttons find no controller to act on.
    void withoutAControllerTheButtonsAreDisabled()
    {
        QWidget root;
        new QVBoxLayout(&root);
        root.layout()->addWidget(new WorkspaceThemeButton(true, &root));
        root.layout()->addWidget(new WorkspaceThemeButton(false, &root));
        const auto buttons = root.findChildren<QAbstractButton *>();
        // Each of the two widgets holds three buttons, light, dark and toggle, whichever form it
        // shows.
        QCOMPARE(buttons.size(), 6);
        for (QAbstractButton *item : buttons)
            QVERIFY(!item->isEnabled());
    }
};

QTEST_MAIN(TestSidebar)
#include "test_sidebar.moc"
