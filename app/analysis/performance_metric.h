#pragma once

#include "ui/glass.h"
#include "ui/palette.h"

#include <QColor>

#include <optional>

namespace ambrel {

// A thin progress bar with rounded ends that announces itself as "Priced
// trades" with its value in whole percent ("46 percent").
class FractionBar : public QWidget {
    Q_OBJECT
public:
    explicit FractionBar(double fraction, QWidget *parent = nullptr);

    double fraction() const { return fraction_; }
    QString valueText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double fraction_;
};

// A metric card: an icon tile, the title over the value (21 points, bold,
// tabular figures, in the value's colour) and, when a fraction is given, a
// progress bar under them; framed as a standard panel, at least 56 high.
class PerformanceMetric : public Glass {
    Q_OBJECT
public:
    PerformanceMetric(const QString &icon, const QString &title, const QString &value, PaletteRole color,
                      std::optional<double> fraction, QWidget *parent = nullptr);
};

} // namespace ambrel
