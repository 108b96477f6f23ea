#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace ambrel {

// The base of screens that load or send data: one action at a time, the
// previous messages cleared when an action starts, any failure turned into
// one error text, and the same message rows at the top of the screen.
class FeatureState : public QWidget {
    Q_OBJECT
public:
    explicit FeatureState(QWidget *parent = nullptr);

    bool busy() const { return busy_; }
    const std::optional<QString> &notice() const { return notice_; }
    const std::optional<QString> &error() const { return error_; }
    int runCounter() const { return runCounter_; }

    // Runs the action unless one is running; never fails. A screen closed
    // meanwhile gets no further state change; the action itself runs on.
    QCoro::Task<> run(std::function<QCoro::Task<>()> action);

    // New, unparented message views for the top of the screen, in order: a
    // progress bar while busy, the error notice, the plain notice.
    QList<QWidget *> notices() const;

protected:
    // Success text a screen sets inside its action.
    void setNotice(std::optional<QString> text);
    // Clears the success and error texts (a form edited after an action's answer).
    void clearMessages();
    // Rebuilds the screen's views from its state; called on every change.
    virtual void refreshView() {}

private:
    void setBusy(bool busy);
    void revealMessage();

    bool busy_ = false;
    std::optional<QString> notice_;
    std::optional<QString> error_;
    int runCounter_ = 0;
};

} // namespace ambrel
