#pragma once

#include "ui/features.h"

#include <QCoroTask>
#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace ambrel {

class AuthField;
class SignedInRequests;
class NoteTextField;

// A notification the owner writes once for every user's notification inbox.
class NotificationComposerState : public FeatureState {
    Q_OBJECT
public:
    static constexpr int kMaxTitle = 120;
    static constexpr int kMaxMessage = 2000;
    static inline const QString kHeading = QStringLiteral("Notify all users");
    static inline const QString kMissingText = QStringLiteral("Enter a title and message.");
    static inline const QString kConfirmTitle = QStringLiteral("Send notification?");
    static inline const QString kConfirmText =
        QStringLiteral("Every Ambrel user will see this message in their notification inbox.");
    static inline const QString kSent = QStringLiteral("Notification sent.");

    explicit NotificationComposerState(SignedInRequests &requests, QWidget *parent = nullptr);

    // Checks the text, asks for confirmation, then sends it. On success a field is emptied only while it
    // still holds what was sent, so text typed during the send stays.
    QCoro::Task<> send();

    AuthField *titleField() const { return title_; }
    NoteTextField *messageField() const { return message_; }
    QPushButton *sendButton() const { return send_; }

protected:
    void refreshView() override;

private:
    void build();

    SignedInRequests &requests_;
    AuthField *title_ = nullptr;
    NoteTextField *message_ = nullptr;
    QVBoxLayout *notices_ = nullptr;
    QPushButton *send_ = nullptr;
};

class NotificationComposer : public QWidget {
    Q_OBJECT
public:
    explicit NotificationComposer(SignedInRequests &requests, QWidget *parent = nullptr);
    NotificationComposerState &state() const { return *state_; }

private:
    NotificationComposerState *state_;
};

} // namespace ambrel
