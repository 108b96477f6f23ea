/*
 * Measures and paints text one character at a time so that all digits take equal room.
 * tabularWidth and drawTabular share the same advance rule, which keeps measured and painted
 * widths equal; TabularText sizes itself with the first and paints with the second.
 */
#include "analysis/tabular_text.h"

#include "ui/fonts.h"
#include "ui/text_scale.h"

#include <QFontMetricsF>
#include <QPainter>

namespace ambrel {
namespace {

qreal digitAdvance(const QFontMetricsF &metrics)
{
    qreal widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        widest = qMax(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
    return widest;
}

// The one rule for the room a character takes; changing it for measuring or painting alone would
// shift right-aligned and centred text.
qreal advanceOf(const QFontMetricsF &metrics, qreal digit, QChar character)
{
    return character.isDigit() ? digit : metrics.horizontalAdvance(character);
}

} // namespace

qreal tabularWidth(const QFont &font, const QString &text)
{
    const QFontMetricsF metrics(font);
    const qreal digit = digitAdvance(metrics);
    qreal width = 0;
    for (const QChar character : text)
        width += advanceOf(metrics, digit, character);
    return width;
}

void drawTabular(QPainter &painter, const QRectF &rect, Qt::Alignment alignment, const QString &text)
{
    const QFontMetricsF metrics(painter.font());
    const qreal digit = digitAdvance(metrics);
    const qreal width = tabularWidth(painter.font(), text);
    qreal x = rect.left();
    // Text wider than the rectangle starts left of it here, so the clip below cuts its beginning
    // and not its end.
    if (alignment & Qt::AlignRight) x = rect.right() - width;
    if (alignment & Qt::AlignHCenter) x = rect.center().x() - width / 2;
    qreal top = rect.top();
    if (alignment & Qt::AlignBottom) top = rect.bottom() - metrics.height();
    if (alignment & Qt::AlignVCenter) top = rect.center().y() - metrics.height() / 2;
    const qreal baseline = top + metrics.ascent();
    painter.save();
    // Narrows the caller's clip instead of replacing it; the restore at the end brings it back.
    painter.setClipRect(rect, Qt::IntersectClip);
    for (const QChar character : text) {
        const qreal advance = advanceOf(metrics, digit, character);
        // A digit sits in the middle of its equal-width cell.
        const qreal inset = character.isDigit() ? (digit - metrics.horizontalAdvance(character)) / 2 : 0;
        painter.drawText(QPointF(x + inset, baseline), QString(character));
        x += advance;
    }
    painter.restore();
}

QFont smallFont(qreal points, int weight)
{
    return appFont(points * textScaleFactor(), weight);
}

TabularText::TabularText(const QString &text, const QFont &font, PaletteRole color, QWidget *parent)
    : QWidget(parent), text_(text), color_(color)
{
    setFont(font);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize TabularText::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Rounded up, since drawTabular clips to the widget and a lost fraction could cut the last
    // character.
    return QSize(qCeil(tabularWidth(font(), text_)), qCeil(metrics.height()));
}

void TabularText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(AppPalette::of(this).color(color_));
    painter.setFont(font());
    drawTabular(painter, rect(), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

} // namespace ambrel
