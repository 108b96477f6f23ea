#pragma once

#include "core/controller.h"
#include "core/trade_records.h"
#include "ui/palette.h"

#include <QColor>
#include <QCoroTask>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace ambrel {

class PerformanceToggle;
class StyledText;

// The trades of one exact currency whose net_pnl reads as a finite number (the
// statistics' lenient rule) and whose closed_at is a time, sorted by the
// closed_at text. The records stay those of the held answer.
RecordRefs pricedCurveTrades(const RecordRefs &trades, const QString &currency);
// 0 followed by the running total of net_pnl after each trade, in list order.
// Throws std::invalid_argument for a trade without a number (callers pass priced trades).
std::vector<double> cumulativeResults(const RecordRefs &trades);
// 0 followed by one sum per UTC−05:00 day, the days in the order first met.
std::vector<double> dailyResults(const RecordRefs &trades);

using CurveValues = std::shared_ptr<const std::vector<double>>;

// The series of one journal answer in one currency, worked out once: every
// view on the same answer and currency shares it, so a rebuild does not read
// the journal again.
struct CurveSeries {
    RecordRefs priced;
    CurveValues cumulative;
    CurveValues daily;
    QString firstDate; // "MMM d" of the first and last priced trade, UTC−05:00
    QString lastDate;

    static std::shared_ptr<const CurveSeries> of(const TradeList &trades, const QString &currency);
    // The series of a new answer, worked out on a worker, with the curves' lines painted ahead
    // for it in the sizes and colours the previous answer's curves were painted in.
    static void prepare(const TradeList &trades, const QString &currency);
};

// The points of a line drawn left to right that still show at `columnWidth`: of the points
// in one column the first, the lowest, the highest and the last, in their own order. A
// column of up to four points keeps them all. `columnWidth` must be positive.
std::vector<QPointF> columnOutline(const std::vector<QPointF> &points, qreal columnWidth);

// Where the painter puts things in an area of a given size.
struct CurveGeometry {
    bool drawn = false;
    qreal gutter = 0, padding = 0, plotHeight = 0, plotWidth = 0;
    double lo = 0, hi = 0;
    std::vector<QPointF> points;
    std::vector<qreal> gridY;
    std::vector<QString> axisLabels;
};

// Paints a realized-result series: a sparkline in `lineColor` when one is set,
// else the full chart with grid and axis labels; with a currency `label` also
// dashed grid lines, the end dot and the result chip.
class CurvePainter {
public:
    CurvePainter(CurveValues values, AppPalette palette, std::optional<QColor> lineColor,
                 std::optional<QString> label);

    const CurveValues &values() const { return values_; }
    CurveGeometry geometry(const QSizeF &size) const;
    // The same without the line's points but its last: what the grid and the end chip are placed by.
    CurveGeometry frameGeometry(const QSizeF &size) const;
    // The end label's text and the chip behind it (normal mode with a label only).
    std::optional<QString> endText() const;
    QRectF endChip(const QSizeF &size) const;
    void paint(QPainter &painter, const QSizeF &size) const;
    // Some of its layers, bottom to top: the grid with its axis labels, the line with the area
    // under it, the end dot with its chip. `g` is the geometry of `size`.
    enum Layer { kGrid = 1, kLine = 2, kEnd = 4, kAllLayers = 7 };
    void paint(QPainter &painter, const QSizeF &size, const CurveGeometry &g, int layers = kAllLayers) const;
    bool shouldRepaint(const CurvePainter &previous) const;

    // The compact axis text of a value ("12.3K", "−$1.5K" for USD).
    static QString axisText(double value, const std::optional<QString> &label);
    static QFont axisFont();
    static QFont endFont();

private:
    CurveGeometry geometry(const QSizeF &size, bool allPoints) const;

    bool sparkline() const { return lineColor_.has_value(); }
    QRectF endChip(const QSizeF &size, const CurveGeometry &g, const QString &text) const;
    CurveValues values_;
    AppPalette palette_;
    std::optional<QColor> lineColor_;
    std::optional<QString> label_;
};

// The line of a curve as painted at one size, kept for every canvas that shows the same values
// the same way (a page built again paints its curve from it, without stroking it anew).
struct CurveLineLayer;

// A widget that paints with a CurvePainter and repaints only when asked to. The line layer is
// painted once for its values, size, pixel ratio and brightness, into a picture shared with the
// canvases made later for the same values: a large journal's curve takes milliseconds to stroke.
// The grid, the labels and the chip are painted straight onto the widget each time, so their
// text is drawn as every other text is.
class CurveCanvas : public QWidget {
    Q_OBJECT
public:
    CurveCanvas(CurveValues values, std::optional<QColor> lineColor, std::optional<QString> label,
                QWidget *parent = nullptr);
    void setValues(CurveValues values);
    CurvePainter painter() const;

    // Whether the line shown is the one painted for the canvas's size now (while the window is
    // resized, the last one, stretched, until a worker has painted this size's).
    bool lineFitsSize() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> paintLineAhead();

    CurveValues values_;
    std::optional<QColor> lineColor_;
    std::optional<QString> label_;
    std::shared_ptr<const CurveLineLayer> line_;
    bool paintingAhead_ = false;
};

// The realized net result over the closed trades of one currency, as a running
// total or by day. Compact on the Overview (no panel of its own), full in the
// performance page's dialog (in a standard panel).
class RealizedCurve : public QWidget {
    Q_OBJECT
public:
    RealizedCurve(TradeList trades, QString currency, bool compact, QWidget *parent = nullptr);

    bool daily() const { return daily_; }
    void setDaily(bool daily);
    // Another answer's trades: the curve takes the new series in place when its form stays (the
    // same currency, a line or none), else it is laid out anew.
    void setTrades(TradeList trades, QString currency);
    const CurveSeries &series() const { return *series_; }
    // The canvas, or none with fewer than two priced trades.
    CurveCanvas *canvas() const { return canvas_; }
    QString title() const;
    QString subtitle() const;

private:
    void build();
    static QString canvasName(int count);

    TradeList trades_;
    QString currency_;
    bool compact_;
    bool daily_ = false;
    std::shared_ptr<const CurveSeries> series_;
    CurveCanvas *canvas_ = nullptr;
    StyledText *firstDate_ = nullptr;
    StyledText *lastDate_ = nullptr;
    QWidget *content_ = nullptr;
};

} // namespace ambrel
