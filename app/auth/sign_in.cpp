/*
 * Shows the sign-in card and turns its input into a login call on the controller. SignInState
 * builds the controls once, then refreshView redraws them from the controller's session each time
 * that reports a change, so submit never handles the outcome itself. The remember-device choice is
 * held here and copied to the Google panel, so both ways of signing in use the same value. Account
 * pages, the policy and the password reset open from the card as detached tasks. SignIn only
 * places the card on a centred, scrolling page through authCardPage.
 */
#include "auth/sign_in.h"

#include "auth/account_access.h"
#include "auth/google_access.h"
#include "auth/policy_panel.h"
#include "core/controller.h"
#include "core/service_config.h"
#include "core/tasks.h"
#include "ui/canvas_background.h"
#include "ui/divider.h"
#include "ui/enter_key.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/journal_mark.h"
#include "ui/links.h"
#include "ui/notice.h"
#include "ui/open_workspace_panel.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace ambrel {
namespace {

const QString kEmailRequired = QStringLiteral("Enter your email address.");
const QString kPasswordRequired = QStringLiteral("Enter your journal password.");
// Shared because refreshView blanks the button while busy and must put the same label back
// afterwards.
const QString kSignInLabel = QStringLiteral("Sign in");

// Matched on the trimmed text; Unicode spaces count as spaces.
const QRegularExpression
    kEmailPattern(QRegularExpression::anchoredPattern(QStringLiteral(R"([^\s@]+@[^\s@]+\.[^\s@]+)")),
                  QRegularExpression::UseUnicodePropertiesOption);

// The account pages the sign-in card links to, by mode.
const std::pair<const char *, const char *> kAccountLinks[] = {{"register", "Create account"}};

// The small ring the Sign in button shows instead of its label while a sign-in runs.
class ButtonSpinner : public QWidget {
public:
    // The ring lies on top of the button, so it lets mouse events through; a click on it still
    // belongs to the button. The timer is only set up here and starts when the ring is shown.
    explicit ButtonSpinner(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("signInProgress"));
        setFixedSize(20, 20);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        frames_.setInterval(16);
        connect(&frames_, &QTimer::timeout, this, [this] {
            // Each tick turns the ring 6 degrees, so 60 ticks of 16 ms make a full turn in about a
            // second. The remainder keeps the angle between 0 and 354.
            angle_ = (angle_ + 6) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        // The timer runs only while the ring is visible, so an idle page is not woken for
        // repaints. The angle is kept, and the next run carries on from it.
        frames_.start();
        QWidget::showEvent(event);
    }
    void hideEvent(QHideEvent *event) override
    {
        frames_.stop();
        QWidget::hideEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(AppPalette::of(this).accent(), 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Qt measures arcs in sixteenths of a degree, counterclockwise, so the negated start makes
        // the ring turn clockwise: an angle of 90 starts at -1440. The span of 270 degrees leaves
        // a quarter open, and the inset of 1 keeps the 2 wide pen inside the widget.
        painter.drawArc(QRectF(rect()).adjusted(1, 1, -1, -1), -angle_ * 16, 270 * 16);
    }

private:
    QTimer frames_;
    int angle_ = 0;
};

QPushButton *textButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    setButtonVariant(button, ButtonVariant::text);
    // Keeps a surrounding dialog from choosing this button as the one Enter presses.
    button->setAutoDefault(false);
    return button;
}

// The returned row has no parent yet; the caller must add it to a layout, which then owns it.
QHBoxLayout *centred(QWidget *widget)
{
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(widget);
    row->addStretch();
    return row;
}

} // namespace

QWidget *authCardPage(QWidget *content, int maxWidth, QWidget *parent)
{
    auto *scroll = new QScrollArea;
    // Not a tab stop of its own, which would show no mark.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto *body = new QWidget;
    auto *rows = new QVBoxLayout(body);
    rows->setContentsMargins(24, 32, 24, 32);
    // This stretch and the one below centre a short card vertically. When the card needs more
    // height than there is, both shrink to nothing and the page scrolls.
    rows->addStretch();
    auto *card = new Glass(content, QMargins(28, 28, 28, 28));
    card->setMaximumWidth(maxWidth);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The card takes the width first, up to its maximum; the sides share the rest.
    auto *centre = new QHBoxLayout;
    centre->addStretch(1);
    // With stretches of 1, 100 and 1, a width of 408 gives the card about 400. At 1020 its share
    // would be 1000, so a maximum of 500 stops it there and each side gets about 260.
    centre->addWidget(card, 100);
    centre->addStretch(1);
    rows->addLayout(centre);
    rows->addStretch();
    scroll->setWidget(body);

    return new CanvasBackground(scroll, parent);
}

// ---- SignInState

SignInState::SignInState(JournalController &controller, QWidget *parent)
    : QWidget(parent), controller_(controller)
{
    // The controls must exist first, since refreshView uses them without null checks. The direct
    // call after connecting shows the session's present state, because the signal reports only
    // later changes.
    build();
    connect(&controller_.session(), &ControllerSession::changed, this, &SignInState::refreshView);
    refreshView();
}

void SignInState::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The page opens on its first empty field, not on the header's menu button before it.
    const QWidget *focus = window()->focusWidget();
    // Focus already inside the card stays where it is, so showing the page again does not pull the
    // user out of a field. The menu button is the exception.
    if (focus && isAncestorOf(focus) && focus != advanced_) return;
    const bool emailGiven = !email_->edit()->text().isEmpty();
    // The password field is chosen only when an email is present and the password is missing. With
    // both empty or both filled, focus goes to the email.
    QLineEdit *first = emailGiven && password_->edit()->text().isEmpty() ? password_->edit() : email_->edit();
    first->setFocus(Qt::OtherFocusReason);
}

std::optional<QString> SignInState::emailError(const QString &text)
{
    if (kEmailPattern.match(text.trimmed()).hasMatch()) return std::nullopt;
    return kEmailRequired;
}

std::optional<QString> SignInState::passwordError(const QString &text)
{
    // Spaces are part of a password: nothing is trimmed.
    if (!text.isEmpty()) return std::nullopt;
    // Reached only for empty text; a password of a single space passes.
    return kPasswordRequired;
}

void SignInState::build()
{
    setObjectName(QStringLiteral("signInCard"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    auto *header = new QHBoxLayout;
    header->addWidget(new JournalMark(42, this));
    header->addStretch();
    advanced_ = new QToolButton(this);
    advanced_->setObjectName(QStringLiteral("advancedSignInOptions"));
    advanced_->setToolTip(QStringLiteral("Advanced sign-in options"));
    advanced_->setAccessibleName(advanced_->toolTip());
    advanced_->setIcon(materialIcon(QStringLiteral("more_vert")));
    advanced_->setIconSize(QSize(20, 20));
    // A press opens the menu at once, as the button has no action of its own. The style sheet
    // below then removes the arrow Qt would draw beside the icon.
    advanced_->setPopupMode(QToolButton::InstantPopup);
    advanced_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    auto *menu = new QMenu(advanced_);
    QAction *setup = menu->addAction(QStringLiteral("Owner setup"));
    setup->setObjectName(QStringLiteral("ownerSetup"));
    // The data is the mode handed to openAccountAccess, so another menu entry needs only its own
    // data and no new handler.
    setup->setData(QStringLiteral("setup"));
    connectAfterMenuCloses(menu, this,
                           [this](QAction *action) { openAccountAccess(action->data().toString()); });
    advanced_->setMenu(menu);
    header->addWidget(advanced_, 0, Qt::AlignTop);
    layout->addLayout(header);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(6);
    titles->addWidget(new StyledText(QStringLiteral("Welcome back."), TextRole::headlineMedium, this));
    auto *tagline =
        new StyledText(QStringLiteral("Your trades. A clearer perspective."), TextRole::bodyMedium, this);
    setTone(tagline, PaletteRole::muted);
    titles->addWidget(tagline);
    layout->addLayout(titles);

    // Must run before the next line, because it creates the google_ panel that is added there.
    placeGoogleAccess();
    layout->addWidget(google_);

    email_ = new AuthField(QStringLiteral("Email"), QStringLiteral("emailField"), this);
    email_->setLeadingIcon(QStringLiteral("mail"));
    email_->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase |
                                        Qt::ImhNoPredictiveText);
    layout->addWidget(email_);

    password_ = new AuthField(QStringLiteral("Journal password"), QStringLiteral("passwordField"), this);
    password_->setLeadingIcon(QStringLiteral("lock"));
    password_->setConcealed(true);
    // Starts with an empty icon; setPasswordHidden at the end of build gives it its icon, tooltip
    // and text.
    eye_ = password_->edit()->addAction(QIcon(), QLineEdit::TrailingPosition);
    eye_->setObjectName(QStringLiteral("passwordVisibility"));
    connect(eye_, &QAction::triggered, this, [this] { setPasswordHidden(!passwordHidden_); });
    layout->addWidget(password_);

    // Enter in the email field moves on to the password instead of submitting, and Enter in the
    // password field submits.
    connect(email_->edit(), &QLineEdit::returnPressed, password_->edit(),
            [this] { password_->edit()->setFocus(Qt::TabFocusReason); });
    connect(password_->edit(), &QLineEdit::returnPressed, this, [this] { startDetached(submit()); });

    remember_ =
        new CheckRow(QStringLiteral("Remember this device for 30 days"), QStringLiteral("rememberDevice"),
                     QStringLiteral("On trusted computers only."), this);
    // A partly ticked box counts as not ticked.
    connect(remember_->checkBox(), &QCheckBox::stateChanged, this,
            [this](int state) { setRememberDevice(state == Qt::Checked); });
    layout->addWidget(remember_);

    // Stays empty until the session has a message. Its place in the layout puts the notice between
    // the remember row and the button.
    messageArea_ = new QVBoxLayout;
    messageArea_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(messageArea_);

    signInButton_ = new QPushButton(kSignInLabel, this);
    signInButton_->setObjectName(QStringLiteral("signInButton"));
    // Set apart from the label, because the visible text is empty while a sign-in runs and a
    // screen reader would then have no name to read.
    signInButton_->setAccessibleName(kSignInLabel);
    signInButton_->setAutoDefault(false);
    signInButton_->setMinimumHeight(44);
    setButtonVariant(signInButton_, ButtonVariant::filled);
    // A layout inside the button keeps the ring centred at whatever width the button gets.
    auto *buttonLayout = new QHBoxLayout(signInButton_);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    spinner_ = new ButtonSpinner(signInButton_);
    spinner_->hide();
    buttonLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    connect(signInButton_, &QPushButton::clicked, this, [this] { startDetached(submit()); });
    layout->addWidget(signInButton_);
    pressOnEnter(remember_->checkBox(), signInButton_);

    auto *links = new QVBoxLayout;
    links->setSpacing(2);
    forgot_ = textButton(QStringLiteral("Forgot password?"), QStringLiteral("forgotPassword"), this);
    connect(forgot_, &QPushButton::clicked, this, &SignInState::openForgotPassword);
    links->addLayout(centred(forgot_));

    auto *accounts = new QHBoxLayout;
    accounts->addStretch();
    // The mode serves as both the argument and the start of the object name: "register" gives
    // "registerLink".
    for (const auto &[mode, label] : kAccountLinks) {
        const QString modeText = QString::fromLatin1(mode);
        QPushButton *button = textButton(QString::fromLatin1(label), modeText + QStringLiteral("Link"), this);
        // The mode is captured by value, since the loop's string is gone long before a click.
        connect(button, &QPushButton::clicked, this, [this, modeText] { openAccountAccess(modeText); });
        accounts->addWidget(button);
        accountButtons_.append(button);
    }
    accounts->addStretch();
    links->addLayout(accounts);
    layout->addLayout(links);

    layout->addWidget(new Divider(Qt::Horizontal, 24, this));
    // "&&" shows one ampersand instead of marking a shortcut.
    policy_ = textButton(QStringLiteral("Data && owner access"), QStringLiteral("dataAndOwnerAccess"), this);
    policy_->setAccessibleName(QStringLiteral("Data & owner access"));
    connect(policy_, &QPushButton::clicked, this, &SignInState::openPolicy);
    layout->addLayout(centred(policy_));

    // Comes last because it needs both the password field and its eye action. It brings the echo
    // mode, icon and tooltip in line with the hidden state.
    setPasswordHidden(true);
}

void SignInState::placeGoogleAccess()
{
    // The panel gets the choice as it stands now; later changes reach it through
    // setRememberDevice.
    google_ = new GoogleAccessPanel(controller_, false, rememberDevice_, {}, {}, this);
}

void SignInState::refreshView()
{
    // Locks the fields and the buttons that would start or leave a sign-in. The menu, Google panel
    // and policy button are not changed here.
    const bool busy = controller_.session().signingIn();
    for (QWidget *control : std::initializer_list<QWidget *>{email_->edit(), password_->edit(), remember_,
                                                             signInButton_, forgot_})
        control->setEnabled(!busy);
    for (QPushButton *button : std::as_const(accountButtons_))
        button->setEnabled(!busy);
    signInButton_->setText(busy ? QString() : kSignInLabel);
    spinner_->setVisible(busy);

    // The session also reports changes that leave the message alone, such as the busy flag.
    // Returning here keeps the same notice on screen, so anything that must follow each change
    // belongs above this line.
    if (controller_.session().message() == shownMessage_) return;
    shownMessage_ = controller_.session().message();
    // Removes the old notice before a new one is added, so at most one message is current. Without
    // a message the area stays empty.
    retireLayoutItems(messageArea_);
    if (shownMessage_) {
        auto *notice = new Notice(*shownMessage_, true, this);
        notice->setObjectName(QStringLiteral("signInMessage"));
        messageArea_->addWidget(notice);
    }
}

void SignInState::setPasswordHidden(bool hidden)
{
    passwordHidden_ = hidden;
    password_->edit()->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    // Icon and tooltip name what a click will do, not the present state: a hidden password shows
    // "visibility" and "Show password".
    eye_->setIcon(materialIcon(hidden ? QStringLiteral("visibility") : QStringLiteral("visibility_off")));
    eye_->setToolTip(hidden ? QStringLiteral("Show password") : QStringLiteral("Hide password"));
    eye_->setText(eye_->toolTip());
}

void SignInState::setRememberDevice(bool remember)
{
    rememberDevice_ = remember;
    google_->setRememberDevice(remember);
}

QCoro::Task<> SignInState::submit()
{
    // Both fields are checked before either result is shown, so the user sees both problems at
    // once. Passing an empty result also removes an error left from an earlier try.
    const std::optional<QString> emailProblem = emailError(email_->text());
    const std::optional<QString> passwordProblem = passwordError(password_->text());
    email_->setValidationText(emailProblem);
    password_->setValidationText(passwordProblem);
    // The busy check is needed besides the disabled button, because submit is public and can be
    // called without a click.
    if (emailProblem || passwordProblem || controller_.session().signingIn()) co_return;

    if (QWidget *focused = window()->focusWidget()) focused->clearFocus();
    // Copied before the field is cleared, or login would receive an empty string. After a failed
    // sign-in the user has to type the password again.
    const QString password = password_->text();
    password_->edit()->clear();
    const QPointer<JournalController> controller(&controller_);
    // The outcome reaches this page through the controller's busy flag and message.
    co_await controller->login(email_->text(), password, rememberDevice_);
}

void SignInState::openAccountAccess(const QString &mode)
{
    // The page is created first because it supplies the title it is pushed under. The mode is
    // "setup" from the menu or "register" from the link.
    auto *page = new AccountAccess(controller_, mode);
    startDetached(pushAuthPage(this, page->title(), page));
}

void SignInState::openPolicy()
{
    // Nobody is signed in here, so the panel closes at the controller's next change.
    startDetached(
        openWorkspacePanel(this, QStringLiteral("Data & owner access"), new PolicyPanel, &controller_));
}

void SignInState::openForgotPassword()
{
    QUrl link(builtInSiteUrl());
    // Replaces whatever path the site address has rather than adding to it; the query is set the
    // same way.
    link.setPath(QStringLiteral("/forgot-password"));
    link.setQuery(QStringLiteral("return_to=app"));
    startDetached(openSetupLink(this, link.toString(QUrl::FullyEncoded)));
}

// ---- SignIn

SignIn::SignIn(JournalController &controller, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("signInPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Made without a parent, because authCardPage takes the card into its own widget tree. The
    // pointer is kept only so state() can return it.
    state_ = new SignInState(controller);
    layout->addWidget(authCardPage(state_, kMaxCardWidth, this));
}

} // namespace ambrel
