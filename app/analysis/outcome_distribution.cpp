/*
 * Sorts trade results into equal-width bins around zero and paints them as a bar chart with
 * tooltips. OutcomeBins::of() picks the step, counts the bins and fixes the count axis; the other
 * bin methods turn a bin number k into edges and texts. Bin 0 holds exact zeros, negative k losses
 * and positive k gains, while positions count columns from the left. OutcomeChart paints and
 * hit-tests from the same few geometry helpers, so a change to one must suit both.
 * OutcomeDistribution shows either the chart or an empty note.
 */
#include "analysis/outcome_distribution.h"

#include "analysis/performance_empty.h"
#include "analysis/tabular_text.h"
#include "core/formatting.h"
#include "ui/palette.h"
#include "ui/text_scale.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ambrel {
namespace {

// Natural logarithm of ten; dividing std::log(x) by it gives the base-ten logarithm.
constexpr double kLn10 = 2.302585092994046;

// Whole powers of ten are exact; only the fractional ones are left to pow.
double powerOfTen(int exponent)
{
    if (exponent < 0) return std::pow(10.0, exponent);
    double power = 1;
    for (int i = 0; i < exponent; ++i)
        power *= 10;
    return power;
}

// Bin numbers stay small (a range spans at most ten steps each side), so a value outside int's
// range is a fault of the binning: it stops at the nearest int rather than being undefined.
int ceilToInt(double value)
{
    const double up = std::ceil(value);
    // Written as a negated comparison so that NaN, which fails every comparison, also returns here
    // instead of reaching the cast.
    if (!(up > std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (!(up < std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(up);
}

QString decimalText(double value)
{
    return formatDecimal(value, QStringLiteral("0.##"));
}

qreal scale()
{
    return textScaleFactor();
}

QFont labelFont(int weight = QFont::Normal)
{
    return smallFont(10, weight);
}

qreal lineHeight()
{
    return QFontMetricsF(labelFont()).height();
}

} // namespace

OutcomeBins OutcomeBins::of(const std::vector<double> &results)
{
    OutcomeBins bins;
    for (const double result : results) {
        bins.lo = std::min(bins.lo, result);
        bins.hi = std::max(bins.hi, result);
    }
    // Results near the ends of the double range overflow the span itself; its tenth is taken in
    // two halves then, which stays finite.
    const double span = bins.hi - bins.lo;
    // The floor of 0.01 keeps the step above zero when all results are zero, so the divisions by
    // it below stay defined.
    bins.raw = std::max(std::isfinite(span) ? span / 10 : bins.hi / 10 - bins.lo / 10, 0.01);
    // raw lies between 0.01 and about 3.6e307, so the exponent is between -2 and 307.
    bins.magnitude = powerOfTen(static_cast<int>(std::floor(std::log(bins.raw) / kLn10)));
    // The step is the first of 1, 2, 5 or 10 times the magnitude that reaches raw. Results of -30,
    // 45 and 120 span 150, so raw is 15, the magnitude 10 and the step 20. Factor 10 also covers a
    // logarithm rounded just below a whole number: raw 1000 with magnitude 100 still gets step
    // 1000.
    bins.step = bins.magnitude * 10;
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (bins.magnitude * factor >= bins.raw) {
            bins.step = bins.magnitude * factor;
            break;
        }
    }
    // With lo -30, hi 120 and step 20 this gives 2 negative and 6 positive bins; a partly used
    // outer bin counts as a whole one.
    bins.negativeBins = ceilToInt(std::fabs(bins.lo) / bins.step);
    bins.positiveBins = ceilToInt(bins.hi / bins.step);
    bins.counts.assign(static_cast<std::size_t>(bins.binCount()), 0);
    // Adding negativeBins shifts bin numbers to indexes from 0: with 2 negative bins, -30 in bin
    // -2 goes to index 0 and 45 in bin 3 to index 5.
    for (const double result : results)
        ++bins.counts[static_cast<std::size_t>(bins.binOf(result) + bins.negativeBins)];
    // At least 1, because a maximum of 0 would make yStep 0 and the next division divide by it.
    bins.maxCount = std::max(1, *std::max_element(bins.counts.begin(), bins.counts.end()));
    // Integer divisions that round up, giving at most four whole-number steps. A maximum of 10
    // gives yStep 3, 4 ticks and yMax 12; a maximum of 5 gives 2, 3 and 6.
    bins.yStep = (bins.maxCount + 3) / 4;
    bins.ticks = (bins.maxCount + bins.yStep - 1) / bins.yStep;
    bins.yMax = bins.yStep * bins.ticks;
    return bins;
}

// Rounds away from zero, so a bin includes its outer edge: at step 20, 20 is in bin 1, 20.5 in bin
// 2 and -20 in bin -1. Zero has a bin of its own.
int OutcomeBins::binOf(double result) const
{
    if (result > 0) return ceilToInt(result / step);
    if (result < 0) return -ceilToInt(std::fabs(result) / step);
    return 0;
}

// The outer bins of results near the ends of the double range reach past them; their edges
// stop at the largest finite value.
double OutcomeBins::edgeOf(int k) const
{
    constexpr double largest = std::numeric_limits<double>::max();
    return std::clamp(k * step, -largest, largest);
}

QString OutcomeBins::rangeText(int k) const
{
    if (k == 0) return QStringLiteral("0");
    const double edge = edgeOf(k);
    // The inner edge is the outer edge of the neighbour nearer zero. At step 20, bin 3 reads "40
    // to 60" and bin -2 "-40 to -20", the smaller number first on both sides.
    const double inner = edgeOf(k - (k > 0 ? 1 : -1));
    return decimalText(std::min(edge, inner)) + QStringLiteral(" to ") + decimalText(std::max(edge, inner));
}

QString OutcomeBins::axisLabel(int k) const
{
    const double value = edgeOf(k);
    if (k == 0) return decimalText(0);
    // Edges below 1 keep their decimals, since steps can be as small as 0.01.
    return std::fabs(value) >= 1 ? compactNumber(value) : decimalText(value);
}

QStringList OutcomeBins::yLabels() const
{
    QStringList labels;
    // From the top down, one more label than ticks: yStep 3 with 4 ticks gives 12, 9, 6, 3, 0.
    for (int n = ticks; n >= 0; --n)
        labels.append(compactNumber(yStep * n));
    return labels;
}

OutcomeChart::OutcomeChart(OutcomeBins bins, QString currency, QWidget *parent)
    : QWidget(parent), bins_(std::move(bins)), currency_(std::move(currency))
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Trade outcome distribution"));
}

void OutcomeChart::setBins(OutcomeBins bins, QString currency)
{
    // Equal data causes no repaint. Otherwise the size hints are renewed too, as they depend on
    // the number of bins and the width of the largest count.
    if (bins == bins_ && currency == currency_) return;
    bins_ = std::move(bins);
    currency_ = std::move(currency);
    updateGeometry();
    update();
}

bool OutcomeChart::crowdedAt(qreal width) const
{
    // The same sum as the preferred width in sizeHint(): 9 bins at scale 1 need 424 px, and below
    // that paintEvent() drops every other axis label.
    return width < (bins_.binCount() * 44 + 28) * scale();
}

QString OutcomeChart::tooltipOf(int k) const
{
    const int count = bins_.countOf(k);
    return bins_.rangeText(k) + QLatin1Char(' ') + currency_ + QStringLiteral(" · ") +
           QString::number(count) + (count == 1 ? QStringLiteral(" trade") : QStringLiteral(" trades"));
}

qreal OutcomeChart::chartTop() const
{
    return lineHeight() + 3;
}

qreal OutcomeChart::chartHeight() const
{
    // Grows with the text scale but does not shrink below 136: scale 1.5 gives 204, scale 0.8
    // still 136.
    return 136 * std::max(1.0, scale());
}

qreal OutcomeChart::axisWidth() const
{
    // Estimated at 7 scaled pixels per character of the top label, with 25 as the minimum, so two
    // digits take 25 and four characters at scale 1 take 28.
    const qsizetype characters = compactNumber(bins_.yMax).size();
    return std::max(25.0, 7 * scale() * static_cast<qreal>(characters));
}

// Repeats the column layout of paintEvent(), but counts the gaps between bars and the label strip
// as part of the bin. A widget no wider than the axis has no bins to hit.
std::optional<int> OutcomeChart::binUnder(const QPointF &point) const
{
    const qreal left = axisWidth();
    const qreal width = (this->width() - left) / bins_.binCount();
    if (point.x() < left || width <= 0 || point.y() < chartTop() || point.y() > chartTop() + chartHeight())
        return std::nullopt;
    // A point exactly on the right edge would give a position one past the end, so it is held to
    // the last column.
    const int position = std::min(bins_.binCount() - 1, static_cast<int>((point.x() - left) / width));
    return bins_.binAt(position);
}

// The width plays no part: the caption, the chart, a gap of 6 and the title line that paintEvent()
// draws below it add up to the height.
int OutcomeChart::heightForWidth(int) const
{
    return qCeil(chartTop() + chartHeight() + 6 + lineHeight());
}

QSize OutcomeChart::sizeHint() const
{
    return QSize(qCeil((bins_.binCount() * 44 + 28) * scale()), heightForWidth(0));
}

QSize OutcomeChart::minimumSizeHint() const
{
    return QSize(qCeil(axisWidth()) + bins_.binCount() * 4, heightForWidth(0));
}

bool OutcomeChart::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto *help = static_cast<QHelpEvent *>(event);
    if (const std::optional<int> k = binUnder(help->pos()))
        QToolTip::showText(help->globalPos(), tooltipOf(*k), this);
    else
        QToolTip::hideText();
    return true;
}

void OutcomeChart::paintEvent(QPaintEvent *)
{
    const AppPalette colors = AppPalette::of(this);
    const qreal s = scale();
    const qreal top = chartTop();
    const qreal height = chartHeight();
    const qreal line = lineHeight();
    const qreal left = axisWidth();
    const qreal full = width();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(labelFont());

    painter.setPen(colors.muted());
    painter.drawText(QRectF(0, 0, full, line), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Number of trades"));
    painter.drawText(QRectF(0, top + height + 6, full, line), Qt::AlignHCenter | Qt::AlignVCenter,
                     QStringLiteral("Net P/L (") + currency_ + QLatin1Char(')'));

    const QStringList yLabels = bins_.yLabels();
    // The first label starts at the chart's top and the last ends 16 scaled pixels above its
    // bottom. The division by ticks relies on of() giving at least one.
    const qreal labelSpan = height - 16 * s - line;
    for (int i = 0; i < yLabels.size(); ++i) {
        const qreal y = top + labelSpan * i / bins_.ticks;
        painter.drawText(QRectF(0, y, left - 4, line), Qt::AlignRight | Qt::AlignVCenter, yLabels.at(i));
    }

    const qreal gridSpan = height - 34 * s;
    painter.setPen(QPen(colors.line(), 1));
    for (int j = 0; j <= bins_.ticks; ++j) {
        // Rounding and adding half a pixel centres the 1 px pen on a pixel row, so antialiasing
        // does not smear the line over two.
        const qreal y = std::round(top + 7 * s + gridSpan * j / bins_.ticks) + 0.5;
        painter.drawLine(QPointF(left, y), QPointF(full, y));
    }

    const bool crowded = crowdedAt(full);
    const qreal binWidth = (full - left) / bins_.binCount();
    // The lowest 20 scaled pixels are the axis labels' strip; the bars stand 7 above it, on the
    // last grid line.
    const qreal area = height - 20 * s;
    for (int position = 0; position < bins_.binCount(); ++position) {
        const int k = bins_.binAt(position);
        const QRectF column(left + position * binWidth + 2, top, std::max(0.0, binWidth - 4), height);
        const QRectF labelBox(column.left(), top + area, column.width(), 20 * s);
        // Bin 0 is even and keeps its label when crowded. The test is against 0, not 1, because -3
        // % 2 is -1 in C++.
        const QString label = crowded && k % 2 != 0 ? QString() : bins_.axisLabel(k);
        painter.save();
        // Keeps a long label inside its own column; restore() lifts the clip before the bar is
        // drawn.
        painter.setClipRect(labelBox);
        painter.setPen(colors.muted());
        painter.drawText(labelBox, Qt::AlignCenter | Qt::TextSingleLine, label);
        painter.restore();

        const int count = bins_.countOf(k);
        if (count <= 0) continue;
        // At scale 1 the area is 116, so a count of 3 with yMax 6 gives 92 * 3 / 6 = 46 px. The 24
        // left out make room for the number above the bar.
        const qreal barHeight = std::max(0.0, area - 24 * s) * count / bins_.yMax;
        const qreal bottom = top + area - 7 * s;
        QColor fill = k < 0 ? colors.negative() : k == 0 ? colors.muted() : colors.positive();
        fill.setAlphaF(0.8);
        QPainterPath bar;
        const QRectF barRect(column.left(), bottom - barHeight, column.width(), barHeight);
        const qreal radius = std::min({3.0, barRect.width() / 2, barRect.height()});
        // The shape reaches below the baseline by the radius and the clip cuts that part off, so
        // only the top corners look rounded.
        bar.addRoundedRect(barRect.adjusted(0, 0, 0, radius), radius, radius);
        painter.save();
        painter.setClipRect(QRectF(column.left(), top, column.width(), bottom - top));
        painter.fillPath(bar, fill);
        painter.restore();
        painter.setPen(colors.ink());
        painter.setFont(labelFont(QFont::Bold));
        painter.drawText(QRectF(column.left() - 2, barRect.top() - line, column.width() + 4, line),
                         Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, QString::number(count));
        // Back to the normal weight, or the next column's axis label would be bold.
        painter.setFont(labelFont());
    }
}

OutcomeDistribution::OutcomeDistribution(const PerformanceSample &sample, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (sample.priced().empty()) {
        layout->addWidget(new PerformanceEmpty(
            QStringLiteral("No priced closed trades"),
            QStringLiteral("Choose a different account, date range, or trading mode."), this));
        // chart_ is left unset here, which setSample() reads as the empty state.
        return;
    }
    chart_ = new OutcomeChart(OutcomeBins::of(sample.pricedResults()), sample.currency().value_or(QString()),
                              this);
    layout->addWidget(chart_);
    layout->addStretch();
}

bool OutcomeDistribution::setSample(const PerformanceSample &sample)
{
    // False when the sample goes from empty to priced or back, as the widget then needs other
    // content and must be built anew. Empty to empty is true with nothing to do.
    if (sample.priced().empty() != !chart_) return false;
    if (chart_) chart_->setBins(OutcomeBins::of(sample.pricedResults()), sample.currency().value_or(QString()));
    return true;
}

} // namespace ambrel
