/*
 * Checks the pills, the select and the paper/live switch by driving real widgets with clicks and
 * keys, then reading back what they show and what their callbacks received. Qt Test pairs each
 * test with the function of the same name ending in _data and runs the test once for each row
 * added there. Tests build their own widgets, and a ControllerFixture where journal data is
 * needed, so the state that carries over between them is the application-wide theme. A rule that
 * recurs is that a control reports a choice while its caller decides what is marked.
 */
#include "core/controller.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/palette.h"
#include "ui/theme.h"
#include "ui/workspace_controls.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QHBoxLayout>
#include <QTest>
#include <QToolButton>

using namespace ambrel;
using namespace ambrel::test;

namespace {

// Searches the descendants of root, not root itself, for an exact, case-sensitive text match and
// returns the first hit. The result is null when nothing matches, so a wrong label surfaces only
// where the caller uses or checks the pointer.
QAbstractButton *buttonNamed(QWidget &root, const QString &text)
{
    for (QAbstractButton *button : root.findChildren<QAbstractButton *>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

// The texts of the marked segments, as assistive technologies read them (checked = selected).
QStringList markedTexts(QWidget &root)
{
    // The list follows the order of findChildren and stays empty when nothing is checked, which is
    // how tests express "no selection".
    QStringList marked;
    for (QAbstractButton *button : root.findChildren<QAbstractButton *>()) {
        if (button->isChecked()) marked.append(button->text());
    }
    return marked;
}

// Keys differ from labels on purpose: a test can tell whether a control handed back "c" or
// "Charlie".
SelectOptions letters()
{
    return {{"a", "Alpha"}, {"b", "Bravo"}, {"c", "Charlie"}};
}

} // namespace

class TestWorkspaceControls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all tests, not before each one, so a test that changes the theme has to put
    // light back itself.
    void initTestCase() { applyJournalTheme(Brightness::light); }

    void pillsReportEveryTap_data()
    {
        QTest::addColumn<int>("tapped");
        QTest::newRow("another pill") << 0;
        QTest::newRow("the selected pill") << 1;
        QTest::newRow("the last pill") << 2;
    }

    void pillsReportEveryTap()
    {
        // QFETCH looks a column up by the variable's name and type, so both must match the
        // addColumn call in the data function.
        QFETCH(int, tapped);
        QList<int> taps;
        // Index 1 starts as the selected pill, so the row that taps 1 proves that tapping the
        // current choice is still reported.
        PdfPills pills({"Closed", "Open", "Issues"}, 1, [&taps](int index) { taps.append(index); });
        pills.show();
        const QStringList labels{"Closed", "Open", "Issues"};
        QTest::mouseClick(buttonNamed(pills, labels[tapped]), Qt::LeftButton);
        // Comparing the whole list also catches a tap reported twice: tapping 2 must give exactly
        // one entry, 2.
        QCOMPARE(taps, QList<int>{tapped});
        // The caller marks the choice; a tap alone leaves the marking as it was.
        QCOMPARE(markedTexts(pills), QStringList{"Open"});
    }

    void pillsMarkTheSelectedIndex_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<QStringList>("marked");
        QTest::newRow("first") << 0 << QStringList{"Closed"};
        QTest::newRow("last") << 2 << QStringList{"Issues"};
        // With three pills the valid indexes are 0 to 2. An index outside that range clears the
        // marking instead of keeping the old one or clamping to an end.
        QTest::newRow("past the end") << 3 << QStringList{};
        QTest::newRow("negative") << -1 << QStringList{};
    }

    void pillsMarkTheSelectedIndex()
    {
        QFETCH(int, selected);
        QFETCH(QStringList, marked);
        // Starts at 1, which no row selects, so every row has to move or clear an existing mark.
        // "Open" left checked would show up as an extra text.
        PdfPills pills({"Closed", "Open", "Issues"}, 1, nullptr);
        pills.setSelected(selected);
        QCOMPARE(markedTexts(pills), marked);
        for (QAbstractButton *pill : pills.findChildren<QAbstractButton *>()) {
            // The weight must follow the checked state in both directions: a pill that loses the
            // mark has to return to normal weight.
            QCOMPARE(pill->font().weight(), pill->isChecked() ? QFont::DemiBold : QFont::Normal);
        }
    }

    void selectShowsTheValueOrTheFirstOption_data()
    {
        QTest::addColumn<SelectOptions>("options");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a key") << letters() << "b"
                               << "Bravo";
        // An unknown key falls back to showing the first option, here "Alpha" for "z".
        QTest::newRow("not a key") << letters() << "z"
                                   << "Alpha";
        QTest::newRow("empty value, not a key") << letters() << ""
                                                << "Alpha";
        // With no options there is nothing to fall back to, so the shown text is empty even though
        // a value was given.
        QTest::newRow("no options") << SelectOptions{} << "b"
                                    << "";
    }

    void selectShowsTheValueOrTheFirstOption()
    {
        QFETCH(SelectOptions, options);
        QFETCH(QString, value);
        QFETCH(QString, shown);
        int calls = 0;
        PdfSelect select("Account", value, 215, options, [&calls](const QString &) { ++calls; });
        select.show();
        QCOMPARE(select.currentText(), shown);
        QCOMPARE(select.accessibleName(), QString("Account"));
        // Neither construction nor the fallback to the first option may count as a choice;
        // otherwise merely showing the control would change the caller's data.
        QCOMPARE(calls, 0);
    }

    void selectReportsAChoiceAndKeepsTheCallersValue()
    {
        QStringList chosen;
        PdfSelect select("Phase", "a", 215, letters(), [&chosen](const QString &key) { chosen.append(key); });
        select.show();
        QCOMPARE(select.count(), 3);
        chooseOption(select, "Charlie");
        // The callback receives the option's key, not its label.
        QCOMPARE(chosen, QStringList{"c"});
        // The text returns to "Alpha" because the caller has not accepted the choice yet. Only the
        // setValue call below moves it to "Charlie".
        QCOMPARE(select.currentText(), QString("Alpha"));
        select.setValue("c");
        QCOMPARE(select.currentText(), QString("Charlie"));
    }

    void selectFitsTheWindow_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("width");
        QTest::newRow("room to spare") << 900 << 215;
        // The expected widths leave 100 pixels of the window free, up to the preferred 215: 315 -
        // 100 = 215 just fits, while 260 - 100 gives 160.
        QTest::newRow("exactly room") << 315 << 215;
        QTest::newRow("narrow window") << 260 << 160;
    }

    void selectFitsTheWindow()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, width);
        QWidget window;
        window.resize(windowWidth, 200);
        // The window owns the select through the parent argument, so it is not deleted here.
        auto *select = new PdfSelect("Account", "a", 215, letters(), nullptr, &window);
        window.show();
        // Retries while events are processed, since the width may settle only after the window's
        // show and resize events have been handled.
        QTRY_COMPARE(select->width(), width);
        window.resize(1200, 200);
        // Widening the window must restore the preferred width, so a select that was once narrowed
        // to 160 does not stay that way.
        QTRY_COMPARE(select->width(), 215);
    }

    void modeSwitchMarksTheEnvironment_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QStringList>("marked");
        QTest::newRow("paper") << "paper" << QStringList{"Paper"};
        QTest::newRow("live") << "live" << QStringList{"Live"};
        // An environment that is neither segment leaves both unmarked rather than defaulting to
        // one.
        QTest::newRow("neither") << "demo" << QStringList{};
    }

    void modeSwitchMarksTheEnvironment()
    {
        QFETCH(QString, environment);
        QFETCH(QStringList, marked);
        ControllerFixture fixture;
        // Without a sign-in the environment changes and nothing is loaded.
        ambrel::test::waitFor(fixture.controller().selectEnvironment(environment));
        PdfModeSwitch modeSwitch(fixture.controller().journalData(), false, nullptr);
        QCOMPARE(markedTexts(modeSwitch), marked);
        QCOMPARE(fixture.requestsTo("GET", "/performance"), 0);
    }

    void modeSwitchReportsEveryTap_data()
    {
        QTest::addColumn<QString>("tapped");
        QTest::addColumn<QString>("reported");
        QTest::newRow("the other segment") << "Live"
                                           << "live";
        QTest::newRow("the marked segment") << "Paper"
                                            << "paper";
    }

    void modeSwitchReportsEveryTap()
    {
        QFETCH(QString, tapped);
        QFETCH(QString, reported);
        ControllerFixture fixture;
        QStringList changes;
        PdfModeSwitch modeSwitch(fixture.controller().journalData(), true,
                                 [&changes](const QString &value) { changes.append(value); });
        modeSwitch.show();
        QCOMPARE(visibleTexts(modeSwitch), (QStringList{"Paper", "Live"}));
        QTest::mouseClick(buttonNamed(modeSwitch, tapped), Qt::LeftButton);
        QCOMPARE(changes, QStringList{reported});
        // The callback here only records the value, so "Paper" stays marked even after a tap on
        // "Live".
        QCOMPARE(markedTexts(modeSwitch), QStringList{"Paper"});
    }

    // Every option of the list is reachable: shown whole, and scrolled to with the arrow keys.
    void selectListShowsEveryOption_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("two") << 2;
        QTest::newRow("more than fit") << 14;
    }

    void selectListShowsEveryOption()
    {
        QFETCH(int, count);
        SelectOptions options;
        // Keys run from "0" to count - 1, so the initial value "0" is the first row and the arrow
        // keys below start from there.
        for (int i = 0; i < count; ++i)
            options.push_back({QString::number(i), QStringLiteral("Option %1").arg(i)});
        QWidget window;
        window.resize(800, 600);
        auto *select = new PdfSelect(
            "Account", "0", 215, options, [](QString) {}, &window);
        select->move(20, 20);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        select->showPopup();
        QAbstractItemView *list = select->view();
        QTRY_VERIFY(list->isVisible());
        const QRect shown = list->viewport()->rect();
        // Only rows the popup can show at once are checked before scrolling; a list shorter than
        // maxVisibleItems is checked in full.
        const int whole = std::min(count, select->maxVisibleItems());
        for (int row = 0; row < whole; ++row) {
            const QRect item = list->visualRect(list->model()->index(row, 0));
            QVERIFY2(item.top() >= shown.top() && item.bottom() <= shown.bottom(),
                     qPrintable(QStringLiteral("row %1 is cut").arg(row)));
        }
        // Starts at 1 because row 0 is already current: 14 options take 13 presses to reach row
        // 13.
        for (int row = 1; row < count; ++row)
            QTest::keyClick(list, Qt::Key_Down);
        const QModelIndex last = list->model()->index(count - 1, 0);
        QCOMPARE(list->currentIndex(), last);
        // visualRect is relative to the viewport, so the rectangle must be read after the key
        // presses; a row not yet scrolled to would lie below the bottom edge.
        const QRect lastItem = list->visualRect(last);
        QVERIFY(lastItem.top() >= 0 && lastItem.bottom() <= list->viewport()->rect().bottom());
        select->hidePopup();
    }

    // Keyboard focus shows on every control, in the palette's accent, in both brightnesses.
    void focusIsVisible_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("control");
        // Two brightnesses times four controls give eight rows, named like "dark, select".
        for (const bool dark : {false, true}) {
            const char *theme = dark ? "dark" : "light";
            for (const char *control : {"Paper", "Live", "select", "tool button"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(theme, control))) << dark << control;
        }
    }

    void focusIsVisible()
    {
        QFETCH(bool, dark);
        QFETCH(QString, control);
        applyJournalTheme(dark ? Brightness::dark : Brightness::light);
        ControllerFixture f;
        QWidget window;
        auto *layout = new QHBoxLayout(&window);
        auto *modeSwitch = new PdfModeSwitch(
            f.controller().journalData(), false, [](QString) {}, &window);
        auto *select = new PdfSelect(
            "Account", "a", 160, letters(), [](QString) {}, &window);
        auto *tool = new QToolButton(&window);
        tool->setIcon(QIcon());
        tool->setText("Account");
        tool->setAutoRaise(true);
        for (QWidget *widget : std::initializer_list<QWidget *>{modeSwitch, select, tool})
            layout->addWidget(widget);
        // Any name other than the two special ones is taken as the text of a button, which finds
        // the "Paper" and "Live" segments.
        QWidget *target = control == "select"        ? static_cast<QWidget *>(select)
                          : control == "tool button" ? static_cast<QWidget *>(tool)
                                                     : buttonNamed(window, control);
        QVERIFY(target);
        // The accent must come from the same brightness as the applied theme, or the gained colour
        // would be measured against the wrong shade.
        const FocusLook look = focusLook(*target, AppPalette(dark).accent());
        // Light is restored before the look is judged, because a failing QVERIFY returns at once
        // and would leave the dark theme on for later tests.
        applyJournalTheme(Brightness::light);
        QVERIFY(look.differs);
        // The marked segment is filled with the accent; its ring shows by an inner line instead.
        if (control != "Paper")
            QVERIFY2(look.accentGained > 10, qPrintable(QString::number(look.accentGained)));
    }

    void modeSwitchHeights_data()
    {
        QTest::addColumn<bool>("tall");
        QTest::addColumn<int>("height");
        QTest::newRow("tall") << true << 31;
        QTest::newRow("short") << false << 28;
    }

    void modeSwitchHeights()
    {
        QFETCH(bool, tall);
        QFETCH(int, height);
        ControllerFixture fixture;
        PdfModeSwitch modeSwitch(fixture.controller().journalData(), tall, nullptr);
        modeSwitch.show();
        for (QAbstractButton *segment : modeSwitch.findChildren<QAbstractButton *>())
            QCOMPARE(segment->height(), height);
    }
};

// Supplies main with the application object that widgets need before they can be built. The moc
// include after it is required because a Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestWorkspaceControls)
#include "test_workspace_controls.moc"
