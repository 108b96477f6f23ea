/*
 * Paints the palette's canvas colour behind one child that fills it without margins; replacing the
 * child retires the old one.
 */
#include "ui/canvas_background.h"

#include "ui/palette.h"
#include "ui/widget_lifetime.h"

#include <QPainter>
#include <QVBoxLayout>

namespace ambrel {

CanvasBackground::CanvasBackground(QWidget *child, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setChild(child);
}

void CanvasBackground::setChild(QWidget *child)
{
    // Without this, setting the current child again would retire the very widget being shown.
    if (child_ == child) return;
    retireWidget(child_);
    child_ = child;
    if (child_) layout()->addWidget(child_);
}

void CanvasBackground::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), AppPalette::of(this).canvas());
}

} // namespace ambrel
