#pragma once

#include "ui/palette.h"

#include <QWidget>

namespace ambrel {

// The size of an icon tile: its side, corner radius and the opacity of its tint.
struct IconTileShape {
    int side = 34;
    qreal radius = 8;
    qreal tint = 0.10;
};

// A square tile tinted with the colour, holding a 21-point Material icon in the colour;
// 34 by 34 with corner radius 8 and a 10 % tint unless another shape is given.
class PerformanceIcon : public QWidget {
    Q_OBJECT
public:
    PerformanceIcon(const QString &icon, PaletteRole color, QWidget *parent = nullptr,
                    IconTileShape shape = {});

    QString icon() const { return icon_; }
    PaletteRole color() const { return color_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString icon_;
    PaletteRole color_;
    IconTileShape shape_;
};

} // namespace ambrel
