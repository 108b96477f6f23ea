#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDialog>
#include <QString>

#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QToolButton;

namespace ambrel {

// "Choose a month": a year with its twelve months, 1970 up to next year. It
// closes with the month's "yyyy-MM", the empty text for "All time", or no
// choice for "Cancel" and dismissal.
class JournalMonthPicker : public QDialog {
    Q_OBJECT
public:
    // `selected` is the month to mark; the year of `initial` is shown first.
    JournalMonthPicker(std::optional<QString> selected, QDate initial, QWidget *parent = nullptr);

    int year() const { return year_; }
    // The answer once closed: a month, the empty text, or none.
    const std::optional<QString> &choice() const { return choice_; }

    // Opens the picker window-modal over the window of `context` and completes with its answer.
    static QCoro::Task<std::optional<QString>> choose(QWidget *context, std::optional<QString> selected,
                                                      QDate initial);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refreshView();
    void finish(std::optional<QString> choice);

    std::optional<QString> selected_;
    int year_;
    std::optional<QString> choice_;
    QToolButton *previous_;
    QToolButton *next_;
    QLabel *yearLabel_;
    std::vector<QPushButton *> months_;
};

// The date picker of the platform: a calendar from `first` to `last`. It
// starts on `initial` kept within that range (a month chosen elsewhere may lie
// outside it) and completes with the picked date, or none when dismissed.
QCoro::Task<std::optional<QDate>> pickDate(QWidget *context, QDate initial, QDate first, QDate last);

} // namespace ambrel
