/*
 * Builds two avatar buttons with their menus, and the label row and sign-in panel those menus use.
 * An entry is a QWidgetAction whose data holds its value, and lookups compare that value. Choosing
 * one starts a detached coroutine after the menu has closed, so the callbacks hold QPointers or
 * copies and test the pointers before use. In PdfAccountMenu the security, owner and sign-out
 * entries await a guard first, while profile and brokers hand over to the callables passed in.
 * AccountMenuButton asks no guard and opens its pages directly. Both run updateEntries at the end
 * of construction and again on aboutToShow.
 */
#include "account/account_menu.h"

#include "account/data_tools_screen.h"
#include "account/owner_screen.h"
#include "account/profile_screen.h"
#include "account/user_avatar.h"
#include "auth/google_access.h"
#include "connections/broker_accounts_screen.h"
#include "core/controller.h"
#include "core/formatting.h"
#include "core/service_config.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "ui/appearance_scope.h"
#include "ui/divider.h"
#include "ui/fonts.h"
#include "ui/icon_view.h"
#include "ui/links.h"
#include "ui/open_workspace_panel.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <memory>
#include <optional>
#include <utility>

namespace ambrel {
namespace {

const QString kYourAccount = QStringLiteral("Your account");

QIcon entryIcon(const QString &name)
{
    return materialIcon(name, PaletteRole::muted);
}

// An entry drawn as an AccountMenuLabel row; the action keeps the label as its text for the
// screen reader and the tests.
QAction *addEntry(QMenu &menu, const QString &value, const QString &icon, const QString &label,
                  int iconSize = AccountMenuLabel::kWorkspaceIcon, int gap = AccountMenuLabel::kWorkspaceGap)
{
    auto *action = new QWidgetAction(&menu);
    auto *row = new AccountMenuLabel(icon, label, nullptr, iconSize, gap);
    row->setAction(action);
    // The row was made without a parent; from here the action owns it, and the menu owns the
    // action.
    action->setDefaultWidget(row);
    action->setIcon(entryIcon(icon));
    // Action text treats an ampersand as a mnemonic marker, so a label such as "Sign-in &
    // security" is made safe here while the row gets it as written.
    action->setText(mnemonicSafe(label));
    action->setObjectName(value);
    // entry() and the value lists read this data, so a value must be unique within its menu.
    action->setData(value);
    menu.addAction(action);
    // The row paints the highlight of the active entry itself.
    QObject::connect(&menu, &QMenu::hovered, row, [row] { row->update(); });
    return action;
}

QAction *addPickerEntry(QMenu &menu, const QString &value, const QString &icon, const QString &label)
{
    return addEntry(menu, value, icon, label, AccountMenuLabel::kPickerIcon, AccountMenuLabel::kPickerGap);
}

// The button shows the current user's avatar, made again whenever the sign-in changes (a new
// name or photo); the old one is retired, as the change may come from inside one of its events.
void showAvatarOn(QToolButton &button, const ControllerSession &session)
{
    auto *row = new QHBoxLayout(&button);
    row->setContentsMargins(3, 3, 3, 3);
    // The extra 6 is the 3-pixel margin on both sides of the avatar.
    button.setFixedSize(UserAvatar::kSize + 6, UserAvatar::kSize + 6);
    // The optional starts empty and so differs from every look, which lets the first rebuild make
    // an avatar even when name and photo are both blank. It is shared because the connection keeps
    // its own copy of the lambda, and both copies must remember the same look.
    auto shown = std::make_shared<std::optional<std::pair<QString, QString>>>();
    const auto rebuild = [&button, &session, row, shown] {
        const boost::json::object user = session.user().value_or(boost::json::object());
        // A missing field reads as an empty string, so having no user and having a user with
        // neither field count as the same look.
        std::pair<QString, QString> look{recordText(user, "display_name").value_or(QString()),
                                         recordText(user, "avatar_url").value_or(QString())};
        if (*shown == look) return; // the sign-in notifies often; the avatar changes rarely
        *shown = std::move(look);
        // Only direct children are searched, which is where the line below puts each new avatar.
        for (UserAvatar *old : button.findChildren<UserAvatar *>(Qt::FindDirectChildrenOnly))
            retireWidget(old);
        auto *avatar = new UserAvatar(user, &button);
        // Clicks must reach the button beneath, as the avatar covers most of it.
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(avatar, 0, Qt::AlignCenter);
    };
    // The signal reports later changes only, so the first avatar is made by hand.
    rebuild();
    // The lambda holds references to the button and the session. With the session as sender and
    // the button as context, the connection ends when either is destroyed, so those references are
    // not used afterwards.
    QObject::connect(&session, &ControllerSession::changed, &button, rebuild);
}

// The button carries no text of its own, so the accessible name is what a screen reader has to
// announce.
void setUpButton(QToolButton &button, const QString &objectName)
{
    button.setObjectName(objectName);
    button.setToolTip(kYourAccount);
    button.setAccessibleName(kYourAccount);
    button.setAutoRaise(true);
}

// Taking the callable by value keeps it in this coroutine's frame until the profile closes. If it
// wraps a coroutine lambda, that lambda's captures live in the callable and must last as long.
QCoro::Task<> profileOf(OpenProfile openProfile)
{
    co_await openProfile();
}

QCoro::Task<> securityAfterGuard(QPointer<QWidget> view, WorkspaceGuard guard,
                                 QPointer<JournalController> controller)
{
    const bool allowed = co_await guard();
    // The guard may wait a long time, so the button and the controller are tested after it, not
    // before.
    if (!allowed || !view || !controller) co_return;
    // The panel is built only now, so a refused guard leaves no widget behind.
    co_await openWorkspacePanel(view, SignInSecurityPanel::kTitle, new SignInSecurityPanel(*controller),
                                controller.data());
}

QCoro::Task<> ownerAfterGuard(QPointer<QWidget> view, WorkspaceGuard guard,
                              QPointer<JournalController> controller)
{
    const bool allowed = co_await guard();
    if (!allowed || !view || !controller) co_return;
    co_await openOwnerWorkspace(view, *controller);
}

// Takes no view, unlike the two above: signing out needs only the controller and goes ahead even
// if the button went away while the guard was waiting.
QCoro::Task<> logoutAfterGuard(WorkspaceGuard guard, QPointer<JournalController> controller)
{
    const bool allowed = co_await guard();
    if (!allowed || !controller) co_return;
    co_await controller->logout();
}

QCoro::Task<> logoutOf(QPointer<JournalController> controller)
{
    if (controller) co_await controller->logout();
}

QCoro::Task<> openPage(QPointer<QWidget> view, QString title, std::function<QWidget *()> page,
                       QPointer<JournalController> controller)
{
    // This test must come before page() is called, because the page factories hold a plain
    // controller pointer that is valid only while the controller lives.
    if (!view || !controller) co_return;
    co_await openWorkspacePanel(view, std::move(title), page(), controller.data());
}

QCoro::Task<> selectTheme(QPointer<AppearanceController> appearance, ThemeMode mode)
{
    // The appearance was found when the menu opened and may be gone by now; then nothing is
    // selected.
    if (appearance) co_await appearance->select(mode);
}

// Reads the palette in effect at the widget rather than a stored mode, so the answer matches what
// the user sees there.
bool darkWhereBuilt(const QWidget &view)
{
    return AppPalette::of(&view).brightness() == Brightness::dark;
}

} // namespace

// This and the next two functions pass no parent, so the caller has to give the page an owner.
QWidget *ownerWorkspacePage(JournalController &controller)
{
    return new OwnerScreen(controller);
}

QWidget *brokerAccountsPage(JournalController &controller)
{
    return new BrokerAccountsScreen(controller);
}

QWidget *dataToolsPage(JournalController &controller)
{
    return new DataToolsScreen(controller);
}

// The callable is a by-value parameter for the same reason as in profileOf.
QCoro::Task<> openBrokerAccounts(WorkspaceNavigate navigate)
{
    co_await navigate(pages::kConnections, QStringLiteral("closed"), std::nullopt);
}

QString forgotPasswordLink()
{
    QUrl link(builtInSiteUrl());
    // setPath and setQuery replace what the site address holds. A base path of /home gives
    // /forgot-password?return_to=app, not /home/forgot-password.
    link.setPath(QStringLiteral("/forgot-password"));
    link.setQuery(QStringLiteral("return_to=app"));
    return link.toString(QUrl::FullyEncoded);
}

// ---- AccountMenuLabel

AccountMenuLabel::AccountMenuLabel(const QString &icon, const QString &label, QWidget *parent, int iconSize,
                                   int gap)
    : QWidget(parent), label_(label), iconSize_(iconSize)
{
    setObjectName(QStringLiteral("accountMenuLabel"));
    setMinimumHeight(48);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 16, 0);
    row->setSpacing(gap);
    iconView_ = new IconView(icon, iconSize, PaletteRole::muted, this);
    row->addWidget(iconView_, 0, Qt::AlignVCenter);
    text_ = new StyledText(label, TextRole::bodyLarge, this);
    // Text and icon let the mouse through, so the row takes it as one surface.
    text_->setAttribute(Qt::WA_TransparentForMouseEvents);
    iconView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(text_, 1, Qt::AlignVCenter);
}

QString AccountMenuLabel::icon() const
{
    return iconView_->name();
}

int AccountMenuLabel::gap() const
{
    return layout()->spacing();
}

// Changes the drawn row only. The action keeps its own icon and text, which the caller must set as
// well.
void AccountMenuLabel::setEntry(const QString &icon, const QString &label)
{
    label_ = label;
    iconView_->setName(icon);
    text_->setText(label);
}

void AccountMenuLabel::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    const auto *menu = qobject_cast<const QMenu *>(parentWidget());
    // The highlight needs both a known action and a QMenu as direct parent, so a row used outside
    // a menu is drawn plain.
    if (!action_ || !menu || menu->activeAction() != action_) return;
    QPainter painter(this);
    QColor hover = AppPalette::of(this).accent();
    hover.setAlphaF(0.08);
    // A widget's children paint after it, so this 8 % tint lies beneath the icon and the label.
    painter.fillRect(rect(), hover);
}

// ---- SignInSecurityPanel

SignInSecurityPanel::SignInSecurityPanel(JournalController &controller, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("signInSecurity"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new GoogleAccessPanel(controller, true, false, {}, {}, this));
    column->addWidget(new Divider(Qt::Horizontal, 24, this));
    resetPassword_ =
        new QPushButton(entryIcon(QStringLiteral("lock")), QStringLiteral("Reset password"), this);
    resetPassword_->setObjectName(QStringLiteral("resetPassword"));
    setButtonVariant(resetPassword_, ButtonVariant::text);
    // Fixes the lock icon to the left of the text, even under a right-to-left layout.
    resetPassword_->setLayoutDirection(Qt::LeftToRight);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(resetPassword_);
    row->addWidget(new IconView(QStringLiteral("open_in_new"), 16, PaletteRole::muted, this));
    row->addStretch();
    column->addLayout(row);
    column->addStretch();
    // Opening the link runs detached and may outlast the panel, so it gets a guarded pointer
    // instead of this.
    const QPointer<QWidget> self(this);
    connect(resetPassword_, &QPushButton::clicked, this,
            [self] { startDetached(openSetupLink(self, forgotPasswordLink())); });
}

// ---- PdfAccountMenu

PdfAccountMenu::PdfAccountMenu(JournalController &controller, WorkspaceNavigate navigate,
                               OpenProfile openProfile, WorkspaceGuard guard, QWidget *parent)
    : QToolButton(parent), controller_(controller)
{
    setUpButton(*this, QStringLiteral("accountMenu"));
    showAvatarOn(*this, controller_.session());
    menu_ = new QMenu(this);
    const QPointer<QWidget> view(this);
    const QPointer<JournalController> shared(&controller);
    connectAfterMenuCloses(addEntry(*menu_, QStringLiteral("settings"), QStringLiteral("person_outline"),
                                    QStringLiteral("Profile")),
                           this, [openProfile] { startDetached(profileOf(openProfile)); });
    connectAfterMenuCloses(addEntry(*menu_, QStringLiteral("brokers"), QStringLiteral("link"),
                                    QStringLiteral("Broker accounts")),
                           this, [navigate] { startDetached(openBrokerAccounts(navigate)); });
    connectAfterMenuCloses(
        addEntry(*menu_, QStringLiteral("security"), QStringLiteral("lock"), SignInSecurityPanel::kTitle),
        this, [view, guard, shared] { startDetached(securityAfterGuard(view, guard, shared)); });
    // Added for everyone and then shown or hidden by updateEntries, so a change of role needs no
    // rebuilding of the menu.
    connectAfterMenuCloses(addEntry(*menu_, QStringLiteral("owner"), QStringLiteral("admin_panel_settings"),
                                    QStringLiteral("Owner workspace")),
                           this,
                           [view, guard, shared] { startDetached(ownerAfterGuard(view, guard, shared)); });
    menu_->addSeparator();
    connectAfterMenuCloses(
        addEntry(*menu_, QStringLiteral("logout"), QStringLiteral("logout"), QStringLiteral("Sign out")),
        this, [guard, shared] { startDetached(logoutAfterGuard(guard, shared)); });
    connect(menu_, &QMenu::aboutToShow, this, &PdfAccountMenu::updateEntries);
    // Sets the owner entry's visibility now, so shownEntries is right before the menu has ever
    // opened.
    updateEntries();
}

// Finds hidden entries too. updateEntries depends on that: once the owner entry is hidden, it must
// still be found to be shown again.
QAction *PdfAccountMenu::entry(const QString &value) const
{
    for (QAction *action : menu_->actions())
        if (action->data().toString() == value) return action;
    return nullptr;
}

QStringList PdfAccountMenu::shownEntries() const
{
    QStringList values;
    // The separator is visible but has no value, and would otherwise add an empty string to the
    // list.
    for (QAction *action : menu_->actions())
        if (action->isVisible() && !action->isSeparator()) values.append(action->data().toString());
    return values;
}

void PdfAccountMenu::updateEntries()
{
    if (QAction *owner = entry(QStringLiteral("owner")))
        owner->setVisible(signedInAsOwner(controller_.session()));
}

// ---- AccountMenuButton

AccountMenuButton::AccountMenuButton(JournalController &controller, QWidget *parent)
    : QToolButton(parent), controller_(controller)
{
    setUpButton(*this, QStringLiteral("accountMenuButton"));
    showAvatarOn(*this, controller_.session());
    menu_ = new QMenu(this);
    setMenu(menu_);
    // Opens the menu on press, as the button has no action of its own.
    setPopupMode(QToolButton::InstantPopup);

    struct Page {
        QString icon;
        QString label;
        std::function<QWidget *()> page;
    };
    // In menu order; each page is made only when its entry is chosen.
    std::vector<std::pair<QString, Page>> pages;
    // The factories may keep this plain pointer because openPage tests a QPointer to the
    // controller before calling them.
    JournalController *shared = &controller_;
    pages.push_back({QStringLiteral("profile"),
                     {QStringLiteral("person_outline"), QStringLiteral("Profile"),
                      [shared] { return new ProfileScreen(*shared, false); }}});
    if (controller_.hasJournalSource()) {
        pages.push_back({QStringLiteral("brokers"),
                         {QStringLiteral("account_balance_wallet"), QStringLiteral("Broker accounts"),
                          [shared] { return brokerAccountsPage(*shared); }}});
        pages.push_back({QStringLiteral("data"),
                         {QStringLiteral("import_export"), QStringLiteral("Data tools"),
                          [shared] { return dataToolsPage(*shared); }}});
    }
    if (signedInAsOwner(controller_.session())) {
        pages.push_back({QStringLiteral("owner"),
                         {QStringLiteral("admin_panel_settings"), QStringLiteral("Owner workspace"),
                          [shared] { return ownerWorkspacePage(*shared); }}});
    }

    header_ = menu_->addAction(QString());
    // Disabled so that it reads as a title and cannot be chosen. Its text stays empty until
    // updateEntries fills it.
    header_->setEnabled(false);
    QFont bold = header_->font();
    bold.setBold(true);
    header_->setFont(bold);
    const QPointer<QWidget> view(this);
    const QPointer<JournalController> controllerRef(&controller_);
    // The lambda below copies the label and the factory, since pages is a local that ends with
    // this constructor.
    for (auto &[value, page] : pages) {
        connectAfterMenuCloses(addPickerEntry(*menu_, value, page.icon, page.label), this,
                               [view, label = page.label, make = page.page, controllerRef] {
                                   startDetached(openPage(view, label, make, controllerRef));
                               });
    }
    menu_->addSeparator();
    // Found, labelled and aimed each time the menu opens: the button may be built before its page
    // joins the window that holds the appearance, and the theme may change while it stays.
    theme_ = addPickerEntry(*menu_, QStringLiteral("theme"), QStringLiteral("dark_mode"),
                            QStringLiteral("Dark mode"));
    // Stays hidden until updateEntries finds an appearance to switch.
    theme_->setVisible(false);
    const QPointer<AccountMenuButton> button(this);
    connectAfterMenuCloses(theme_, this, [button] {
        // Appearance and target are read when the entry is chosen, not captured here, so they are
        // the ones set when the menu last opened.
        if (button) startDetached(selectTheme(button->themeAppearance_, button->themeTarget_));
    });
    connectAfterMenuCloses(addPickerEntry(*menu_, QStringLiteral("logout"), QStringLiteral("logout"),
                                          QStringLiteral("Sign out")),
                           this, [controllerRef] { startDetached(logoutOf(controllerRef)); });
    connect(menu_, &QMenu::aboutToShow, this, &AccountMenuButton::updateEntries);
    // Must come after header_ and theme_ are made, as it uses both without a test.
    updateEntries();
}

void AccountMenuButton::updateEntries()
{
    const std::optional<QString> name = controller_.session().user()
                                            ? recordText(*controller_.session().user(), "display_name")
                                            : std::nullopt;
    // A name of spaces alone trims to nothing and falls back to "Trader", like a missing one.
    const QString shown = name ? name->trimmed() : QString();
    header_->setText(shown.isEmpty() ? QStringLiteral("Trader") : mnemonicSafe(shown));

    // Null when no appearance is reachable from this button, which hides the entry on the next
    // line.
    themeAppearance_ = AppearanceScope::maybeOf(this);
    theme_->setVisible(!themeAppearance_.isNull());
    const bool dark = darkWhereBuilt(*this);
    // The entry names the mode it leads to: on a dark palette the target is Light, with the
    // light_mode icon and the text "Light mode".
    themeTarget_ = dark ? ThemeMode::Light : ThemeMode::Dark;
    const QString icon = dark ? QStringLiteral("light_mode") : QStringLiteral("dark_mode");
    const QString label = dark ? QStringLiteral("Light mode") : QStringLiteral("Dark mode");
    theme_->setIcon(entryIcon(icon));
    theme_->setText(label);
    // The static cast holds because theme_ came from addEntry, which makes a QWidgetAction. The
    // row draws its own icon and label, so setting the action alone would leave the old ones on
    // screen.
    if (auto *row = qobject_cast<AccountMenuLabel *>(static_cast<QWidgetAction *>(theme_)->defaultWidget()))
        row->setEntry(icon, label);
}

// Unlike the lookup in PdfAccountMenu this skips hidden entries, so "theme" gives null while no
// appearance is reachable.
QAction *AccountMenuButton::entry(const QString &value) const
{
    for (QAction *action : menu_->actions())
        if (action != header_ && action->isVisible() && action->data().toString() == value &&
            !action->isSeparator())
            return action;
    return nullptr;
}

QStringList AccountMenuButton::entryValues() const
{
    QStringList values;
    // The header carries no data, so it is excluded by pointer; otherwise it would appear as an
    // empty value.
    for (QAction *action : menu_->actions())
        if (action != header_ && action->isVisible() && !action->isSeparator())
            values.append(action->data().toString());
    return values;
}

} // namespace ambrel
