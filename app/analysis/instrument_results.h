#pragma once

#include "analysis/performance_sample.h"

#include <QWidget>

#include <functional>

namespace ambrel {

class ExpansionTile;

// Opens a list of trades under a title (the page's trades dialog).
using OpenTrades = std::function<void(const QString &title, const TradeList &trades)>;

// One instrument's priced trades and their net result.
struct InstrumentRow {
    QString symbol;
    RecordRefs trades;
    double total = 0;
};

// One painted row: the symbol, a bar scaled to the largest result and the
// net result, in the result's sign colour; clicking it opens its trades.
class InstrumentRowView : public QWidget {
    Q_OBJECT
public:
    InstrumentRowView(InstrumentRow row, QString money, PaletteRole color, double fill,
                      std::function<void()> onTap, QWidget *parent = nullptr);

    const InstrumentRow &row() const { return row_; }
    // Shows another row in place (the same symbol of a newer answer); repaints only when what it
    // shows differs.
    void setRow(InstrumentRow row, QString money, PaletteRole color, double fill, std::function<void()> onTap);
    QString money() const { return money_; }
    PaletteRole color() const { return color_; }
    // The bar's filled share, 0 to 1.
    double fill() const { return fill_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void tapLater();

    InstrumentRow row_;
    QString money_;
    PaletteRole color_;
    double fill_;
    std::function<void()> onTap_;
    bool hovered_ = false;
};

// "Results by instrument": instruments of one side ranked by the size of
// their net result, four shown and the rest in a collapsed section.
class InstrumentResults : public QWidget {
    Q_OBJECT
public:
    InstrumentResults(const PerformanceSample &sample, const QString &side, OpenTrades onOpen,
                      QWidget *parent = nullptr);
    // The same from rows already ranked (rows() of the sample for one side).
    InstrumentResults(const PerformanceSample &sample, const std::vector<InstrumentRow> &ranked,
                      OpenTrades onOpen, QWidget *parent = nullptr);

    // The rows of a side ("All", "Long" or "Short"), largest result first.
    static std::vector<InstrumentRow> rows(const PerformanceSample &sample, const QString &side);

    QList<InstrumentRowView *> rowViews() const;
    // Takes rows ranked from a newer sample in place when they are the same instruments in the same
    // order (each row then shows its new trades and result); false when the rows must be built anew.
    bool setRows(const PerformanceSample &sample, const std::vector<InstrumentRow> &ranked, OpenTrades onOpen);
    // The section holding the rows after the fourth, or none.
    ExpansionTile *moreSection() const { return more_; }

private:
    struct Shown {
        QString money;
        PaletteRole color;
        double fill;
        std::function<void()> tap;
    };
    static Shown shownOf(const PerformanceSample &sample, const InstrumentRow &row, double scale,
                         const OpenTrades &onOpen);

    ExpansionTile *more_ = nullptr;
    std::vector<InstrumentRowView *> views_;
};

} // namespace ambrel
