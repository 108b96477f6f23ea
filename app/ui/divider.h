#pragma once

#include <QWidget>

namespace ambrel {

// A 1-pixel line in the palette's line colour in the middle of its space
// (24 by default), across or down.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(Qt::Orientation orientation = Qt::Horizontal, int space = 24, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::Orientation orientation_;
};

} // namespace ambrel
