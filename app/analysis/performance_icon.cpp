/*
 * Paints a rounded tile with a centred glyph, resolving the colour role at each paint rather than
 * storing a fixed colour.
 */
#include "analysis/performance_icon.h"

#include "ui/fonts.h"

#include <QPainter>

namespace ambrel {

PerformanceIcon::PerformanceIcon(const QString &icon, PaletteRole color, QWidget *parent, IconTileShape shape)
    : QWidget(parent), icon_(icon), color_(color), shape_(shape)
{
    setFixedSize(shape.side, shape.side);
    setAccessibleName(icon);
}

void PerformanceIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = AppPalette::of(this).color(color_);
    // The tint is a copy, so lowering its opacity leaves the glyph's colour as it was.
    QColor tint = color;
    tint.setAlphaF(shape_.tint);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(rect()), shape_.radius, shape_.radius);
    const std::optional<QChar> glyph = materialGlyph(icon_);
    // An icon name without a glyph leaves just the tinted tile.
    if (!glyph) return;
    painter.setPen(color);
    painter.setFont(materialIconFont(21));
    painter.drawText(rect(), Qt::AlignCenter, QString(*glyph));
}

} // namespace ambrel
