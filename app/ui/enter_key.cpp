/*
 * Turns a plain Enter in one widget into a click on a button. pressOnEnter installs an event
 * filter on the source, and the filter swallows the key and queues the click.
 */
#include "ui/enter_key.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace ambrel {
namespace {

// The source is the filter's parent, so the filter lives exactly as long as the widget it watches.
class EnterPresses : public QObject {
public:
    EnterPresses(QWidget *source, QAbstractButton *button) : QObject(source), button_(button) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Enter on the number pad carries KeypadModifier, so that is masked out; Shift+Enter still
        // passes through.
        const Qt::KeyboardModifiers plain = key->modifiers() & ~Qt::KeypadModifier;
        if (!enter || plain != Qt::NoModifier || !button_ || !button_->isVisible() || !button_->isEnabled())
            return QObject::eventFilter(watched, event);
        // Clicked on the next turn: the press may replace the form the source sits in.
        QMetaObject::invokeMethod(
            button_,
            [button = button_] {
                // Checked again, since the button may have been hidden, disabled or deleted since
                // the key press.
                if (button && button->isVisible() && button->isEnabled()) button->click();
            },
            Qt::QueuedConnection);
        return true;
    }

private:
    QPointer<QAbstractButton> button_;
};

} // namespace

void pressOnEnter(QWidget *source, QAbstractButton *button)
{
    if (!source || !button) return;
    source->installEventFilter(new EnterPresses(source, button));
}

} // namespace ambrel
