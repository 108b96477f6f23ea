/*
 * Puts a title field, a message field and a send button in a form, and turns a press of the button
 * into one confirmed broadcast. The button starts send(), which hands its steps to the base
 * class's run(): check the text, ask, post, clear. refreshView() follows the base's state,
 * disabling the button while an action runs and redrawing the notices beneath the fields.
 */
#include "account/notification_composer.h"

#include "account/owner_panel_parts.h"
#include "core/api.h"
#include "core/owner_requests.h"
#include "core/tasks.h"
#include "ui/auth_field.h"
#include "ui/dialogs.h"
#include "ui/note_text_field.h"
#include "ui/styled_text.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace ambrel {

NotificationComposerState::NotificationComposerState(SignedInRequests &requests, QWidget *parent)
    : FeatureState(parent), requests_(requests)
{
    // refreshView() needs the button and the notice column, so build() comes first.
    build();
    refreshView();
}

void NotificationComposerState::build()
{
    setObjectName(QStringLiteral("notificationComposer"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(ownerHeading(kHeading, this));
    title_ = new AuthField(QStringLiteral("Title"), QStringLiteral("notificationTitle"), this);
    title_->setMaxLength(kMaxTitle);
    layout->addWidget(title_);
    message_ = new NoteTextField(3, 6, true, this);
    message_->setObjectName(QStringLiteral("notificationMessage"));
    message_->setLabel(QStringLiteral("Message"));
    message_->setMaxLength(kMaxMessage);
    message_->dictateButton()->hide(); // no dictation here
    message_->edit()->setPlaceholderText(QString());
    layout->addWidget(message_);
    notices_ = new QVBoxLayout;
    notices_->setSpacing(8);
    layout->addLayout(notices_);
    send_ = ownerButton(QStringLiteral("Send notification"), QStringLiteral("sendNotification"),
                        ButtonVariant::filled, this);
    connect(send_, &QPushButton::clicked, this, [this] { startDetached(send()); });
    layout->addWidget(send_, 0, Qt::AlignLeft);
    layout->addStretch();
}

void NotificationComposerState::refreshView()
{
    if (!send_) return;
    // The fields stay editable while a send runs.
    send_->setEnabled(!busy());
    replaceNotices(*notices_, notices());
}

QCoro::Task<> NotificationComposerState::send()
{
    const auto steps = [this]() -> QCoro::Task<> {
        // Both awaits below can outlast this widget; the guarded pointer turns null when it is
        // destroyed and is checked before any member is touched again.
        const QPointer<NotificationComposerState> self(this);
        const QString title = title_->text();
        const QString message = message_->text();
        // Trimming is only for the check: a title of three spaces is refused, but " Hi " is passed
        // on with its spaces.
        if (title.trimmed().isEmpty() || message.trimmed().isEmpty()) throw ApiFailure(kMissingText);
        const bool confirmed =
            co_await confirmAction(this, kConfirmTitle, kConfirmText, QStringLiteral("Send"));
        if (!self || !confirmed) co_return;
        co_await broadcastNotification(requests_, title, message);
        if (!self) co_return;
        if (title_->text() == title) title_->edit()->clear();
        if (message_->text() == message) message_->setText(QString());
        setNotice(kSent);
    };
    // `steps` lives in this coroutine's frame, so the `this` it captured stays readable until
    // run() completes.
    co_await run(steps);
}

NotificationComposer::NotificationComposer(SignedInRequests &requests, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("notificationComposerScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    state_ = new NotificationComposerState(requests);
    layout->addWidget(state_);
}

} // namespace ambrel
