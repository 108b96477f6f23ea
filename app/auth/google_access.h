#pragma once

#include "core/google_hand_off.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QCheckBox;
class QLineEdit;
class QVBoxLayout;

namespace ambrel {

class JournalController;
class NoticeSlot;
class StyledText;

// The hand-off's fixed durations, shortened by tests.
struct GoogleAccessTiming {
    std::chrono::milliseconds pollInterval{2000};
    std::chrono::milliseconds deadline{600000};
};

// The Google sign-in and link hand-off: the service gives a browser address,
// the user finishes in the browser, and the state polls the service until the
// hand-off is ready to be confirmed.
class GoogleAccessState : public QObject {
    Q_OBJECT
public:
    GoogleAccessState(JournalController &controller, bool link, GoogleAccessTiming timing = {},
                      QObject *parent = nullptr);
    ~GoogleAccessState() override;

    bool link() const { return link_; }
    bool enabled() const { return enabled_; }
    bool loading() const { return loading_; }
    bool opening() const { return opening_; }
    bool polling() const { return polling_; }
    bool finishing() const { return finishing_; }
    bool busy() const { return opening_ || finishing_; }
    bool acknowledged() const { return acknowledged_; }
    bool linked() const { return linked_; }
    bool hasPollSecret() const { return pollSecret_.has_value(); }
    const std::optional<QString> &error() const { return error_; }
    const std::optional<QString> &linkedEmail() const { return linkedEmail_; }
    // The hand-off whose browser step is done, or none.
    const std::optional<GoogleReadyHandOff> &result() const { return result_; }
    bool needsLink() const;
    bool needsRegistration() const;
    bool isPollTimerActive() const { return pollTimer_.isActive(); }

    // Reads whether Google sign-in is offered (and, in link mode, whether an identity is linked).
    QCoro::Task<> load();
    // Starts a hand-off and opens the browser on its address.
    QCoro::Task<> start(bool rememberDevice);
    // One poll; nothing while one is on its way.
    QCoro::Task<> poll();
    // Confirms the ready hand-off; true when it signed the user in.
    QCoro::Task<bool> confirm(QString existingPassword);
    void cancel();
    void setAcknowledged(bool acknowledged);

Q_SIGNALS:
    void changed();

private:
    void dropHandOff();

    QPointer<JournalController> controller_;
    bool link_;
    GoogleAccessTiming timing_;
    bool enabled_ = false;
    bool loading_ = true;
    bool opening_ = false;
    bool polling_ = false;
    bool finishing_ = false;
    bool acknowledged_ = false;
    bool linked_ = false;
    std::optional<QString> pollSecret_;
    std::optional<QString> error_;
    std::optional<QString> linkedEmail_;
    std::optional<GoogleReadyHandOff> result_;
    QTimer pollTimer_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// The Google button: the app's own drawing of a "G" mark and its label, 40 high.
class GoogleButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 40;

    explicit GoogleButton(QWidget *parent = nullptr);

    // The "G" mark shows beside the text unless a progress text replaces it.
    void setMarkShown(bool shown);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool markShown_ = true;
};

// The Google block of the sign-in pages (sign-in mode: a new session the
// controller adopts) and of the signed-in account screens (link mode: a
// Google identity linked to the account).
class GoogleAccessPanel : public QWidget {
    Q_OBJECT
public:
    GoogleAccessPanel(JournalController &controller, bool link, bool rememberDevice,
                      std::function<void()> onDone = {}, GoogleAccessTiming timing = {},
                      QWidget *parent = nullptr);
    ~GoogleAccessPanel() override;

    GoogleAccessState &state() const { return *state_; }
    // The sign-in page hands down its current remember-device choice on every build.
    void setRememberDevice(bool rememberDevice) { rememberDevice_ = rememberDevice; }
    bool rememberDevice() const { return rememberDevice_; }

private:
    void refreshView();
    QCoro::Task<> confirmPressed();

    JournalController &controller_;
    bool link_;
    bool rememberDevice_;
    std::function<void()> onDone_;
    GoogleAccessState *state_;

    NoticeSlot *linkedNotice_;
    NoticeSlot *disabledNotice_;
    QWidget *main_;
    NoticeSlot *errorNotice_;
    GoogleButton *googleButton_;
    NoticeSlot *waitingNotice_;
    QPushButton *cancelWaitingButton_;
    QWidget *confirmation_;
    StyledText *nameLabel_;
    StyledText *emailLabel_;
    NoticeSlot *needsLinkNotice_;
    QLineEdit *passwordField_;
    QPushButton *policyButton_;
    QWidget *acknowledgeRow_;
    QCheckBox *acknowledgeBox_;
    QPushButton *confirmButton_;
    QPushButton *cancelButton_;
};

} // namespace ambrel
