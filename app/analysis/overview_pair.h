#pragma once

#include <QWidget>

namespace ambrel {

class Glass;

// Two views in standard panels: side by side in the ratio leftFlex : rightFlex
// with panels of equal height (at least minHeight, else the taller content),
// or one above the other at full width. A view may be left out and made later in
// its place (content()), so it is polished once, where it stays.
class OverviewPair : public QWidget {
    Q_OBJECT
public:
    OverviewPair(bool wide, int minHeight, int leftFlex, int rightFlex, QWidget *left, QWidget *right,
                 QWidget *parent = nullptr);

    // Where the left or right view goes: a view made with this as its parent is put in place by
    // setContent().
    QWidget *content(bool left) const { return left ? leftContent_ : rightContent_; }
    void setContent(bool left, QWidget *view);

    bool wide() const { return wide_; }
    Glass *leftPanel() const { return leftPanel_; }
    Glass *rightPanel() const { return rightPanel_; }

private:
    bool wide_;
    Glass *leftPanel_;
    Glass *rightPanel_;
    QWidget *leftContent_;
    QWidget *rightContent_;
};

} // namespace ambrel
