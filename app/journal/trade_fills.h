#pragma once

#include <boost/json/object.hpp>

#include <QWidget>

#include <vector>

class QGridLayout;
class QVBoxLayout;

namespace ambrel {

// The trade review's figures: the metric cards, the entry and exit prices and the execution
// details with the trade's fills. A widget, since it owns the cards it lays out.
class TradeFills : public QWidget {
    Q_OBJECT
public:
    explicit TradeFills(QWidget *parent = nullptr);

    // Builds the sections afresh for `trade`; the cards are laid out again by the next arrange().
    void setTrade(const boost::json::object &trade);
    // Cards per row follow the review's available width.
    void arrange(int width);

private:
    QGridLayout *metrics_ = nullptr;
    std::vector<QWidget *> metricCards_;
    int metricColumns_ = 0;
    QVBoxLayout *prices_ = nullptr;
    QVBoxLayout *execution_ = nullptr;
};

} // namespace ambrel
