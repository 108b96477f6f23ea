/*
 * Paints a label's text in a colour looked up on each paint, so a change of palette shows at the
 * next one. Both constructors end in setUp and differ only in whether color_ holds a role or a
 * fixed colour.
 */
#include "connections/setup_pill.h"

#include "ui/fonts.h"
#include "ui/text_scale.h"

#include <QPainter>

namespace ambrel {

SetupPill::SetupPill(const QString &text, PaletteRole role, QWidget *parent)
    : QLabel(text, parent), color_(role)
{
    setUp();
}

SetupPill::SetupPill(const QString &text, const QColor &color, QWidget *parent)
    : QLabel(text, parent), color_(color)
{
    setUp();
}

void SetupPill::setUp()
{
    setObjectName(QStringLiteral("setupPill"));
    QFont font = appFont(10 * textScaleFactor(), QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    setFont(font);
}

QColor SetupPill::shownColor() const
{
    const AppPalette palette = AppPalette::of(this);
    if (const auto *role = std::get_if<PaletteRole>(&color_)) return palette.color(*role);
    // With no role found, the variant holds a QColor, so this get does not throw.
    return palette.resolve(std::get<QColor>(color_));
}

void SetupPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(shownColor());
    painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, text());
}

} // namespace ambrel
