/*
 * Tests the account page in its register, setup and reset modes against a service running in the
 * test process. A typical test scripts the service's answer, opens the page with open(), types
 * into its fields, presses the button, and then checks both what the page shows and which request
 * arrived. Delayed answers hold the page in its busy state long enough to look at it. The fixture
 * and the host window are built anew for each test or data row, and the host goes before the
 * controller its pages use.
 */
#include "auth/account_access.h"
#include "auth/google_access.h"
#include "auth/sign_in.h"
#include "core/json.h"
#include "core/tasks.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/notice.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// The tests compare whole strings, so these must match the page's texts word for word.
const QString kLength = QStringLiteral("Choose a password between 15 and 128 characters.");
const QString kMismatch = QStringLiteral("The passwords do not match.");
const QString kBadToken =
    QStringLiteral("Paste the complete reset link from your email, or its reset token.");
const QString kAcknowledge = QStringLiteral("Read and acknowledge the data and owner-access policy.");

const QString kToken = QStringLiteral("AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde"); // 43 allowed characters
const QString kPassword = QStringLiteral("  correct horse battery  ");                // spaces are kept

// A delay keeps the request running while a test looks at the busy page; the default answers
// without one.
service::Fault answer(int status, const QByteArray &body, std::chrono::milliseconds delay = 0ms)
{
    service::Fault fault;
    fault.status = status;
    fault.body = body.toStdString();
    fault.delay = delay;
    return fault;
}

QString pathFor(const QString &mode)
{
    // Only reset has a path that differs from its mode name: register gives /auth/register, but
    // reset gives /auth/reset-password.
    return mode == QLatin1String("reset") ? QStringLiteral("/auth/reset-password") : "/auth/" + mode;
}

// Types `text` key by key as a keyboard would, characters beyond ASCII included.
void typeInto(QLineEdit *edit, const QString &text)
{
    for (qsizetype at = 0; at < text.size();) {
        // A surrogate pair goes out as one key event, since half a pair is no character. An emoji
        // of two units thus moves the position by 2.
        const qsizetype units = text.at(at).isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
        const QString typed = text.mid(at, units);
        // QLineEdit inserts the text the event carries, so the key code can stay unknown.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, typed);
        QApplication::sendEvent(edit, &press);
        QApplication::sendEvent(edit, &release);
        at += units;
    }
}

// Boost.JSON objects iterate in insertion order, so comparing this list checks the order of the
// keys in the body as well as their names.
QStringList keysOf(const boost::json::object &object)
{
    QStringList keys;
    for (const auto &entry : object)
        keys.append(toQString(entry.key()));
    return keys;
}

// Signs out and lets the controller's dropped notification stream go while its
// HTTP client still exists (disposing the controller closes the client first).
void releaseController(ControllerFixture &fixture)
{
    // Logging out needs a session, and many tests end without one. The deletions are then
    // delivered by hand, because no event loop is sure to run before the fixture goes.
    if (fixture.controller().session().hasSession()) ambrel::test::waitFor(fixture.controller().logout());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Qt Test runs the private slots as tests, except for init and cleanup, which it runs around each
// test or data row, and the _data slots, which fill the table for the test they are named after.
class TestAccountAccess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        fixture_ = std::make_unique<ControllerFixture>();
        host_ = std::make_unique<QWidget>();
        host_->resize(900, 900);
        host_->show();
        // Pages open inside this window, so it has to be on screen first. If this check fails, Qt
        // Test does not run the test itself.
        QVERIFY(QTest::qWaitForWindowExposed(host_.get()));
    }

    void cleanup()
    {
        // The host goes first, taking the pages still open in it along while the controller they
        // refer to exists. Only then is the session ended and the fixture destroyed.
        host_.reset();
        releaseController(*fixture_);
        fixture_.reset();
    }

    // One row for each mode. The field names are compared as an ordered list, so moving a field in
    // the form breaks a row just as removing one does.
    void controlsByMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<bool>("policyControls");
        QTest::addColumn<QString>("action");
        const QString password = QStringLiteral("New journal password (15\u2013128 characters)");
        QTest::newRow("register") << "register"
                                  << "Create an account"
                                  << QStringList{"Display name", "Email", password, "Confirm password"}
                                  << true << "Create account";
        QTest::newRow("setup") << "setup"
                               << "Set up platform owner"
                               << QStringList{"Display name", "Email", "One-time owner setup code", password,
                                              "Confirm password"}
                               << true << "Create owner account";
        QTest::newRow("reset") << "reset"
                               << "Reset journal password"
                               << QStringList{"Reset link or token", password, "Confirm password"} << false
                               << "Change password";
    }

    void controlsByMode()
    {
        QFETCH(QString, mode);
        QFETCH(QString, title);
        QFETCH(QStringList, fields);
        QFETCH(bool, policyControls);
        QFETCH(QString, action);
        AccountAccess *page = open(mode);
        QCOMPARE(page->title(), title);
        QStringList shown;
        for (QLineEdit *edit : page->findChildren<QLineEdit *>()) {
            if (edit->isVisibleTo(page)) shown.append(edit->accessibleName());
        }
        QCOMPARE(shown, fields);
        // Goes through hidden edits too. Anything but the name and the email must be masked, which
        // makes the setup code and the reset token secrets just like the passwords.
        for (QLineEdit *edit : page->findChildren<QLineEdit *>()) {
            const bool secret = edit->accessibleName() != QLatin1String("Display name") &&
                                edit->accessibleName() != QLatin1String("Email");
            QCOMPARE(edit->echoMode() == QLineEdit::Password, secret);
        }
        // This check, the next one and the one for the Google panel are about existence, not
        // visibility: reset mode must not have the policy controls at all, and only register has
        // the panel.
        QCOMPARE(page->findChild<QCheckBox *>("acknowledgePolicy") != nullptr, policyControls);
        QCOMPARE(page->findChild<QPushButton *>("readPolicy") != nullptr, policyControls);
        QCOMPARE(page->findChild<QPushButton *>("submitButton")->text(), action);
        QCOMPARE(page->findChild<GoogleAccessPanel *>() != nullptr, mode == QLatin1String("register"));
        const bool resetHint = visibleTexts(*page).contains(
            QStringLiteral("Paste the reset link sent by the journal. Links expire "
                           "after 15 minutes and work once. Resetting your "
                           "password signs out all existing sessions."));
        QCOMPARE(resetHint, mode == QLatin1String("reset"));
    }

    void displayNameIsLimitedTo80()
    {
        AccountAccess *page = open(QStringLiteral("register"));
        QLineEdit *name = edit(page, "displayNameField");
        auto *counter = page->findChild<QLabel *>("displayNameFieldCounter");
        QCOMPARE(counter->text(), QStringLiteral("0/80"));
        // Of the 85 typed characters the last five must be dropped, and the counter must follow
        // the text from 0/80 to 80/80.
        QTest::keyClicks(name, QString(85, QLatin1Char('n')));
        QCOMPARE(name->text().size(), 80);
        QCOMPARE(counter->text(), QStringLiteral("80/80"));
    }

    // The rows fix the order of the checks: length first, then the match, then the token in reset
    // mode or the policy box in the other two. A row that breaks several rules shows which one is
    // reported. "length before mismatch" has 3 characters, a different confirmation and an
    // unticked box, and expects the length text.
    void localRefusals_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("acknowledge");
        QTest::addColumn<QString>("error");
        const QString emoji = QStringLiteral("\U0001F4C8"); // two UTF-16 units
        const QString x15(15, 'x'), x128(128, 'x');
        QTest::newRow("14 units") << "register" << QString(14, 'x') << QString(14, 'x') << "" << true
                                  << kLength;
        QTest::newRow("129 units") << "register" << QString(129, 'x') << QString(129, 'x') << "" << true
                                   << kLength;
        // Length is counted in UTF-16 units, as QString counts it. Seven pairs are 14 units and
        // too short; the later row with one more "x" has 15 and gets as far as the mismatch.
        QTest::newRow("7 surrogate pairs are 14 units")
            << "register" << emoji.repeated(7) << emoji.repeated(7) << "" << true << kLength;
        QTest::newRow("length before mismatch") << "setup" << QString(3, 'x') << "other"
                                                << "" << false << kLength;
        // 15 and 128 are both allowed. The different confirmation proves it, because the error
        // moves on from the length text to the mismatch.
        QTest::newRow("15 units pass, then mismatch")
            << "register" << x15 << QString(15, 'y') << "" << true << kMismatch;
        QTest::newRow("128 units pass, then mismatch")
            << "register" << x128 << QString(128, 'y') << "" << true << kMismatch;
        QTest::newRow("7 pairs and one more are 15 units")
            << "register" << emoji.repeated(7) + "x" << emoji.repeated(7) + "y"
            << "" << true << kMismatch;
        // Passwords are compared untrimmed, so one extra space is a mismatch.
        QTest::newRow("a trailing space differs") << "register" << x15 << x15 + " "
                                                  << "" << true << kMismatch;
        QTest::newRow("mismatch before the token") << "reset" << x15 << "other"
                                                   << "junk" << false << kMismatch;
        // A token counts only after the "#". The same token in the query is refused, and so is a
        // fragment that holds it under another key.
        QTest::newRow("token in the query")
            << "reset" << x15 << x15 << "https://ambrel.app/reset-password?token=" + kToken << false
            << kBadToken;
        QTest::newRow("fragment without token")
            << "reset" << x15 << x15 << "https://ambrel.app/reset-password#other=" + kToken << false
            << kBadToken;
        // One character short of the 43 a token has.
        QTest::newRow("42 characters") << "reset" << x15 << x15 << kToken.left(42) << false << kBadToken;
        QTest::newRow("not acknowledged") << "register" << x15 << x15 << "" << false << kAcknowledge;
        QTest::newRow("owner not acknowledged") << "setup" << x15 << x15 << "code" << false << kAcknowledge;
    }

    void localRefusals()
    {
        QFETCH(QString, mode);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, code);
        QFETCH(bool, acknowledge);
        QFETCH(QString, error);
        AccountAccess *page = open(mode);
        // Reset mode has no name or email field, so edit() would give null for them.
        if (mode != QLatin1String("reset")) {
            QTest::keyClicks(edit(page, "displayNameField"), QStringLiteral("Ada"));
            QTest::keyClicks(edit(page, "emailField"), QStringLiteral("ada@example.com"));
        }
        if (!code.isEmpty()) QTest::keyClicks(edit(page, "codeField"), code);
        // keyClicks handles Latin-1 characters only and could not type the rows with emoji.
        typeInto(edit(page, "newPasswordField"), password);
        typeInto(edit(page, "confirmPasswordField"), confirmation);
        if (acknowledge) QTest::mouseClick(page->findChild<QCheckBox *>("acknowledgePolicy"), Qt::LeftButton);

        QTest::mouseClick(page->findChild<QPushButton *>("submitButton"), Qt::LeftButton);
        QTRY_COMPARE(errorShown(page), error);
        // Nothing was sent and every field is as it was.
        QCOMPARE(edit(page, "newPasswordField")->text(), password);
        QCOMPARE(edit(page, "confirmPasswordField")->text(), confirmation);
        if (!code.isEmpty()) QCOMPARE(edit(page, "codeField")->text(), code);
        // By now the error is shown, so a count of zero means the page refused the form by itself,
        // without asking the service.
        QCOMPARE(fixture_->requestsTo("POST", pathFor(mode).toLatin1().constData()), 0);
    }

    // Surrounding white space is dropped and the token is taken from the fragment's key. A
    // fragment without that key gives an empty string. Text without a fragment comes back as it
    // is, even a link with the token in its query, and is left for the form's own check to refuse.
    void resetToken_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("token");
        QTest::newRow("link with the token in its fragment")
            << "https://ambrel.app/reset-password#token=" + kToken << kToken;
        // The fragment is read as pairs joined by "&", so the token may stand between other keys
        // and must end at the next "&".
        QTest::newRow("fragment with further keys")
            << " https://ambrel.app/reset-password#a=1&token=" + kToken + "&b=2 " << kToken;
        QTest::newRow("bare token with spaces around") << "  " + kToken + "\n" << kToken;
        QTest::newRow("fragment without the key") << "https://ambrel.app/reset-password#x=1"
                                                  << "";
        QTest::newRow("token only in the query")
            << "https://ambrel.app/r?token=" + kToken << "https://ambrel.app/r?token=" + kToken;
    }

    void resetToken()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, token);
        // A static function, so this test needs no open page.
        QCOMPARE(AccountAccessState::resetToken(pasted), token);
    }

    void resetSendsTokenAndPasswordAndShowsTheReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("notice");
        // Without a message in the reply the page falls back on a text of its own; the other row
        // shows that the service's message replaces it.
        QTest::newRow("no message") << QByteArray("{}")
                                    << "Password changed. Sign in with your new journal password.";
        QTest::newRow("service message")
            << QByteArray(R"({"message":"Your password was reset."})") << "Your password was reset.";
    }

    void resetSendsTokenAndPasswordAndShowsTheReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, notice);
        // The 150 ms leave time to see the busy state and the emptied fields before the answer
        // comes.
        fixture_->service().server().scriptOnce("POST", "/auth/reset-password", answer(200, reply, 150ms));
        AccountAccess *page = open(QStringLiteral("reset"));
        // Turns null when the page is deleted, which lets the last check see the page go without
        // touching a dangling pointer.
        QPointer<AccountAccess> guard(page);
        QTest::keyClicks(edit(page, "codeField"), "https://ambrel.app/reset-password#token=" + kToken);
        QTest::keyClicks(edit(page, "newPasswordField"), kPassword);
        QTest::keyClicks(edit(page, "confirmPasswordField"), kPassword);
        QTest::mouseClick(page->findChild<QPushButton *>("submitButton"), Qt::LeftButton);

        // Emptied before the answer is in.
        QVERIFY(page->state().busy());
        QCOMPARE(edit(page, "codeField")->text(), QString());
        QCOMPARE(edit(page, "newPasswordField")->text(), QString());
        QCOMPARE(edit(page, "confirmPasswordField")->text(), QString());

        QTRY_VERIFY(page->state().done());
        const auto sent = fixture_->service().server().requestsTo("POST", "/auth/reset-password");
        QCOMPARE(sent.size(), std::size_t(1));
        const boost::json::object body = parseJson(QByteArray::fromStdString(sent.front().body))->as_object();
        QCOMPARE(keysOf(body), QStringList({"token", "password"}));
        // The whole link was typed, but only the token from its fragment may be sent. The password
        // goes out with its outer spaces.
        QCOMPARE(toQString(body.at("token").as_string()), kToken);
        QCOMPARE(toQString(body.at("password").as_string()), kPassword);

        QTRY_COMPARE(plainNotice(page), notice); // a new notice shows on the next event-loop turn
        // Once the reset is done the form cannot be sent again: the submit button gives way to the
        // one that leads back to signing in.
        QVERIFY(!page->findChild<QPushButton *>("submitButton")->isVisibleTo(page));
        QPushButton *back = page->findChild<QPushButton *>("backToSignIn");
        QVERIFY(back->isVisibleTo(page));
        QTest::mouseClick(back, Qt::LeftButton);
        QTRY_VERIFY(!guard);
    }

    void createAccountSendsTheBodyAndSignsIn_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("register") << "register";
        QTest::newRow("setup") << "setup";
    }

    void createAccountSendsTheBodyAndSignsIn()
    {
        QFETCH(QString, mode);
        const bool setup = mode == QLatin1String("setup");
        // Both scripts are in place before the click, since the sign-in follows the answer without
        // a further step by the test.
        fixture_->service().server().scriptOnce("POST", pathFor(mode).toStdString(),
                                                answer(200, sessionAnswer("token-9", "usr_9"), 150ms));
        fixture_->scriptRefresh();
        AccountAccess *page = open(mode);
        QPointer<AccountAccess> guard(page);
        fill(page, setup);
        QTest::mouseClick(page->findChild<QPushButton *>("submitButton"), Qt::LeftButton);

        QVERIFY(page->state().busy());
        QCOMPARE(edit(page, "newPasswordField")->text(), QString());
        QCOMPARE(edit(page, "confirmPasswordField")->text(), QString());
        if (setup) QCOMPARE(edit(page, "codeField")->text(), QString());
        // The email is no secret, so it stays in its field exactly as typed. The trimming checked
        // further down applies to the request alone.
        QCOMPARE(edit(page, "emailField")->text(), QStringLiteral(" ada@example.com "));

        // The reply went to the controller, which signed in; the page closed itself.
        QTRY_VERIFY(fixture_->controller().session().isSignedIn());
        QCOMPARE(fixture_->controller().session().userId(), QStringLiteral("usr_9"));
        QTRY_VERIFY(!guard);

        const auto sent = fixture_->service().server().requestsTo("POST", pathFor(mode).toStdString());
        QCOMPARE(sent.size(), std::size_t(1));
        const boost::json::object body = parseJson(QByteArray::fromStdString(sent.front().body))->as_object();
        // The order matters because keysOf keeps it: setup_code comes last, and only in setup
        // mode.
        QStringList keys{"email", "display_name", "password", "owner_access_acknowledged"};
        if (setup) keys.append("setup_code");
        QCOMPARE(keysOf(body), keys);
        // fill() types the email, the name and the setup code with outer spaces, and they must
        // arrive trimmed. Only the password keeps its two spaces at either end.
        QCOMPARE(toQString(body.at("email").as_string()), QStringLiteral("ada@example.com"));
        QCOMPARE(toQString(body.at("display_name").as_string()), QStringLiteral("Ada Lovelace"));
        QCOMPARE(toQString(body.at("password").as_string()), kPassword);
        // The type is checked first, so a string or a number in place of true fails the test.
        QVERIFY(body.at("owner_access_acknowledged").is_bool() &&
                body.at("owner_access_acknowledged").get_bool());
        if (setup) QCOMPARE(toQString(body.at("setup_code").as_string()), QStringLiteral("OWNER-1234"));
        // There is no session yet, so the request must carry no token.
        QVERIFY(!sent.front().header("Authorization"));
    }

    void enterSubmitsFromAnyField_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("source");
        // Two modes with four sources each make eight rows. The code field exists in setup mode
        // only and is added by itself, as the ninth.
        for (const char *mode : {"register", "setup"}) {
            for (const char *source :
                 {"displayNameField", "emailField", "confirmPasswordField", "acknowledgePolicy"})
                QTest::addRow("%s %s", mode, source)
                    << QString::fromLatin1(mode) << QString::fromLatin1(source);
        }
        QTest::newRow("setup codeField") << "setup"
                                         << "codeField";
    }

    // Enter in any field or on the check box does what the filled button does.
    void enterSubmitsFromAnyField()
    {
        QFETCH(QString, mode);
        QFETCH(QString, source);
        fixture_->service().server().scriptOnce("POST", pathFor(mode).toStdString(),
                                                answer(200, sessionAnswer("token-9", "usr_9")));
        fixture_->scriptRefresh();
        AccountAccess *page = open(mode);
        fill(page, mode == QLatin1String("setup"));
        auto *target = page->findChild<QWidget *>(source);
        QVERIFY(target);
        // The name can belong to the AuthField around the edit. Focus and the key press must go to
        // the edit inside it.
        if (auto *field = qobject_cast<AuthField *>(target)) target = field->edit();
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        QTRY_COMPARE(fixture_->service().server().requestsTo("POST", pathFor(mode).toStdString()).size(),
                     std::size_t(1));
        QTRY_VERIFY(fixture_->controller().session().isSignedIn());
    }

    void serviceRefusalShowsItsTextWithTheSecretsGone()
    {
        fixture_->service().scriptOnce("POST", "/auth/register", 409,
                                       R"({"detail":"An account with this email already exists."})");
        AccountAccess *page = open(QStringLiteral("register"));
        fill(page, false);
        QTest::mouseClick(page->findChild<QPushButton *>("submitButton"), Qt::LeftButton);
        QTRY_COMPARE(errorShown(page), QStringLiteral("An account with this email already exists."));
        QVERIFY(!page->state().busy());
        // A refusal does not bring the password back: it was cleared on sending and has to be
        // typed again, while the name stays as typed, spaces included.
        QCOMPARE(edit(page, "newPasswordField")->text(), QString());
        QCOMPARE(edit(page, "displayNameField")->text(), QStringLiteral(" Ada Lovelace "));
        QVERIFY(!fixture_->controller().session().isSignedIn());
        QVERIFY(page->isVisible());
    }

    void refusedSessionStorageKeepsThePageOpen()
    {
        fixture_->service().scriptOnce("POST", "/auth/register", 200, sessionAnswer("token-9", "usr_9"));
        // The service accepts the registration, but the session cannot be stored on the device.
        // The page must then stay open with an error, the controller must not count as signed in,
        // and the session the service has already opened must be ended with a logout request.
        fixture_->storage().refuseWrites = true;
        AccountAccess *page = open(QStringLiteral("register"));
        fill(page, false);
        QTest::mouseClick(page->findChild<QPushButton *>("submitButton"), Qt::LeftButton);
        QTRY_COMPARE(errorShown(page),
                     QStringLiteral("Secure sign-in storage is unavailable on this device."));
        QVERIFY(page->isVisible());
        QVERIFY(!fixture_->controller().session().isSignedIn());
        QTRY_COMPARE(fixture_->requestsTo("POST", "/auth/logout"), 1); // the new session was revoked
    }

    void busyLocksTheFormButNotThePolicy()
    {
        // The 300 ms keep the form busy while its locked controls are checked one after the other.
        fixture_->service().server().scriptOnce("POST", "/auth/setup",
                                                answer(403, R"({"detail":"Invalid setup code."})", 300ms));
        AccountAccess *page = open(QStringLiteral("setup"));
        fill(page, true);
        QTest::mouseClick(page->findChild<QPushButton *>("submitButton"), Qt::LeftButton);
        QVERIFY(page->state().busy());
        // Includes fields out of sight; the message names the one that was left enabled.
        for (QLineEdit *field : page->findChildren<QLineEdit *>())
            QVERIFY2(!field->isEnabled(), qPrintable(field->accessibleName()));
        QVERIFY(!page->findChild<QCheckBox *>("acknowledgePolicy")->isEnabled());
        QVERIFY(!page->findChild<QPushButton *>("submitButton")->isEnabled());
        QVERIFY(page->findChild<QProgressBar *>("featureProgress"));

        QPushButton *policy = page->findChild<QPushButton *>("readPolicy");
        QVERIFY(policy->isEnabled());
        QTest::mouseClick(policy, Qt::LeftButton);
        QDialog *policyPage = nullptr;
        // The assignment inside the check looks the dialog up again on each try and keeps the one
        // found for the lines below.
        QTRY_VERIFY((policyPage = topDialog(QStringLiteral("Data policy"))));
        QVERIFY(policyPage->findChild<QWidget *>("policyPanel"));
        // Closes the policy alone. The account page is still open and must show the refusal when
        // it comes.
        policyPage->reject();

        QTRY_COMPARE(errorShown(page), QStringLiteral("Invalid setup code."));
        QVERIFY(page->findChild<QPushButton *>("submitButton")->isEnabled());
    }

    void leavingWhileRegistrationRunsStillSignsIn()
    {
        // The 250 ms let the page be closed while its request is still running.
        fixture_->service().server().scriptOnce("POST", "/auth/register",
                                                answer(200, sessionAnswer("token-9", "usr_9"), 250ms));
        fixture_->scriptRefresh();
        AccountAccess *page = open(QStringLiteral("register"));
        QPointer<AccountAccess> guard(page);
        fill(page, false);
        QTest::mouseClick(page->findChild<QPushButton *>("submitButton"), Qt::LeftButton);
        QVERIFY(closeAuthPage(page));
        QTRY_VERIFY(!guard);
        // The page is gone by now, so the sign-in has to finish in the controller without it.
        QTRY_VERIFY(fixture_->controller().session().isSignedIn());
        QCOMPARE(fixture_->controller().session().userId(), QStringLiteral("usr_9"));
    }

private:
    AccountAccess *open(const QString &mode)
    {
        auto *page = new AccountAccess(fixture_->controller(), mode);
        // Started detached and not awaited: the test needs the page while it is open, so it waits
        // only until the page is visible.
        startDetached(pushAuthPage(host_.get(), page->title(), page));
        // qFail records the failure but does not leave the function, so the page is returned
        // either way. The caller does not own it: a closed page is deleted, and tests that outlive
        // it hold a QPointer.
        if (!QTest::qWaitFor([page] { return page->isVisible(); }))
            QTest::qFail("the account page did not open", __FILE__, __LINE__);
        return page;
    }

    // Looks for the title because more than one dialog can be open, as when the policy lies over
    // the account page. Gives null when none matches, which lets callers poll.
    QDialog *topDialog(const QString &title) const
    {
        for (QDialog *dialog : host_->findChildren<QDialog *>()) {
            if (dialog->isVisible() && dialog->windowTitle() == title) return dialog;
        }
        return nullptr;
    }

    // Gives null for a field the current mode does not have, so ask for codeField only in setup
    // and reset modes.
    static QLineEdit *edit(AccountAccess *page, const char *name)
    {
        return page->findChild<QLineEdit *>(QString::fromLatin1(name));
    }

    // Fills in a form the service would accept, with outer spaces that show what gets trimmed.
    // Call it once on a fresh page: typing adds to what is there, and a second click would untick
    // the policy box. Pass true for setup only in setup mode, where the code field exists.
    static void fill(AccountAccess *page, bool setup)
    {
        QTest::keyClicks(edit(page, "displayNameField"), QStringLiteral(" Ada Lovelace "));
        QTest::keyClicks(edit(page, "emailField"), QStringLiteral(" ada@example.com "));
        if (setup) QTest::keyClicks(edit(page, "codeField"), QStringLiteral("  OWNER-1234 "));
        QTest::keyClicks(edit(page, "newPasswordField"), kPassword);
        QTest::keyClicks(edit(page, "confirmPasswordField"), kPassword);
        QTest::mouseClick(page->findChild<QCheckBox *>("acknowledgePolicy"), Qt::LeftButton);
    }

    // Gives the first shown notice of the wanted kind, or an empty string when there is none, so a
    // waiting comparison can call it until the text appears.
    static QString noticeText(AccountAccess *page, bool error)
    {
        for (Notice *notice : page->findChildren<Notice *>()) {
            // The screen-state notices, not the reset hint at the top of the form.
            if (notice->objectName() == (error ? "errorNotice" : "notice") && notice->isVisibleTo(page))
                return notice->text();
        }
        return QString();
    }
    static QString errorShown(AccountAccess *page) { return noticeText(page, true); }
    static QString plainNotice(AccountAccess *page) { return noticeText(page, false); }

    // Members are destroyed in reverse order, so host_ goes before the fixture even without
    // cleanup().
    std::unique_ptr<ControllerFixture> fixture_;
    std::unique_ptr<QWidget> host_;
};

// The class is declared in a source file, so the moc output has to be included below it for its
// slots to be found and linked.
QTEST_MAIN(TestAccountAccess)
#include "test_account_access.moc"
