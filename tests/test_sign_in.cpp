/*
 * Drives the sign-in page with simulated keys and clicks against a fake HTTP service. A test
 * scripts the server's answer first, then types and submits; the request passes through the
 * controller, and the test reads the outcome from the session, the recorded requests and the
 * widgets. init builds a new fixture and page for each test or row, and cleanup takes the page
 * down before the controller it uses. Answers with a delay hold the page in its busy state long
 * enough to be inspected.
 */
#include "auth/account_access.h"
#include "auth/google_access.h"
#include "auth/policy_panel.h"
#include "auth/sign_in.h"
#include "core/json.h"
#include "core/service_config.h"
#include "platform/plugin_registry.h"
#include "support/controller_fixture.h"
#include "support/fake_plugins.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/notice.h"
#include "workspace/workspace_panel.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

const QString kEmailError = QStringLiteral("Enter your email address.");
const QString kPasswordError = QStringLiteral("Enter your journal password.");

// Builds one scripted HTTP answer. A delay keeps the request under way, so a test can look at the
// page while signingIn() is still true; without one the answer is due at once.
service::Fault answer(int status, const QByteArray &body, std::chrono::milliseconds delay = 0ms)
{
    service::Fault fault;
    fault.status = status;
    fault.body = body.toStdString();
    fault.delay = delay;
    return fault;
}

// Meant only for requests whose body is a JSON object. The object is returned by value, so it does
// not refer to the parsed temporary.
boost::json::object bodyOf(const service::RecordedRequest &request)
{
    return parseJson(QByteArray::fromStdString(request.body)).value().as_object();
}

// Gives the first visible dialog below the window, or null. Dialogs that are closed but not yet
// deleted are still children, so visibility decides.
QDialog *shownDialog(QWidget &window)
{
    for (QDialog *dialog : window.findChildren<QDialog *>()) {
        if (dialog->isVisible()) return dialog;
    }
    return nullptr;
}

// Accepts null and then gives an empty string, so a retrying comparison can run it before the
// dialog has opened.
QString shownTitle(QDialog *dialog)
{
    auto *title = dialog ? dialog->findChild<QLabel *>(QStringLiteral("authPageTitle")) : nullptr;
    return title ? title->text() : QString();
}

} // namespace

// Each test starts with nobody signed in, on a page of its own; fixture_ and page_ are replaced
// between tests.
class TestSignIn : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        fixture_ = std::make_unique<ControllerFixture>();
        // The page works on the fixture's controller, so the fixture has to exist first.
        page_ = std::make_unique<SignIn>(fixture_->controller());
        page_->resize(900, 900);
        page_->show();
        QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
    }

    void cleanup()
    {
        // The page goes first because it refers to the controller that the steps below shut down.
        page_.reset();
        // Signs out and lets the controller's dropped notification stream go while its
        // HTTP client still exists (disposing the controller closes the client first).
        if (fixture_->controller().session().hasSession()) test::waitFor(fixture_->controller().logout());
        // Objects released with deleteLater would otherwise wait for an event loop that no longer
        // runs here. They have to be gone before the fixture is.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        fixture_.reset();
    }

    void invalidInputSendsNothing_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("emailShown");
        QTest::addColumn<QString>("passwordShown");
        // An empty expected text means that no error is visible under that field. In this row both
        // errors must appear together, not just the first.
        QTest::newRow("both empty") << ""
                                    << "" << kEmailError << kPasswordError;
        // "ada@example" has its at sign but no dot in the part behind it, so only the e-mail is
        // refused; "secret" is accepted.
        QTest::newRow("no dot after the at sign") << "ada@example"
                                                  << "secret" << kEmailError << "";
        QTest::newRow("no at sign") << "ada.example.com"
                                    << "secret" << kEmailError << "";
        QTest::newRow("space inside") << "ada lovelace@example.com"
                                      << "secret" << kEmailError << "";
        QTest::newRow("empty password") << "ada@example.com"
                                        << ""
                                        << "" << kPasswordError;
    }

    void invalidInputSendsNothing()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, emailShown);
        QFETCH(QString, passwordShown);
        QTest::keyClicks(field("emailField"), email);
        QTest::keyClicks(field("passwordField"), password);
        QTest::mouseClick(button("signInButton"), Qt::LeftButton);

        QCOMPARE(errorUnder("emailField"), emailShown);
        QCOMPARE(errorUnder("passwordField"), passwordShown);
        QCOMPARE(field("passwordField")->text(), password); // nothing taken from the field
        // Gives a request sent by mistake time to reach the server before the count is taken.
        QTest::qWait(50);
        QCOMPARE(fixture_->requestsTo("POST", "/auth/login"), 0);
    }

    // Return in the password field must go through the same check as the button; otherwise "ada@"
    // would be sent.
    void doneKeyWithInvalidEmailShowsTheEmailText()
    {
        QTest::keyClicks(field("emailField"), QStringLiteral("ada@"));
        QTest::keyClicks(field("passwordField"), QStringLiteral("secret"));
        QTest::keyClick(field("passwordField"), Qt::Key_Return);
        QCOMPARE(errorUnder("emailField"), kEmailError);
        QTest::qWait(50);
        QCOMPARE(fixture_->requestsTo("POST", "/auth/login"), 0);
    }

    void submitSendsWhatWasTypedAndClearsThePassword_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::addColumn<bool>("byReturnKey");
        QTest::newRow("remembered, button") << true << false;
        QTest::newRow("not remembered, done key") << false << true;
    }

    // Covers both ways to submit and both states of the check box in two rows, and compares what
    // was typed with what the server received.
    void submitSendsWhatWasTypedAndClearsThePassword()
    {
        QFETCH(bool, remember);
        QFETCH(bool, byReturnKey);
        // The 100 ms leave room to see signingIn() before the answer arrives.
        fixture_->service().server().scriptOnce("POST", "/auth/login",
                                                answer(200, sessionAnswer("token-1", "usr_1"), 100ms));
        fixture_->scriptRefresh();
        // Spaces around the address pass; a one-space password is a password.
        QTest::keyClicks(field("emailField"), QStringLiteral("  ada@example.com "));
        QTest::keyClicks(field("passwordField"), QStringLiteral(" "));
        if (remember) QTest::mouseClick(checkBox(), Qt::LeftButton);
        // The box starts unticked, so the single click in the "remembered" row turns it on.
        QCOMPARE(page_->state().rememberDevice(), remember);

        if (byReturnKey)
            QTest::keyClick(field("passwordField"), Qt::Key_Return);
        else
            QTest::mouseClick(button("signInButton"), Qt::LeftButton);

        // Taken and cleared before anything is sent; the e-mail stays.
        QCOMPARE(field("passwordField")->text(), QString());
        QCOMPARE(field("emailField")->text(), QStringLiteral("  ada@example.com "));
        QCOMPARE(errorUnder("emailField"), QString());
        QVERIFY(fixture_->controller().session().signingIn());
        QTRY_VERIFY(fixture_->controller().session().isSignedIn());

        const auto sent = fixture_->service().server().requestsTo("POST", "/auth/login");
        // One submit means exactly one request. The cast gives both sides of QCOMPARE the same
        // type.
        QCOMPARE(sent.size(), std::size_t(1));
        const boost::json::object body = bodyOf(sent.front());
        QCOMPARE(toQString(body.at("email").as_string()), QStringLiteral("ada@example.com"));
        // The password is sent as typed; trimming it like the address would turn this one into an
        // empty string.
        QCOMPARE(toQString(body.at("password").as_string()), QStringLiteral(" "));
        QCOMPARE(body.at("remember_device").as_bool(), remember);
    }

    // Tab moves only between controls a user can see; the page's scroll area is not one of them.
    // The header's menu button comes first in the tab chain; the page still opens on Email.
    void pageOpensOnTheEmailField()
    {
        // Keyboard focus exists only in an active window, hence the activation and the wait before
        // the name is read.
        QApplication::setActiveWindow(page_.get());
        QTRY_VERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("emailField"));
    }

    void everyTabStopIsAControl()
    {
        QApplication::setActiveWindow(page_.get());
        field("emailField")->setFocus();
        QSet<const QWidget *> seen;
        // Each Tab goes to whichever widget has focus at that moment, so the loop walks the chain
        // as a user would. Twelve steps may wrap round to the start, and the set then counts a
        // widget once.
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            const QWidget *focus = QApplication::focusWidget();
            QVERIFY(focus);
            QVERIFY2(!qobject_cast<const QAbstractScrollArea *>(focus), focus->metaObject()->className());
            // Qt can give focus to a widget of no size, which the user would experience as focus
            // vanishing.
            QVERIFY2(focus->isVisible() && !focus->size().isEmpty(), qPrintable(focus->objectName()));
            seen.insert(focus);
        }
        // Guards against a chain that is stuck on a few widgets, which would pass the checks in
        // the loop.
        QVERIFY(seen.size() >= 6);
    }

    // The two keys differ on the check box: Space toggles it, Return submits the form and leaves
    // the choice standing.
    void returnOnTheCheckBoxSignsIn()
    {
        fixture_->service().server().scriptOnce("POST", "/auth/login",
                                                answer(200, sessionAnswer("token-1", "usr_1")));
        fixture_->scriptRefresh();
        QTest::keyClicks(field("emailField"), QStringLiteral("ada@example.com"));
        QTest::keyClicks(field("passwordField"), QStringLiteral("secret"));
        checkBox()->setFocus();
        QTest::keyClick(checkBox(), Qt::Key_Space);
        QVERIFY(page_->state().rememberDevice());
        QTest::keyClick(checkBox(), Qt::Key_Return);
        QTRY_COMPARE(fixture_->requestsTo("POST", "/auth/login"), 1);
        QTRY_VERIFY(fixture_->controller().session().isSignedIn());
    }

    void busyDisablesTheSignInControlsOnly()
    {
        // The answer is a refusal, so the busy state ends with nobody signed in and the same page
        // can be checked before and after. The 300 ms keep it busy during the first set of checks.
        fixture_->service().server().scriptOnce(
            "POST", "/auth/login", answer(401, R"({"detail":"Incorrect email or password."})", 300ms));
        QTest::keyClicks(field("emailField"), QStringLiteral("ada@example.com"));
        QTest::keyClicks(field("passwordField"), QStringLiteral("wrong"));
        QTest::mouseClick(button("signInButton"), Qt::LeftButton);
        QVERIFY(fixture_->controller().session().signingIn());

        QVERIFY(!field("emailField")->isEnabled());
        QVERIFY(!field("passwordField")->isEnabled());
        QVERIFY(!checkBox()->isEnabled());
        QVERIFY(!button("signInButton")->isEnabled());
        QVERIFY(!button("forgotPassword")->isEnabled());
        QVERIFY(!button("registerLink")->isEnabled());
        // Owner setup and the policy stay within reach while the sign-in is under way.
        QVERIFY(page_->findChild<QToolButton *>("advancedSignInOptions")->isEnabled());
        QVERIFY(button("dataAndOwnerAccess")->isEnabled());
        // The button shows its progress ring in place of the label.
        QCOMPARE(button("signInButton")->text(), QString());
        QVERIFY(page_->findChild<QWidget *>("signInProgress")->isVisible());

        QTRY_VERIFY(!fixture_->controller().session().signingIn());
        QVERIFY(field("emailField")->isEnabled());
        QVERIFY(button("signInButton")->isEnabled());
        // The label was emptied for the ring and has to come back once the attempt ends.
        QCOMPARE(button("signInButton")->text(), QStringLiteral("Sign in"));
        QVERIFY(!page_->findChild<QWidget *>("signInProgress")->isVisible());
    }

    void failedSignInShowsTheControllersTextUntilTheNextAttempt()
    {
        // The text from the answer's "detail" is what the notice must show, word for word.
        fixture_->service().server().scriptOnce(
            "POST", "/auth/login",
            answer(429, R"({"detail":"Too many sign-in attempts. Try again later."})"));
        QTest::keyClicks(field("emailField"), QStringLiteral("ada@example.com"));
        QTest::keyClicks(field("passwordField"), QStringLiteral("wrong"));
        QTest::mouseClick(button("signInButton"), Qt::LeftButton);
        QTRY_VERIFY(!fixture_->controller().session().signingIn());

        QCOMPARE(messageShown(), QStringLiteral("Too many sign-in attempts. Try again later."));
        // The password is gone after a failure while the address stays, so the second attempt
        // below types only a password.
        QCOMPARE(field("passwordField")->text(), QString());
        QCOMPARE(field("emailField")->text(), QStringLiteral("ada@example.com"));

        // A new attempt clears the controller's message, and the notice with it.
        fixture_->service().server().scriptOnce(
            "POST", "/auth/login", answer(403, R"({"detail":"This account is disabled."})", 200ms));
        QTest::keyClicks(field("passwordField"), QStringLiteral("again"));
        QTest::mouseClick(button("signInButton"), Qt::LeftButton);
        QCOMPARE(messageShown(), QString());
        QTRY_COMPARE(messageShown(), QStringLiteral("This account is disabled."));
    }

    // The tooltip names what the next click does, so it changes together with the echo mode: "Show
    // password" while hidden, "Hide password" while readable.
    void eyeButtonShowsAndHidesThePassword()
    {
        QLineEdit *password = field("passwordField");
        QToolButton *eye = eyeButton();
        QVERIFY(eye);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(eye->toolTip(), QStringLiteral("Show password"));
        QTest::mouseClick(eye, Qt::LeftButton);
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QCOMPARE(eye->toolTip(), QStringLiteral("Hide password"));
        QTest::mouseClick(eye, Qt::LeftButton);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(eye->toolTip(), QStringLiteral("Show password"));
    }

    void forgotPasswordOpensTheSitesPasswordPage()
    {
        // The registry hands out the interface. Casting to a reference throws if something other
        // than the fake is registered, so the test cannot go on to a real browser.
        auto &launcher = dynamic_cast<FakeUrlLauncher &>(PluginRegistry::shared().get<UrlLauncher>());
        QTest::mouseClick(button("forgotPassword"), Qt::LeftButton);
        QTRY_COMPARE(launcher.launched.size(), 1);
        const QUrl opened = launcher.launched.front();
        // Compared with the configured site rather than a fixed host, so a change of the built-in
        // address does not break the test.
        QCOMPARE(opened.host(), QUrl(builtInSiteUrl()).host());
        QCOMPARE(opened.path(), QStringLiteral("/forgot-password"));
        QCOMPARE(opened.query(), QStringLiteral("return_to=app"));
    }

    void accountPagesOpenInTheirModes_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("action");
        QTest::newRow("create account") << "registerLink"
                                        << "Create an account"
                                        << "Create account";
        QTest::newRow("owner setup") << "ownerSetup"
                                     << "Set up platform owner"
                                     << "Create owner account";
    }

    void accountPagesOpenInTheirModes()
    {
        QFETCH(QString, entry);
        QFETCH(QString, title);
        QFETCH(QString, action);
        // Owner setup is an action in the menu and not a push button, so button() would find
        // nothing for it.
        if (entry == QLatin1String("ownerSetup"))
            chooseOwnerSetup();
        else
            QTest::mouseClick(button(entry), Qt::LeftButton);
        QDialog *dialog = nullptr;
        // The assignment sits inside the macro because QTRY_VERIFY evaluates its expression again
        // on each try; a lookup made before it would be tested only once.
        QTRY_VERIFY((dialog = shownDialog(*page_)));
        QCOMPARE(shownTitle(dialog), title);
        QVERIFY(dialog->findChild<AccountAccess *>());
        QCOMPARE(dialog->findChild<QPushButton *>("submitButton")->text(), action);
        dialog->reject();
        // Waits until the dialog is really gone, so that it is not still open when the page is
        // destroyed.
        QTRY_VERIFY(!shownDialog(*page_));
    }

    void whileSigningInOwnerSetupAndPolicyStillOpen()
    {
        // The 400 ms must outlast everything up to opening the policy. If the answer came earlier,
        // the change that closes the panel would already be over and the last wait would fail.
        fixture_->service().server().scriptOnce("POST", "/auth/login",
                                                answer(401, R"({"detail":"No."})", 400ms));
        QTest::keyClicks(field("emailField"), QStringLiteral("ada@example.com"));
        QTest::keyClicks(field("passwordField"), QStringLiteral("pw"));
        QTest::mouseClick(button("signInButton"), Qt::LeftButton);
        QVERIFY(fixture_->controller().session().signingIn());

        QTest::mouseClick(button("registerLink"), Qt::LeftButton); // disabled: nothing opens
        QVERIFY(!shownDialog(*page_));
        chooseOwnerSetup();
        QTRY_COMPARE(shownTitle(shownDialog(*page_)), QStringLiteral("Set up platform owner"));
        // Closed before the next step, so the policy is opened from the page itself.
        shownDialog(*page_)->reject();
        QTRY_VERIFY(!shownDialog(*page_));
        QTest::mouseClick(button("dataAndOwnerAccess"), Qt::LeftButton);
        // A closed panel may be deleted at any moment. QPointer then turns null, and the waits
        // below accept either a null pointer or a panel that reports itself closed.
        QPointer<WorkspacePanel> panel;
        QTRY_VERIFY((panel = openPanel()));
        QCOMPARE(panel->topTitle(), QStringLiteral("Data & owner access"));
        // The sign-in's end is a change with nobody signed in: the policy goes with it.
        QTRY_VERIFY(!fixture_->controller().session().signingIn());
        QTRY_VERIFY(!panel || panel->isClosed());
    }

    void policyShowsTheOwnerAccessText()
    {
        QCOMPARE(button("dataAndOwnerAccess")->accessibleName(), QStringLiteral("Data & owner access"));
        QTest::mouseClick(button("dataAndOwnerAccess"), Qt::LeftButton);
        QPointer<WorkspacePanel> panel;
        QTRY_VERIFY((panel = openPanel()));
        QCOMPARE(panel->topTitle(), QStringLiteral("Data & owner access"));
        // Checks the type of the page as well as its title, since another page could carry the
        // same title.
        QVERIFY(qobject_cast<PolicyPanel *>(panel->topPage()));
        QVERIFY(visibleTexts(*panel).contains(QStringLiteral("Trading data and owner access")));
        QVERIFY(visibleTexts(*panel).contains(PolicyPanel::text()));
        // Any change of the controller while nobody is signed in closes it.
        test::waitFor(fixture_->controller().logout());
        QTRY_VERIFY(!panel || panel->isClosed());
    }

    // The panel keeps no stale copy of the choice: after each click on the check box it must
    // report the new state.
    void googlePanelFollowsTheRememberChoice()
    {
        auto *google = page_->findChild<GoogleAccessPanel *>();
        QVERIFY(google);
        QVERIFY(!google->rememberDevice());
        QTest::mouseClick(checkBox(), Qt::LeftButton);
        QVERIFY(google->rememberDevice());
        QTest::mouseClick(checkBox(), Qt::LeftButton);
        QVERIFY(!google->rememberDevice());
    }

    void messageLeftBySignOutIsShownOnANewPage()
    {
        QVERIFY(fixture_->signIn());
        // Revoking the session fails on the server, yet the device is signed out all the same; the
        // controller keeps a message about it.
        fixture_->service().scriptOnce("POST", "/auth/logout", 500, "{}");
        test::waitFor(fixture_->controller().logout());
        // Built after the logout has finished, so the page missed the change itself and must take
        // the message from the controller's present state.
        SignIn after(fixture_->controller());
        auto *notice = after.findChild<Notice *>("signInMessage");
        QVERIFY(notice && notice->isError());
        QCOMPARE(notice->text(),
                 QStringLiteral(
                     "Signed out on this device. The server could not be reached to revoke the session; "
                     "it will expire automatically."));
    }

private:
    // Closed panels can remain children of the page for a while, so they are skipped. Null means
    // that none is open.
    WorkspacePanel *openPanel() const
    {
        for (WorkspacePanel *panel : page_->findChildren<WorkspacePanel *>()) {
            if (!panel->isClosed()) return panel;
        }
        return nullptr;
    }

    // Null when the name is unknown; the tests use the result directly, so an object renamed in
    // the page has to be renamed here too.
    QLineEdit *field(const char *name) const
    {
        return page_->findChild<QLineEdit *>(QString::fromLatin1(name));
    }
    QPushButton *button(const QString &name) const { return page_->findChild<QPushButton *>(name); }
    QCheckBox *checkBox() const { return page_->findChild<QCheckBox *>(QStringLiteral("rememberDevice")); }

    // Relies on naming: the label for "emailField" is called "emailFieldError". A hidden label
    // gives an empty string, so comparing with an empty string means that no error is shown.
    QString errorUnder(const char *name) const
    {
        auto *label = page_->findChild<QLabel *>(QString::fromLatin1(name) + QStringLiteral("Error"));
        return label && label->isVisibleTo(page_.get()) ? label->text() : QString();
    }

    // Counts only a notice in its error state; anything else reads as no message.
    QString messageShown() const
    {
        auto *notice = page_->findChild<Notice *>(QStringLiteral("signInMessage"));
        return notice && notice->isError() ? notice->text() : QString();
    }

    // QLineEdit makes the tool button for an added action itself and gives it no name of ours, so
    // the button is recognised by its default action.
    QToolButton *eyeButton() const
    {
        for (auto *candidate : field("passwordField")->findChildren<QToolButton *>()) {
            if (candidate->defaultAction() &&
                candidate->defaultAction()->objectName() == QLatin1String("passwordVisibility"))
                return candidate;
        }
        return nullptr;
    }

    // Opens owner setup from the menu. A failed check in here returns from this helper only, and
    // the calling test runs on.
    void chooseOwnerSetup()
    {
        auto *menuButton = page_->findChild<QToolButton *>(QStringLiteral("advancedSignInOptions"));
        QCOMPARE(menuButton->toolTip(), QStringLiteral("Advanced sign-in options"));
        QAction *setup = menuButton->menu()->findChild<QAction *>(QStringLiteral("ownerSetup"));
        QCOMPARE(setup->text(), QStringLiteral("Owner setup"));
        // Triggered directly, without popping up the menu, so no open menu takes the keyboard and
        // mouse from the test.
        setup->trigger();
    }

    // Declared before page_, so that even without cleanup the page would be destroyed first.
    std::unique_ptr<ControllerFixture> fixture_;
    std::unique_ptr<SignIn> page_;
};

QTEST_MAIN(TestSignIn)
#include "test_sign_in.moc"
