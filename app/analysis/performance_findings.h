#pragma once

#include "analysis/performance_sample.h"

#include <QColor>
#include <QWidget>

#include <optional>
#include <vector>

namespace ambrel {

// One plain-language finding: its icon, title, body and colour.
struct Finding {
    QString icon;
    QString title;
    QString body;
    PaletteRole color;
    bool operator==(const Finding &) const = default;
};

// The "What the data says" content: the share of losing trades, the average
// result per trade and the average win against the average loss, then a
// warning when fewer than ten trades are priced.
class PerformanceFindings : public QWidget {
    Q_OBJECT
public:
    explicit PerformanceFindings(const PerformanceSample &sample, QWidget *parent = nullptr);
    // Whether a sample's findings read exactly as the ones shown (then nothing need be built).
    bool shows(const PerformanceSample &sample) const;

    // The three findings of a sample with priced trades.
    static std::vector<Finding> findings(const PerformanceSample &sample);
    // "Small sample · 4 priced trades", or none from ten priced trades.
    static std::optional<QString> smallSampleLine(const PerformanceSample &sample);
    // 100 × losses / priced, rounded half away from zero.
    static int losingShare(int losses, int priced);

private:
    // What is shown: none for the empty state, else the findings and the small-sample line.
    struct Shown {
        std::vector<Finding> findings;
        std::optional<QString> smallSample;
        bool operator==(const Shown &) const = default;
    };
    static std::optional<Shown> shownOf(const PerformanceSample &sample);
    std::optional<Shown> shown_;
};

} // namespace ambrel
