#pragma once

#include "ui/palette.h"

#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace ambrel {

// Figures of equal width, so amounts in a column line up: every digit takes
// the advance of the font's widest digit. Qt 6.4 cannot switch on the font's
// own tabular figures, so painted views lay the digits out themselves.
qreal tabularWidth(const QFont &font, const QString &text);
void drawTabular(QPainter &painter, const QRectF &rect, Qt::Alignment alignment, const QString &text);

// The theme's small text at a given size in points, times the text scale.
QFont smallFont(qreal points, int weight = QFont::Normal);

// One line of text with tabular figures, in a palette role.
class TabularText : public QWidget {
    Q_OBJECT
public:
    TabularText(const QString &text, const QFont &font, PaletteRole color, QWidget *parent = nullptr);

    QString text() const { return text_; }
    PaletteRole color() const { return color_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString text_;
    PaletteRole color_;
};

} // namespace ambrel
