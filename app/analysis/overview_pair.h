#pragma once

#include <QWidget>

namespace ambrel {

class Glass;

// Two views in standard panels: side by side in the ratio leftFlex : rightFlex
// with panels of equal height (at least minHeight, else the taller content),
// or one above the other at full width.
class OverviewPair : public QWidget {
    Q_OBJECT
public:
    OverviewPair(bool wide, int minHeight, int leftFlex, int rightFlex, QWidget *left, QWidget *right,
                 QWidget *parent = nullptr);

    bool wide() const { return wide_; }
    Glass *leftPanel() const { return leftPanel_; }
    Glass *rightPanel() const { return rightPanel_; }

private:
    bool wide_;
    Glass *leftPanel_;
    Glass *rightPanel_;
};

} // namespace ambrel
