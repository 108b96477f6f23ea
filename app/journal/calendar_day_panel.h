#pragma once

#include "core/json.h"

#include <boost/json/object.hpp>

#include <QWidget>

#include <optional>
#include <tuple>
#include <vector>

class QVBoxLayout;

namespace ambrel {

class CalendarTradeList;
class JournalData;
class StyledText;

// The session calendar's selected day: its title, its result and its trades, one row each, over
// what the page shows below them (the day's reflection). A widget, since it owns the trade list.
class CalendarDayPanel : public QWidget {
    Q_OBJECT
public:
    CalendarDayPanel(const JournalData &data, QWidget *below, QWidget *parent = nullptr);

    // The selected day's trades as listed.
    const std::vector<boost::json::object> &dayTrades() const { return dayTrades_; }
    // Shows the day `selectedDate` of the month answer `performance`, its result in `currency`.
    void refresh(const JsonDocument &performance, const std::optional<QString> &selectedDate, bool loading,
                 const QString &currency);

signals:
    // A row was opened, Enter or a tap on it.
    void tradeChosen(const boost::json::object &trade);

private:
    static const boost::json::object *dayOf(const JsonDocument &performance,
                                            const std::optional<QString> &selectedDate);
    std::vector<boost::json::object> findDayTrades(const boost::json::object *day) const;
    void rebuildTrades(const JsonDocument &performance, const std::optional<QString> &selectedDate,
                       bool loading);

    const JournalData &data_;
    StyledText *dayTitle_ = nullptr;
    StyledText *summary_ = nullptr;
    QVBoxLayout *tradeList_ = nullptr;
    StyledText *noTrades_ = nullptr;
    CalendarTradeList *trades_ = nullptr;

    // What the trade list was last built from, so a rebuild that changes none of it leaves it alone.
    std::optional<std::tuple<const void *, const void *, std::optional<QString>>> tradesBuiltFrom_;
    std::vector<boost::json::object> dayTrades_;
};

} // namespace ambrel
