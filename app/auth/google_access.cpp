/*
 * Runs a Google hand-off, either to sign in or to link an identity, and draws the panel for it.
 * Starting one fetches a secret and a browser address, opens the browser and then polls on a
 * timer; once a poll brings a result, the user confirms it. The secret stands for the current
 * hand-off: clearing it ends the hand-off and makes late poll replies count for nothing. The state
 * announces changes through one signal, and the panel answers by recomputing its view from the
 * state. The coroutines may outlive the object that started them, so they test a guarded pointer
 * after waiting, before touching members.
 */
#include "auth/google_access.h"

#include "core/api.h"
#include "core/controller.h"
#include "core/logging.h"
#include "core/service_config.h"
#include "core/tasks.h"
#include "platform/plugin_registry.h"
#include "platform/url_launcher.h"
#include "ui/fonts.h"
#include "ui/links.h"
#include "ui/notice_slot.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <boost/json/value.hpp>

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ambrel {

namespace {

const QString kBrowserFailed = QStringLiteral("Your browser could not open. Try again.");
const QString kExpired = QStringLiteral("This sign-in expired. Start again.");

// Turns a thrown launch error into false, so the caller has one failed outcome to handle. The
// address is taken by value because the coroutine must own it while suspended.
QCoro::Task<bool> launchBrowser(QUrl address)
{
    try {
        co_return co_await PluginRegistry::shared().get<UrlLauncher>().launch(address);
    } catch (...) {
        co_return false;
    }
}

// Rethrows the stored exception to sort it by type: an ApiFailure shows its own message, while
// other exceptions are reduced to the generic text.
QString failureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiFailure &caught) {
        return caught.message;
    } catch (...) {
        return kGenericFailure;
    }
}

} // namespace

// ---- GoogleAccessState

GoogleAccessState::GoogleAccessState(JournalController &controller, bool link, GoogleAccessTiming timing,
                                     QObject *parent)
    : QObject(parent), controller_(&controller), link_(link), timing_(timing)
{
    // Sets the interval without starting the timer; start() does that once the browser has opened.
    // With the defaults, a 2000 ms interval inside a 600000 ms deadline leaves room for about 300
    // ticks.
    pollTimer_.setInterval(timing_.pollInterval);
    connect(&pollTimer_, &QTimer::timeout, this, [this] { startDetached(poll()); });
}

GoogleAccessState::~GoogleAccessState()
{
    // A poll reply still on its way finds no secret to match.
    pollTimer_.stop();
    pollSecret_.reset();
}

// Reads false until a poll has stored a result, as does needsRegistration(), so neither needs a
// check for a ready hand-off first.
bool GoogleAccessState::needsLink() const
{
    return result_ && result_->needsLink;
}

bool GoogleAccessState::needsRegistration() const
{
    return result_ && result_->needsRegistration;
}

void GoogleAccessState::setAcknowledged(bool acknowledged)
{
    // Setting the same value again emits nothing and so causes no refresh.
    if (acknowledged_ == acknowledged) return;
    acknowledged_ = acknowledged;
    Q_EMIT changed();
}

// Ends the hand-off without emitting changed(), because callers still have other fields to set and
// emit afterwards. result_ is left alone; cancel() and a finished link clear it themselves.
void GoogleAccessState::dropHandOff()
{
    pollTimer_.stop();
    pollSecret_.reset();
    deadline_.reset();
}

QCoro::Task<> GoogleAccessState::load()
{
    const QPointer<GoogleAccessState> self(this);
    const QPointer<JournalController> controller = controller_;
    const bool link = link_;
    try {
        if (!controller) throw ApiFailure(kGenericFailure);
        const bool enabled = co_await googleSignInEnabled(controller->api());
        if (!self || !controller) co_return;
        std::optional<GoogleLinkStatus> linkStatus;
        if (link) {
            linkStatus = co_await googleLinkStatus(*controller);
            if (!self) co_return;
        }
        // Both replies are in before either is stored. If the link status read throws, enabled_
        // stays false even when the first reply said Google sign-in is on.
        enabled_ = enabled;
        if (linkStatus) {
            linked_ = linkStatus->linked;
            linkedEmail_ = linkStatus->email;
        }
    } catch (...) {
        // A status that cannot be read leaves Google sign-in off.
        qCDebug(logService) << "reading the Google sign-in status (GET /auth/google/status) failed:"
                            << failureSummary(std::current_exception());
    }
    if (!self) co_return;
    // Loading ends after a failure too; otherwise the panel would stay blank. In link mode a
    // failed read then shows the notice that Google sign-in is not enabled.
    loading_ = false;
    Q_EMIT changed();
}

QCoro::Task<> GoogleAccessState::start(bool rememberDevice)
{
    if (busy() || !controller_) co_return;
    const QPointer<GoogleAccessState> self(this);
    // Set before the first wait, so a second click meanwhile finds busy() true and returns at
    // once.
    opening_ = true;
    error_.reset();
    result_.reset();
    // Consent belongs to one hand-off, so a new one begins with the box unticked.
    acknowledged_ = false;
    Q_EMIT changed();

    std::exception_ptr failure;
    try {
        const GoogleHandOff handOff = co_await startGoogleHandOff(*controller_, link_, rememberDevice);
        if (!self || !controller_) co_return;
        // From here hasPollSecret() is true although opening_ is still set. The deadline counts
        // from the service's reply, not from the browser opening, and uses the steady clock so
        // that changing the system time does not move it.
        pollSecret_ = handOff.pollSecret;
        deadline_ = std::chrono::steady_clock::now() + timing_.deadline;

        const bool opened = co_await launchBrowser(handOff.authorizeAddress);
        if (!self) co_return;
        // Thrown to share the handling below with a failed request.
        if (!opened) throw ApiFailure(kBrowserFailed);
        pollTimer_.start();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        error_ = failureText(failure);
        // The secret may already be stored when the browser fails to open. Keeping it would leave
        // the Google button hidden, since the panel hides the button while a secret exists.
        dropHandOff();
    }
    opening_ = false;
    Q_EMIT changed();
}

QCoro::Task<> GoogleAccessState::poll()
{
    // Timer ticks do not wait for replies: with a 2 second interval and a 5 second reply, the
    // ticks in between return here, so one request is out at a time.
    if (polling_ || !pollSecret_ || !controller_) co_return;
    if (deadline_ && std::chrono::steady_clock::now() > *deadline_) {
        // cancel() stops the timer and emits while no expiry message is set yet, so the second
        // emit below is what brings the message to the panel. The deadline is tested on a tick, so
        // expiry shows at the first tick past it that finds no poll on its way.
        cancel();
        error_ = kExpired;
        Q_EMIT changed();
        co_return;
    }
    const QPointer<GoogleAccessState> self(this);
    polling_ = true;
    // Kept to recognise the hand-off this request belongs to, since pollSecret_ may be cleared or
    // replaced during the wait.
    const QString sent = *pollSecret_;

    std::exception_ptr failure;
    std::optional<GoogleReadyHandOff> ready;
    try {
        ready = co_await pollGoogleHandOff(controller_->api(), sent);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Cleared before the secret is compared. If a dropped reply returned with the flag still set,
    // the next hand-off could never poll.
    polling_ = false;
    // A reply for a cancelled or restarted hand-off is dropped.
    if (pollSecret_ != sent) {
        qCDebug(logService) << "a POST /auth/google/poll answer for an ended hand-off was dropped";
        co_return;
    }
    // A failed poll ends the hand-off instead of trying again at the next tick; the user has to
    // start over.
    if (failure) {
        error_ = failureText(failure);
        dropHandOff();
        Q_EMIT changed();
        co_return;
    }
    // No value means the browser step is not finished; the timer keeps running and the next tick
    // asks again.
    if (!ready) co_return;
    // Polling is over, but the secret stays because confirm() sends it. The deadline is tested in
    // poll() alone, so with the timer stopped it no longer cuts off the confirmation step.
    pollTimer_.stop();
    result_ = std::move(ready);
    Q_EMIT changed();
}

// Returns true only when the controller accepted a new session. A successful link returns false as
// well, and shows its outcome through linked_ instead; a thrown failure is reported through
// error_.
QCoro::Task<bool> GoogleAccessState::confirm(QString existingPassword)
{
    if (!pollSecret_ || busy() || !controller_) co_return false;
    const QPointer<GoogleAccessState> self(this);
    // Local copies, because the members may be gone after the wait while the revocation below
    // still needs the controller.
    const QPointer<JournalController> controller = controller_;
    const bool link = link_;
    finishing_ = true;
    error_.reset();
    Q_EMIT changed();

    // The request is filled in completely before the first wait. The password joins it only when
    // the result asks for linking to an existing account; otherwise the field stays empty whatever
    // was typed.
    GoogleFinish finish{*pollSecret_, acknowledged_, std::nullopt};
    if (needsLink()) finish.existingPassword = std::move(existingPassword);
    existingPassword.clear();

    std::exception_ptr failure;
    bool signedIn = false;
    try {
        const JsonDocument reply = co_await finishGoogleHandOff(*controller, link, std::move(finish));
        if (!self) {
            // Nobody is left to use the session the service just made.
            co_await revokeGoogleSession(controller, reply);
            co_return false;
        }
        if (link) {
            linked_ = true;
            // The address has to be read before result_ is reset two lines below.
            linkedEmail_ = result_ ? result_->email : std::nullopt;
            dropHandOff();
            result_.reset();
        } else if (controller) {
            // The reply is copied onto the default memory resource, so the value handed over does
            // not depend on the storage behind the reply document.
            signedIn = co_await controller->acceptExternalSession(
                boost::json::value(*reply, boost::json::storage_ptr()));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return false;
    // The secret and the result survive a failure, so the confirmation step stays on screen with
    // its error and can be pressed again, for example after a mistyped password.
    if (failure) error_ = failureText(failure);
    finishing_ = false;
    Q_EMIT changed();
    co_return signedIn;
}

// Forgets the hand-off on this side only; no request goes to the service. error_ is not touched,
// so an earlier message stays until the next start or confirmation clears it.
void GoogleAccessState::cancel()
{
    dropHandOff();
    result_.reset();
    acknowledged_ = false;
    Q_EMIT changed();
}

// ---- GoogleButton

GoogleButton::GoogleButton(QWidget *parent) : QPushButton(parent)
{
    setObjectName(QStringLiteral("googleButton"));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void GoogleButton::setMarkShown(bool shown)
{
    markShown_ = shown;
    // The size hint depends on the mark, so the layout has to ask for it again, not just repaint.
    updateGeometry();
    update();
}

QSize GoogleButton::sizeHint() const
{
    const QFontMetrics metrics(textStyleFont(TextRole::bodyMedium));
    // The mark takes 20 pixels plus a gap of 12, with 24 of padding on either side: a text 100
    // wide gives 24 + 32 + 100 + 24 = 180.
    const int mark = markShown_ ? 20 + 12 : 0;
    return {24 + mark + metrics.horizontalAdvance(text()) + 24, kHeight};
}

// Paints the whole button without calling the base class, so the disabled, hover, pressed and
// focus looks exist only as far as they are drawn here.
void GoogleButton::paintEvent(QPaintEvent *)
{
    const AppPalette palette = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.45);

    QColor background = palette.surface();
    if (isEnabled() && (isDown() || underMouse())) background = palette.fill();
    painter.setPen(QPen(hasFocus() ? palette.outline() : palette.line(), 1));
    painter.setBrush(background);
    const qreal radius = kHeight / 2.0;
    // The half-pixel inset centres the 1 pixel outline on whole pixels and keeps it inside the
    // widget. The radius is half the height, which rounds the ends fully.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

    const QFont labelFont = textStyleFont(TextRole::bodyMedium);
    QFont labelWeight = labelFont;
    labelWeight.setWeight(QFont::Medium);
    const QFontMetrics metrics(labelWeight);
    const int textWidth = metrics.horizontalAdvance(text());
    const int markWidth = markShown_ ? 20 + 12 : 0;
    // Centres mark and text as one group: at width 300 with a text of 100, x is (300 - 32 - 100) /
    // 2 = 84, so the mark starts at 84 and the text at 116.
    int x = (width() - markWidth - textWidth) / 2;
    if (markShown_) {
        const QRectF markBox(x, (height() - 20) / 2.0, 20, 20);
        QFont markFont = appFont(18, QFont::Bold);
        painter.setFont(markFont);
        painter.setPen(palette.ink());
        painter.drawText(markBox, Qt::AlignCenter, QStringLiteral("G"));
        x += markWidth;
    }
    painter.setFont(labelWeight);
    painter.setPen(palette.ink());
    painter.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- GoogleAccessPanel

namespace {

// The wrapping text of a check box; a click on it acts on the box.
class BoxLabel : public StyledText {
public:
    BoxLabel(const QString &text, QCheckBox *box, QWidget *parent)
        : StyledText(text, TextRole::bodyMedium, parent), box_(box)
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        StyledText::mouseReleaseEvent(event);
        // A release outside the label does nothing, as with a button. Going through click() makes
        // the box emit toggled just as if it had been pressed itself.
        if (box_->isEnabled() && rect().contains(event->position().toPoint())) box_->click();
    }

private:
    QCheckBox *box_;
};

} // namespace

GoogleAccessPanel::GoogleAccessPanel(JournalController &controller, bool link, bool rememberDevice,
                                     std::function<void()> onDone, GoogleAccessTiming timing, QWidget *parent)
    : QWidget(parent), controller_(controller), link_(link), rememberDevice_(rememberDevice),
      onDone_(std::move(onDone)), state_(new GoogleAccessState(controller, link, timing, this))
{
    setObjectName(QStringLiteral("googleAccessPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // These two notices sit outside main_, because they are shown exactly when main_ is hidden.
    linkedNotice_ = new NoticeSlot(QStringLiteral("googleLinkedNotice"), false, this);
    disabledNotice_ = new NoticeSlot(QStringLiteral("googleDisabledNotice"), false, this);
    layout->addWidget(linkedNotice_);
    layout->addWidget(disabledNotice_);

    main_ = new QWidget(this);
    auto *column = new QVBoxLayout(main_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    errorNotice_ = new NoticeSlot(QStringLiteral("googleErrorNotice"), true, main_);
    column->addWidget(errorNotice_);

    googleButton_ = new GoogleButton(main_);
    const QString label =
        link_ ? QStringLiteral("Link your Google account") : QStringLiteral("Sign in with Google");
    // The accessible name doubles as the resting label: refreshView() copies it back into the text
    // after the "Opening Google…" progress text.
    googleButton_->setAccessibleName(label);
    column->addWidget(googleButton_);

    waitingNotice_ = new NoticeSlot(QStringLiteral("googleWaitingNotice"), false, main_);
    column->addWidget(waitingNotice_);
    cancelWaitingButton_ = new QPushButton(QStringLiteral("Cancel Google sign-in"), main_);
    setButtonVariant(cancelWaitingButton_, ButtonVariant::text);
    column->addWidget(cancelWaitingButton_, 0, Qt::AlignLeft);

    confirmation_ = new QWidget(main_);
    auto *confirm = new QVBoxLayout(confirmation_);
    confirm->setContentsMargins(0, 4, 0, 0);
    confirm->setSpacing(8);
    nameLabel_ = new StyledText(QString(), TextRole::titleLarge, confirmation_);
    nameLabel_->setObjectName(QStringLiteral("googleName"));
    emailLabel_ = new StyledText(QString(), TextRole::bodyMedium, confirmation_);
    emailLabel_->setObjectName(QStringLiteral("googleEmail"));
    setTone(emailLabel_, PaletteRole::muted);
    confirm->addWidget(nameLabel_);
    confirm->addWidget(emailLabel_);
    needsLinkNotice_ = new NoticeSlot(QStringLiteral("googleNeedsLinkNotice"), false, confirmation_);
    confirm->addWidget(needsLinkNotice_);
    passwordField_ = new QLineEdit(confirmation_);
    passwordField_->setObjectName(QStringLiteral("googleExistingPassword"));
    passwordField_->setPlaceholderText(QStringLiteral("Existing Ambrel password"));
    passwordField_->setAccessibleName(QStringLiteral("Existing Ambrel password"));
    passwordField_->setEchoMode(QLineEdit::Password);
    confirm->addWidget(passwordField_);
    policyButton_ = new QPushButton(QStringLiteral("Read data and owner-access policy"), confirmation_);
    setButtonVariant(policyButton_, ButtonVariant::text);
    confirm->addWidget(policyButton_, 0, Qt::AlignLeft);
    // The box's text is long: it wraps in a label beside the box, and a click on it ticks the box.
    const QString acknowledgement = QStringLiteral(
        "I understand that the platform owner can view and export my trading data and journal notes.");
    acknowledgeRow_ = new QWidget(confirmation_);
    auto *acknowledgeLayout = new QHBoxLayout(acknowledgeRow_);
    acknowledgeLayout->setContentsMargins(0, 0, 0, 0);
    acknowledgeLayout->setSpacing(8);
    acknowledgeBox_ = new QCheckBox(acknowledgeRow_);
    acknowledgeBox_->setObjectName(QStringLiteral("googleAcknowledge"));
    acknowledgeBox_->setAccessibleName(acknowledgement);
    auto *acknowledgeLabel = new BoxLabel(acknowledgement, acknowledgeBox_, acknowledgeRow_);
    acknowledgeLayout->addWidget(acknowledgeBox_, 0, Qt::AlignTop);
    acknowledgeLayout->addWidget(acknowledgeLabel, 1);
    confirm->addWidget(acknowledgeRow_);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    confirmButton_ = new QPushButton(confirmation_);
    confirmButton_->setObjectName(QStringLiteral("googleConfirm"));
    setButtonVariant(confirmButton_, ButtonVariant::filled);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), confirmation_);
    cancelButton_->setObjectName(QStringLiteral("googleCancel"));
    setButtonVariant(cancelButton_, ButtonVariant::text);
    buttons->addWidget(confirmButton_);
    buttons->addWidget(cancelButton_);
    buttons->addStretch();
    confirm->addLayout(buttons);
    column->addWidget(confirmation_);
    layout->addWidget(main_);

    connect(googleButton_, &QPushButton::clicked, this,
            [this] { startDetached(state_->start(rememberDevice_)); });
    connect(cancelWaitingButton_, &QPushButton::clicked, state_, &GoogleAccessState::cancel);
    connect(cancelButton_, &QPushButton::clicked, state_, &GoogleAccessState::cancel);
    connect(confirmButton_, &QPushButton::clicked, this, [this] { startDetached(confirmPressed()); });
    connect(policyButton_, &QPushButton::clicked, this, [this] {
        startDetached(openSetupLink(this, builtInSiteUrl() + QStringLiteral("/data-policy")));
    });
    connect(acknowledgeBox_, &QCheckBox::toggled, state_, &GoogleAccessState::setAcknowledged);
    // The confirm button appears once a needed password has been typed, so each edit has to
    // refresh the view.
    connect(passwordField_, &QLineEdit::textChanged, this, &GoogleAccessPanel::refreshView);
    connect(state_, &GoogleAccessState::changed, this, &GoogleAccessPanel::refreshView);
    // The Google button is disabled while the controller's session is signing in, and that state
    // changes outside state_.
    connect(&controller.session(), &ControllerSession::changed, this, &GoogleAccessPanel::refreshView);

    // The first refresh runs while the state is still loading and hides the notices and main_.
    // Loading starts last, after the signals are connected, so its changed() reaches the panel.
    refreshView();
    startDetached(state_->load());
}

GoogleAccessPanel::~GoogleAccessPanel()
{
    // Clearing text emits textChanged, which runs refreshView() once more; here the child widgets
    // and the state still exist, as they are deleted later by the base class.
    passwordField_->clear();
}

QCoro::Task<> GoogleAccessPanel::confirmPressed()
{
    const QPointer<GoogleAccessPanel> self(this);
    const bool signedIn = co_await state_->confirm(passwordField_->text());
    // The panel may be gone by the time the session is accepted, so self is tested before onDone_
    // is read. In link mode confirm() returns false and onDone_ is not called.
    if (self && signedIn && onDone_) onDone_();
}

// Derives the view from the state each time, so it can run at any moment and as often as needed.
// Widgets whose signals lead back here or into the state are changed with those signals blocked.
void GoogleAccessPanel::refreshView()
{
    const GoogleAccessState &state = *state_;
    const bool ready = !state.loading();
    const bool linked = ready && state.linked();
    // While loading nothing is offered, and a linked identity wins over an enabled service: linked
    // and enabled together show the linked notice without the button.
    const bool offered = ready && !linked && state.enabled();

    std::optional<QString> linkedText;
    if (linked) {
        linkedText = QStringLiteral("Google linked") +
                     (state.linkedEmail() ? QStringLiteral(": ") + *state.linkedEmail() : QString()) +
                     QStringLiteral(". Your Ambrel account and journal stay the same.");
    }
    linkedNotice_->showText(linkedText);
    // Shown in link mode only; on a sign-in page a disabled service leaves the panel empty.
    disabledNotice_->showText(ready && !linked && !state.enabled() && link_
                                  ? std::optional<QString>(QStringLiteral(
                                        "Google sign-in has not been enabled by the platform owner yet."))
                                  : std::nullopt);
    main_->setVisible(offered);
    if (!offered) return;

    const bool busy = state.busy();
    errorNotice_->showText(state.error());

    // Stays true while a result awaits confirmation, so the Google button remains hidden until the
    // hand-off ends.
    const bool waiting = state.hasPollSecret();
    googleButton_->setVisible(!waiting);
    googleButton_->setText(state.opening() ? QStringLiteral("Opening Google…")
                                           : googleButton_->accessibleName());
    googleButton_->setMarkShown(!state.opening());
    googleButton_->setEnabled(!busy && !controller_.session().signingIn());

    const std::optional<GoogleReadyHandOff> &result = state.result();
    waitingNotice_->showText(
        waiting && !result
            ? std::optional<QString>(QStringLiteral(
                  "Continue with Google in your browser. Then return here to confirm the account."))
            : std::nullopt);
    // During opening the secret may exist already, so the waiting notice can show first; the
    // cancel button follows once start() has finished.
    cancelWaitingButton_->setVisible(waiting && !result && !state.opening());

    confirmation_->setVisible(result.has_value());
    if (!result) {
        // The password belongs to one confirmation step only.
        if (!passwordField_->text().isEmpty()) {
            // Without the blocker, clearing the field would enter refreshView() again from inside
            // itself.
            const QSignalBlocker blocker(passwordField_);
            passwordField_->clear();
        }
        return;
    }
    const QString email = result->email.value_or(QString());
    nameLabel_->setText(result->displayName.value_or(QString()));
    emailLabel_->setText(email);
    const bool needsLink = state.needsLink();
    const bool needsRegistration = state.needsRegistration();
    needsLinkNotice_->showText(
        needsLink ? std::optional<QString>(QStringLiteral(
                        "Enter your existing Ambrel password once to connect Google to your account."))
                  : std::nullopt);
    passwordField_->setVisible(needsLink);
    policyButton_->setVisible(needsRegistration);
    acknowledgeRow_->setVisible(needsRegistration);
    acknowledgeBox_->setEnabled(!busy);
    {
        // Brings the box back in line after the state resets consent, without sending toggled back
        // into setAcknowledged().
        const QSignalBlocker blocker(acknowledgeBox_);
        acknowledgeBox_->setChecked(state.acknowledged());
    }

    // A missing password hides the button, while a missing acknowledgement leaves it visible but
    // disabled. A result that needs neither can be confirmed at once, unless the state is busy.
    confirmButton_->setVisible(!(needsLink && passwordField_->text().isEmpty()));
    confirmButton_->setEnabled(!busy && !(needsRegistration && !state.acknowledged()));
    QString confirmLabel;
    // The order matters: progress text wins over the rest, and link mode comes before
    // registration, so a link is never labelled as creating an account.
    if (state.finishing())
        confirmLabel = QStringLiteral("Please wait…");
    else if (link_)
        confirmLabel = QStringLiteral("Confirm Google link");
    else if (needsRegistration)
        confirmLabel = QStringLiteral("Create my Ambrel account");
    else
        confirmLabel = QStringLiteral("Sign in as ") + email;
    confirmButton_->setText(confirmLabel);
    cancelButton_->setEnabled(!busy);
}

} // namespace ambrel
