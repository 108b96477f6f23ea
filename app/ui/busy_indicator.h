#pragma once

#include "ui/palette.h"

#include <QTimer>
#include <QWidget>

namespace ambrel {

// A circular, indeterminate progress indicator, in the accent colour unless told otherwise (on an
// accent fill, for instance).
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget *parent = nullptr);

    void setRole(PaletteRole role);
    // The ring drawn with this opacity (1 unless told otherwise).
    void setOpacity(qreal opacity);

    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer frames_;
    int angle_ = 0;
    PaletteRole role_ = PaletteRole::accent;
    qreal opacity_ = 1;
};

} // namespace ambrel
