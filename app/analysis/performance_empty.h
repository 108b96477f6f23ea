#pragma once

#include <QWidget>

namespace ambrel {

// The empty state of a performance panel: a medium title over a small body,
// left-aligned, with 20 points of space above and below.
class PerformanceEmpty : public QWidget {
    Q_OBJECT
public:
    PerformanceEmpty(const QString &title, const QString &body, QWidget *parent = nullptr);
};

} // namespace ambrel
