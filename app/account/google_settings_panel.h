#pragma once

#include "ui/features.h"

#include <QCoroTask>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ambrel {

class AuthField;
class JournalApi;
class SignedInRequests;

// The Google OAuth web client the service signs users in with: the callback address to register, the
// client id, the write-only client secret and the switch. The secret lives in its field until Save is
// pressed and in the request until it ends; the service only says whether it holds one.
class GoogleSettingsState : public FeatureState {
    Q_OBJECT
public:
    static inline const QString kHeading = QStringLiteral("Google sign-in");
    static inline const QString kSecretKept =
        QStringLiteral("Client secret (leave blank to keep saved secret)");
    static inline const QString kSecretNew = QStringLiteral("Google OAuth client secret");
    static inline const QString kSaved = QStringLiteral(
        "Google settings saved privately. Test Continue with Google after registering the exact callback in "
        "Google Cloud.");

    GoogleSettingsState(const JournalApi &api, SignedInRequests &requests, QWidget *parent = nullptr);

    QCoro::Task<> load();
    QCoro::Task<> save();

    bool enabled() const { return enabled_; }
    bool hasSecret() const { return hasSecret_; }
    // Whether the settings have been received once.
    bool loaded() const { return loaded_; }
    // The service's base address followed by the callback path.
    QString callbackAddress() const;
    AuthField *clientIdField() const { return clientId_; }
    AuthField *secretField() const { return secret_; }
    QCheckBox *enabledSwitch() const { return switch_; }
    QLabel *callbackText() const { return callback_; }
    QPushButton *saveButton() const { return save_; }

protected:
    void refreshView() override;

private:
    void build();

    const JournalApi &api_;
    SignedInRequests &requests_;
    bool enabled_ = false;
    bool hasSecret_ = false;
    bool loaded_ = false;

    QLabel *callback_ = nullptr;
    AuthField *clientId_ = nullptr;
    AuthField *secret_ = nullptr;
    QCheckBox *switch_ = nullptr;
    QVBoxLayout *notices_ = nullptr;
    QPushButton *save_ = nullptr;
};

class GoogleSettingsPanel : public QWidget {
    Q_OBJECT
public:
    GoogleSettingsPanel(const JournalApi &api, SignedInRequests &requests, QWidget *parent = nullptr);
    GoogleSettingsState &state() const { return *state_; }

private:
    GoogleSettingsState *state_;
};

} // namespace ambrel
