#pragma once

#include "analysis/instrument_results.h"
#include "analysis/performance_sample.h"

#include <QScrollArea>
#include <QWidget>

#include <optional>
#include <vector>

namespace ambrel {

class StyledText;

// One cell of the heatmap: its trades (none when the cell is empty) and their mean.
struct HeatmapCell {
    QString session;
    int weekday = 0;
    std::optional<RecordRefs> trades;
    std::optional<double> mean;
};

// The painted table of the heatmap: sessions down, weekdays across.
class HeatmapTable : public QWidget {
    Q_OBJECT
public:
    HeatmapTable(const PerformanceSample &sample, OpenTrades onOpen, QWidget *parent = nullptr);
    // Shows a newer sample in place: its cells are worked out again, the size follows the rows
    // and columns, and the table repaints only when a cell shows something else.
    void setSample(const PerformanceSample &sample, OpenTrades onOpen);

    const std::vector<int> &weekdays() const { return weekdays_; }
    const std::vector<QString> &sessions() const { return sessions_; }
    double largestSize() const { return largest_; }
    const HeatmapCell &cell(int row, int column) const;
    // The cell's tint opacity over the fill colour: 0 without trades, else 0.07 to 0.29.
    double opacityOf(const HeatmapCell &cell) const;
    QString cellText(const HeatmapCell &cell) const;
    QString tooltipOf(const HeatmapCell &cell) const;
    // The painted area of a cell, and the cell under a point (row, column).
    QRectF cellRect(int row, int column) const;
    std::optional<std::pair<int, int>> cellUnder(const QPointF &point) const;
    // Opens the cell's trades, as a click on it does; an empty cell does nothing.
    void open(int row, int column) const;

    static QString dayName(int weekday);
    // (days × 57 + 75) × text scale.
    int neededWidth() const;
    int tableHeight() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void fill(const PerformanceSample &sample);
    qreal sessionWidth() const;
    qreal dayWidth() const;
    qreal headerHeight() const;
    qreal rowHeight() const;

    PerformanceSample sample_;
    OpenTrades onOpen_;
    std::vector<int> weekdays_;
    std::vector<QString> sessions_;
    std::vector<HeatmapCell> cells_; // row by row
    double largest_ = 0;
};

// "Trading time heatmap": the average result of the timed priced trades by
// entry session and weekday in fixed UTC windows, with its count line and
// legend; the table scrolls sideways when the panel is too narrow for it.
class SessionHeatmap : public QWidget {
    Q_OBJECT
public:
    SessionHeatmap(const PerformanceSample &sample, OpenTrades onOpen, QWidget *parent = nullptr);

    // None while no priced trade is timed.
    HeatmapTable *table() const { return table_; }
    // Shows a newer sample in place; false when it needs the other form (the table or the empty
    // state) and must be built anew.
    bool setSample(const PerformanceSample &sample, OpenTrades onOpen);
    QScrollArea *scroller() const { return scroller_; }
    // "12 timed trades · USD · Fixed UTC windows".
    QString countLine() const { return countLine_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitScroller();
    static QString countLineOf(const PerformanceSample &sample);

    HeatmapTable *table_ = nullptr;
    StyledText *count_ = nullptr;
    QScrollArea *scroller_ = nullptr;
    QString countLine_;
};

} // namespace ambrel
