#pragma once

#include "ui/palette.h"

#include <QColor>
#include <QString>
#include <QWidget>

class QPainter;

namespace ambrel {

// The brand mark of a trade source: a rounded square tinted in the source's
// colour holding its letter or icon. Ids outside the known set get the neutral
// candlestick mark. Painted at paint time, so it follows the theme.
class BrokerMark : public QWidget {
    Q_OBJECT
public:
    BrokerMark(QString provider, qreal size, QWidget *parent = nullptr);

    const QString &provider() const { return provider_; }
    qreal markSize() const { return size_; }
    QSize sizeHint() const override;

    // The source's colour as painted in the given palette (lightened in the
    // dark theme, then mapped through the palette's older fixed colours).
    static QColor colorFor(const QString &provider, const AppPalette &palette);
    // The Material icon the mark shows; empty for the lettered Coinbase mark.
    static QString iconFor(const QString &provider);
    // Paints the mark of `provider` into the square `area` (views that draw a
    // mark among their own painting, such as the source tile).
    static void paint(QPainter &painter, const QRectF &area, const QString &provider,
                      const AppPalette &palette);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString provider_;
    qreal size_;
};

} // namespace ambrel
