/*
 * Builds the profile page: a form that edits the display name and, outside the embedded panel,
 * rows that lead to the Google account, password reset and data policy. The header's name, e-mail
 * and photo are read from the controller's session and refreshed on its changed signal, while the
 * name field is filled once, so typed text survives such a change. Enter and the save button both
 * start save, which checks the name, awaits the controller and then sets a notice. After that wait
 * it looks through a QPointer whether the form still exists before touching it.
 */
#include "account/profile_screen.h"

#include "account/account_menu.h"
#include "account/owner_panel_parts.h"
#include "account/user_avatar.h"
#include "auth/google_access.h"
#include "auth/policy_panel.h"
#include "core/api.h"
#include "core/controller.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "ui/auth_field.h"
#include "ui/dialogs.h"
#include "ui/divider.h"
#include "ui/expansion_tile.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/icon_view.h"
#include "ui/links.h"
#include "ui/open_workspace_panel.h"
#include "ui/page_storage.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {
namespace {

constexpr int kMaxWidth = 620;

// Empty both when no user is signed in and when the record has no such text, so callers need no
// separate case for a signed-out session.
QString userText(const ControllerSession &session, const char *key)
{
    if (!session.user()) return QString();
    return recordText(*session.user(), key).value_or(QString());
}

// The label is a child widget and the button's own text stays empty, which is why the accessible
// name is set by hand.
QPushButton *linkRow(const QString &leading, const QString &label, const QString &trailing, int trailingSize,
                     const QString &objectName, QWidget *parent)
{
    auto *row = new QPushButton(parent);
    row->setObjectName(objectName);
    row->setAccessibleName(label);
    setButtonVariant(row, ButtonVariant::text);
    row->setMinimumHeight(48);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(12);
    layout->addWidget(new IconView(leading, 20, PaletteRole::muted, row));
    auto *text = new StyledText(label, TextRole::bodyLarge, row);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(text, 1, Qt::AlignVCenter);
    layout->addWidget(new IconView(trailing, trailingSize, PaletteRole::muted, row));
    // A child under the pointer would otherwise take the click meant for the button. The search is
    // recursive, so widgets nested inside the icons and the label are covered too.
    for (QWidget *child : row->findChildren<QWidget *>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    return row;
}

// Takes its pointers by value: the coroutine's frame needs its own copies once the click handler
// that started it has returned.
QCoro::Task<> openPolicy(QPointer<QWidget> view, QPointer<JournalController> controller)
{
    if (!view || !controller) co_return;
    co_await openWorkspacePanel(view, QStringLiteral("Data & owner access"), new PolicyPanel, controller.data());
}

} // namespace

// ---- ProfileState

ProfileState::ProfileState(JournalController &controller, QWidget *parent)
    : FeatureState(parent), controller_(controller)
{
    build();
    // setText does not emit textEdited, so filling the field clears no messages. Later session
    // changes go to refreshHeader alone, which leaves the field as the user has it.
    name_->edit()->setText(userText(controller_.session(), "display_name"));
    connect(&controller_.session(), &ControllerSession::changed, this, &ProfileState::refreshHeader);
    refreshView();
}

// Fills the header last, since refreshHeader needs the row, the title and the e-mail label to
// exist. The save button is made after the field and the notices, an order refreshView relies on.
void ProfileState::build()
{
    setObjectName(QStringLiteral("profileState"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    header_ = new QHBoxLayout;
    header_->setSpacing(14);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new StyledText(QString(), TextRole::titleMedium, this);
    title_->setObjectName(QStringLiteral("profileName"));
    title_->setMaxLines(1);
    email_ = new StyledText(QString(), TextRole::bodyMedium, this);
    email_->setObjectName(QStringLiteral("profileEmail"));
    email_->setMaxLines(1);
    setTone(email_, PaletteRole::secondaryInk);
    texts->addWidget(title_);
    texts->addWidget(email_);
    header_->addLayout(texts, 1);
    layout->addLayout(header_);
    layout->addWidget(new Divider(Qt::Horizontal, 1, this));

    name_ = new AuthField(QStringLiteral("Display name"), QStringLiteral("displayNameField"), this);
    name_->setLeadingIcon(QStringLiteral("person"));
    name_->setMaxLength(kMaxNameLength);
    connect(name_->edit(), &QLineEdit::textEdited, this, [this] { clearMessages(); });
    // Enter starts a save without going through the button, so refreshView has to disable the
    // field as well as the button while one runs.
    connect(name_->edit(), &QLineEdit::returnPressed, this, [this] { startDetached(save()); });
    layout->addWidget(name_);

    notices_ = new QVBoxLayout;
    notices_->setSpacing(8);
    layout->addLayout(notices_);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    save_ = ownerButton(QStringLiteral("Save changes"), QStringLiteral("saveProfile"), ButtonVariant::filled, this);
    connect(save_, &QPushButton::clicked, this, [this] { startDetached(save()); });
    buttons->addWidget(save_);
    layout->addLayout(buttons);
    refreshHeader();
}

QString ProfileState::shownName() const
{
    // A name of spaces alone counts as none, so the title is not left blank.
    const QString name = userText(controller_.session(), "display_name").trimmed();
    return name.isEmpty() ? QStringLiteral("Your account") : name;
}

QString ProfileState::shownEmail() const
{
    return userText(controller_.session(), "email");
}

// The look joins name and photo address with a NUL character, so name "ab" with address "c" is not
// mistaken for "a" with "bc". While it is unchanged the avatar widget stays, and a change
// elsewhere in the session starts no new photo fetch.
void ProfileState::refreshHeader()
{
    // The avatar is a plain picture: a fresh one when the name or photo changed, the old one retired.
    const QString look = userText(controller_.session(), "display_name") + QChar(0) +
                         userText(controller_.session(), "avatar_url");
    if (!avatar_ || look != avatarLook_) {
        avatarLook_ = look;
        retireWidget(avatar_);
        avatar_ = new UserAvatar(controller_.session().user().value_or(boost::json::object()), this);
        // Index 0 keeps the avatar to the left of the texts, which build has already added to the
        // row.
        header_->insertWidget(0, avatar_, 0, Qt::AlignVCenter);
    }
    title_->setText(shownName());
    email_->setText(shownEmail());
}

void ProfileState::refreshView()
{
    // save_ is the last of these widgets to be created, so while it is null the others cannot be
    // relied on either.
    if (!save_) return;
    name_->edit()->setEnabled(!busy());
    save_->setEnabled(!busy());
    save_->setText(busy() ? QStringLiteral("Saving…") : QStringLiteral("Save changes"));
    replaceNotices(*notices_, notices());
}

bool ProfileState::dirty() const
{
    return name_->text().trimmed() != userText(controller_.session(), "display_name");
}

QCoro::Task<> ProfileState::save()
{
    // The captures of a coroutine lambda live in the lambda object, not in the coroutine's frame.
    // As a local of save, which awaits run, the object outlasts the steps that read this through
    // it.
    const auto steps = [this]() -> QCoro::Task<> {
        const QPointer<ProfileState> self(this);
        const QString typed = name_->text();
        const QString trimmed = typed.trimmed();
        // Both limits apply to the trimmed text: three spaces fail as empty, while 80 characters
        // with a space at each end pass this check. The throw comes before the controller is
        // called, so an invalid name is not sent.
        if (trimmed.isEmpty() || trimmed.size() > kMaxNameLength) throw ApiFailure(kInvalidName);
        const QPointer<JournalController> controller(&controller_);
        co_await controller->saveProfile(typed);
        // The form may have been deleted during the wait, and setNotice would then run on a dead
        // object.
        if (!self) co_return;
        setNotice(kSaved);
    };
    co_await run(steps);
}

// A running save refuses at once, without a dialog. Otherwise the edited state is read before the
// wait, and the answer of confirmDiscard is passed on unchanged.
QCoro::Task<bool> ProfileState::mayLeave()
{
    if (busy()) co_return false;
    const bool edited = dirty();
    const bool answer = co_await confirmDiscard(this, edited);
    co_return answer;
}

// ---- ProfileScreen

ProfileScreen::ProfileScreen(JournalController &controller, bool embedded, QWidget *parent)
    : QWidget(parent), embedded_(embedded)
{
    setObjectName(QStringLiteral("profileScreen"));
    // Has to exist before buildLinks runs, which asks PageStorage::of for the remembered state of
    // the Google row.
    new PageStorage(*this);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *column = new QVBoxLayout;
    column->setSpacing(16);
    state_ = new ProfileState(controller);
    auto *form = new Glass(state_);
    form->setMaximumWidth(kMaxWidth);
    column->addWidget(form);
    if (!embedded_) {
        auto *links = new Glass(buildLinks(controller));
        links->setMaximumWidth(kMaxWidth);
        column->addWidget(links);
    }
    column->addStretch();
    auto *holder = new QWidget(this);
    // The form and links were added to a layout without a widget; setting it on the holder makes
    // them the holder's children.
    holder->setLayout(column);
    holder->setMaximumWidth(kMaxWidth);
    // The holder takes the width up to kMaxWidth and the two stretches share the rest: in 1000
    // pixels it gets 620, with 190 on each side.
    outer->addStretch();
    outer->addWidget(holder, 1);
    outer->addStretch();
}

QWidget *ProfileScreen::buildLinks(JournalController &controller)
{
    auto *rows = new QWidget;
    auto *layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    PageStorage *storage = PageStorage::of(this);
    const bool expanded = storage && storage->value(kGoogleKey).toBool();
    google_ = new ExpansionTile(QStringLiteral("Google account"), new GoogleAccessPanel(controller, true, false),
                                expanded, rows);
    google_->setObjectName(QStringLiteral("googleAccountRow"));
    connect(google_, &ExpansionTile::expansionChanged, this, [this](bool open) {
        // Looked up again on each change, so the handler keeps no storage pointer that could go
        // stale.
        if (PageStorage *kept = PageStorage::of(this)) kept->setValue(kGoogleKey, open);
    });
    layout->addWidget(google_);
    resetPassword_ = linkRow(QStringLiteral("lock"), QStringLiteral("Reset password"), QStringLiteral("open_in_new"),
                             18, QStringLiteral("resetPasswordRow"), rows);
    // The tasks started by the rows are detached and can outlive the page, so they are handed
    // QPointers instead of plain pointers.
    const QPointer<QWidget> self(this);
    connect(resetPassword_, &QPushButton::clicked, this,
            [self] { startDetached(openSetupLink(self, forgotPasswordLink())); });
    layout->addWidget(resetPassword_);
    policy_ = linkRow(QStringLiteral("privacy_tip"), QStringLiteral("Data & owner access"),
                      QStringLiteral("chevron_right"), 20, QStringLiteral("policyRow"), rows);
    const QPointer<JournalController> shared(&controller);
    connect(policy_, &QPushButton::clicked, this, [self, shared] { startDetached(openPolicy(self, shared)); });
    layout->addWidget(policy_);
    return rows;
}

} // namespace ambrel
