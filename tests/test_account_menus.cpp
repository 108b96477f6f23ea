// The account menus of the workspace and of the setup picker page, and the profile screen, against
// the in-process service.
#include "account/account_menu.h"
#include "account/data_tools_screen.h"
#include "account/owner_screen.h"
#include "account/profile_screen.h"
#include "account/user_avatar.h"
#include "accounts/auth.h"
#include "auth/google_access.h"
#include "auth/policy_panel.h"
#include "auth/sign_in.h"
#include "connections/broker_accounts_screen.h"
#include "demo/demo_seed.h"
#include "support/controller_fixture.h"
#include "support/screen_queries.h"
#include "support/signed_in_user.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/appearance_scope.h"
#include "ui/empty_panel.h"
#include "ui/expansion_tile.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "workspace/workspace.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QCoroTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// These two addresses are the identities of every test: init() creates both accounts and signIn()
// logs in with one of them. The display names are fixed there too, Olive for the owner and Max for
// the member, and later checks compare against those literals.
const QString kOwnerEmail = QStringLiteral("owner@example.test");
const QString kMemberEmail = QStringLiteral("member@example.test");

// Finds a T below any window of the application, so a test can check for a screen without knowing
// which dialog or panel holds it. Hidden matches are passed over, and null means none is visible.
// findChildren() looks at descendants, so a T that is itself a parentless window is not found.
template <typename T> T *shownAnywhere()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        for (T *found : widget->findChildren<T *>())
            if (found->isVisible()) return found;
    return nullptr;
}

// What the fake shell was asked, and how its guard answers (after a short wait, as a dialog would).
struct Shell {
    // The guard reads this after its wait and after duringGuard, so it can be changed until then.
    bool allow = true;
    int guards = 0;
    int profiles = 0;
    // The page and section of each request, in order; workspaceMenu() drops the third argument
    // before it gets here.
    QList<std::pair<int, QString>> navigations;
    // Runs after the guard's wait and before its answer, the moment at which a test can remove the
    // menu that is still waiting. Empty means nothing happens there.
    std::function<void()> duringGuard;
};

// The shell comes by value so that the coroutine frame holds its own reference: the menu, with the
// lambda that started the guard, may be deleted during the wait, and the code after it still uses
// the shell. The call is counted before the wait, so guards reads 1 while the answer is still 20
// ms away.
QCoro::Task<bool> guardOf(std::shared_ptr<Shell> shell)
{
    ++shell->guards;
    QTimer timer;
    timer.setSingleShot(true);
    // The timer has to run before it is awaited, because QCoro does not suspend on an inactive
    // timer.
    timer.start(20);
    co_await timer;
    if (shell->duringGuard) shell->duringGuard();
    co_return shell->allow;
}

// Records the call and finishes without suspending; the co_return is what makes the function a
// coroutine. navigateOf() works the same way.
QCoro::Task<> profileOf(std::shared_ptr<Shell> shell)
{
    ++shell->profiles;
    co_return;
}

QCoro::Task<> navigateOf(std::shared_ptr<Shell> shell, int page, QString section)
{
    shell->navigations.append({page, section});
    co_return;
}

} // namespace

// Checks the account menus and the profile screen by driving real widgets against a controller and
// an in-process service. Each test starts from the two accounts and the fresh Shell made in
// init(), usually signs in, and puts its widget in window_ through show() or showPicker().
// Workspace menu entries report to the Shell, whose counters and guard answer the tests read and
// set; picker entries act on the controller or open screens directly. Effects arrive through the
// event loop, so tests poll with QTRY macros, and use a fixed wait where nothing should happen.
// Functions ending in _data supply the rows for the test of the same name.
class TestAccountMenus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The theme is application-wide and some tests switch it to dark, so it is set back to light
    // before each one. The fixture has to exist before the accounts are created, because store()
    // reaches through f_.
    void init()
    {
        applyJournalTheme(Brightness::light);
        f_ = std::make_unique<ControllerFixture>(60s, 10s);
        service::createUser(store(), kOwnerEmail.toStdString(), "Olive", "owner", kTestPassword,
                            kFastHashing);
        service::createUser(store(), kMemberEmail.toStdString(), "Max", "member", kTestPassword,
                            kFastHashing);
        shell_ = std::make_shared<Shell>();
    }

    // Takes things down from the outside in: dialogs first, while the window and controller they
    // may use still exist, then the window, then the fixture whose controller the widgets were
    // given. Work still queued is finished last.
    void cleanup()
    {
        // More than one dialog can be open, so this asks again after each rejection until none is
        // left.
        while (QDialog *dialog = openDialog())
            dialog->reject();
        window_.reset();
        f_.reset();
        finishPendingWork();
    }

    // --- the workspace menu ---

    void workspaceMenuShowsTheOwnerEntryToOwnersOnly_data()
    {
        // The lists are compared whole, so they fix the order of the entries as well as their
        // presence. Without a user the menu looks as it does for a member.
        QTest::addColumn<QString>("email");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("owner") << kOwnerEmail
                               << QStringList{"settings", "brokers", "security", "owner", "logout"};
        QTest::newRow("member") << kMemberEmail << QStringList{"settings", "brokers", "security", "logout"};
        QTest::newRow("nobody signed in")
            << QString() << QStringList{"settings", "brokers", "security", "logout"};
    }

    // Both menus draw their entries as icon-and-label rows 48 high: icons at 17 with a gap of 10 in
    // the workspace menu, 20 and 12 in the picker's; a click on a row picks its entry.
    void menusDrawTheirRows_data()
    {
        QTest::addColumn<bool>("picker");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("gap");
        QTest::newRow("workspace menu") << false << 17 << 10;
        QTest::newRow("picker menu") << true << 20 << 12;
    }

    // Checks the row sizes on every label, then picks the first row once by mouse and once by
    // keyboard. Both picks must arrive at the same QAction, so a single spy counts them: 1 after
    // the click, 2 after Return.
    void menusDrawTheirRows()
    {
        QFETCH(bool, picker);
        QFETCH(int, icon);
        QFETCH(int, gap);
        signIn(kMemberEmail);
        QMenu *menu = picker ? showPicker(true).accountMenu() : show(workspaceMenu()).accountMenu();
        // The menu's parent widget is the account control itself, which is how the action is
        // reached from the QMenu alone. The entry has the value "profile" in the picker and
        // "settings" in the workspace, though both are labelled "Profile".
        QAction *profile = picker ? qobject_cast<AccountMenuButton *>(menu->parentWidget())->entry("profile")
                                  : qobject_cast<PdfAccountMenu *>(menu->parentWidget())->entry("settings");
        const QList<AccountMenuLabel *> rows = menu->findChildren<AccountMenuLabel *>();
        QVERIFY(!rows.isEmpty());
        for (AccountMenuLabel *row : rows) {
            QCOMPARE(row->iconSize(), icon);
            QCOMPARE(row->gap(), gap);
            QVERIFY(row->minimumHeight() >= 48);
        }
        menu->popup(QPoint(0, 0));
        QTRY_VERIFY(menu->isVisible());
        // The label check below confirms that the first row found is the one belonging to the
        // spied action; otherwise the click would trigger another entry and the count would stay
        // at 0.
        QWidget *row = menu->findChildren<AccountMenuLabel *>().front();
        QCOMPARE(static_cast<AccountMenuLabel *>(row)->label(), QStringLiteral("Profile"));
        QSignalSpy picked(profile, &QAction::triggered);
        QTest::mouseMove(row, row->rect().center());
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        QTRY_COMPARE(picked.count(), 1);
        // The keyboard picks it too.
        menu->popup(QPoint(0, 0));
        QTRY_VERIFY(menu->isVisible());
        // The entry is highlighted first because Return triggers the menu's active action.
        menu->setActiveAction(profile);
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_COMPARE(picked.count(), 2);
    }

    // Visibility and existence are checked apart: shownEntries() leaves "owner" out for a member,
    // yet entry("owner") must still return an action, since its text is read on every row. An
    // empty email skips the sign-in.
    void workspaceMenuShowsTheOwnerEntryToOwnersOnly()
    {
        QFETCH(QString, email);
        QFETCH(QStringList, entries);
        if (!email.isEmpty()) signIn(email);
        auto &menu = show(workspaceMenu());
        QCOMPARE(menu.shownEntries(), entries);
        QCOMPARE(menu.toolTip(), QStringLiteral("Your account"));
        QCOMPARE(menu.entry("settings")->text(), QStringLiteral("Profile"));
        QCOMPARE(menu.entry("brokers")->text(), QStringLiteral("Broker accounts"));
        QCOMPARE(menu.entry("security")->text(), QStringLiteral("Sign-in && security")); // shown with one "&"
        QCOMPARE(menu.entry("owner")->text(), QStringLiteral("Owner workspace"));
        QCOMPARE(menu.entry("logout")->text(), QStringLiteral("Sign out"));
    }

    // One menu lives through a change of user, from member to owner. Had the role been read just
    // once, when the menu was built, the owner entry would still be missing at the end.
    void workspaceMenuReadsTheRoleWhenItOpens()
    {
        signIn(kMemberEmail);
        auto &menu = show(workspaceMenu());
        QVERIFY(!menu.shownEntries().contains("owner"));
        test::waitFor(controller().logout());
        signIn(kOwnerEmail);
        // Emitting the signal runs the menu's opening work without showing a popup.
        Q_EMIT menu.accountMenu()->aboutToShow();
        QVERIFY(menu.shownEntries().contains("owner"));
    }

    // The broker entry must ask for page 5 with the section "closed".
    void profileAndBrokerEntriesCallTheShell()
    {
        signIn(kMemberEmail);
        auto &menu = show(workspaceMenu());
        menu.entry("settings")->trigger();
        QTRY_COMPARE(shell_->profiles, 1);
        menu.entry("brokers")->trigger();
        QTRY_COMPARE(shell_->navigations.size(), 1);
        QCOMPARE(shell_->navigations.front(), std::make_pair(5, QStringLiteral("closed")));
        // Both leave the guard to the shell's own operations.
        QCOMPARE(shell_->guards, 0);
    }

    // Makes three rows for each of the two values, six in all. The last row of each three allows
    // the opening but removes the menu meanwhile, so permission alone must not open the screen.
    void guardedEntriesOpenOnlyWhenAllowedAndStillShown_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("allow");
        QTest::addColumn<bool>("goneDuringGuard");
        QTest::addColumn<bool>("opens");
        for (const char *value : {"security", "owner"}) {
            QTest::addRow("%s allowed", value) << value << true << false << true;
            QTest::addRow("%s refused", value) << value << false << false << false;
            QTest::addRow("%s, menu gone during the guard", value) << value << true << true << false;
        }
    }

    // For "security refused" the guard counts 1, waits 20 ms and answers false, and after 100 ms
    // no panel may be visible. The "allowed" row runs the same way but must find one.
    void guardedEntriesOpenOnlyWhenAllowedAndStillShown()
    {
        QFETCH(QString, value);
        QFETCH(bool, allow);
        QFETCH(bool, goneDuringGuard);
        QFETCH(bool, opens);
        signIn(kOwnerEmail);
        auto &menu = show(workspaceMenu());
        shell_->allow = allow;
        const QPointer<PdfAccountMenu> held(&menu);
        // Deletes the menu while its own guard call is suspended. The QPointer turns null once the
        // menu is gone, and the reference named menu must not be used after that point.
        if (goneDuringGuard) shell_->duringGuard = [held] { delete held.data(); };
        menu.entry(value)->trigger();
        QTRY_COMPARE(shell_->guards, 1);
        // The guard count is reached before the guard answers, so it does not show that the entry
        // has finished. 100 ms is well past the 20 ms wait, which makes a missing screen mean
        // "refused" and not "not yet".
        QTest::qWait(100);
        const bool opened = value == "security" ? shownAnywhere<SignInSecurityPanel>() != nullptr
                                                : shownAnywhere<OwnerScreen>() != nullptr;
        QCOMPARE(opened, opens);
        // The opened panel is also tried out: it must hold the Google section, and its reset
        // button must hand exactly one link to the launcher.
        if (opens && value == "security") {
            auto *panel = shownAnywhere<SignInSecurityPanel>();
            QVERIFY(panel->findChild<GoogleAccessPanel *>());
            QTest::mouseClick(panel->resetPasswordButton(), Qt::LeftButton);
            QTRY_COMPARE(f_->launcher().launched.size(), qsizetype(1));
            QCOMPARE(f_->launcher().launched.front().toString(), forgotPasswordLink());
        }
    }

    void signOutAsksTheGuardFirst_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::newRow("allowed") << true;
        QTest::newRow("kept editing") << false;
    }

    // The guard is asked once in both rows, and its answer alone decides whether the session ends.
    void signOutAsksTheGuardFirst()
    {
        QFETCH(bool, allow);
        signIn(kMemberEmail);
        auto &menu = show(workspaceMenu());
        shell_->allow = allow;
        menu.entry("logout")->trigger();
        QTRY_COMPARE(shell_->guards, 1);
        if (allow) {
            QTRY_VERIFY(!controller().session().isSignedIn());
        } else {
            // Staying signed in cannot be polled for, as it is already true at the start, so the
            // test waits past the guard's answer before looking.
            QTest::qWait(100);
            QVERIFY(controller().session().isSignedIn());
        }
    }

    // Uses the real Workspace in place of the fake Shell, to show that its top bar wires the menu
    // to a working profile panel. The embedded form of the screen has no Google row; the picker's
    // full page has one.
    void workspaceTopBarHoldsTheAccountMenu()
    {
        const auto user = service::findUser(store(), kMemberEmail.toStdString());
        // The journal is seeded before the sign-in, so it is already in the store when the
        // controller logs in.
        service::seedDemoJournal(store(), user->id);
        signIn(kMemberEmail);
        auto &workspace = show(new Workspace(controller()), QSize(1280, 860));
        QTRY_VERIFY(workspace.findChild<PdfAccountMenu *>("accountMenu"));
        auto *menu = workspace.findChild<PdfAccountMenu *>("accountMenu");
        menu->entry("settings")->trigger();
        // The shell's profile panel holds the embedded profile screen.
        QTRY_VERIFY(shownAnywhere<ProfileScreen>());
        QVERIFY(shownAnywhere<ProfileScreen>()->embedded());
        QVERIFY(!shownAnywhere<ProfileScreen>()->googleRow());
    }

    // --- the picker page's menu ---

    void pickerMenuEntries_data()
    {
        // Three conditions vary: a journal brings "brokers" and "data", the owner role brings
        // "owner", and an appearance controller brings "theme". "profile" and "logout" are in
        // every row. The row without a user has no journal, since seeding one needs an account.
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("journal");
        QTest::addColumn<bool>("appearance");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("member without a journal source")
            << kMemberEmail << false << true << QStringList{"profile", "theme", "logout"};
        QTest::newRow("member with a journal")
            << kMemberEmail << true << true << QStringList{"profile", "brokers", "data", "theme", "logout"};
        QTest::newRow("owner with a journal")
            << kOwnerEmail << true << true
            << QStringList{"profile", "brokers", "data", "owner", "theme", "logout"};
        QTest::newRow("owner without a journal source")
            << kOwnerEmail << false << true << QStringList{"profile", "owner", "theme", "logout"};
        QTest::newRow("no appearance controller")
            << kMemberEmail << false << false << QStringList{"profile", "logout"};
        QTest::newRow("nobody signed in")
            << QString() << false << true << QStringList{"profile", "theme", "logout"};
    }

    void pickerMenuEntries()
    {
        QFETCH(QString, email);
        QFETCH(bool, journal);
        QFETCH(bool, appearance);
        QFETCH(QStringList, entries);
        if (journal) service::seedDemoJournal(store(), service::findUser(store(), email.toStdString())->id);
        if (!email.isEmpty()) signIn(email);
        // The controller learns of the journal some time after the login. The entries below are
        // read without opening the menu, so the source has to be known before the button is built.
        if (journal) QTRY_VERIFY(controller().hasJournalSource());
        auto &button = showPicker(appearance);
        QCOMPARE(button.entryValues(), entries);
        QCOMPARE(button.toolTip(), QStringLiteral("Your account"));
        // The header is a disabled action that just displays the name, with "Trader" standing in
        // when nobody is signed in.
        QVERIFY(!button.headerEntry()->isEnabled());
        QCOMPARE(button.headerEntry()->text(), email.isEmpty()        ? QStringLiteral("Trader")
                                               : email == kOwnerEmail ? QStringLiteral("Olive")
                                                                      : QStringLiteral("Max"));
    }

    void pickerThemeEntryOffersTheOtherBrightness_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light theme") << false;
        QTest::newRow("dark theme") << true;
    }

    // The entry names the brightness it switches to, so with the dark theme applied it reads
    // "Light mode" and sets the mode to Light.
    void pickerThemeEntryOffersTheOtherBrightness()
    {
        QFETCH(bool, dark);
        applyJournalTheme(dark ? Brightness::dark : Brightness::light);
        signIn(kMemberEmail);
        auto &button = showPicker(true);
        QAction *theme = button.entry("theme");
        QCOMPARE(theme->text(), dark ? QStringLiteral("Light mode") : QStringLiteral("Dark mode"));
        theme->trigger();
        QTRY_COMPARE(appearance_->mode(), dark ? ThemeMode::Light : ThemeMode::Dark);
    }

    // The picker page is built on its own and joins the window afterwards, as the setup wizard does;
    // the entry is found when the menu opens and follows a change of theme.
    void pickerThemeEntryIsFoundWhenTheMenuOpens()
    {
        signIn(kMemberEmail);
        // With no parent yet, the button is built where it has no appearance to find.
        auto *page = new QWidget;
        auto *button = new AccountMenuButton(controller(), page);
        showPicker(true, page);
        // Joining the window is not enough to add the entry; it appears when aboutToShow runs, and
        // takes its usual place before "logout".
        QVERIFY(!button->entryValues().contains("theme"));
        Q_EMIT button->accountMenu()->aboutToShow();
        QCOMPARE(button->entryValues(), (QStringList{"profile", "theme", "logout"}));
        QCOMPARE(button->entry("theme")->text(), QStringLiteral("Dark mode"));
        button->entry("theme")->trigger();
        QTRY_COMPARE(appearance_->mode(), ThemeMode::Dark);

        // The label depends on the theme applied at the time of opening, so the test applies the
        // dark one itself before it opens the menu again.
        applyJournalTheme(Brightness::dark);
        Q_EMIT button->accountMenu()->aboutToShow();
        QCOMPARE(button->entry("theme")->text(), QStringLiteral("Light mode"));
        button->entry("theme")->trigger();
        QTRY_COMPARE(appearance_->mode(), ThemeMode::Light);
    }

    // A name with "&" shows whole in the header and marks no shortcut.
    void pickerHeaderShowsAnAmpersand_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("one") << "A&B Trading";
        QTest::newRow("two") << "R&&D";
        QTest::newRow("at the end") << "Desk &";
    }

    // Qt treats a single "&" in an action's text as a shortcut mark and "&&" as a literal one. For
    // "A&B Trading" the text therefore has to be "A&&B Trading", from which iconText() gives back
    // "A&B Trading". The second check fails if an unescaped "&" is left to mark a letter.
    void pickerHeaderShowsAnAmpersand()
    {
        QFETCH(QString, name);
        signIn(kMemberEmail);
        auto &button = showPicker(true);
        test::waitFor(controller().saveProfile(name));
        Q_EMIT button.accountMenu()->aboutToShow();
        QCOMPARE(button.headerEntry()->iconText(), name);
        QVERIFY(QKeySequence::mnemonic(button.headerEntry()->text()).isEmpty());
    }

    // The spaces around the name are gone by the time the header shows it, and the initial is the
    // accented "É", not a plain "E".
    void pickerHeaderReadsTheNameWhenTheMenuOpens()
    {
        signIn(kMemberEmail);
        auto &button = showPicker(true);
        test::waitFor(controller().saveProfile(QStringLiteral("  Émile Dubois ")));
        Q_EMIT button.accountMenu()->aboutToShow();
        QCOMPARE(button.headerEntry()->text(), QStringLiteral("Émile Dubois"));
        // The button's avatar follows the new name.
        QTRY_COMPARE(button.findChild<UserAvatar *>()->initial(), QStringLiteral("É"));
        // Following the name must not leave a second avatar beside the first.
        QCOMPARE(button.findChildren<UserAvatar *>().size(), qsizetype(1));
    }

    // Unlike the embedded form, the full page has a Google row, which starts collapsed. The reset
    // row must launch the same link as the button in the workspace's security panel, and the
    // policy row must open its panel.
    void pickerProfileOpensTheFullProfilePage()
    {
        signIn(kMemberEmail);
        auto &button = showPicker(true);
        button.entry("profile")->trigger();
        QTRY_VERIFY(shownAnywhere<ProfileScreen>());
        ProfileScreen *screen = shownAnywhere<ProfileScreen>();
        QVERIFY(!screen->embedded());
        QVERIFY(screen->googleRow());
        QVERIFY(!screen->googleRow()->isExpanded());
        QTest::mouseClick(screen->resetPasswordRow(), Qt::LeftButton);
        QTRY_COMPARE(f_->launcher().launched.size(), qsizetype(1));
        QCOMPARE(f_->launcher().launched.front().toString(), forgotPasswordLink());
        QTest::mouseClick(screen->policyRow(), Qt::LeftButton);
        QTRY_VERIFY(shownAnywhere<PolicyPanel>());
    }

    void pickerJournalEntriesOpenTheirScreens_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("broker accounts") << "brokers";
        QTest::newRow("data tools") << "data";
    }

    void pickerJournalEntriesOpenTheirScreens()
    {
        QFETCH(QString, entry);
        service::seedDemoJournal(store(), service::findUser(store(), kMemberEmail.toStdString())->id);
        signIn(kMemberEmail);
        // Both entries depend on a journal source, so the button is built only after the
        // controller has found one.
        QTRY_VERIFY(controller().hasJournalSource());
        auto &button = showPicker(true);
        button.entry(entry)->trigger();
        if (entry == QLatin1String("brokers"))
            QTRY_VERIFY(shownAnywhere<BrokerAccountsScreen>());
        else
            QTRY_VERIFY(shownAnywhere<DataToolsScreen>());
    }

    // The picker's button is built without any shell callbacks, so there is no guard to ask.
    // Exactly one logout request must reach the service.
    void pickerSignOutIsAtOnce()
    {
        signIn(kMemberEmail);
        auto &button = showPicker(true);
        button.entry("logout")->trigger();
        QTRY_VERIFY(!controller().session().isSignedIn());
        QCOMPARE(service().server().requestsTo("POST", "/auth/logout").size(), std::size_t(1));
    }

    // --- the profile screen ---

    void profileSavesOnlyNamesOfOneToEightyUnits_data()
    {
        // The limits are counted in UTF-16 units after trimming. The 80-unit row uses U+00E9,
        // which is one unit but two bytes in UTF-8, so a limit counted in bytes would see 160 and
        // refuse it.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved"); // empty: refused
        QTest::newRow("0 units") << QString() << QString();
        QTest::newRow("only spaces") << "    " << QString();
        QTest::newRow("1 unit") << "z"
                                << "z";
        QTest::newRow("80 units") << QString(80, QChar(0xe9)) << QString(80, QChar(0xe9));
        // The field takes no 81st unit.
        QTest::newRow("81 units typed") << QString(81, 'a') << QString(80, 'a');
        QTest::newRow("spaces around") << "  Ada L.  "
                                       << "Ada L.";
    }

    // Follows a name from the field to the database. A refused name must cause no request and
    // leave both the typed text and the shown name alone. An accepted one must agree in the
    // session's user, the header and the stored account.
    void profileSavesOnlyNamesOfOneToEightyUnits()
    {
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        signIn(kMemberEmail);
        auto &screen = show(new ProfileScreen(controller(), true));
        ProfileState &state = screen.state();
        QLineEdit *field = state.nameField()->edit();
        // insert() adds to what is there, so the current name "Max" has to go first.
        field->clear();
        field->insert(typed); // as typed: the field's length limit applies
        test::waitFor(state.save());
        if (saved.isEmpty()) {
            QCOMPARE(state.error(), std::optional<QString>(ProfileState::kInvalidName));
            QCOMPARE(service().server().requestsTo("PATCH", "/auth/me").size(), std::size_t(0));
            QCOMPARE(field->text(), typed);
            QCOMPARE(state.shownName(), QStringLiteral("Max"));
            return;
        }
        QCOMPARE(state.notice(), std::optional<QString>(ProfileState::kSaved));
        QCOMPARE(*recordText(*controller().session().user(), "display_name"), saved);
        QCOMPARE(state.shownName(), saved);
        QCOMPARE(service::findUser(store(), kMemberEmail.toStdString())->displayName, saved.toStdString());
        // Holds for "  Ada L.  " as well: once it is saved as "Ada L.", the outer spaces typed
        // before do not count as an edit.
        QVERIFY(!state.dirty());
        QVERIFY(test::waitFor(state.mayLeave())); // clean: no dialog
    }

    // A refusal by the service has to pass its "detail" text on as the error and the notice. The
    // typed name stays in the field for another try, while the session's user keeps the old one.
    void profileFailureKeepsTheTextAndTheUser()
    {
        signIn(kMemberEmail);
        auto &screen = show(new ProfileScreen(controller(), true));
        ProfileState &state = screen.state();
        // The scripted answer is used for one request and must be in place before save() sends it.
        service().server().scriptOnce("PATCH", "/auth/me", service::Fault{422, R"({"detail":"No."})"});
        state.nameField()->edit()->setText(QStringLiteral("New name"));
        test::waitFor(state.save());
        QCOMPARE(state.error(), std::optional<QString>(QStringLiteral("No.")));
        QTRY_COMPARE(noticeTexts(screen, true), QStringList{"No."});
        QCOMPARE(state.nameField()->text(), QStringLiteral("New name"));
        QCOMPARE(*recordText(*controller().session().user(), "display_name"), QStringLiteral("Max"));
    }

    // A stored name with outer spaces differs from its trimmed form, which is why the screen
    // counts as edited before anyone types.
    void storedNameWithSpacesIsDirtyAtOnce()
    {
        {
            // Writing through SQL gets the spaces into the store without passing the profile's
            // trimming. The inner block releases the store's lock before the sign-in, which makes
            // the service read the same store.
            auto db = store().lock();
            db.prepare("UPDATE users SET display_name = ? WHERE email = ?")
                .bindAll(std::string(" Max "), kMemberEmail.toStdString())
                .run();
        }
        signIn(kMemberEmail);
        auto &screen = show(new ProfileScreen(controller(), true));
        QCOMPARE(screen.state().nameField()->text(), QStringLiteral(" Max ")); // untrimmed
        QCOMPARE(screen.state().shownName(), QStringLiteral("Max"));
        QVERIFY(screen.state().dirty());
    }

    // Deletes the screen while its save is under way. The reply then has no screen to report to,
    // but the controller outlives it and must still take over the new name.
    void lateReplyUpdatesTheUserButSetsNoNotice()
    {
        signIn(kMemberEmail);
        auto *screen = new ProfileScreen(controller(), true);
        show(screen);
        // No status is given, so the request is carried out as usual and merely takes 300 ms
        // longer. That leaves time to check the busy state and delete the screen before the reply.
        service().server().scriptOnce("PATCH", "/auth/me",
                                      service::Fault{std::nullopt, {}, "application/json", {}, 300ms});
        screen->state().nameField()->edit()->setText(QStringLiteral("Late"));
        // Guards the state object, which belongs to the screen; that it turns null below shows
        // that the running save does not keep it alive.
        const QPointer<ProfileState> state(&screen->state());
        startDetached(screen->state().save());
        QVERIFY(state->busy());
        QVERIFY(!state->saveButton()->isEnabled());
        QCOMPARE(state->saveButton()->text(), QStringLiteral("Saving…"));
        delete screen;
        QVERIFY(!state);
        QTRY_COMPARE(*recordText(*controller().session().user(), "display_name"), QStringLiteral("Late"));
    }

    void leaveCheck_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("edited");
        QTest::addColumn<QString>("answer"); // the dialog's button, or empty when none shows
        QTest::addColumn<bool>("mayLeave");
        QTest::newRow("clean") << false << false << QString() << true;
        QTest::newRow("while saving") << true << true << QString() << false;
        QTest::newRow("edited, keep editing") << false << true << "Keep editing" << false;
        QTest::newRow("edited, discard") << false << true << "Discard changes" << true;
    }

    // Covers the three outcomes of asking to leave: allowed at once when clean, refused at once
    // while saving, and otherwise left to the user in a dialog.
    void leaveCheck()
    {
        QFETCH(bool, busy);
        QFETCH(bool, edited);
        QFETCH(QString, answer);
        QFETCH(bool, mayLeave);
        signIn(kMemberEmail);
        auto &screen = show(new ProfileScreen(controller(), true));
        ProfileState &state = screen.state();
        // The edit comes before the save because save() sends what the field holds.
        if (edited) state.nameField()->edit()->setText(QStringLiteral("Edited"));
        if (busy) {
            service().server().scriptOnce("PATCH", "/auth/me",
                                          service::Fault{std::nullopt, {}, "application/json", {}, 300ms});
            startDetached(state.save());
            QVERIFY(state.busy());
        }
        // Started but not awaited yet: with edits it waits for the dialog, and the dialog needs
        // the click made below. Awaiting here would never return in those rows.
        auto leave = state.mayLeave();
        if (!answer.isEmpty()) {
            QTRY_VERIFY(openDialog());
            QTest::mouseClick(findByText<QPushButton>(*openDialog(), answer), Qt::LeftButton);
        } else {
            QVERIFY(!openDialog());
        }
        QCOMPARE(test::waitFor(std::move(leave)), mayLeave);
        // Lets the delayed save end while the screen still exists, before the field is checked.
        if (busy) QTRY_VERIFY(!state.busy());
        // Choosing "Discard changes" permits leaving but does not reset the field, so "Edited" is
        // expected in that row too.
        QCOMPARE(state.nameField()->text(), edited ? QStringLiteral("Edited") : QStringLiteral("Max"));
    }

    // Without a user the fallbacks differ: the name reads "Your account", while the avatar shows
    // "T" and not that text's first letter.
    void headerWithoutAUser()
    {
        auto &screen = show(new ProfileScreen(controller(), false));
        QCOMPARE(screen.state().shownName(), QStringLiteral("Your account"));
        QCOMPARE(screen.state().shownEmail(), QString());
        QCOMPARE(screen.state().nameField()->text(), QString());
        QCOMPARE(screen.findChild<UserAvatar *>()->initial(), QStringLiteral("T"));
    }

    // Saves pictures for a person to look at and compares nothing; without the environment
    // variable it is skipped. Each theme gives three files, for example
    // picker-account-menu-dark.png.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOTS");
        if (folder.isEmpty()) QSKIP("AMBREL_SCREENSHOTS names no folder");
        QDir().mkpath(folder);
        const auto owner = service::findUser(store(), kOwnerEmail.toStdString());
        service::seedDemoJournal(store(), owner->id);
        signIn(kOwnerEmail);
        test::waitFor(controller().saveProfile(QStringLiteral("Émile Dubois")));
        QTRY_VERIFY(controller().hasJournalSource());
        for (const bool dark : {false, true}) {
            applyJournalTheme(dark ? Brightness::dark : Brightness::light);
            const QString suffix = dark ? "-dark.png" : "-light.png";
            auto &button = showPicker(true);
            QMenu *menu = button.accountMenu();
            menu->popup(button.mapToGlobal(QPoint(0, button.height())));
            QTRY_VERIFY(menu->isVisible());
            QTest::qWait(100);
            QVERIFY(menu->grab().save(folder + "/picker-account-menu" + suffix));
            // The menu is hidden before the next show(), which replaces the window and destroys
            // the button and its menu with it.
            menu->hide();
            show(new ProfileScreen(controller(), false), QSize(760, 760));
            QTest::qWait(100);
            QVERIFY(window_->grab().save(folder + "/profile-page" + suffix));
            show(new ProfileScreen(controller(), true), QSize(760, 460));
            QTest::qWait(100);
            QVERIFY(window_->grab().save(folder + "/profile-embedded-screen" + suffix));
        }
    }

private:
    // Waits for the login to finish, so callers can use the session on the next line.
    void signIn(const QString &email)
    {
        QVERIFY(test::waitFor(controller().login(email, QString::fromStdString(kTestPassword), false)));
    }

    // Builds the menu without a parent; show() then gives it a window. The callbacks capture a
    // copy of the shared pointer and not the test object, so a late call still reaches the Shell
    // of its own test after init() has made a new one.
    PdfAccountMenu *workspaceMenu()
    {
        const std::shared_ptr<Shell> shell = shell_;
        return new PdfAccountMenu(
            controller(),
            [shell](int page, QString section, std::optional<QString>) {
                return navigateOf(shell, page, section);
            },
            [shell] { return profileOf(shell); }, [shell] { return guardOf(shell); });
    }

    // The picker's button in a window (with an appearance or none); `page`, built beforehand without
    // a parent, joins the window instead of a new button when given.
    AccountMenuButton &showPicker(bool withAppearance, QWidget *page = nullptr)
    {
        // The old window goes before the old appearance controller is replaced below, because its
        // scope was built on a reference to that controller.
        window_ = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window_.get());
        if (withAppearance) {
            appearance_ = std::make_unique<AppearanceController>(f_->storage());
            // The scope is attached before a new button is created, so that button can find the
            // appearance from the start; a page built beforehand joins later and finds it on
            // opening.
            new AppearanceScope(*appearance_, *window_);
        }
        if (page) layout->addWidget(page);
        auto *button = page ? page->findChild<AccountMenuButton *>()
                            : new AccountMenuButton(controller(), window_.get());
        if (!page) layout->addWidget(button);
        window_->resize(600, 400);
        window_->show();
        return *button;
    }

    // Places the view in a new window and destroys the previous one with its contents. References
    // from an earlier show() or showPicker() are dead after this call.
    template <typename View> View &show(View *view, QSize size = QSize(900, 700))
    {
        window_ = windowHolding(view, size);
        return *view;
    }

    JournalController &controller() { return f_->controller(); }
    ServiceFixture &service() { return f_->service(); }
    service::Store &store() { return f_->service().store(); }

    // Members are destroyed in reverse order, so the window goes before the appearance controller
    // it refers to, and that goes before the fixture whose storage it was given.
    std::unique_ptr<ControllerFixture> f_;
    std::unique_ptr<AppearanceController> appearance_;
    std::unique_ptr<QWidget> window_;
    std::shared_ptr<Shell> shell_;
};

QTEST_MAIN(TestAccountMenus)
#include "test_account_menus.moc"
