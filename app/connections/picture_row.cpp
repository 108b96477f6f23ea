/*
 * Draws one numbered row in two layers: the row paints its own rounded background, and a layout
 * sets a badge, a label and an icon on top as child widgets. The highlighted flag is fixed at
 * construction and steers the colours of all of them. The row and the badge look the palette up
 * again on each paint.
 */
#include "connections/picture_row.h"

#include "ui/fonts.h"
#include "ui/icon_view.h"
#include "ui/palette.h"
#include "ui/text_scale.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace ambrel {
namespace {

constexpr int kBadge = 22;

// The round number badge: accent with the on-primary number when highlighted,
// else the fill colour with a muted number.
class NumberBadge : public QWidget {
public:
    NumberBadge(const QString &number, bool highlighted, QWidget *parent)
        : QWidget(parent), number_(number), highlighted_(highlighted)
    {
        // The ellipse fills the whole widget, so equal fixed sides keep it round whatever the
        // height of the row.
        setFixedSize(kBadge, kBadge);
        // The number is painted, not held in a label, so accessibility tools learn it from here.
        setAccessibleName(number);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppPalette palette = AppPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(highlighted_ ? palette.accent() : palette.fill());
        painter.drawEllipse(QRectF(rect()));
        // The theme's on-primary colour: the canvas in the dark theme, the surface in the light one.
        const QColor onPrimary = palette.dark() ? palette.canvas() : palette.surface();
        // The pen was off so that the circle has no outline; text is drawn with the pen, so it has
        // to be set again first.
        painter.setPen(highlighted_ ? onPrimary : palette.muted());
        painter.setFont(appFont(11 * textScaleFactor(), QFont::DemiBold));
        painter.drawText(rect(), Qt::AlignCenter, number_);
    }

private:
    QString number_;
    bool highlighted_;
};

} // namespace

PictureRow::PictureRow(const QString &number, const QString &label, const QString &icon, bool highlighted,
                       QWidget *parent)
    : QWidget(parent), highlighted_(highlighted)
{
    setObjectName(QStringLiteral("pictureRow"));
    setProperty("highlighted", highlighted);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    row->addWidget(new NumberBadge(number, highlighted, this));
    auto *text = new QLabel(label, this);
    text->setObjectName(QStringLiteral("pictureRowLabel"));
    text->setFont(appFont(12 * textScaleFactor(), QFont::Medium));
    setTone(text, highlighted ? PaletteRole::accent : PaletteRole::ink);
    // The stretch of 1 hands the spare width to the label, which keeps the icon at the far edge.
    row->addWidget(text, 1);
    row->addWidget(new IconView(icon, 17, highlighted ? PaletteRole::accent : PaletteRole::muted, this));
}

void PictureRow::paintEvent(QPaintEvent *)
{
    const AppPalette palette = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 1 pixel pen is centred on its path, so the half-pixel inset keeps the border inside the
    // widget: in a row 200 wide the box runs from 0.5 to 199.5 and the stroke covers 0 to 200.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (highlighted_) {
        QColor border = palette.accent();
        border.setAlphaF(0.35);
        painter.setPen(QPen(border, 1));
        painter.setBrush(palette.fill());
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.canvas());
    }
    painter.drawRoundedRect(box, 9, 9);
}

} // namespace ambrel
