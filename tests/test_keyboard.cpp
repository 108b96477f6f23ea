/*
 * Checks keyboard, focus, scroll and wheel behaviour with the application-wide rules in force.
 * Setup applies the theme and installs the rules once, before any case makes a widget. The focus
 * cases work on a Layout, disabling, hiding or rebuilding its action and then looking at where the
 * focus went; the error case drives a WaitingScreen inside a scroll area through its gate. Focus
 * moves and scrolling may take effect only once events have run, so those results are mostly
 * polled with the QTRY_ macros. The clipboard is shared by the whole process, so each paste case
 * fills it before use.
 */
#include "core/api.h"
#include "support/task_helpers.h"
#include "ui/features.h"
#include "ui/kept_scroll.h"
#include "ui/keyboard_rules.h"
#include "ui/notice.h"
#include "ui/notice_slot.h"
#include "ui/text_area.h"
#include "ui/theme.h"
#include "workspace/workspace_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace ambrel;

namespace {

// Opens the protected mime-data entry points, as a paste or a drop reaches them.
class OpenTextArea : public TextArea {
public:
    using TextArea::canInsertFromMimeData;
    using TextArea::insertFromMimeData;
};

// A window as the workspace lays one out: a control outside the screen (the sidebar's), then the
// screen with its action button and the control after it.
struct Layout {
    // Owns the controls: adding them to the layouts makes them its descendants, so the pointers
    // below only refer to them and need no delete.
    QWidget window;
    QPushButton *outside;
    QWidget *screen;
    QPushButton *action;
    QPushButton *next;

    // The controls enter the focus chain as action, next, outside. Without a hold on the focus,
    // disabling action would therefore pass it to next, which is what the busy-control case rules
    // out.
    Layout()
    {
        auto *column = new QVBoxLayout(&window);
        outside = new QPushButton(QStringLiteral("Home"));
        outside->setObjectName(QStringLiteral("sidebar"));
        screen = new QWidget;
        auto *screenColumn = new QVBoxLayout(screen);
        action = new QPushButton(QStringLiteral("Save"));
        action->setObjectName(QStringLiteral("save"));
        next = new QPushButton(QStringLiteral("Next"));
        screenColumn->addWidget(action);
        screenColumn->addWidget(next);
        column->addWidget(screen);
        column->addWidget(outside);
        window.show();
        // A widget has the focus only while its window is active, so the window is shown and
        // activated before action asks for it.
        QApplication::setActiveWindow(&window);
        action->setFocus();
    }
};

// A screen whose one action waits for a step the test gives, then fails or succeeds.
class WaitingScreen : public FeatureState {
public:
    // The 2000 pixel filler pushes the notices far below a viewport of 300 pixels. They get a
    // layout of their own, so refreshView() can empty it without touching the filler.
    WaitingScreen()
    {
        column_ = new QVBoxLayout(this);
        auto *tall = new QWidget;
        tall->setFixedHeight(2000);
        column_->addWidget(tall);
        slot_ = new QVBoxLayout;
        column_->addLayout(slot_);
    }

    // The lambda returns the task of step() and is not a coroutine itself, so nothing depends on
    // its captures once it has returned; step() keeps its own copy of fail in its frame.
    QCoro::Task<> act(bool fail)
    {
        return run([this, fail]() -> QCoro::Task<> { return step(fail); });
    }

    // Holds step() back until the test completes it, so the test decides when the action ends.
    Completion gate;

protected:
    void refreshView() override
    {
        // takeAt() hands the item over to the caller, and an item does not own its widget, so both
        // are deleted. It returns null once the layout is empty, which ends the loop.
        while (QLayoutItem *item = slot_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (QWidget *view : notices())
            slot_->addWidget(view);
    }

private:
    // Throws only after the gate has opened, so the failure arrives from an action already under
    // way and not from the call that starts it.
    QCoro::Task<> step(bool fail)
    {
        co_await untilComplete(gate);
        if (fail) throw ApiFailure{QStringLiteral("Cannot reach your journal."), std::nullopt, std::nullopt};
    }

    QVBoxLayout *column_;
    QVBoxLayout *slot_;
};

// Maps the view into viewport coordinates, which change as the content scrolls, and asks for the
// whole rectangle. In a viewport 300 high, a view 40 high at y = 280 would end at 319 and count as
// not shown. The view has to be a descendant of the viewport, as mapTo() requires.
bool shownIn(const QScrollArea &area, const QWidget &view)
{
    const QRect place(view.mapTo(area.viewport(), QPoint(0, 0)), view.size());
    return area.viewport()->rect().contains(place);
}

// Whether the control took the turn; a turn left ignored goes on to the view under the control
// (Qt passes on only a turn that comes from the system, not one sent like this).
bool turnWheel(QWidget *widget)
{
    const QPointF at = QPointF(widget->rect().center());
    // An angle of -120 is one notch downwards: a drop-down at index 0 would go to 1, a spin box at
    // 5 to 4. An upward notch would leave the drop-down at its first entry and prove nothing.
    QWheelEvent turn(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &turn);
    return turn.isAccepted();
}

} // namespace

// The test runner calls the private slots itself. A slot whose name ends in _data fills the table
// for the slot of the same name without that ending, which then runs once for each row and reads
// it with QFETCH.
class TestKeyboard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        applyJournalTheme(Brightness::light);
        KeyboardRules::install();
    }

    void pasteOfAnEmptyClipboardKeepsTheText_data()
    {
        QTest::addColumn<bool>("viaMenu");
        QTest::newRow("Ctrl+V") << false;
        QTest::newRow("Paste") << true;
    }

    // A clipboard whose owner has gone offers data with no formats at all.
    void pasteOfAnEmptyClipboardKeepsTheText()
    {
        QFETCH(bool, viaMenu);
        QWidget window;
        auto *area = new TextArea(QStringLiteral("unsaved review"), &window);
        window.show();
        area->setFocus();
        // Puts the cursor behind the text, so the later paste of " kept" appends to it.
        area->moveCursor(QTextCursor::End);
        QGuiApplication::clipboard()->setMimeData(new QMimeData);
        // The key press goes through the area's key handling, while paste() is called directly;
        // both have to cope with empty data.
        if (viaMenu)
            area->paste();
        else
            QTest::keyClick(area, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(area->toPlainText(), QStringLiteral("unsaved review"));
        // A second paste with real text shows that the area still accepts pastes, so refusing
        // everything would not pass.
        QGuiApplication::clipboard()->setText(QStringLiteral(" kept"));
        area->paste();
        QCOMPARE(area->toPlainText(), QStringLiteral("unsaved review kept"));
    }

    void dataWithoutTextIsRefused_data()
    {
        QTest::addColumn<QStringList>("formats");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("no formats") << QStringList() << false;
        QTest::newRow("only an image") << QStringList{QStringLiteral("image/png")} << false;
        QTest::newRow("plain text") << QStringList{QStringLiteral("text/plain")} << true;
    }

    // A drop goes through the same check as a paste.
    void dataWithoutTextIsRefused()
    {
        QFETCH(QStringList, formats);
        QFETCH(bool, accepted);
        OpenTextArea area;
        QMimeData data;
        // Every format carries the same bytes, so only the name of the format can decide between
        // the rows.
        for (const QString &format : formats)
            data.setData(format, QByteArrayLiteral("dropped"));
        QCOMPARE(area.canInsertFromMimeData(&data), accepted);
        // Called for the refused rows too: insertion has to leave the text alone by itself, not
        // just rely on the caller having asked first.
        area.insertFromMimeData(&data);
        QCOMPARE(area.toPlainText(), accepted ? QStringLiteral("dropped") : QString());
    }

    // Holds Qt's own single-line field to the same clipboard state as the text area.
    void lineEditPasteOfAnEmptyClipboardIsHarmless()
    {
        QLineEdit field(QStringLiteral("name"));
        QGuiApplication::clipboard()->setMimeData(new QMimeData);
        field.paste();
        QCOMPARE(field.text(), QStringLiteral("name"));
    }

    void tabLeavesTheTextArea_data()
    {
        QTest::addColumn<bool>("backwards");
        QTest::newRow("Tab") << false;
        QTest::newRow("Shift+Tab") << true;
    }

    // The layout order is also the focus order, so from the area Tab leads to After and Shift+Tab
    // to Before. The text must stay empty, since a Tab that moved the focus and also typed a
    // character would change what was written.
    void tabLeavesTheTextArea()
    {
        QFETCH(bool, backwards);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *before = new QPushButton(QStringLiteral("Before"));
        auto *area = new TextArea;
        auto *after = new QPushButton(QStringLiteral("After"));
        layout->addWidget(before);
        layout->addWidget(area);
        layout->addWidget(after);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        area->setFocus();
        QTRY_VERIFY(area->hasFocus());
        QTest::keyClick(area, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        QTRY_VERIFY((backwards ? before : after)->hasFocus());
        QCOMPARE(area->toPlainText(), QString());
    }

    void ctrlTabTypesATabWhereAllowed_data()
    {
        QTest::addColumn<bool>("insertable");
        QTest::newRow("allowed") << true;
        QTest::newRow("refused") << false;
    }

    // Both rows send the same key to the same kind of area; only the flag differs, so it alone
    // decides between one tab character and no text.
    void ctrlTabTypesATabWhereAllowed()
    {
        QFETCH(bool, insertable);
        TextArea area;
        area.setTabInsertable(insertable);
        QTest::keyClick(&area, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(area.toPlainText(), insertable ? QStringLiteral("\t") : QString());
    }

    void busyControlKeepsTheFocusInItsScreen_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::newRow("disabled") << false;
        QTest::newRow("hidden") << true;
    }

    // Qt passes the focus of a disabled or hidden control on to the next one in the chain; the
    // screen keeps it and the control gets it back when usable again.
    void busyControlKeepsTheFocusInItsScreen()
    {
        QFETCH(bool, hidden);
        Layout layout;
        // There is a focus to hold only if action has it first, so this comes before the control
        // is disabled or hidden.
        QTRY_VERIFY(layout.action->hasFocus());
        if (hidden)
            layout.action->hide();
        else
            layout.action->setEnabled(false);
        // The focus may rest on the screen itself or on something inside it, but not on next,
        // where a further key press would trigger another control.
        QWidget *parked = QApplication::focusWidget();
        QVERIFY(parked);
        QVERIFY(parked == layout.screen || layout.screen->isAncestorOf(parked));
        QVERIFY(parked != layout.next);
        // The held control is named while it waits and must be null again once it has the focus
        // back.
        QCOMPARE(KeyboardRules::heldControl(), layout.action);
        if (hidden)
            layout.action->show();
        else
            layout.action->setEnabled(true);
        QTRY_VERIFY(layout.action->hasFocus());
        QVERIFY(!KeyboardRules::heldControl());
    }

    // A screen that builds its controls again gives the focus to the new one of the same name.
    void rebuiltControlGetsTheFocusBack()
    {
        Layout layout;
        QTRY_VERIFY(layout.action->hasFocus());
        // Hidden before it is deleted, so the focus is lost by a control that still exists and has
        // a name. After the delete, layout.action dangles and must not be used.
        layout.action->hide();
        delete layout.action;
        auto *again = new QPushButton(QStringLiteral("Save"));
        again->setObjectName(QStringLiteral("save"));
        layout.screen->layout()->addWidget(again);
        QTRY_VERIFY(again->hasFocus());
    }

    void focusMovedByTheTraderIsNotTakenBack()
    {
        Layout layout;
        QTRY_VERIFY(layout.action->hasFocus());
        layout.action->setEnabled(false);
        layout.outside->setFocus(Qt::MouseFocusReason);
        layout.action->setEnabled(true);
        // Gives a queued return of the focus the chance to run. Polling would not do here, as the
        // condition already holds before any event is handled.
        QCoreApplication::processEvents();
        QVERIFY(layout.outside->hasFocus());
    }

    // An action's error below the fold of the page is scrolled into sight.
    void actionErrorIsBroughtIntoSight()
    {
        QScrollArea area;
        area.setWidgetResizable(true);
        auto *screen = new WaitingScreen;
        area.setWidget(screen);
        area.resize(400, 300);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QCOMPARE(area.verticalScrollBar()->value(), 0);
        // The action starts first and stops at the gate; completing the gate lets it throw, and
        // waitFor() then runs it to its end. Only after that can the notice be looked up.
        QCoro::Task<> action = screen->act(true);
        screen->gate.complete();
        test::waitFor(std::move(action));
        Notice *notice = screen->findChild<Notice *>();
        QVERIFY(notice);
        QTRY_VERIFY(shownIn(area, *notice));
        // The notice lies below 2000 pixels of filler and the viewport is at most 300 high, so
        // showing it whole takes a scroll of more than 1700. The limit of 1000 leaves ample room.
        QVERIFY(area.verticalScrollBar()->value() > 1000);
    }

    void noticeSlotBringsItsTextIntoSight()
    {
        QScrollArea area;
        area.setWidgetResizable(true);
        auto *column = new QWidget;
        auto *rows = new QVBoxLayout(column);
        auto *tall = new QWidget;
        tall->setFixedHeight(2000);
        rows->addWidget(tall);
        auto *slot = new NoticeSlot(QStringLiteral("saveError"), true);
        rows->addWidget(slot);
        area.setWidget(column);
        area.resize(400, 300);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        // The text is set only after the window is exposed at the top of the page, so the slot has
        // to cause the scroll itself.
        slot->showText(QStringLiteral("Name your playbook."));
        QTRY_VERIFY(shownIn(area, *slot));
    }

    // It draws no ring; the keys of its focused children still scroll it.
    void scrollAreaIsNoTabStop()
    {
        // Qt gives a scroll area StrongFocus by default, so NoFocus here comes from the setup of
        // this class.
        QScrollArea scroll;
        scroll.show();
        QCOMPARE(scroll.focusPolicy(), Qt::NoFocus);
    }

    void wheelTurnsOnlyAFocusedControl_data()
    {
        QTest::addColumn<bool>("spinBox");
        QTest::addColumn<bool>("focused");
        QTest::newRow("drop-down, not focused") << false << false;
        QTest::newRow("drop-down, focused") << false << true;
        QTest::newRow("spin box, not focused") << true << false;
        QTest::newRow("spin box, focused") << true << true;
    }

    // Unfocused, the turn is left to the view under the control.
    void wheelTurnsOnlyAFocusedControl()
    {
        QFETCH(bool, spinBox);
        QFETCH(bool, focused);
        QWidget window;
        auto *rows = new QVBoxLayout(&window);
        // Takes the focus in the rows where the control under test must not have it.
        auto *first = new QLineEdit;
        auto *combo = new QComboBox;
        combo->addItems(
            {QStringLiteral("Fixed UTC-5"), QStringLiteral("Fixed UTC-4"), QStringLiteral("UTC")});
        auto *spin = new QSpinBox;
        spin->setValue(5);
        rows->addWidget(first);
        rows->addWidget(combo);
        rows->addWidget(spin);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget *control = spinBox ? static_cast<QWidget *>(spin) : combo;
        // Qt's default for both controls is WheelFocus, with which the turn itself would bring the
        // focus. StrongFocus leaves only Tab and click.
        QCOMPARE(control->focusPolicy(), Qt::StrongFocus);
        (focused ? control : first)->setFocus();
        QTRY_VERIFY(control->hasFocus() == focused);
        const bool taken = turnWheel(control);
        // Acceptance and value are checked apart: a control could swallow the turn without
        // changing, or change and still pass the turn on.
        QCOMPARE(taken, focused);
        const bool turned = spinBox ? spin->value() != 5 : combo->currentIndex() != 0;
        QCOMPARE(turned, focused);
        QCOMPARE(control->hasFocus(), focused);
    }
};

QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
