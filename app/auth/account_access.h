#pragma once

#include "ui/features.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QPushButton;
class QVBoxLayout;

namespace ambrel {

class AuthField;
class CheckRow;
class JournalController;

// Shows `page` as a full page of the sign-in flow, under a bar with "Back" and
// its title, in a window-modal window over the window of `context`; completes
// once the page is closed (by the user, or by the page through closeAuthPage).
QCoro::Task<> pushAuthPage(QWidget *context, QString title, QWidget *page);
// Closes the full page that holds `view`; false when it is not in one.
bool closeAuthPage(QWidget *view);

// The state of the account access page: its five fields, the policy
// acknowledgement and, after a successful reset, the done flag.
class AccountAccessState : public FeatureState {
    Q_OBJECT
public:
    AccountAccessState(JournalController &controller, QString mode, QWidget *parent = nullptr);

    const QString &mode() const { return mode_; }
    bool acknowledged() const { return acknowledged_; }
    bool done() const { return done_; }

    // Checks the fields, clears the secret ones and sends the mode's request;
    // a registration or owner setup then signs in and closes the page.
    QCoro::Task<> submit();

    // The reset token in a pasted reset link's fragment, or the pasted text itself.
    static QString resetToken(const QString &pasted);

protected:
    void refreshView() override;

private:
    void build();
    QCoro::Task<> submitSteps();
    QCoro::Task<> resetPassword(QString password);
    QCoro::Task<> createAccount(QString password);
    void openPolicy();

    JournalController &controller_;
    QString mode_;
    bool acknowledged_ = false;
    bool done_ = false;

    AuthField *displayName_ = nullptr;
    AuthField *email_ = nullptr;
    AuthField *code_ = nullptr;
    AuthField *password_ = nullptr;
    AuthField *confirmation_ = nullptr;
    QWidget *form_ = nullptr;
    QPushButton *policy_ = nullptr;
    CheckRow *acknowledgement_ = nullptr;
    QPushButton *submit_ = nullptr;
    QVBoxLayout *noticeArea_ = nullptr;
    QPushButton *back_ = nullptr;
};

// The account access page in one of its modes: "register" creates a regular
// account, "setup" the platform owner's with a one-time setup code, and
// "reset" sets a new journal password from a reset link.
class AccountAccess : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxCardWidth = 650;

    AccountAccess(JournalController &controller, QString mode, QWidget *parent = nullptr);

    static QString titleFor(const QString &mode);
    QString title() const { return titleFor(state_->mode()); }
    AccountAccessState &state() const { return *state_; }

private:
    AccountAccessState *state_;
};

} // namespace ambrel
