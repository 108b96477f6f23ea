#pragma once

#include "ui/navigation.h"

#include "core/appearance.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <functional>

class QAction;
class QMenu;
class QPushButton;

namespace ambrel {

class JournalController;

// The shell's profile opener: runs the shell's guard, then shows the embedded profile screen in its
// panel; completes when the panel closes.
using OpenProfile = std::function<QCoro::Task<>()>;

// The workspace menu's "Broker accounts": the Connections page through the shell's `navigate`
// (which asks the open editors first).
QCoro::Task<> openBrokerAccounts(WorkspaceNavigate navigate);

// The pages the account menus open, made when their entry is chosen.
QWidget *ownerWorkspacePage(JournalController &controller);
QWidget *brokerAccountsPage(JournalController &controller);
QWidget *dataToolsPage(JournalController &controller);

// The web site's forgot-password page, asked to return to the app.
QString forgotPasswordLink();

// The icon-and-text row of an account menu's entries, 48 high: the icon (17 in the workspace menu,
// 20 in the picker's) in the muted colour, a gap (10 or 12), the label. Shown as a menu's entry it
// is highlighted while that entry is the menu's active one.
class AccountMenuLabel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWorkspaceIcon = 17;
    static constexpr int kWorkspaceGap = 10;
    static constexpr int kPickerIcon = 20;
    static constexpr int kPickerGap = 12;

    AccountMenuLabel(const QString &icon, const QString &label, QWidget *parent = nullptr,
                     int iconSize = kWorkspaceIcon, int gap = kWorkspaceGap);
    QString label() const { return label_; }
    QString icon() const;
    int iconSize() const { return iconSize_; }
    int gap() const;
    void setEntry(const QString &icon, const QString &label);
    // The entry the row stands for in its menu.
    void setAction(QAction *action) { action_ = action; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString label_;
    int iconSize_;
    class IconView *iconView_ = nullptr;
    class StyledText *text_ = nullptr;
    QAction *action_ = nullptr;
};

// The "Sign-in & security" panel: the Google link block, a divider, and "Reset password".
class SignInSecurityPanel : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Sign-in & security");

    explicit SignInSecurityPanel(JournalController &controller, QWidget *parent = nullptr);
    QPushButton *resetPasswordButton() const { return resetPassword_; }

private:
    QPushButton *resetPassword_ = nullptr;
};

// The account button of the workspace's top bar: the user's avatar, "Your account", and a menu of
// the account pages. Each entry runs once the menu has closed; every entry that leaves the current
// page passes the shell's guard first and opens nothing once the button is gone.
class PdfAccountMenu : public QToolButton {
    Q_OBJECT
public:
    PdfAccountMenu(JournalController &controller, WorkspaceNavigate navigate, OpenProfile openProfile,
                   WorkspaceGuard guard, QWidget *parent = nullptr);

    QMenu *accountMenu() const { return menu_; }
    // The entry of `value` ("settings", "brokers", "security", "owner", "logout"), or none.
    QAction *entry(const QString &value) const;
    // The entries shown, top to bottom, by value; the owner entry only for an owner.
    QStringList shownEntries() const;
    // Reads the role again (the menu does it each time it opens).
    void updateEntries();

private:
    JournalController &controller_;
    QMenu *menu_ = nullptr;
};

// The account button of the setup wizard's broker picker page: the user's avatar and a menu that
// opens each account page as a stacked workspace panel, with a light/dark entry of its own. Its
// page entries are decided when it is built; the header's display name and the theme entry (shown
// when an appearance is reachable, offering the other brightness) each time the menu opens.
class AccountMenuButton : public QToolButton {
    Q_OBJECT
public:
    explicit AccountMenuButton(JournalController &controller, QWidget *parent = nullptr);

    QMenu *accountMenu() const { return menu_; }
    // The entry of `value` ("profile", "brokers", "data", "owner", "theme", "logout"), or none; the
    // header has no value: headerEntry().
    QAction *entry(const QString &value) const;
    QAction *headerEntry() const { return header_; }
    // The values of the entries, top to bottom (the header and divider left out).
    QStringList entryValues() const;

    // Reads the header and the theme entry again (the menu does it each time it opens).
    void updateEntries();

private:
    JournalController &controller_;
    QMenu *menu_ = nullptr;
    QAction *header_ = nullptr;
    QAction *theme_ = nullptr;
    QPointer<AppearanceController> themeAppearance_;
    ThemeMode themeTarget_ = ThemeMode::Dark;
};

} // namespace ambrel
