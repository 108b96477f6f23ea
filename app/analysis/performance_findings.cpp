/*
 * Turns a performance sample into rows of plain-language text. Static functions first work out the
 * wording, icons and colours as plain values, and shownOf bundles them into one comparable record.
 * The constructor stores that record and builds its rows from it; they do not change afterwards.
 * Comparing the stored record with that of a newer sample tells an owner whether this widget can
 * stay.
 */
#include "analysis/performance_findings.h"

#include "analysis/performance_empty.h"
#include "analysis/performance_icon.h"
#include "analysis/tabular_text.h"
#include "ui/glass.h"
#include "ui/styled_text.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace ambrel {
namespace {

QWidget *findingRow(const Finding &finding, QWidget *parent)
{
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(9);
    row->addWidget(new PerformanceIcon(finding.icon, finding.color, content), 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto *title = new StyledText(finding.title, content);
    title->setFont(smallFont(12, QFont::DemiBold));
    setTone(title, PaletteRole::ink);
    texts->addWidget(title);
    texts->addWidget(new StyledText(finding.body, TextRole::bodySmall, content));
    // The stretch of 1 gives the texts all the width the icon leaves.
    row->addLayout(texts, 1);
    return new Glass(content, QMargins(8, 8, 8, 8), parent);
}

} // namespace

int PerformanceFindings::losingShare(int losses, int priced)
{
    // Keeps the division from running on zero. Otherwise 100.0 makes it a floating-point one: 2
    // losses of 3 priced give 66.67, shown as 67.
    if (priced <= 0) return 0;
    return static_cast<int>(std::lround(100.0 * losses / priced));
}

std::vector<Finding> PerformanceFindings::findings(const PerformanceSample &sample)
{
    const int n = static_cast<int>(sample.priced().size());
    const int w = static_cast<int>(sample.wins().size());
    const int l = static_cast<int>(sample.losses().size());
    // Breakeven is the remainder, so the three counts add up to n: 10 priced with 4 wins and 5
    // losses leave 1.
    const int b = n - l - w;
    // The comparison is strict, so a tie such as 3 wins and 3 losses keeps the neutral icon and
    // accent colour.
    const bool losing = w < l;
    std::vector<Finding> found;
    found.push_back(
        {losing ? QStringLiteral("trending_down") : QStringLiteral("analytics"),
         QStringLiteral("%1 of %2 closed at a loss").arg(l).arg(n),
         QStringLiteral("%1% losing · %2 winning · %3 breakeven").arg(losingShare(l, n)).arg(w).arg(b),
         losing ? PaletteRole::negative : PaletteRole::accent});
    found.push_back({QStringLiteral("gps_fixed"),
                     sample.money(sample.average()) + QStringLiteral(" average per trade"),
                     sample.money(sample.pricedTotal()) + QStringLiteral(" net P/L ÷ %1 trades").arg(n),
                     PerformanceSample::signRole(sample.average())});
    const std::optional<double> avgWin = sample.avgWin();
    const std::optional<double> avgLoss = sample.avgLoss();
    if (avgWin && avgLoss) {
        // The sign of avgLoss is turned round before formatting: a held 50 reaches money as -50.
        found.push_back({QStringLiteral("balance"), QStringLiteral("Average win vs. average loss"),
                         sample.money(avgWin) + QStringLiteral(" average win · ") + sample.money(-*avgLoss) +
                             QStringLiteral(" average loss"),
                         PaletteRole::accent});
    } else {
        // Without both averages a hint takes this place, so the list has three entries either way.
        found.push_back({QStringLiteral("balance"), QStringLiteral("Payoff ratio needs wins and losses"),
                         QStringLiteral("Both are needed to compare typical trade sizes."),
                         PaletteRole::accent});
    }
    return found;
}

std::optional<QString> PerformanceFindings::smallSampleLine(const PerformanceSample &sample)
{
    const auto n = sample.priced().size();
    if (n >= 10) return std::nullopt;
    return QStringLiteral("Small sample · %1 priced %2").arg(n).arg(n == 1 ? u"trade" : u"trades");
}

std::optional<PerformanceFindings::Shown> PerformanceFindings::shownOf(const PerformanceSample &sample)
{
    // No record stands for the empty state, so findings and smallSampleLine are not called from
    // here with zero priced trades.
    if (sample.priced().empty()) return std::nullopt;
    return Shown{findings(sample), smallSampleLine(sample)};
}

bool PerformanceFindings::shows(const PerformanceSample &sample) const
{
    // Two empty samples compare equal, and an empty one differs from a filled one; otherwise every
    // text, icon and colour must match.
    return shownOf(sample) == shown_;
}

PerformanceFindings::PerformanceFindings(const PerformanceSample &sample, QWidget *parent)
    : QWidget(parent), shown_(shownOf(sample))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    // This is the same test as in shownOf, so below the return shown_ holds a value and can be
    // dereferenced.
    if (sample.priced().empty()) {
        layout->addWidget(new PerformanceEmpty(
            QStringLiteral("Waiting for trade results"),
            QStringLiteral("These comparisons appear when a closed trade has a recorded net result."), this));
        return;
    }
    for (const Finding &finding : shown_->findings)
        layout->addWidget(findingRow(finding, this));
    if (const std::optional<QString> &line = shown_->smallSample)
        layout->addWidget(new StyledText(*line, TextRole::bodySmall, this));
    // Takes up spare height, which keeps the rows together at the top.
    layout->addStretch();
}

} // namespace ambrel
