/*
 * Creates a tinted label whose font size is settled at creation from the current text scale, so
 * each caller starts alike.
 */
#include "connections/picture_parts.h"

#include "ui/fonts.h"
#include "ui/text_scale.h"
#include "ui/theme.h"

namespace ambrel::picture {

QLabel *text(const QString &text, qreal size, int weight, PaletteRole role, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(appFont(size * textScaleFactor(), weight));
    setTone(label, role);
    return label;
}

} // namespace ambrel::picture
