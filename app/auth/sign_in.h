#pragma once

#include "ui/auth_field.h"
#include "ui/check_row.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ambrel {

class GoogleAccessPanel;
class JournalController;
class StyledText;

// A page of the sign-in flow: `content` in a panel centred at most `maxWidth`
// wide, scrolling when it runs out of height, on the canvas. Takes `content`.
QWidget *authCardPage(QWidget *content, int maxWidth, QWidget *parent = nullptr);

// The card of the sign-in page and all of its state: the two fields, whether
// the password is hidden and the remember-device choice. The controller does
// the signing in and owns the busy flag and the message shown here.
class SignInState : public QWidget {
    Q_OBJECT
public:
    explicit SignInState(JournalController &controller, QWidget *parent = nullptr);

    bool passwordHidden() const { return passwordHidden_; }
    bool rememberDevice() const { return rememberDevice_; }

    // Validates the form; when it passes, clears the password field and signs in.
    QCoro::Task<> submit();

    static std::optional<QString> emailError(const QString &text);
    static std::optional<QString> passwordError(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void refreshView();
    void setPasswordHidden(bool hidden);
    void setRememberDevice(bool remember);
    void placeGoogleAccess();
    void openAccountAccess(const QString &mode);
    void openPolicy();
    void openForgotPassword();

    JournalController &controller_;
    bool passwordHidden_ = true;
    bool rememberDevice_ = false;

    AuthField *email_ = nullptr;
    AuthField *password_ = nullptr;
    QAction *eye_ = nullptr;
    CheckRow *remember_ = nullptr;
    QToolButton *advanced_ = nullptr;
    GoogleAccessPanel *google_ = nullptr;
    QVBoxLayout *messageArea_ = nullptr;
    std::optional<QString> shownMessage_;
    QPushButton *signInButton_ = nullptr;
    QWidget *spinner_ = nullptr;
    QPushButton *forgot_ = nullptr;
    QList<QPushButton *> accountButtons_;
    QPushButton *policy_ = nullptr;
};

// The page shown while nobody is signed in: the sign-in card, centred and
// scrollable on the canvas. It never navigates away by itself; the root
// replaces it once the controller has a user.
class SignIn : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxCardWidth = 500;

    explicit SignIn(JournalController &controller, QWidget *parent = nullptr);

    SignInState &state() const { return *state_; }

private:
    SignInState *state_;
};

} // namespace ambrel
