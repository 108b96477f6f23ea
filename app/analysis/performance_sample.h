#pragma once

#include "core/controller.h"
#include "core/trade_records.h"
#include "ui/palette.h"

#include <QColor>
#include <QString>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ambrel {

// One entry-session window in UTC: entries before hour `end` (and after the
// previous window's end) belong to it.
struct SessionWindow {
    int end;
    QString hours;
    QString name;
};

const std::array<SessionWindow, 4> &sessionWindows();

// A session name and a weekday, 1 = Monday to 7 = Sunday.
struct SessionDay {
    QString session;
    int weekday = 0;

    bool operator==(const SessionDay &) const = default;
};

// One group of trades with the total of their results, summed in list order.
template <typename Key> struct TradeGroup {
    Key key;
    RecordRefs trades;
    double total = 0;
};

// Groups that keep the order in which their keys first appeared.
template <typename Key> using OrderedGroups = std::vector<TradeGroup<Key>>;

// The statistics of the journal's priced trades in one currency, from which
// the performance views are drawn. Built once per journal answer and never
// changed; copies share the same data, so handing one to a view is cheap.
class PerformanceSample {
public:
    // A sample over no trades and no currency.
    PerformanceSample();
    PerformanceSample(TradeList trades, std::optional<QString> currency);

    const std::optional<QString> &currency() const { return data_->currency; }
    int totalTrades() const { return static_cast<int>(data_->trades.size()); }
    const RecordRefs &priced() const { return data_->priced; }
    // The result of each priced trade, in the order of priced(): read once, so
    // views need not read the records again.
    const std::vector<double> &pricedResults() const { return data_->results; }
    const RecordRefs &wins() const { return data_->wins; }
    const RecordRefs &losses() const { return data_->losses; }
    const OrderedGroups<QString> &bySession() const { return data_->bySession; }
    const OrderedGroups<SessionDay> &bySessionDay() const { return data_->bySessionDay; }
    // The trades given, which also keeps their answer alive.
    const TradeList &trades() const { return data_->trades; }

    // The trade's net result, read by the one lenient number rule (NaN for a
    // trade that is not priced).
    static double pnl(const TradeRecord &trade);
    static double total(const RecordRefs &trades);
    static std::optional<double> mean(const RecordRefs &trades);

    // The total of priced(), as total() gives it.
    double pricedTotal() const { return data_->pricedTotal; }
    std::optional<double> average() const;
    std::optional<double> avgWin() const;
    std::optional<double> avgLoss() const;
    double totalWin() const { return data_->winTotal; }
    double totalLoss() const { return -data_->lossTotal; }

    // "+$1,234.50", "−12.00", "$0.00"; "—" for none.
    QString money(std::optional<double> value) const;
    static QColor signColor(std::optional<double> value, const AppPalette &palette);
    // The palette role signColor picks, for views that paint it later in either brightness.
    static PaletteRole signRole(std::optional<double> value);

    // What its data takes (shared by its copies), in bytes.
    std::size_t bytes() const;
    // Whether `other` is a copy of this sample (made by the same build).
    bool sharesData(const PerformanceSample &other) const { return data_ == other.data_; }

    // The trades of one group kept alive with their answer, for handing on.
    TradeList listOf(const RecordRefs &trades) const;

private:
    struct Data {
        std::optional<QString> currency;
        TradeList trades;
        RecordRefs priced, wins, losses;
        std::vector<double> results;
        double pricedTotal = 0, winTotal = 0, lossTotal = 0;
        OrderedGroups<QString> bySession;
        OrderedGroups<SessionDay> bySessionDay;
    };

    std::shared_ptr<const Data> data_;
};

// a / b in "0.00"; "—" without both or when b is not above zero.
QString ratio(std::optional<double> a, std::optional<double> b);

} // namespace ambrel
