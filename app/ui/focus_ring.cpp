/*
 * Strokes a rounded ring around a focused widget, with an optional second line inside it. The
 * painter's state is restored afterwards.
 */
#include "ui/focus_ring.h"

#include "ui/palette.h"

#include <QPainter>
#include <QWidget>

namespace ambrel {

void paintFocusRing(QPainter &painter, const QWidget &widget, const QRectF &bounds, qreal radius,
                    const QColor &inner)
{
    if (!widget.hasFocus()) return;
    const AppPalette palette = AppPalette::of(&widget);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette.accent(), 2));
    // A 2-pixel pen straddles its path, so an inset of 1 keeps the line within the bounds.
    const QRectF ring = bounds.adjusted(1, 1, -1, -1);
    painter.drawRoundedRect(ring, radius, radius);
    if (inner.isValid()) {
        painter.setPen(QPen(inner, 1.5));
        // The radius shrinks with the inset to keep the corners parallel: 8 becomes 6, and 1
        // becomes 0.
        const qreal innerRadius = qMax<qreal>(0, radius - 2);
        painter.drawRoundedRect(ring.adjusted(2, 2, -2, -2), innerRadius, innerRadius);
    }
    painter.restore();
}

} // namespace ambrel
