#pragma once

#include "core/json.h"
#include "ui/navigation.h"

#include <boost/json/object.hpp>

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QAbstractButton;
class QBoxLayout;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ambrel {

class CalendarTradeList;
class JournalController;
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
    static constexpr int kMaxNotes = 5000;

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

    // The selected day's trades as listed in the day panel.
    const std::vector<boost::json::object> &dayTrades() const { return dayTrades_; }
    QPlainTextEdit *notesInput() const { return notes_; }
    QLineEdit *tagsInput() const { return tags_; }
    QPushButton *saveButton() const { return saveButton_; }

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
    const boost::json::object *selectedDay() const;
    std::vector<boost::json::object> findDayTrades() const;
    void arrange();
    QWidget *buildMonthPanel();
    QWidget *buildDayPanel();
    void rebuildGrid();
    void rebuildTrades();
    void rebuildMessages();

    JournalController &controller_;
    PdfCalendarState state_;

    QProgressBar *progress_ = nullptr;
    QBoxLayout *panels_ = nullptr;
    std::optional<bool> wide_;
    QWidget *monthPanel_ = nullptr;
    QWidget *dayPanel_ = nullptr;
    StyledText *monthTitle_ = nullptr;
    QToolButton *previous_ = nullptr;
    QToolButton *next_ = nullptr;
    QGridLayout *grid_ = nullptr;
    // The day cells of the month answer shown, in its order.
    std::vector<QAbstractButton *> dayCells_;
    StyledText *caption_ = nullptr;
    StyledText *dayTitle_ = nullptr;
    StyledText *summary_ = nullptr;
    QVBoxLayout *tradeList_ = nullptr;
    StyledText *noTrades_ = nullptr;
    CalendarTradeList *trades_ = nullptr;
    QPlainTextEdit *notes_ = nullptr;
    StyledText *counter_ = nullptr;
    QLineEdit *tags_ = nullptr;
    StyledText *status_ = nullptr;
    QPushButton *saveButton_ = nullptr;
    QVBoxLayout *messages_ = nullptr;

    // What the grid, the trade list and the messages were last built from, so a
    // rebuild that changes none of it leaves them alone.
    const void *gridBuiltFrom_ = nullptr;
    std::optional<std::optional<QString>> gridSelection_;
    bool gridLoading_ = false;
    std::optional<std::tuple<const void *, const void *, std::optional<QString>>> tradesBuiltFrom_;
    std::vector<boost::json::object> dayTrades_;
    std::optional<std::tuple<bool, std::optional<QString>, std::optional<QString>>> messagesBuiltFrom_;
};

} // namespace ambrel
