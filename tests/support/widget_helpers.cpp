/*
 * Reads and drives widgets as a user would: collecting shown texts, picking a combo box option
 * with mouse events, and comparing a control's painting with and without focus. Some helpers touch
 * state shared by the whole application, such as its style sheet, active window and event queue.
 */
#include "support/widget_helpers.h"

#include <QVBoxLayout>

#include <QAbstractItemView>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace ambrel::test {

bool laidOutInFull(const QWidget &view)
{
    // A vertical maximum above zero means the content is taller than its viewport.
    for (const QScrollArea *scroll : view.findChildren<QScrollArea *>())
        if (scroll->verticalScrollBar()->maximum() > 0) return false;
    return view.height() >= view.minimumSizeHint().height();
}

ScopedStyleSheet::ScopedStyleSheet(const QString &sheet) : before_(qApp->styleSheet())
{
    qApp->setStyleSheet(sheet);
}

ScopedStyleSheet::~ScopedStyleSheet()
{
    qApp->setStyleSheet(before_);
}

QStringList visibleTexts(const QWidget &root)
{
    QStringList texts;
    for (const QLabel *label : root.findChildren<QLabel *>()) {
        // isVisibleTo asks whether the widget would show if root did, so root itself may still be
        // hidden. Labels come before buttons, whatever their places on screen.
        if (label->isVisibleTo(&root)) texts.append(label->text());
    }
    for (const QAbstractButton *button : root.findChildren<QAbstractButton *>()) {
        if (button->isVisibleTo(&root)) texts.append(button->text());
    }
    return texts;
}

void chooseOption(QComboBox &select, const QString &label)
{
    const int row = select.findText(label);
    // A failed check returns from this helper only; the calling test goes on.
    QVERIFY2(row >= 0, qPrintable(label));
    select.showPopup();
    QAbstractItemView *list = select.view();
    QTRY_VERIFY(list->isVisible());
    // The list ignores the release of the click that opened it for a double-click interval.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // A list opened near the screen's top edge is cut short: scroll to the option first.
    const QModelIndex option = list->model()->index(row, 0);
    list->scrollTo(option);
    // A user's pointer moves onto the option before it clicks.
    QTest::mouseMove(list->viewport(), list->visualRect(option).center());
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the
    // list.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(option).center());
    QTRY_VERIFY(!list->isVisible());
}

namespace {

int pixelsOf(const QImage &image, const QColor &color)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The channel differences are added up: 10, 10 and 3 make 23 and count, while 8 in
            // each makes 24 and does not.
            if (qAbs(pixel.red() - color.red()) + qAbs(pixel.green() - color.green()) +
                    qAbs(pixel.blue() - color.blue()) <
                24)
                ++count;
        }
    }
    return count;
}

} // namespace

FocusLook focusLook(QWidget &control, const QColor &accent)
{
    QWidget *window = control.window();
    window->show();
    QApplication::setActiveWindow(window);
    // An inactive window gives its controls no keyboard focus, so the default look is returned: no
    // difference, nothing gained.
    if (!QTest::qWaitForWindowActive(window)) return {};
    control.clearFocus();
    const QImage unfocused = control.grab().toImage();
    // The reason is Tab because a style may draw its focus mark for keyboard focus only.
    control.setFocus(Qt::TabFocusReason);
    if (!control.hasFocus()) return {};
    const QImage focused = control.grab().toImage();
    control.clearFocus();
    return {focused != unfocused, pixelsOf(focused, accent) - pixelsOf(unfocused, accent)};
}

void finishPendingWork()
{
    // A few turns: a resumed task may post or arm the next step of its own ending.
    for (int turn = 0; turn < 5; ++turn) {
        // Sent explicitly, since processEvents alone may leave deferred deletions waiting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

std::unique_ptr<QWidget> windowHolding(QWidget *view, QSize size, bool edgeToEdge)
{
    auto window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(window.get());
    if (edgeToEdge) layout->setContentsMargins(0, 0, 0, 0);
    // Makes view a child of the window, so it is deleted with the returned pointer.
    layout->addWidget(view);
    window->resize(size);
    window->show();
    return window;
}

} // namespace ambrel::test
