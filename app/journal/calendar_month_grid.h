#pragma once

#include "core/json.h"

#include <boost/json/object.hpp>

#include <QDate>
#include <QWidget>

#include <optional>
#include <vector>

class QAbstractButton;
class QGridLayout;
class QToolButton;

namespace ambrel {

class StyledText;

// What one day cell of the month grid shows.
struct CalendarDayCell {
    enum class Fill { none, selected, positive, negative };
    int number = 0;         // its position in the month list, from 1
    bool hasTrades = false; // else it reads "No trades"
    QString result;         // the signed result without currency
    QString count;          // "1 trade", "3 trades"
    Fill fill = Fill::none;
    bool selected = false;
};

// The cell of the day record at `index` of the month list.
CalendarDayCell calendarDayCell(const boost::json::object &day, int index,
                                const std::optional<QString> &selectedDate);

// The session calendar's month: its title with the previous and next month buttons, the weekdays
// and one cell per day of the month answer. A widget, since it owns the day cells.
class CalendarMonthGrid : public QWidget {
    Q_OBJECT
public:
    explicit CalendarMonthGrid(QWidget *parent = nullptr);

    // Shows `month` from its answer `performance`, with the day `selectedDate` marked.
    void refresh(const QDate &month, const JsonDocument &performance,
                 const std::optional<QString> &selectedDate, bool loading, const QString &currency);

signals:
    void shiftRequested(int months);
    void daySelected(const QString &date);

private:
    void rebuildGrid(const JsonDocument &performance, const std::optional<QString> &selectedDate,
                     bool loading);

    StyledText *monthTitle_ = nullptr;
    QToolButton *previous_ = nullptr;
    QToolButton *next_ = nullptr;
    QGridLayout *grid_ = nullptr;
    // The day cells of the month answer shown, in its order.
    std::vector<QAbstractButton *> dayCells_;
    StyledText *caption_ = nullptr;

    // What the grid was last built from, so a rebuild that changes none of it leaves it alone.
    const void *gridBuiltFrom_ = nullptr;
    std::optional<std::optional<QString>> gridSelection_;
    bool gridLoading_ = false;
};

} // namespace ambrel
