/*
 * Paints a thin rule centred in a strip of fixed thickness. The constructor fixes the strip across
 * the line and lets it expand along it, and paintEvent takes position and colour afresh at each
 * paint.
 */
#include "ui/divider.h"

#include "ui/palette.h"

#include <QPainter>

namespace ambrel {

Divider::Divider(Qt::Orientation orientation, int space, QWidget *parent)
    : QWidget(parent), orientation_(orientation)
{
    if (orientation == Qt::Horizontal) {
        setFixedHeight(space);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(space);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor color = AppPalette::of(this).line();
    if (orientation_ == Qt::Horizontal) {
        // A height of 24 puts the line at y = 12.
        painter.fillRect(QRect(0, height() / 2, width(), 1), color);
    } else {
        painter.fillRect(QRect(width() / 2, 0, 1, height()), color);
    }
}

} // namespace ambrel
