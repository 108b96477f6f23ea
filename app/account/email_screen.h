#pragma once

#include "ui/features.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QWidget>

#include <optional>

class QPushButton;
class QVBoxLayout;

namespace ambrel {

class AuthField;
class SignedInRequests;
class NoticeSlot;

// The recovery e-mail account: the sending address, its app password and the journal web address the
// reset links open, saved on the service and checked there. The password lives only in its field until
// a save starts; the service never sends one back.
class EmailState : public FeatureState {
    Q_OBJECT
public:
    static inline const QString kHeading = QStringLiteral("Password reset email");
    static inline const QString kConnected = QStringLiteral("Gmail connected");
    static inline const QString kSetupNeeded = QStringLiteral("Setup needed");
    static inline const QString kPasswordKept = QStringLiteral("Saved \u00b7 leave blank to keep");
    static inline const QString kSaved =
        QStringLiteral("Saved privately. Check the connection to enable recovery emails.");
    static inline const QString kVerified = QStringLiteral(
        "Gmail connection verified. Password recovery email is enabled. No email was sent by this check.");

    explicit EmailState(SignedInRequests &requests, QWidget *parent = nullptr);

    QCoro::Task<> load();
    QCoro::Task<> save();
    QCoro::Task<> verify();
    // Any edit by the owner; fills by the screen itself do not count.
    void change();

    const std::optional<boost::json::object> &settings() const { return settings_; }
    bool dirty() const { return dirty_; }
    AuthField *addressField() const { return address_; }
    AuthField *passwordField() const { return password_; }
    AuthField *originField() const { return origin_; }
    QPushButton *saveButton() const { return save_; }
    QPushButton *verifyButton() const { return verify_; }
    QPushButton *reloadButton() const { return reload_; }

protected:
    void refreshView() override;

private:
    void build();
    bool settingIsTrue(const char *key) const;

    SignedInRequests &requests_;
    std::optional<boost::json::object> settings_;
    bool dirty_ = false;

    NoticeSlot *status_ = nullptr;
    AuthField *address_ = nullptr;
    AuthField *password_ = nullptr;
    AuthField *origin_ = nullptr;
    QVBoxLayout *notices_ = nullptr;
    QPushButton *save_ = nullptr;
    QPushButton *verify_ = nullptr;
    QPushButton *reload_ = nullptr;
};

class EmailScreen : public QWidget {
    Q_OBJECT
public:
    explicit EmailScreen(SignedInRequests &requests, QWidget *parent = nullptr);
    EmailState &state() const { return *state_; }

private:
    EmailState *state_;
};

} // namespace ambrel
