#pragma once

#include <QTimer>
#include <QWidget>

namespace ambrel {

// A circular, indeterminate progress indicator in the accent colour.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer frames_;
    int angle_ = 0;
};

} // namespace ambrel
