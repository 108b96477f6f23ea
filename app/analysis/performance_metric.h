#pragma once

#include "ui/glass.h"
#include "ui/palette.h"

#include <QColor>

#include <optional>

class QBoxLayout;

namespace ambrel {

class TabularText;

// A thin progress bar with rounded ends that announces itself as "Priced
// trades" with its value in whole percent ("46 percent").
class FractionBar : public QWidget {
    Q_OBJECT
public:
    explicit FractionBar(double fraction, QWidget *parent = nullptr);

    double fraction() const { return fraction_; }
    void setFraction(double fraction);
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
    // Shows another value in place: only a value of another text makes its figure again. False
    // when the card must be built anew (another colour tints its icon, or the bar comes or goes).
    bool setValue(const QString &value, PaletteRole color, std::optional<double> fraction);

private:
    QBoxLayout *texts_ = nullptr;
    TabularText *figure_ = nullptr;
    FractionBar *bar_ = nullptr;
    QString value_;
    PaletteRole color_;
};

} // namespace ambrel
