#pragma once

#include "ui/palette.h"

#include <QWidget>

namespace ambrel {

// A 34 by 34 tile, corner radius 8, tinted with the colour at 10 % opacity,
// holding a 21-point Material icon in the colour.
class PerformanceIcon : public QWidget {
    Q_OBJECT
public:
    PerformanceIcon(const QString &icon, PaletteRole color, QWidget *parent = nullptr);

    QString icon() const { return icon_; }
    PaletteRole color() const { return color_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString icon_;
    PaletteRole color_;
};

} // namespace ambrel
