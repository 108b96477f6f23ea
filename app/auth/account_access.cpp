/*
 * Builds the pages for registering, setting up the owner account and resetting a password, and the
 * modal windows they open in. The mode decides which fields build() creates; the others stay null
 * and are tested before use. Submitting goes through run() to submitSteps(), which checks the
 * passwords and then resets the password or creates the account, failed checks leaving as
 * ApiFailure. A reset ends on the page with a notice and a back button, whereas a new account's
 * session goes to the controller and the page closes.
 */
#include "auth/account_access.h"

#include "auth/google_access.h"
#include "auth/policy_panel.h"
#include "auth/sign_in.h"
#include "core/account_requests.h"
#include "core/api.h"
#include "core/controller.h"
#include "core/json.h"
#include "core/tasks.h"
#include "ui/canvas_background.h"
#include "ui/dialogs.h"
#include "ui/enter_key.h"
#include "ui/fonts.h"
#include "ui/notice.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <boost/json/value.hpp>

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace ambrel {
namespace {

// The modes are compared as plain strings. A value that is none of the three gets the registration
// title, fields and button, but not the Google panel.
const QString kRegister = QStringLiteral("register");
const QString kSetup = QStringLiteral("setup");
const QString kReset = QStringLiteral("reset");

const QString kPasswordLength = QStringLiteral("Choose a password between 15 and 128 characters.");
const QString kPasswordMismatch = QStringLiteral("The passwords do not match.");
const QString kBadResetToken =
    QStringLiteral("Paste the complete reset link from your email, or its reset token.");
const QString kAcknowledgePolicy = QStringLiteral("Read and acknowledge the data and owner-access policy.");
const QString kPasswordChanged = QStringLiteral("Password changed. Sign in with your new journal password.");
const QString kAcknowledgementText = QStringLiteral(
    "I understand that the platform owner can view and export my trading data and journal notes.");

constexpr int kMinPassword = 15;
constexpr int kMaxPassword = 128;
constexpr int kMaxDisplayName = 80;

// The token has to match from end to end: exactly 43 letters, digits, underscores or hyphens, so a
// stray full stop copied along with it is refused.
const QRegularExpression
    kResetTokenPattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{43}")));

// A full page of the sign-in flow, until the workspace's own page stack takes these over.
class AuthPageWindow : public QDialog {
public:
    AuthPageWindow(QWidget *parent, const QString &title, QWidget *page) : QDialog(parent)
    {
        setObjectName(QStringLiteral("authPage"));
        setWindowTitle(title);
        // Blocks the parent window and its ancestors until the page closes, while unrelated
        // windows stay usable.
        setWindowModality(Qt::WindowModal);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);

        auto *bar = new QWidget;
        auto *row = new QHBoxLayout(bar);
        row->setContentsMargins(8, 8, 16, 8);
        row->setSpacing(8);
        auto *back = new QToolButton(bar);
        back->setObjectName(QStringLiteral("authPageBack"));
        back->setToolTip(QStringLiteral("Back"));
        back->setAccessibleName(back->toolTip());
        back->setIcon(materialIcon(QStringLiteral("arrow_back")));
        back->setIconSize(QSize(20, 20));
        // Ends the dialog the same way as closeAuthPage(), so pushAuthPage() resumes alike for
        // both.
        connect(back, &QToolButton::clicked, this, &QDialog::reject);
        row->addWidget(back);
        auto *heading = new StyledText(title, TextRole::titleMedium, bar);
        heading->setObjectName(QStringLiteral("authPageTitle"));
        row->addWidget(heading, 1, Qt::AlignVCenter);
        layout->addWidget(new CanvasBackground(bar));
        layout->addWidget(new CanvasBackground(page), 1);

        // A page opens as large as the window it covers, but at least 480 by 520: over a window of
        // 400 by 900 it becomes 480 by 900. Without a parent it starts from 760 by 820.
        const QSize over = parent ? parent->window()->size() : QSize(760, 820);
        resize(over.expandedTo(QSize(480, 520)));
    }
};

AuthField *concealedField(const QString &label, const QString &objectName, QWidget *parent)
{
    auto *field = new AuthField(label, objectName, parent);
    field->setConcealed(true);
    return field;
}

} // namespace

// Shows the page in a window of its own and resumes when that window is closed. The title is taken
// by value because it has to live in the coroutine's frame, not with the caller.
QCoro::Task<> pushAuthPage(QWidget *context, QString title, QWidget *page)
{
    // A QPointer, as the window is a child of the context's window and can be destroyed along with
    // it during the wait. The test after runDialog then keeps it from being used.
    QPointer<QDialog> window = new AuthPageWindow(context ? context->window() : nullptr, title, page);
    co_await runDialog(window);
    if (window) window->deleteLater();
}

// Climbs from the view to the nearest page window and closes that one alone, so a policy page
// opened over an account page leaves the latter open. Returns false when the view is null or sits
// in no such window.
bool closeAuthPage(QWidget *view)
{
    for (QWidget *level = view; level; level = level->parentWidget()) {
        // dynamic_cast and not qobject_cast, which needs the Q_OBJECT macro that AuthPageWindow
        // does without.
        if (auto *window = dynamic_cast<AuthPageWindow *>(level)) {
            window->reject();
            return true;
        }
    }
    return false;
}

// ---- AccountAccessState

AccountAccessState::AccountAccessState(JournalController &controller, QString mode, QWidget *parent)
    : FeatureState(parent), controller_(controller), mode_(std::move(mode))
{
    // The widgets must exist before the first refresh, which shows the form and hides the back
    // button.
    build();
    refreshView();
}

// Accepts a whole reset link or the bare token. A link ending in #token=abc gives abc; text
// without a fragment comes back trimmed. A fragment without a token gives an empty string, which
// resetPassword() then refuses by its pattern.
QString AccountAccessState::resetToken(const QString &pasted)
{
    const QString trimmed = pasted.trimmed();
    const QUrl link(trimmed);
    if (link.isValid() && link.hasFragment()) {
        // The fragment read as a query string; a repeated key keeps its last value.
        const QUrlQuery fragment(link.fragment(QUrl::FullyEncoded));
        // Percent escapes are decoded only here, after the fragment was split into pairs, so an
        // escaped ampersand stays part of the value and does not start a new pair.
        const QStringList values = fragment.allQueryItemValues(QStringLiteral("token"), QUrl::FullyDecoded);
        return values.isEmpty() ? QString() : values.last();
    }
    return trimmed;
}

void AccountAccessState::build()
{
    setObjectName(QStringLiteral("accountAccessCard"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    form_ = new QWidget(this);
    auto *fields = new QVBoxLayout(form_);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(14);

    // The callback holds a QPointer to this card, so it does nothing once the card is deleted.
    if (mode_ == kRegister) {
        // A Google registration finished in the panel signs in; this page then closes.
        const auto closeThisPage = [self = QPointer<AccountAccessState>(this)] {
            if (self) closeAuthPage(self);
        };
        fields->addWidget(new GoogleAccessPanel(controller_, false, false, closeThisPage, {}, form_));
    }
    if (mode_ == kReset) {
        auto *hint =
            new Notice(QStringLiteral("Paste the reset link sent by the journal. Links expire after 15 "
                                      "minutes and work once. Resetting your password signs out all "
                                      "existing sessions."),
                       false, form_);
        hint->setObjectName(QStringLiteral("resetHint"));
        fields->addWidget(hint);
    } else {
        displayName_ =
            new AuthField(QStringLiteral("Display name"), QStringLiteral("displayNameField"), form_);
        displayName_->setMaxLength(kMaxDisplayName);
        fields->addWidget(displayName_);
        email_ = new AuthField(QStringLiteral("Email"), QStringLiteral("emailField"), form_);
        email_->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase |
                                            Qt::ImhNoPredictiveText);
        fields->addWidget(email_);
    }
    // One field serves two inputs: a reset passes its text through resetToken(), while the owner
    // setup only trims it. In registration code_ stays null.
    if (mode_ == kReset || mode_ == kSetup) {
        code_ = concealedField(mode_ == kReset ? QStringLiteral("Reset link or token")
                                               : QStringLiteral("One-time owner setup code"),
                               QStringLiteral("codeField"), form_);
        fields->addWidget(code_);
    }
    password_ = concealedField(QStringLiteral("New journal password (15\u2013128 characters)"),
                               QStringLiteral("newPasswordField"), form_);
    fields->addWidget(password_);
    confirmation_ =
        concealedField(QStringLiteral("Confirm password"), QStringLiteral("confirmPasswordField"), form_);
    fields->addWidget(confirmation_);

    if (mode_ != kReset) {
        auto *policyRow = new QHBoxLayout;
        policy_ = new QPushButton(QStringLiteral("Read data and owner-access policy"), form_);
        policy_->setObjectName(QStringLiteral("readPolicy"));
        setButtonVariant(policy_, ButtonVariant::text);
        // Push buttons in a dialog are auto-default, so Enter in a text field could press this
        // one. With that off, Enter goes by the pressOnEnter() connections to the submit button.
        policy_->setAutoDefault(false);
        connect(policy_, &QPushButton::clicked, this, &AccountAccessState::openPolicy);
        policyRow->addWidget(policy_);
        policyRow->addStretch();
        fields->addLayout(policyRow);
        acknowledgement_ =
            new CheckRow(kAcknowledgementText, QStringLiteral("acknowledgePolicy"), QString(), form_);
        // The box's state is mirrored in acknowledged_, which createAccount() tests. Reset mode
        // has no box and does not ask for it.
        connect(acknowledgement_->checkBox(), &QCheckBox::stateChanged, this,
                [this](int state) { acknowledged_ = state == Qt::Checked; });
        fields->addWidget(acknowledgement_);
    }

    const QString action = mode_ == kReset   ? QStringLiteral("Change password")
                           : mode_ == kSetup ? QStringLiteral("Create owner account")
                                             : QStringLiteral("Create account");
    submit_ = new QPushButton(action, form_);
    submit_->setObjectName(QStringLiteral("submitButton"));
    submit_->setAutoDefault(false);
    submit_->setMinimumHeight(44);
    setButtonVariant(submit_, ButtonVariant::filled);
    // A slot cannot await, so the coroutine is started detached.
    connect(submit_, &QPushButton::clicked, this, [this] { startDetached(submit()); });
    fields->addWidget(submit_);
    // Which of these exist depends on the mode, hence the null test.
    for (AuthField *field : {displayName_, email_, code_, password_, confirmation_}) {
        if (field) pressOnEnter(field->edit(), submit_);
    }
    if (acknowledgement_) pressOnEnter(acknowledgement_->checkBox(), submit_);
    layout->addWidget(form_);

    // The notices sit outside form_, so the message about a changed password stays visible when
    // the form is hidden.
    noticeArea_ = new QVBoxLayout;
    noticeArea_->setContentsMargins(0, 8, 0, 0);
    layout->addLayout(noticeArea_);

    back_ = new QPushButton(QStringLiteral("Back to sign in"), this);
    back_->setObjectName(QStringLiteral("backToSignIn"));
    back_->setAutoDefault(false);
    back_->setMinimumHeight(44);
    setButtonVariant(back_, ButtonVariant::filled);
    connect(back_, &QPushButton::clicked, this, [this] { closeAuthPage(this); });
    layout->addWidget(back_);
}

void AccountAccessState::refreshView()
{
    // Covers a refresh that arrives before build() has created the widgets.
    if (!form_) return;
    const bool locked = busy();
    for (AuthField *field : {displayName_, email_, code_, password_, confirmation_}) {
        if (field) field->edit()->setEnabled(!locked);
    }
    if (acknowledgement_) acknowledgement_->setEnabled(!locked);
    submit_->setEnabled(!locked);
    // done_ swaps the two halves: the form until a reset has succeeded, the back button from then
    // on.
    form_->setVisible(!done_);
    back_->setVisible(done_);

    // The old notices are taken out first, else each refresh would add another set below them.
    retireLayoutItems(noticeArea_);
    for (QWidget *view : notices())
        noticeArea_->addWidget(view);
}

QCoro::Task<> AccountAccessState::submit()
{
    // Kept as a named local, the lambda lives in this coroutine's frame until run() has finished.
    const auto steps = [this] { return submitSteps(); };
    co_await run(steps);
}

// The checks run before any field is cleared, so a refused password leaves the input in place to
// be corrected. Length is counted in UTF-16 units: 14 fail, 15 and 128 pass, 129 fail, and a
// character outside the basic plane counts as two.
QCoro::Task<> AccountAccessState::submitSteps()
{
    const QString password = password_->text();
    if (password.size() < kMinPassword || password.size() > kMaxPassword) throw ApiFailure(kPasswordLength);
    if (confirmation_->text() != password) throw ApiFailure(kPasswordMismatch);
    if (mode_ == kReset)
        co_await resetPassword(password);
    else
        co_await createAccount(password);
}

QCoro::Task<> AccountAccessState::resetPassword(QString password)
{
    // Read and checked before the fields are emptied: a bad token leaves them filled, and after
    // the clearing the token exists only in this local.
    const QString token = resetToken(code_->text());
    if (!kResetTokenPattern.match(token).hasMatch()) throw ApiFailure(kBadResetToken);
    // Emptied before the request, so the secrets do not stay in the widgets while it runs. If the
    // request fails, they have to be entered again.
    password_->edit()->clear();
    confirmation_->edit()->clear();
    code_->edit()->clear();

    const QPointer<AccountAccessState> self(this);
    // The qualifier is needed, as the member function of the same name hides the free one. The
    // server's message is preferred, with kPasswordChanged as the fallback.
    const std::optional<QString> message =
        co_await ambrel::resetPassword(controller_.api(), token, std::move(password));
    if (!self) co_return;
    // Set only after the request has succeeded, since a failure throws past this line and leaves
    // the form usable.
    done_ = true;
    setNotice(message.value_or(kPasswordChanged));
}

QCoro::Task<> AccountAccessState::createAccount(QString password)
{
    // Tested before the clearing below, so a forgotten tick does not cost the user the typed
    // passwords.
    if (!acknowledged_) throw ApiFailure(kAcknowledgePolicy);
    NewAccount account{email_->text().trimmed(), displayName_->text().trimmed(), std::move(password)};
    // Copied out before code_ is cleared. Its presence also picks the request: owner setup with a
    // code, plain registration without one.
    const std::optional<QString> setupCode =
        mode_ == kSetup ? std::optional<QString>(code_->text().trimmed()) : std::nullopt;
    password_->edit()->clear();
    confirmation_->edit()->clear();
    if (code_) code_->edit()->clear();

    const QPointer<AccountAccessState> self(this);
    // The controller is tracked apart from the page, because the two can end at different times.
    // After the first wait only these locals are used until self has been tested, since
    // controller_ is a member of a card that may be gone.
    const QPointer<JournalController> controller(&controller_);
    JsonDocument reply;
    if (setupCode)
        reply = co_await setUpOwner(controller->api(), std::move(account), *setupCode);
    else
        reply = co_await registerAccount(controller->api(), std::move(account));
    // The new account's session is adopted even when the page was closed meanwhile.
    if (!controller) co_return;
    // The reply is copied into a value on the default memory resource, so the session data does
    // not depend on the reply's own storage.
    co_await controller->acceptSession(boost::json::value(*reply, boost::json::storage_ptr()));
    // Tested after the second wait, as the page can also disappear while the session is being
    // adopted.
    if (!self) co_return;
    closeAuthPage(self);
}

void AccountAccessState::openPolicy()
{
    // Opens over this page and leaves its fields as they are, so the user returns to a half-filled
    // form.
    startDetached(pushAuthPage(this, QStringLiteral("Data policy"), policyPage()));
}

// ---- AccountAccess

AccountAccess::AccountAccess(JournalController &controller, QString mode, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("accountAccessPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    state_ = new AccountAccessState(controller, std::move(mode));
    layout->addWidget(authCardPage(state_, kMaxCardWidth, this));
}

// Modes other than reset and setup get the registration title, in line with the button text chosen
// in build().
QString AccountAccess::titleFor(const QString &mode)
{
    if (mode == kReset) return QStringLiteral("Reset journal password");
    if (mode == kSetup) return QStringLiteral("Set up platform owner");
    return QStringLiteral("Create an account");
}

} // namespace ambrel
