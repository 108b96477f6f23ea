#pragma once

#include "core/json.h"
#include "journal/calendar_day_panel.h"
#include "journal/calendar_month_grid.h"
#include "journal/calendar_reflection.h"
#include "ui/navigation.h"

#include <boost/json/object.hpp>

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <optional>

class QBoxLayout;
class QProgressBar;

namespace ambrel {

class JournalController;

// What the calendar page holds between rebuilds.
struct PdfCalendarState {
    QDate month;
    std::optional<QString> selectedDate;
    std::optional<QString> scopeKey;
    JsonDocument performance;
    std::optional<boost::json::object> record;
    bool loading = true;
    bool saving = false;
    std::optional<QString> error;
    std::optional<QString> notice;
    QString savedFingerprint;
    int generation = 0;
    // The scope of the last month load that succeeded: until it matches
    // `scopeKey`, no day of the shown month belongs to the current scope.
    std::optional<QString> loadedScopeKey;
};

// The session calendar: a month of daily results for the reporting scope, the
// trades of the selected day and that day's session reflection.
class PdfCalendar : public QWidget, public LeaveGuarded {
    Q_OBJECT
public:
    explicit PdfCalendar(JournalController &controller, QWidget *parent = nullptr);

    const PdfCalendarState &state() const { return state_; }

    QCoro::Task<bool> mayLeave() override;
    bool dirty() const;
    QString fingerprint() const;
    // The session document's key: date, environment, account (or "all") and currency.
    QString keyName() const;
    QString currency() const;

    QCoro::Task<> load();
    QCoro::Task<> loadNote(int generation);
    QCoro::Task<> select(QString date);
    QCoro::Task<> shift(int months);
    QCoro::Task<> save();
    // Opens the review of one of the selected day's trades, the day's trades as its queue.
    QCoro::Task<> openTrade(boost::json::object trade);

    // The page's parts, each with its own state: the selected day's trades and its reflection.
    CalendarDayPanel &dayPanel() const { return *day_; }
    CalendarReflection &reflection() const { return *reflection_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void edited();
    void rebuild();
    void onControllerChanged();
    QString scopeText() const;
    void clearInputs();
    void applyRecord();
    void failed(std::exception_ptr failure);
    bool workspaceReady() const;
    bool daySelectable() const;
    void arrange();

    JournalController &controller_;
    PdfCalendarState state_;

    QProgressBar *progress_ = nullptr;
    QBoxLayout *panels_ = nullptr;
    std::optional<bool> wide_;
    QWidget *monthPanel_ = nullptr;
    QWidget *dayPanel_ = nullptr;
    CalendarMonthGrid *grid_ = nullptr;
    CalendarDayPanel *day_ = nullptr;
    CalendarReflection *reflection_ = nullptr;
};

} // namespace ambrel
