/*
 * Lets the owner view and change the Google sign-in settings held by the service. The constructor
 * builds the form, shows it with Save disabled and starts load(), whose reply fills the client id
 * and sets enabled_, hasSecret_ and loaded_. refreshView() derives the switch, the secret's label
 * and which controls are usable from those flags and the busy state. save() sends the form and
 * takes back whether a secret is now held.
 */
#include "account/google_settings_panel.h"

#include "account/owner_panel_parts.h"
#include "core/api.h"
#include "core/formatting.h"
#include "core/owner_requests.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "ui/auth_field.h"
#include "ui/feature_parts.h"
#include "ui/notice.h"
#include "ui/styled_text.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {

namespace {

const QString kExplanation = QStringLiteral(
    "Create a Web application OAuth client in your Google Cloud project. Request only identity, email and "
    "profile. Enter its client ID and secret here; never send the secret in chat.");
const QString kFootnote = QStringLiteral(
    "Existing email/password accounts must link Google while signed in. Google never grants owner status or "
    "access to other members\u2019 journals.");

} // namespace

GoogleSettingsState::GoogleSettingsState(const JournalApi &api, SignedInRequests &requests, QWidget *parent)
    : FeatureState(parent), api_(api), requests_(requests)
{
    build();
    refreshView();
    startDetached(load());
}

QString GoogleSettingsState::callbackAddress() const
{
    return googleCallbackAddress(api_.baseText());
}

void GoogleSettingsState::build()
{
    setObjectName(QStringLiteral("googleSettings"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(ownerHeading(kHeading, this));
    layout->addWidget(new Notice(kExplanation, false, this));

    auto *callbackLabel =
        new StyledText(QStringLiteral("Authorized redirect URI"), TextRole::bodySmall, this);
    setTone(callbackLabel, PaletteRole::muted);
    layout->addWidget(callbackLabel);
    // The address is written once, here. It can be selected by mouse or keyboard because it has to
    // be registered in Google Cloud exactly as shown.
    callback_ = new StyledText(callbackAddress(), TextRole::bodyLarge, this);
    callback_->setObjectName(QStringLiteral("googleCallback"));
    callback_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    callback_->setCursor(Qt::IBeamCursor);
    layout->addWidget(callback_);

    clientId_ =
        new AuthField(QStringLiteral("Google OAuth client ID"), QStringLiteral("googleClientId"), this);
    clientId_->edit()->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    layout->addWidget(clientId_);
    secret_ = new AuthField(kSecretNew, QStringLiteral("googleClientSecret"), this);
    secret_->setConcealed(true);
    layout->addWidget(secret_);

    switch_ = new QCheckBox(QStringLiteral("Enable Google sign-in"), this);
    switch_->setObjectName(QStringLiteral("googleEnabled"));
    connect(switch_, &QCheckBox::toggled, this, [this](bool on) {
        // A flip during a request is not stored, so enabled_ keeps its value and the next
        // refreshView() sets the switch back to it.
        if (busy()) return;
        enabled_ = on;
    });
    layout->addWidget(switch_);

    notices_ = new QVBoxLayout;
    notices_->setSpacing(8);
    layout->addLayout(notices_);

    save_ = ownerButton(QStringLiteral("Save Google settings"), QStringLiteral("saveGoogleSettings"),
                        ButtonVariant::filled, this);
    connect(save_, &QPushButton::clicked, this, [this] { startDetached(save()); });
    layout->addWidget(save_, 0, Qt::AlignLeft);

    auto *footnote = new StyledText(kFootnote, TextRole::bodySmall, this);
    footnote->setWordWrap(true);
    setTone(footnote, PaletteRole::muted);
    layout->addWidget(footnote);
    layout->addStretch();
}

void GoogleSettingsState::refreshView()
{
    // build() makes save_ after the other controls used here, so once it is set they all exist.
    if (!save_) return;
    clientId_->edit()->setEnabled(!busy());
    secret_->edit()->setEnabled(!busy());
    secret_->setLabel(hasSecret_ ? kSecretKept : kSecretNew);
    switch_->setEnabled(!busy());
    {
        const QSignalBlocker quiet(switch_); // showing the state is no flip
        switch_->setChecked(enabled_);
    }
    // Saving replaces the client id and the switch, so it waits for what the service holds.
    save_->setEnabled(!busy() && loaded_);
    replaceNotices(*notices_, notices());
}

QCoro::Task<> GoogleSettingsState::load()
{
    // A lambda coroutine keeps its captures in the closure, not in its own frame, so `steps` must
    // stay alive until run() has finished.
    const auto steps = [this]() -> QCoro::Task<> {
        const QPointer<GoogleSettingsState> self(this);
        const boost::json::object reply = co_await googleSignInSettings(requests_);
        if (!self) co_return;
        // This replaces whatever the field holds, including edits not yet saved.
        clientId_->edit()->setText(textUnder(reply, "client_id"));
        enabled_ = recordIsTrue(reply, "enabled");
        hasSecret_ = recordIsTrue(reply, "has_secret");
        // Set once a reply has arrived and not cleared again: a failed first load leaves Save
        // disabled, while a later failure does not lock it.
        loaded_ = true;
    };
    co_await run(steps);
}

QCoro::Task<> GoogleSettingsState::save()
{
    const auto steps = [this]() -> QCoro::Task<> {
        const QPointer<GoogleSettingsState> self(this);
        // The fields are read before the secret is cleared; the other way round the change would
        // carry a blank secret. Clearing comes before the request, so the secret is out of the
        // form while it runs and has to be typed again if saving fails.
        GoogleClientChange change{clientId_->text(), secret_->text(), enabled_};
        secret_->edit()->clear();
        const boost::json::object reply = co_await saveGoogleSignInSettings(requests_, std::move(change));
        if (!self) co_return;
        // The client id and the switch stay as entered; just has_secret is taken from the reply,
        // so that the label can change to the keep-saved wording.
        hasSecret_ = recordIsTrue(reply, "has_secret");
        setNotice(kSaved);
    };
    co_await run(steps);
}

GoogleSettingsPanel::GoogleSettingsPanel(const JournalApi &api, SignedInRequests &requests, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("googleSettingsPanel"));
    state_ = new GoogleSettingsState(api, requests);
    holdInPanel(*this, state_);
}

} // namespace ambrel
