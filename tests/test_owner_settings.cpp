// The owner's settings panels (recovery e-mail, backups, Google sign-in, broadcast) and the interim owner
// entry of the account menu, against the in-process service.
#include "account/backups_screen.h"
#include "account/email_screen.h"
#include "account/google_settings_panel.h"
#include "account/notification_composer.h"
#include "account/owner_screen.h"
#include "accounts/auth.h"
#include "auth/sign_in.h"
#include "core/api.h"
#include "core/owner_requests.h"
#include "core/service_config.h"
#include "demo/demo_seed.h"
#include "notices/notifications.h"
#include "support/controller_fixture.h"
#include "support/screen_queries.h"
#include "support/signed_in_user.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/data_grid.h"
#include "ui/details_list.h"
#include "ui/note_text_field.h"
#include "ui/notice.h"
#include "workspace/workspace.h"

#include <boost/json/parse.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// The two accounts that init() creates for each test: the owner may use the settings, the member
// is there to be refused.
const QString kOwnerEmail = QStringLiteral("owner@example.test");
const QString kMemberEmail = QStringLiteral("member@example.test");

// Waits for a dialog, presses the button with the given text and waits until the dialog is gone,
// so the caller goes on with the answer already given. A failed check leaves this helper only, not
// the test that called it.
void answerDialog(const QString &button)
{
    QTRY_VERIFY(openDialog());
    QPushButton *choice = findByText<QPushButton>(*openDialog(), button);
    QVERIFY(choice);
    QTest::mouseClick(choice, Qt::LeftButton);
    QTRY_VERIFY(!openDialog());
}

// The plain notice shown last, or nothing.
QString lastNotice(const QWidget &root)
{
    // The flag picks the kind of notice: false for plain ones, true for errors, as the tests below
    // use it.
    const QStringList texts = noticeTexts(root, false);
    return texts.isEmpty() ? QString() : texts.last();
}

// The body the service logged for the last request to the path.
boost::json::object loggedBody(ServiceFixture &service, const char *method, const char *path)
{
    // With no such request the object is empty, and a later at() throws instead of passing
    // unnoticed.
    const auto logged = service.server().requestsTo(method, path);
    if (logged.empty()) return {};
    return boost::json::parse(logged.back().body).as_object();
}

// A click on the box itself, as a user flips it.
void clickSwitch(QCheckBox &box)
{
    // QTest clicks the middle of a widget by default, which in a box stretched across a panel can
    // miss the part that reacts. Eight pixels from the left, at half height, lands on the
    // indicator.
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(8, box.height() / 2));
}

// The service's log holds secrets as "sha256:" and a hash, not as typed, so the expected value is
// put into the same form. An empty secret is hashed as well, which is why hashed("") stands for an
// empty field.
std::string hashed(const std::string &secret)
{
    return "sha256:" + service::tokenHash(secret);
}

} // namespace

class TestOwnerSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each test gets its own service and store with one owner and one member, so saved settings,
    // backups and request counts start from nothing.
    void init()
    {
        f_ = std::make_unique<ControllerFixture>(60s, 10s);
        owner_ = service::createUser(store(), kOwnerEmail.toStdString(), "Olive", "owner", kTestPassword,
                                     kFastHashing);
        service::createUser(store(), kMemberEmail.toStdString(), "Max", "member", kTestPassword,
                            kFastHashing);
    }

    // A test that stops at a failed check can leave a dialog open, so open dialogs are rejected
    // one after the other before their window goes. The window is deleted before the fixture
    // because its screens work with the controller inside it.
    void cleanup()
    {
        while (QDialog *dialog = openDialog())
            dialog->reject();
        window_.reset();
        f_.reset();
        finishPendingWork();
    }

    // --- recovery e-mail ---

    void emailLoadFillsTheFormWithoutMakingItDirty()
    {
        signIn(kOwnerEmail);
        auto &screen = show(new EmailScreen(controller()));
        EmailState &state = screen.state();
        QVERIFY(!state.saveButton()->isEnabled()); // loading
        // Whether the load is still under way depends on timing, so the check ties the button to
        // busy() instead of expecting a fixed state.
        QVERIFY(state.reloadButton()->isEnabled() == !state.busy());
        QTRY_VERIFY(state.settings());
        // Nothing is saved on the new service, so the address is empty, while the web address
        // starts from the local default.
        QCOMPARE(state.addressField()->text(), QString());
        QCOMPARE(state.originField()->text(), kLocalWebAppOrigin);
        QCOMPARE(state.passwordField()->edit()->placeholderText(), QString());
        // Filling the fields from the answer changes their text too; that must not count as an
        // edit by the user, or a fresh form would ask to be saved.
        QVERIFY(!state.dirty());
        QVERIFY(state.saveButton()->isEnabled());
        QVERIFY(!state.verifyButton()->isEnabled()); // not configured
        QVERIFY(visibleTexts(screen).contains(EmailState::kSetupNeeded));
        QVERIFY(visibleTexts(screen).contains(EmailState::kHeading));
    }

    void emailSaveSendsThePasswordWithoutSpacesAndClearsItAtOnce()
    {
        signIn(kOwnerEmail);
        auto &screen = show(new EmailScreen(controller()));
        EmailState &state = screen.state();
        QTRY_VERIFY(state.settings());
        // The spaces are typed on purpose: the outer ones must be missing from the request and yet
        // stay in the field.
        QTest::keyClicks(state.addressField()->edit(), QStringLiteral("  sender@gmail.test "));
        QTest::keyClicks(state.passwordField()->edit(), QStringLiteral("abcd efgh ijkl mnop"));
        QVERIFY(state.dirty());
        QTest::mouseClick(state.saveButton(), Qt::LeftButton);
        QCOMPARE(state.passwordField()->text(), QString()); // before the answer
        QTRY_VERIFY(!state.busy());

        const boost::json::object body = loggedBody(service(), "PUT", "/admin/email-settings");
        // A boost object keeps the order in which keys were added, so this list checks the names,
        // the order and the absence of further keys in one comparison.
        QStringList keys;
        for (const auto &entry : body)
            keys << QString::fromUtf8(entry.key().data(), int(entry.key().size()));
        QCOMPARE(keys, QStringList({"host", "port", "username", "from_email", "password", "app_origin"}));
        QCOMPARE(body.at("host").as_string(), kRecoveryMailHost.toStdString());
        QCOMPARE(body.at("port").as_int64(), 465);
        // The form has one address field, and its trimmed text serves as both the sign-in name and
        // the sender.
        QCOMPARE(body.at("username").as_string(), "sender@gmail.test");
        QCOMPARE(body.at("from_email").as_string(), "sender@gmail.test");
        // The four groups typed with spaces between them go out joined, abcdefghijklmnop. The
        // comparison is by hash because the log does not hold the password itself.
        QCOMPARE(body.at("password").as_string(), hashed("abcdefghijklmnop"));
        QCOMPARE(body.at("app_origin").as_string(), kLocalWebAppOrigin.toStdString());

        QTRY_COMPARE(lastNotice(screen), EmailState::kSaved);
        QVERIFY(!state.dirty());
        QCOMPARE(state.addressField()->text(), QStringLiteral("  sender@gmail.test ")); // kept as typed
        // The placeholder is how the form says that a password is stored, now that the field
        // itself is empty again.
        QCOMPARE(state.passwordField()->edit()->placeholderText(), EmailState::kPasswordKept);
        QVERIFY(state.verifyButton()->isEnabled());

        // An empty password field sends an empty password, and the saved one stays.
        QTest::keyClicks(state.originField()->edit(), QStringLiteral("0"));
        QTest::mouseClick(state.saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        // The hash of an empty string shows that the field is sent empty and not left out of the
        // request.
        QCOMPARE(loggedBody(service(), "PUT", "/admin/email-settings").at("password").as_string(),
                 hashed(""));
        QCOMPARE(state.passwordField()->edit()->placeholderText(), EmailState::kPasswordKept);
    }

    // The number picks a field from the array in the test below, so the order there must match: 0
    // address, 1 password, 2 web address. The flag chooses how the edit is settled: by reloading,
    // which drops it, or by saving, which keeps it.
    void emailEditsDisableTheCheckUntilSavedOrReloaded_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<bool>("reload");
        QTest::newRow("address, reload") << 0 << true;
        QTest::newRow("password, reload") << 1 << true;
        QTest::newRow("web address, save") << 2 << false;
    }

    void emailEditsDisableTheCheckUntilSavedOrReloaded()
    {
        QFETCH(int, field);
        QFETCH(bool, reload);
        // The account is saved before the screen exists, so its first load finds a configured
        // service and the check button becomes available.
        saveMailAccount();
        signIn(kOwnerEmail);
        auto &screen = show(new EmailScreen(controller()));
        EmailState &state = screen.state();
        QTRY_VERIFY(state.verifyButton()->isEnabled());
        // The refusal is scripted, so no mail server is contacted, and it puts an error on the
        // screen for the edit below to clear.
        service().scriptOnce("POST", "/admin/email-settings/verify", 400,
                             R"({"detail":"The mail server refused the sign-in."})");
        QTest::mouseClick(state.verifyButton(), Qt::LeftButton);
        QTRY_COMPARE(noticeTexts(screen, true), QStringList{"The mail server refused the sign-in."});

        AuthField *const fields[] = {state.addressField(), state.passwordField(), state.originField()};
        auto *edit = fields[field]->edit();
        QTest::keyClicks(edit, QStringLiteral("x"));
        // The check works on the saved settings, so while the form differs from them its result
        // would not speak for what is on screen.
        QVERIFY(!state.verifyButton()->isEnabled());
        QVERIFY(noticeTexts(screen, true).isEmpty()); // the edit cleared the error
        if (reload)
            QTest::mouseClick(state.reloadButton(), Qt::LeftButton);
        else
            QTest::mouseClick(state.saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        QVERIFY(!state.dirty());
        QVERIFY(state.verifyButton()->isEnabled());
    }

    // Three answers that must not count as configured: the key missing, false beside a verified
    // flag that is true, and the text "true" in place of a boolean.
    void emailCheckNeedsConfigured_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("missing") << QByteArray(R"({"username":"a@b.test","has_password":true})");
        QTest::newRow("false") << QByteArray(R"({"configured":false,"verified":true})");
        QTest::newRow("not a boolean") << QByteArray(R"({"configured":"true"})");
    }

    void emailCheckNeedsConfigured()
    {
        QFETCH(QByteArray, reply);
        signIn(kOwnerEmail);
        service().scriptOnce("GET", "/admin/email-settings", 200, reply);
        auto &screen = show(new EmailScreen(controller()));
        QTRY_VERIFY(screen.state().settings());
        QVERIFY(!screen.state().verifyButton()->isEnabled());
        // Saving is the way out of an unconfigured state, so it must stay possible whatever the
        // flag says.
        QVERIFY(screen.state().saveButton()->isEnabled());
    }

    void emailPassedCheckShowsConnectedWithoutReloading()
    {
        saveMailAccount();
        signIn(kOwnerEmail);
        auto &screen = show(new EmailScreen(controller()));
        EmailState &state = screen.state();
        QTRY_VERIFY(state.verifyButton()->isEnabled());
        // A saved account is not enough for the connected state: until a check has passed, the
        // screen still asks for setup.
        QVERIFY(visibleTexts(screen).contains(EmailState::kSetupNeeded));
        // The check itself is the service's; here it passes.
        service().scriptOnce("POST", "/admin/email-settings/verify", 200, R"({})");
        // The scripted answer is an empty object, so success is read from the status and not from
        // a field in the body.
        QTest::mouseClick(state.verifyButton(), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        QVERIFY(visibleTexts(screen).contains(EmailState::kConnected));
        QVERIFY(!visibleTexts(screen).contains(EmailState::kSetupNeeded));
        QTRY_COMPARE(lastNotice(screen), EmailState::kVerified);
        // The single load is the one made on opening. saveMailAccount() has cleared the log, so
        // its own request cannot blur the count, and a second load here would mean that the screen
        // asked again to show the result.
        QCOMPARE(service().server().requestsTo("GET", "/admin/email-settings").size(), std::size_t(1));
    }

    void emailFailedSaveKeepsThePasswordGone()
    {
        signIn(kOwnerEmail);
        auto &screen = show(new EmailScreen(controller()));
        EmailState &state = screen.state();
        QTRY_VERIFY(state.settings());
        // A copy, because settings() points at the state's own object and a comparison through the
        // pointer would compare it with itself.
        const boost::json::object before = *state.settings();
        QTest::keyClicks(state.addressField()->edit(), QStringLiteral("not an address"));
        QTest::keyClicks(state.passwordField()->edit(), QStringLiteral("secret words"));
        QTest::mouseClick(state.saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        QTRY_COMPARE(noticeTexts(screen, true), QStringList{"Enter the sending e-mail address."});
        QCOMPARE(state.passwordField()->text(), QString());
        // The refused address is still in the field and still differs from what is saved, so the
        // form stays dirty although the password has gone.
        QVERIFY(state.dirty());
        QCOMPARE(*state.settings(), before);
    }

    // Two kinds of failure: an error status, whose detail text is shown as it came, and a
    // successful status with a JSON array where an object is needed, which gets the general
    // message.
    void emailFailedFirstLoadLeavesOnlyReload_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("service error")
            << 500 << QByteArray(R"({"detail":"Database busy."})") << "Database busy.";
        QTest::newRow("not an object") << 200 << QByteArray("[1]") << kGenericFailure;
    }

    void emailFailedFirstLoadLeavesOnlyReload()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        signIn(kOwnerEmail);
        // The script covers one request, so the reload further down reaches the service's real
        // answer.
        service().scriptOnce("GET", "/admin/email-settings", status, reply);
        auto &screen = show(new EmailScreen(controller()));
        EmailState &state = screen.state();
        QTRY_VERIFY(!state.busy());
        QTRY_COMPARE(noticeTexts(screen, true), QStringList{error});
        QVERIFY(!state.settings());
        // Without loaded settings there is nothing to edit or compare with, so the fields and the
        // save button are off and reloading is the one way on.
        QVERIFY(!state.saveButton()->isEnabled());
        QVERIFY(!state.addressField()->edit()->isEnabled());
        QVERIFY(!state.passwordField()->edit()->isEnabled());
        QVERIFY(!state.originField()->edit()->isEnabled());
        QVERIFY(state.reloadButton()->isEnabled());
        QTest::mouseClick(state.reloadButton(), Qt::LeftButton);
        QTRY_VERIFY(state.settings());
        QVERIFY(state.saveButton()->isEnabled());
    }

    // --- backups ---

    void backupsShowOnlyTheFrameUntilTheStatusArrives()
    {
        signIn(kOwnerEmail);
        auto &screen = show(new BackupsScreen(controller()));
        BackupsState &state = screen.state();
        // These checks run straight after opening, before the event loop has delivered the answer;
        // a wait placed above them would miss the loading state.
        QVERIFY(state.busy());
        // The details and the grid do not exist until the first status arrives, so callers have to
        // expect null from both before that.
        QVERIFY(!state.details() && !state.runs());
        QVERIFY(screen.findChild<QProgressBar *>());
        QVERIFY(!state.backupButton()->isEnabled() && !state.refreshButton()->isEnabled());
        QTRY_VERIFY(state.status());
        QVERIFY(state.details() && state.runs());
        // An empty list still gets a grid, with its empty text, which sets "no backups yet" apart
        // from "not loaded".
        QCOMPARE(state.runs()->rows().size(), std::size_t(0));
        QVERIFY(visibleTexts(screen).contains(DataGrid::kEmptyText));
        QVERIFY(visibleTexts(screen).contains(QStringLiteral("Recovery key present")));
    }

    void backupNowRunsAndReloads()
    {
        signIn(kOwnerEmail);
        auto &screen = show(new BackupsScreen(controller()));
        BackupsState &state = screen.state();
        QTRY_VERIFY(state.status());
        QTest::mouseClick(state.backupButton(), Qt::LeftButton);
        // Twenty seconds leave room for the request and the reload that follows it, both of which
        // belong to the busy time.
        QTRY_VERIFY_WITH_TIMEOUT(!state.busy(), 20000);
        QTRY_COMPARE(noticeTexts(screen, true), QStringList());
        // The service answers as soon as the run is recorded and takes it on by itself. The notice
        // comes with the rebuild after the reload, which a busy machine may not have run yet.
        QTRY_COMPARE(lastNotice(screen), BackupsState::kRequested);
        QCOMPARE(state.runs()->rows().size(), std::size_t(1));
        // A reload takes the new rows into the grid shown, so its scroll and current cell stay.
        const QPointer<DataGrid> grid = state.runs();
        // The backup goes on in the service after the answer. Reloading before it has ended could
        // still show the unfinished run, so the test waits for the service itself.
        QTRY_VERIFY_WITH_TIMEOUT(!service().server().backups().running(), 60000);
        QTest::mouseClick(state.refreshButton(), Qt::LeftButton);
        QTRY_COMPARE(state.runs()->cellText(0, 1), QStringLiteral("succeeded"));
        // The guarded pointer turns null if the grid is deleted, so a new grid cannot pass for the
        // old one even at the same address.
        QCOMPARE(state.runs(), grid.data());
        // The status details made again stay above the grid.
        QTRY_VERIFY(state.details()->geometry().bottom() < state.runs()->geometry().top());
        QCOMPARE(state.status()->at("recovery_key_present").as_bool(), true);
    }

    void backupReplyWithoutMessage()
    {
        signIn(kOwnerEmail);
        auto &screen = show(new BackupsScreen(controller()));
        BackupsState &state = screen.state();
        QTRY_VERIFY(state.status());
        // The answer carries no message, so the screen has to fall back to its own text. The next
        // test sends a message of its own.
        service().scriptOnce("POST", "/admin/backups/run", 200, R"({"run":null})");
        QTest::mouseClick(state.backupButton(), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        QTRY_COMPARE(lastNotice(screen), BackupsState::kRequested);
    }

    void backupWhoseReloadFailsShowsOnlyTheError()
    {
        signIn(kOwnerEmail);
        auto &screen = show(new BackupsScreen(controller()));
        BackupsState &state = screen.state();
        QTRY_VERIFY(state.status());
        const boost::json::object before = *state.status();
        // The run succeeds and the reload after it fails, in the order in which the screen makes
        // the two requests.
        service().scriptOnce("POST", "/admin/backups/run", 200, R"({"message":"Started."})");
        service().scriptOnce("GET", "/admin/backups", 503, R"({"detail":"Backups are unavailable."})");
        QTest::mouseClick(state.backupButton(), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        QTRY_COMPARE(noticeTexts(screen, true), QStringList{"Backups are unavailable."});
        // The success text is dropped with the failed reload; beside the error it would suggest
        // that the list on screen is up to date.
        QVERIFY(!noticeTexts(screen, false).contains(QStringLiteral("Started.")));
        // The last good status stays in place, so a failed reload does not empty the screen.
        QCOMPARE(*state.status(), before);
    }

    void backupStatusFieldsReadAsText()
    {
        signIn(kOwnerEmail);
        // The answer leaves out the runs and several other fields, to check what the screen puts
        // in their place. A nested object is written as its capitalised keys with their values, so
        // every and keep become "Every: day · Keep: 3", and the two booleans read Yes and No.
        service().scriptOnce(
            "GET", "/admin/backups", 200,
            R"({"schedule":{"every":"day","keep":3},"encrypted":true,"off_device_copy":false})");
        auto &screen = show(new BackupsScreen(controller()));
        QTRY_VERIFY(screen.state().status());
        const QStringList texts = visibleTexts(*screen.state().details());
        QVERIFY2(texts.contains(QStringLiteral("Every: day \u00b7 Keep: 3")), qPrintable(texts.join('|')));
        QVERIFY(texts.contains(QStringLiteral("Latest file missing")));
        QVERIFY(texts.contains(QStringLiteral("Unavailable")));
        QVERIFY(texts.contains(QStringLiteral("Yes")) && texts.contains(QStringLiteral("No")));
        QVERIFY(visibleTexts(screen).contains(DataGrid::kEmptyText));
    }

    // The screen opens for a member as well; it is the service that refuses, and its message is
    // shown. No status is stored, so the details and the grid have nothing to be made from.
    void backupsRefuseAMember()
    {
        signIn(kMemberEmail);
        auto &screen = show(new BackupsScreen(controller()));
        QTRY_VERIFY(!screen.state().busy());
        QTRY_COMPARE(noticeTexts(screen, true), QStringList{"Only the platform owner can use this."});
        QVERIFY(!screen.state().status());
    }

    // --- Google sign-in settings ---

    void googleSavesTheSecretOnceAndKeepsIt()
    {
        signIn(kOwnerEmail);
        auto &panel = show(new GoogleSettingsPanel(controller().api(), controller()));
        GoogleSettingsState &state = panel.state();
        QTRY_VERIFY(state.loaded());
        // The label tells whether a secret is already stored. It starts as the text for a new one
        // and changes after the first save.
        QCOMPARE(state.secretField()->label(), GoogleSettingsState::kSecretNew);
        QTest::keyClicks(state.clientIdField()->edit(),
                         QStringLiteral(" client-1.apps.googleusercontent.com "));
        QTest::keyClicks(state.secretField()->edit(), QStringLiteral(" GOCSPX-first "));
        clickSwitch(*state.enabledSwitch());
        QVERIFY(state.enabled());
        QTest::mouseClick(state.saveButton(), Qt::LeftButton);
        // Checked before the loop has run again: the secret leaves the field on the press itself,
        // not when the answer arrives.
        QCOMPARE(state.secretField()->text(), QString());
        QTRY_VERIFY(!state.busy());
        const boost::json::object body = loggedBody(service(), "PUT", "/admin/google-signin");
        // Both values were typed with a space on either side and arrive without them, the secret
        // again as a hash. The client ID field itself keeps the typed spaces.
        QCOMPARE(body.at("client_id").as_string(), "client-1.apps.googleusercontent.com");
        QCOMPARE(body.at("client_secret").as_string(), hashed("GOCSPX-first"));
        QCOMPARE(body.at("enabled").as_bool(), true);
        QVERIFY(state.hasSecret());
        QCOMPARE(state.secretField()->label(), GoogleSettingsState::kSecretKept);
        QTRY_COMPARE(lastNotice(panel), GoogleSettingsState::kSaved);
        QCOMPARE(state.clientIdField()->text(), QStringLiteral(" client-1.apps.googleusercontent.com "));

        // A blank secret keeps the saved one.
        QTest::mouseClick(state.saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        // The panel sends the empty secret along, and the service takes it as leaving the stored
        // one alone.
        QCOMPARE(loggedBody(service(), "PUT", "/admin/google-signin").at("client_secret").as_string(),
                 hashed(""));
        QCOMPARE(state.secretField()->label(), GoogleSettingsState::kSecretKept);
        // Asks for the settings once more apart from the panel, so the check rests on what the
        // service has stored and not on the panel's label.
        QCOMPARE(test::waitFor(googleSignInSettings(controller())).at("has_secret").as_bool(), true);
    }

    void googleSecretIsGoneWhateverTheOutcome()
    {
        signIn(kOwnerEmail);
        auto &panel = show(new GoogleSettingsPanel(controller().api(), controller()));
        GoogleSettingsState &state = panel.state();
        QTRY_VERIFY(state.loaded());
        QTest::keyClicks(state.secretField()->edit(), QStringLiteral("GOCSPX-second"));
        clickSwitch(*state.enabledSwitch()); // on without a client id: refused
        QTest::mouseClick(state.saveButton(), Qt::LeftButton);
        // Cleared before the outcome is known, so a refused save cannot bring the secret back; the
        // check after the answer confirms it.
        QCOMPARE(state.secretField()->text(), QString());
        QTRY_VERIFY(!state.busy());
        QTRY_COMPARE(noticeTexts(panel, true),
                     QStringList{"Enter the client ID and secret before enabling Google sign-in."});
        QCOMPARE(state.secretField()->text(), QString());
        // The refused save stored nothing, so the panel must not claim a secret, and the label
        // stays the one for a new entry.
        QVERIFY(!state.hasSecret());
        QCOMPARE(state.secretField()->label(), GoogleSettingsState::kSecretNew);
    }

    void googleSwitchChangesNothingUntilSaved()
    {
        signIn(kOwnerEmail);
        {
            auto &panel = show(new GoogleSettingsPanel(controller().api(), controller()));
            QTRY_VERIFY(panel.state().loaded());
            clickSwitch(*panel.state().enabledSwitch());
            QVERIFY(panel.state().enabled());
            // Closes the panel with the switch flipped but not saved. The inner block ends here as
            // well, so the reference to the deleted panel cannot be used below.
            window_.reset();
        }
        // No request went out, neither on the click nor on closing, and the next line confirms
        // that the service still has sign-in off.
        QCOMPARE(service().server().requestsTo("PUT", "/admin/google-signin").size(), std::size_t(0));
        QCOMPARE(test::waitFor(googleSignInSettings(controller())).at("enabled").as_bool(), false);
    }

    void googleCallbackIsSelectable()
    {
        signIn(kOwnerEmail);
        auto &panel = show(new GoogleSettingsPanel(controller().api(), controller()));
        QLabel *callback = panel.state().callbackText();
        // Read without waiting for the load: the address is built from the service's base address
        // and does not depend on the saved settings.
        QCOMPARE(callback->text(), f_->baseUrl() + QStringLiteral("/auth/google/callback"));
        QVERIFY(callback->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(visibleTexts(panel).contains(QStringLiteral("Authorized redirect URI")));
    }

    // A failed load would otherwise let one press erase the saved client and turn sign-in off.
    void googleSaveWaitsForASuccessfulLoad()
    {
        signIn(kOwnerEmail);
        service().scriptOnce("GET", "/admin/google-signin", 500, R"({"detail":"Settings unavailable."})");
        auto &panel = show(new GoogleSettingsPanel(controller().api(), controller()));
        GoogleSettingsState &state = panel.state();
        QTRY_VERIFY(!state.busy());
        QTRY_COMPARE(noticeTexts(panel, true), QStringList{"Settings unavailable."});
        // The fields stay open for typing after a failed load, unlike those of the e-mail form;
        // holding back the save button is what keeps an empty form from replacing the saved
        // client.
        QVERIFY(!state.saveButton()->isEnabled());
        QVERIFY(state.clientIdField()->edit()->isEnabled());
        QVERIFY(state.enabledSwitch()->isEnabled());
        QCOMPARE(state.clientIdField()->text(), QString());
        QVERIFY(!state.enabled());
    }

    // --- broadcast notifications ---

    void composerNeedsTextBeforeAsking_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        // Text made of spaces or line breaks alone counts as missing, and one blank field is
        // enough to stop the send.
        QTest::newRow("blank title") << "   "
                                     << "Body";
        QTest::newRow("blank message") << "Title"
                                       << "  \n ";
        QTest::newRow("both empty") << ""
                                    << "";
    }

    void composerNeedsTextBeforeAsking()
    {
        QFETCH(QString, title);
        QFETCH(QString, message);
        signIn(kOwnerEmail);
        auto &composer = show(new NotificationComposer(controller()));
        NotificationComposerState &state = composer.state();
        // The text is set directly, not typed, since one of the rows contains a line break.
        state.titleField()->edit()->setText(title);
        state.messageField()->setText(message);
        QTest::mouseClick(state.sendButton(), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        // The text is checked before the question is asked, so the user is not made to confirm a
        // message that cannot go out.
        QVERIFY(!openDialog());
        QTRY_COMPARE(noticeTexts(composer, true), QStringList{NotificationComposerState::kMissingText});
        // The count at the service shows that the refusal was made in the application.
        QCOMPARE(service().server().requestsTo("POST", "/admin/notifications").size(), std::size_t(0));
    }

    void composerCancelSendsNothing()
    {
        signIn(kOwnerEmail);
        auto &composer = show(new NotificationComposer(controller()));
        NotificationComposerState &state = composer.state();
        QTest::keyClicks(state.titleField()->edit(), QStringLiteral("Title"));
        QTest::keyClicks(state.messageField()->edit(), QStringLiteral("Body"));
        QTest::mouseClick(state.sendButton(), Qt::LeftButton);
        QTRY_VERIFY(openDialog());
        QVERIFY(!state.sendButton()->isEnabled()); // the dialog is part of the send
        // The confirmation is read while the dialog is still open, since answerDialog() closes it.
        QVERIFY(visibleTexts(*openDialog()).contains(NotificationComposerState::kConfirmText));
        answerDialog(QStringLiteral("Cancel"));
        QTRY_VERIFY(!state.busy());
        // Cancelling ends the send without a request and leaves both texts in place for another
        // try.
        QCOMPARE(service().server().requestsTo("POST", "/admin/notifications").size(), std::size_t(0));
        QCOMPARE(state.titleField()->text(), QStringLiteral("Title"));
        QCOMPARE(state.messageField()->text(), QStringLiteral("Body"));
    }

    void composerSendsTrimmedAndClears()
    {
        signIn(kOwnerEmail);
        auto &composer = show(new NotificationComposer(controller()));
        NotificationComposerState &state = composer.state();
        QTest::keyClicks(state.titleField()->edit(), QStringLiteral("  Maintenance "));
        QTest::keyClicks(state.messageField()->edit(), QStringLiteral(" Back at ten. "));
        QTest::mouseClick(state.sendButton(), Qt::LeftButton);
        answerDialog(QStringLiteral("Send"));
        QTRY_VERIFY(!state.busy());
        const boost::json::object body = loggedBody(service(), "POST", "/admin/notifications");
        // Comparing whole objects also rules out further keys; the outer spaces are gone, the ones
        // inside "Back at ten." remain.
        QCOMPARE(body, (boost::json::object{{"title", "Maintenance"}, {"body", "Back at ten."}}));
        QCOMPARE(state.titleField()->text(), QString());
        QCOMPARE(state.messageField()->text(), QString());
        QTRY_COMPARE(noticeTexts(composer, false), QStringList{NotificationComposerState::kSent});
        // Every user has it; the member's bell reads the same list.
        const auto members = service::notificationSnapshot(store(), owner_.id).at("items").as_array();
        // The list read here is the owner's own, straight from the store, so the sender receives
        // the message too.
        QCOMPARE(members.size(), std::size_t(1));

        QTest::mouseClick(state.sendButton(), Qt::LeftButton); // sending again needs new text
        QTRY_VERIFY(!state.busy());
        QTRY_COMPARE(noticeTexts(composer, true), QStringList{NotificationComposerState::kMissingText});
    }

    // Text typed while the message was on its way is not thrown away.
    void composerKeepsTextTypedDuringTheSend()
    {
        signIn(kOwnerEmail);
        auto &composer = show(new NotificationComposer(controller()));
        NotificationComposerState &state = composer.state();
        QTest::keyClicks(state.titleField()->edit(), QStringLiteral("First"));
        QTest::keyClicks(state.messageField()->edit(), QStringLiteral("Body"));
        // The answer is held back by 600 ms, which opens the gap in which the test types while the
        // request is on its way.
        service::Fault slow;
        slow.delay = 600ms;
        service().server().scriptOnce("POST", "/admin/notifications", slow);
        QTest::mouseClick(state.sendButton(), Qt::LeftButton);
        answerDialog(QStringLiteral("Send"));
        // The dialog has closed but the send has not ended; typing after the answer would prove
        // nothing, so this is checked first.
        QVERIFY(state.busy());
        QVERIFY(state.titleField()->edit()->isEnabled());
        QTest::keyClicks(state.titleField()->edit(), QStringLiteral(" and second"));
        QTRY_VERIFY(!state.busy());
        // The request carries the title as it was when it was sent, without the words added later.
        QCOMPARE(loggedBody(service(), "POST", "/admin/notifications").at("title").as_string(), "First");
        // The fields are judged one by one: the title has changed since the send and keeps its
        // full text, while the untouched message is cleared.
        QCOMPARE(state.titleField()->text(), QStringLiteral("First and second"));
        QCOMPARE(state.messageField()->text(), QString());
        QTRY_COMPARE(noticeTexts(composer, false), QStringList{NotificationComposerState::kSent});
    }

    void composerFailureKeepsTheText()
    {
        // A member can fill in and confirm the message; the refusal comes from the service after
        // the dialog, so this covers a failure late in the send.
        signIn(kMemberEmail);
        auto &composer = show(new NotificationComposer(controller()));
        NotificationComposerState &state = composer.state();
        QTest::keyClicks(state.titleField()->edit(), QStringLiteral("Title"));
        QTest::keyClicks(state.messageField()->edit(), QStringLiteral("Body"));
        QTest::mouseClick(state.sendButton(), Qt::LeftButton);
        answerDialog(QStringLiteral("Send"));
        QTRY_VERIFY(!state.busy());
        QTRY_COMPARE(noticeTexts(composer, true), QStringList{"Only the platform owner can use this."});
        // Clearing waits for success, so after a refusal the user can try again without retyping.
        QCOMPARE(state.titleField()->text(), QStringLiteral("Title"));
        QCOMPARE(state.messageField()->text(), QStringLiteral("Body"));
    }

    void composerLimitsItsFields()
    {
        signIn(kOwnerEmail);
        auto &composer = show(new NotificationComposer(controller()));
        NotificationComposerState &state = composer.state();
        // Fills the title to its limit of 120 directly, then types one letter more, which has to
        // be dropped: the length stays 120.
        state.titleField()->edit()->setText(QString(120, QLatin1Char('t')));
        QTest::keyClicks(state.titleField()->edit(), QStringLiteral("x"));
        QCOMPARE(state.titleField()->text().size(), 120);
        state.messageField()->setText(QString(2000, QLatin1Char('m')));
        // Puts the cursor behind the text, so the extra letter is typed as character 2001, where
        // the limit has to stop it.
        state.messageField()->edit()->moveCursor(QTextCursor::End);
        QTest::keyClicks(state.messageField()->edit(), QStringLiteral("x"));
        QCOMPARE(state.messageField()->text().size(), 2000);
        QCOMPARE(state.messageField()->counterText(), QStringLiteral("2000/2000"));
    }

    // --- the owner entry of the account menu ---

    void accountMenuOffersOwnerWorkspaceToTheOwnerOnly_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("offered");
        QTest::newRow("owner") << kOwnerEmail << true;
        QTest::newRow("member") << kMemberEmail << false;
    }

    // Opens the workspace once as the owner and once as a member and looks for the entry in the
    // account menu. The owner's run goes on through the entry to the owner panel and from there to
    // the backups page.
    void accountMenuOffersOwnerWorkspaceToTheOwnerOnly()
    {
        QFETCH(QString, email);
        QFETCH(bool, offered);
        const auto user = service::findUser(store(), email.toStdString());
        // Gives the user journal data before signing in, so the workspace opens with something to
        // show.
        service::seedDemoJournal(store(), user->id);
        signIn(email);
        auto &workspace = show(new Workspace(controller()), QSize(1280, 860));
        auto *menu = workspace.findChild<QToolButton *>("accountMenu")->findChild<QMenu *>();
        QAction *entry = nullptr;
        // An action can be in the menu and hidden, so the search takes visibility into account and
        // a hidden entry counts as not offered.
        for (QAction *action : menu->actions())
            if (action->isVisible() && action->text() == QStringLiteral("Owner workspace")) entry = action;
        QCOMPARE(entry != nullptr, offered);
        // The member's run ends here, with the absence of the entry as its result.
        if (!entry) return;
        // Triggers the action directly; opening the menu would start an event loop of its own and
        // hold up the test.
        entry->trigger();
        // The panel opens over the workspace's window, the backups as a further page of it.
        QTRY_VERIFY(window_->findChild<OwnerScreen *>());
        auto *owner = window_->findChild<OwnerScreen *>();
        QTRY_VERIFY(owner->isVisible());
        QVERIFY(visibleTexts(*owner).contains(OwnerState::kNotice));
        // The search for the backups screen starts at the window and not at the owner panel,
        // because the page may be placed beside the panel in it.
        QTest::mouseClick(owner->findChild<QPushButton *>("ownerBackups"), Qt::LeftButton);
        QTRY_VERIFY(window_->findChild<BackupsScreen *>());
        QTRY_VERIFY(window_->findChild<BackupsScreen *>()->isVisible());
    }

private:
    // Signs in against the in-process service with one of the accounts from init(). A failure is
    // recorded, but the calling test still goes on.
    void signIn(const QString &email)
    {
        QVERIFY(test::waitFor(controller().login(email, QString::fromStdString(kTestPassword), false)));
    }

    // A complete, unverified recovery account saved on the service.
    void saveMailAccount()
    {
        // A third account, made in the store with the owner role, supplies the token, so the
        // controller under test stays signed out until the test signs it in.
        const QString token = signedInUser(store(), "helper@example.test", "Helper", "owner").second;
        // A separate client sends the settings through the service's own request, so they are
        // checked and stored as a save from the screen would be.
        JournalApi api(f_->baseUrl(), 10s, builtInTrustAnchors());
        const boost::json::object body{{"host", "127.0.0.1"},
                                       {"port", 465},
                                       {"username", "sender@gmail.test"},
                                       {"from_email", "sender@gmail.test"},
                                       {"password", "an app password"},
                                       {"app_origin", "https://journal.example.test"}};
        test::waitFor(api.request("PUT", "/admin/email-settings", token, boost::json::value(body)));
        // Forgets the request just made; tests that count or read logged requests then see those
        // of their screen alone.
        service().server().clearRequests();
    }

    // Puts the view into a window kept by window_ and returns it with its own type, so tests can
    // reach its state. The reference is good until the next show() or until window_ is reset,
    // since the view goes with its window.
    template <typename View> View &show(View *view, QSize size = QSize(900, 900))
    {
        window_ = windowHolding(view, size);
        return *view;
    }

    // Short names for parts of the current fixture. They look it up on each call, so they follow
    // the new one made by init() and must not be used once cleanup() has reset it.
    JournalController &controller() { return f_->controller(); }
    ServiceFixture &service() { return f_->service(); }
    service::Store &store() { return f_->service().store(); }

    // Declared before the window so that, as in cleanup(), the window is destroyed first and the
    // controller is still there for its screens.
    std::unique_ptr<ControllerFixture> f_;
    std::unique_ptr<QWidget> window_;
    // The owner as created for the current test; its id is needed to read the notification list
    // from the store.
    service::User owner_;
};

// Supplies main() with the QApplication that the screens and dialogs need, and runs the private
// slots, pairing each _data function with the test of the same name.
QTEST_MAIN(TestOwnerSettings)
#include "test_owner_settings.moc"
