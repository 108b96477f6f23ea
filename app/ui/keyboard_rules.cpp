#include "ui/keyboard_rules.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

namespace ambrel {
namespace {

KeyboardRules *installed = nullptr;

bool takesWheel(const QWidget *widget)
{
    return qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget) ||
           qobject_cast<const QAbstractSlider *>(widget);
}

// The drop-down, spin box or slider that `widget` is, or is a part of (a spin box's line edit).
QWidget *wheelControlOf(QWidget *widget)
{
    for (QWidget *up = widget; up; up = up->parentWidget()) {
        if (takesWheel(up)) return up;
        if (up->isWindow()) break;
    }
    return nullptr;
}

bool usable(const QWidget *widget)
{
    return widget && widget->isEnabled() && widget->isVisible() && widget->focusPolicy() != Qt::NoFocus;
}

} // namespace

KeyboardRules::KeyboardRules(QObject *parent) : QObject(parent)
{
}

void KeyboardRules::install()
{
    if (installed || !qApp) return;
    installed = new KeyboardRules(qApp);
    connect(installed, &QObject::destroyed, [] { installed = nullptr; });
    qApp->installEventFilter(installed);
}

QWidget *KeyboardRules::heldControl()
{
    return installed ? installed->held_.data() : nullptr;
}

bool KeyboardRules::wheelRefused(QWidget *target) const
{
    const QWidget *control = wheelControlOf(target);
    return control && !control->hasFocus();
}

void KeyboardRules::hold(QWidget *control)
{
    QWidget *park = control->parentWidget();
    while (park && !park->isWindow() && !(park->isEnabled() && park->isVisible()))
        park = park->parentWidget();
    if (!park || !park->isEnabled() || !park->isVisible()) return;
    held_ = control;
    heldName_ = control->objectName();
    park_ = park;
    // The focus Qt just gave the next control in the chain comes back into the screen.
    parking_ = true;
    park->setFocus(Qt::OtherFocusReason);
    parking_ = false;
}

void KeyboardRules::giveBack(QWidget *control)
{
    const QPointer<QWidget> target(control);
    // Later: the control may become usable in the middle of its screen's rebuild.
    QTimer::singleShot(0, this, [this, target] {
        if (!target || !usable(target) || !park_ || park_->window()->focusWidget() != park_) return;
        drop();
        target->setFocus(Qt::OtherFocusReason);
    });
}

void KeyboardRules::drop()
{
    held_ = nullptr;
    heldName_.clear();
    park_ = nullptr;
}

bool KeyboardRules::eventFilter(QObject *watched, QEvent *event)
{
    if (!watched->isWidgetType()) return false;
    auto *widget = static_cast<QWidget *>(watched);
    switch (event->type()) {
    case QEvent::Wheel:
        if (!wheelRefused(widget)) return false;
        // Ignored and filtered: the application passes the turn on to the view under the control.
        event->ignore();
        return true;
    case QEvent::Polish:
        if (takesWheel(widget) && (widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
        // A page's scroll area draws no ring, so it is no tab stop; its focused children's keys
        // still scroll it.
        if (qobject_cast<QScrollArea *>(widget)) widget->setFocusPolicy(Qt::NoFocus);
        return false;
    case QEvent::FocusOut: {
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        const bool passedOn = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
        if (!parking_ && passedOn && (!widget->isEnabled() || !widget->isVisible())) hold(widget);
        return false;
    }
    case QEvent::FocusIn:
        // The trader moved the focus elsewhere: nothing is given back.
        if (!parking_ && park_ && widget != park_) drop();
        return false;
    case QEvent::EnabledChange:
    case QEvent::Show:
        if (!park_ || park_->window()->focusWidget() != park_) return false;
        if (widget == held_ || (!held_ && !heldName_.isEmpty() && widget->objectName() == heldName_ &&
                                park_->isAncestorOf(widget)))
            giveBack(widget);
        return false;
    default:
        return false;
    }
}

} // namespace ambrel
