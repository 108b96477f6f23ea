/*
 * Edits the settings of the mail account the service sends from. settings_ holds the last reply
 * and stays empty until the first load succeeds; dirty_ records that the owner has typed since the
 * last load or save. refreshView() derives the status line and the enabled state of fields and
 * buttons from these two and the busy state. load(), save() and verify() each run their steps
 * through run() and update that state only after a reply, if the widget still exists.
 */
#include "account/email_screen.h"

#include "account/owner_panel_parts.h"
#include "core/json.h"
#include "core/owner_requests.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "ui/auth_field.h"
#include "ui/feature_parts.h"
#include "ui/notice.h"
#include "ui/notice_slot.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/wrap_layout.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {

namespace {

const QString kExplanation = QStringLiteral(
    "Use your sending Gmail address and a Google App Password. Credentials are encrypted on the backend and "
    "excluded from trading-data exports. Enable Google 2-Step Verification, then create an app password "
    "named Ambrel.");
const QString kLinkNotice = QStringLiteral(
    "Email links open the journal web address. Use your HTTPS website address when the platform goes online. "
    "A local address opens only on the computer running the web app. You can also paste a reset link into "
    "the Windows app\u2019s reset-password screen.");

// Google shows app passwords in spaced groups, so "abcd efgh" becomes "abcdefgh". Trimming would
// remove only the spaces at the ends.
QString withoutSpaces(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace()) out.append(c);
    }
    return out;
}

} // namespace

EmailState::EmailState(SignedInRequests &requests, QWidget *parent)
    : FeatureState(parent), requests_(requests)
{
    build();
    refreshView();
    startDetached(load());
}

void EmailState::build()
{
    setObjectName(QStringLiteral("emailSettings"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(ownerHeading(kHeading, this));
    status_ = new NoticeSlot(QStringLiteral("emailStatus"), false, this);
    layout->addWidget(status_);
    layout->addWidget(ownerParagraph(kExplanation, this));

    address_ =
        new AuthField(QStringLiteral("Sending Gmail address"), QStringLiteral("emailAddressField"), this);
    // These hints keep on-screen keyboards from capitalising or completing the address.
    address_->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase |
                                          Qt::ImhNoPredictiveText);
    password_ =
        new AuthField(QStringLiteral("Google App Password"), QStringLiteral("emailPasswordField"), this);
    password_->setConcealed(true);
    origin_ = new AuthField(QStringLiteral("Journal web address"), QStringLiteral("emailOriginField"), this);
    origin_->edit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase |
                                         Qt::ImhNoPredictiveText);
    for (AuthField *field : {address_, password_, origin_}) {
        // textEdited comes from the owner's typing only, never from setText.
        connect(field->edit(), &QLineEdit::textEdited, this, [this] { change(); });
        layout->addWidget(field);
    }
    auto *links = new Notice(kLinkNotice, false, this);
    links->setObjectName(QStringLiteral("emailLinkNotice"));
    layout->addWidget(links);

    notices_ = new QVBoxLayout;
    notices_->setSpacing(8);
    layout->addLayout(notices_);

    // The row wraps in a narrow panel rather than widening it.
    auto *buttonRow = new QWidget(this);
    auto *buttons = new WrapLayout(buttonRow, 8, 8);
    save_ = ownerButton(QStringLiteral("Save email settings"), QStringLiteral("saveEmailSettings"),
                        ButtonVariant::filled, this);
    verify_ = ownerButton(QStringLiteral("Check Gmail connection"), QStringLiteral("verifyEmailSettings"),
                          ButtonVariant::outlined, this);
    reload_ = ownerButton(QStringLiteral("Reload saved settings"), QStringLiteral("reloadEmailSettings"),
                          ButtonVariant::text, this);
    connect(save_, &QPushButton::clicked, this, [this] { startDetached(save()); });
    connect(verify_, &QPushButton::clicked, this, [this] { startDetached(verify()); });
    connect(reload_, &QPushButton::clicked, this, [this] { startDetached(load()); });
    buttons->addWidget(save_);
    buttons->addWidget(verify_);
    buttons->addWidget(reload_);
    layout->addWidget(buttonRow);
    layout->addStretch();
}

// False while no settings have arrived, so the status line starts as kSetupNeeded.
bool EmailState::settingIsTrue(const char *key) const
{
    return settings_ && recordIsTrue(*settings_, key);
}

void EmailState::refreshView()
{
    if (!save_) return;
    // Fields and Save stay locked until settings have arrived, so an empty form cannot be saved
    // over stored values. Reload depends only on the busy state and remains the way on after a
    // failed load.
    const bool received = settings_.has_value();
    status_->showText(settingIsTrue("verified") ? kConnected : kSetupNeeded);
    for (AuthField *field : {address_, password_, origin_})
        field->edit()->setEnabled(!busy() && received);
    // The password is never filled in from a reply; the placeholder is the sign that one is
    // stored.
    password_->edit()->setPlaceholderText(settingIsTrue("has_password") ? kPasswordKept : QString());
    save_->setEnabled(!busy() && received);
    // The check sends none of the field values, so it is offered only when nothing typed is
    // waiting to be saved.
    verify_->setEnabled(!busy() && !dirty_ && settingIsTrue("configured"));
    reload_->setEnabled(!busy());
    replaceNotices(*notices_, notices());
}

void EmailState::change()
{
    dirty_ = true;
    // A message about the last action no longer fits fields that have changed since.
    clearMessages();
}

QCoro::Task<> EmailState::load()
{
    const auto steps = [this]() -> QCoro::Task<> {
        const QPointer<EmailState> self(this);
        boost::json::object reply = co_await recoveryMailSettings(requests_);
        if (!self) co_return;
        address_->edit()->setText(textUnder(reply, "username"));
        const QString origin = textUnder(reply, "app_origin");
        // With no stored address the form proposes the local web app's, which is sent only if the
        // owner saves.
        origin_->edit()->setText(origin.isEmpty() ? kLocalWebAppOrigin : origin);
        // Moved last, since the lines above still read from reply.
        settings_ = std::move(reply);
        dirty_ = false;
    };
    co_await run(steps);
}

QCoro::Task<> EmailState::save()
{
    const auto steps = [this]() -> QCoro::Task<> {
        const QPointer<EmailState> self(this);
        // Takes its copy of the password before the next line empties the field.
        RecoveryMailChange change{address_->text(), withoutSpaces(password_->text()), origin_->text()};
        // Cleared before the request, so the password does not stay in the form while waiting.
        // After a failed save it must be typed again.
        password_->edit()->clear();
        boost::json::object reply = co_await saveRecoveryMailSettings(requests_, std::move(change));
        if (!self) co_return;
        // The reply, not the typed text, becomes the new state, so the verified and configured
        // flags are the service's own.
        settings_ = std::move(reply);
        dirty_ = false;
        setNotice(kSaved);
    };
    co_await run(steps);
}

QCoro::Task<> EmailState::verify()
{
    const auto steps = [this]() -> QCoro::Task<> {
        const QPointer<EmailState> self(this);
        // The reply carries nothing that is used: returning without an exception counts as
        // success, and a throw skips the lines below.
        co_await verifyRecoveryMail(requests_);
        if (!self) co_return;
        boost::json::object verified = settings_.value_or(boost::json::object());
        // Only this flag is changed in a copy of the settings, so the status can turn to
        // kConnected without another load.
        verified["verified"] = true;
        settings_ = std::move(verified);
        setNotice(kVerified);
    };
    co_await run(steps);
}

EmailScreen::EmailScreen(SignedInRequests &requests, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("emailScreen"));
    state_ = new EmailState(requests);
    holdInPanel(*this, state_);
}

} // namespace ambrel
