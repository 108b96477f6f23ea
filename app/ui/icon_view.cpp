/*
 * Draws an icon as one font glyph centred in a fixed square. Changing the name or role only
 * schedules a repaint, because glyph and colour are looked up at every paint.
 */
#include "ui/icon_view.h"

#include "ui/fonts.h"

#include <QPainter>

namespace ambrel {

IconView::IconView(const QString &name, int size, PaletteRole role, QWidget *parent)
    : QWidget(parent), name_(name), size_(size), role_(role)
{
    setFixedSize(size, size);
    setAccessibleName(name);
}

void IconView::setName(const QString &name)
{
    name_ = name;
    update();
}

void IconView::setRole(PaletteRole role)
{
    role_ = role;
    update();
}

void IconView::paintEvent(QPaintEvent *)
{
    const std::optional<QChar> glyph = materialGlyph(name_);
    // A name that has no glyph leaves the square blank.
    if (!glyph) return;
    QPainter painter(this);
    painter.setPen(AppPalette::of(this).color(role_));
    painter.setFont(materialIconFont(size_));
    painter.drawText(rect(), Qt::AlignCenter, QString(*glyph));
}

} // namespace ambrel
