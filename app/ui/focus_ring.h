#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QWidget;

namespace ambrel {

// Draws the keyboard-focus ring of a custom-painted control when `widget` has focus: a 2-pixel line
// in the palette's accent along `bounds`. A control filled with the accent passes `inner` (its text
// colour) for a second line just inside, so that its ring still shows.
void paintFocusRing(QPainter &painter, const QWidget &widget, const QRectF &bounds, qreal radius,
                    const QColor &inner = QColor());

} // namespace ambrel
