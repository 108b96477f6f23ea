#pragma once

#include "analysis/performance_sample.h"

#include <QWidget>

#include <vector>

namespace ambrel {

// The bins of the outcome histogram: a step on a 1, 2, 5 ladder, losses to
// the left, gains to the right and a bin of its own for results of exactly zero.
struct OutcomeBins {
    double lo = 0;
    double hi = 0;
    double raw = 0;
    double magnitude = 0;
    double step = 0;
    int negativeBins = 0;
    int positiveBins = 0;
    std::vector<int> counts; // position k + negativeBins holds bin k
    int maxCount = 1;
    int yStep = 1;
    int ticks = 1;
    int yMax = 1;

    static OutcomeBins of(const std::vector<double> &results);
    bool operator==(const OutcomeBins &) const = default;

    int binCount() const { return negativeBins + positiveBins + 1; }
    // The signed index of the bin at a position, and back.
    int binAt(int position) const { return position - negativeBins; }
    int countOf(int k) const { return counts[static_cast<std::size_t>(k + negativeBins)]; }
    // The bin a result falls in: ceil(v / step) above zero, its mirror below, 0 for zero.
    int binOf(double result) const;

    // k × step, kept within the finite doubles.
    double edgeOf(int k) const;
    // "0", "0 to 10", "-20 to -10".
    QString rangeText(int k) const;
    // The axis label under bin k; compact from a magnitude of 1.
    QString axisLabel(int k) const;
    // The y-axis labels from the top (y max) down to 0.
    QStringList yLabels() const;
};

// The chart itself, painted: the axis title, the y axis and its lines, one
// column per bin with its bar, count and axis label, and the x-axis title.
class OutcomeChart : public QWidget {
    Q_OBJECT
public:
    OutcomeChart(OutcomeBins bins, QString currency, QWidget *parent = nullptr);

    const OutcomeBins &bins() const { return bins_; }
    // Shows other bins in place; repaints (and measures again) only when they differ.
    void setBins(OutcomeBins bins, QString currency);
    // Crowded below (bin count × 44 + 28) × text scale: odd bins lose their labels.
    bool crowdedAt(qreal width) const;
    // The tooltip of bin k: its range, the currency and the trade count.
    QString tooltipOf(int k) const;
    // The bin under a point of the widget, or none.
    std::optional<int> binUnder(const QPointF &point) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    qreal chartTop() const;
    qreal chartHeight() const;
    qreal axisWidth() const;

    OutcomeBins bins_;
    QString currency_;
};

// The "Trade outcome distribution" histogram of the sample's priced results,
// or its empty state when nothing is priced.
class OutcomeDistribution : public QWidget {
    Q_OBJECT
public:
    explicit OutcomeDistribution(const PerformanceSample &sample, QWidget *parent = nullptr);

    // None while the sample has no priced trades.
    OutcomeChart *chart() const { return chart_; }
    // Shows a newer sample in place; false when it needs the other form (the chart or the empty
    // state) and must be built anew.
    bool setSample(const PerformanceSample &sample);

private:
    OutcomeChart *chart_ = nullptr;
};

} // namespace ambrel
