#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <optional>

namespace ambrel {

// One chart picture fitted whole into its box, zoomable from half to five times
// that size with the wheel and movable by dragging.
class TradeChartView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinZoom = 0.5;
    static constexpr double kMaxZoom = 5.0;

    TradeChartView(QImage image, QSize box, QWidget *parent = nullptr);

    double zoom() const { return zoom_; }
    // Zooms about a point of the view (its centre by default), kept within the limits.
    void setZoom(double zoom, std::optional<QPointF> anchor = std::nullopt);
    QPointF offset() const { return offset_; }
    void panBy(QPointF delta);
    // The picture's place in the view at the current zoom and offset.
    QRectF pictureRect() const;

    QSize sizeHint() const override { return box_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    double fitScale() const;
    void clampOffset();

    QImage image_;
    QSize box_;
    double zoom_ = 1.0;
    QPointF offset_; // of the picture's centre from the view's centre
    std::optional<QPointF> dragFrom_;
};

// The chart dialog: the title, the picture (or "This chart could not be opened."
// when it does not decode) in a box 900 wide and 65 % of the window's height
// high, and "Close". Completes when it is closed.
QCoro::Task<> showTradeChart(QWidget *context, QString title, QByteArray picture);

} // namespace ambrel
