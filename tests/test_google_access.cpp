/*
 * Drives the Google sign-in panel against a scripted local service, from the first button press
 * through polling to the confirmed session or linked account. Pressing the button requests an
 * address and a poll secret, the address goes to a fake browser launcher, and the panel polls with
 * the secret until the service reports an account to confirm. Answers have to be scripted before
 * the step that asks for them. Short poll intervals keep the tests quick, while slow answers of
 * two seconds hold a request open long enough to act during it.
 */
#include "auth/google_access.h"
#include "platform/plugin_registry.h"
#include "properties.h"
#include "support/controller_fixture.h"
#include "support/fuzz_regressions.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/fonts.h"
#include "ui/theme.h"

#include <boost/json/parse.hpp>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace ambrel;
using namespace std::chrono_literals;

namespace {

// Exactly 43 characters, the length the address check accepts; a table row below sends 42 and is
// refused.
const QString kState = QString(43, QLatin1Char('S'));
const QString kSecret = QStringLiteral("poll_secret-0123456789-abcdefghijklmnopqrst");
const QString kUnexpected = QStringLiteral("Google sign-in returned an unexpected address.");
// The place markers stand outside quotes because readyAnswer() fills them with the bare JSON words
// true and false.
const QString kReady =
    QStringLiteral(R"({"status":"ready","display_name":"Ada Lovelace","email":"ada@gmail.com",)"
                   R"("needs_link":%1,"needs_registration":%2})");

// The tail goes directly after the state, so a row can add a fragment or a second parameter to an
// otherwise accepted address.
QString authorizeUrl(const QString &tail = QString())
{
    return QStringLiteral("https://127.0.0.1/auth/google/authorize?state=") + kState + tail;
}

QByteArray startAnswer(const QString &url, const QString &secret = kSecret)
{
    // Passing both texts to one arg() call replaces the markers in a single pass, so a percent
    // sign in the address cannot be mistaken for a marker.
    return QStringLiteral(R"({"authorize_url":"%1","poll_secret":"%2"})").arg(url, secret).toUtf8();
}

QByteArray readyAnswer(bool needsLink = false, bool needsRegistration = false)
{
    return kReady.arg(needsLink ? "true" : "false", needsRegistration ? "true" : "false").toUtf8();
}

boost::json::object bodyOf(const service::RecordedRequest &request)
{
    return boost::json::parse(request.body).as_object();
}

QString textAt(const boost::json::object &object, const char *key)
{
    // at() throws when the key is absent, so a missing field fails the test instead of reading as
    // empty text.
    return toQString(object.at(key).as_string());
}

} // namespace

class TestGoogleAccess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        loadAppFonts();
        applyJournalTheme(Brightness::light);
        // The row with the malformed secret swaps the last character for "=". That keeps the
        // length at 43 only if the secret starts out with 43, so the refusal is about the
        // character and not the length.
        QCOMPARE(kSecret.size(), 43);
    }

    // Runs before every data row, so recorded requests and leftover scripted answers do not carry
    // over between rows.
    void init()
    {
        // A request deadline well past the slow answers scripted below.
        fixture_ =
            std::make_unique<test::ControllerFixture>(std::chrono::seconds(60), std::chrono::seconds(20));
        window_ = std::make_unique<QWidget>();
        window_->resize(480, 480);
        window_->show();
    }

    void cleanup()
    {
        // The panel goes first because it was built on the controller that the fixture owns.
        panel_.reset();
        window_.reset();
        fixture_.reset();
    }

    // Inputs the authorize-address fuzz harness starts from or once failed on, through its property.
    void authorizeAddressRegressions_data()
    {
        test::addFuzzRegressionRows(QStringLiteral("authorize_address"));
    }
    void authorizeAddressRegressions()
    {
        QFETCH(QByteArray, input);
        // An empty text means the property held for this input; otherwise it says what went wrong.
        const QString failure = fuzz::checkAuthorizeAddress(input);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // Each refused address differs from the accepted one in a single respect, so a row points at
    // one rule. Both the explicit port and the bare colon without a port are refused, as is a "#"
    // with nothing after it.
    void authorizeAddress_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error"); // empty: the browser opens
        const QString path = QStringLiteral("/auth/google/authorize?state=") + kState;
        QTest::newRow("the service's page") << startAnswer(authorizeUrl()) << QString();
        QTest::newRow("another host") << startAnswer("https://example.com" + path) << kUnexpected;
        QTest::newRow("explicit port") << startAnswer("https://127.0.0.1:8443" + path) << kUnexpected;
        QTest::newRow("empty port") << startAnswer("https://127.0.0.1:" + path) << kUnexpected;
        QTest::newRow("fragment") << startAnswer(authorizeUrl("#done")) << kUnexpected;
        QTest::newRow("empty fragment") << startAnswer(authorizeUrl("#")) << kUnexpected;
        QTest::newRow("user information") << startAnswer("https://ada@127.0.0.1" + path) << kUnexpected;
        QTest::newRow("second parameter") << startAnswer(authorizeUrl("&next=x")) << kUnexpected;
        // One character short of the 43 that the accepted state has.
        QTest::newRow("state of 42") << startAnswer("https://127.0.0.1/auth/google/authorize?state=" +
                                                    QString(42, 'S'))
                                     << kUnexpected;
        QTest::newRow("no state") << startAnswer("https://127.0.0.1/auth/google/authorize") << kUnexpected;
        QTest::newRow("plain http") << startAnswer("http://127.0.0.1" + path) << kUnexpected;
        QTest::newRow("other path") << startAnswer("https://127.0.0.1/auth/google/other?state=" + kState)
                                    << kUnexpected;
        // The address is good here, but the browser still must not open, since polling needs a
        // usable secret.
        QTest::newRow("malformed poll secret") << startAnswer(authorizeUrl(), kSecret.left(42) + "=")
                                               << QStringLiteral("Start Google sign-in again.");
        // The bracket is never closed, so this is not an address at all and gives the generic
        // failure, not the one for an unexpected address.
        QTest::newRow("no address at all")
            << startAnswer("https://[127.0.0.1" + path) << QString(kGenericFailure);
        // The secret is malformed too, yet the wrong type of the address decides the message.
        QTest::newRow("address not text")
            << QByteArray(R"({"authorize_url":7,"poll_secret":"x"})") << QString(kGenericFailure);
        QTest::newRow("refused by the service") << QByteArray(R"({"detail":"Google sign-in is paused."})")
                                                << QStringLiteral("Google sign-in is paused.");
    }

    void authorizeAddress()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        // The first time is the poll interval and the second the deadline. At 60 seconds no poll
        // falls due while the outcome of the start request is checked.
        makePanel(false, GoogleAccessTiming{60s, 600s});
        // The one row with a detail field stands for a refusal by the service, so it is sent with
        // a failing status.
        const int status = answer.contains("detail") ? 503 : 200;
        service().scriptOnce("POST", "/auth/google/start", status, answer);
        QTest::mouseClick(googleButton(), Qt::LeftButton);
        QTRY_VERIFY(!state().opening());

        if (error.isEmpty()) {
            QCOMPARE(launcher().launched, QList<QUrl>{QUrl(authorizeUrl())});
            QVERIFY(texts().contains(
                "Continue with Google in your browser. Then return here to confirm the account."));
            QVERIFY(state().isPollTimerActive());
            QVERIFY(!googleButton()->isVisibleTo(panel_.get()));
        } else {
            // After a refusal nothing is left of the attempt: no browser, no secret, and the
            // button is back for another try.
            QVERIFY(launcher().launched.isEmpty());
            QVERIFY(texts().contains(error));
            QVERIFY(!state().hasPollSecret());
            QVERIFY(googleButton()->isVisibleTo(panel_.get()));
            QCOMPARE(googleButton()->text(), QStringLiteral("Sign in with Google"));
        }
    }

    void browserDoesNotOpen()
    {
        makePanel(false, GoogleAccessTiming{10ms, 600s});
        launcher().opens = false;
        service().scriptOnce("POST", "/auth/google/start", 200, startAnswer(authorizeUrl()));
        QTest::mouseClick(googleButton(), Qt::LeftButton);
        QTRY_VERIFY(texts().contains("Your browser could not open. Try again."));
        // Four poll intervals pass, enough for a timer left running to have sent something.
        QTest::qWait(40);
        QCOMPARE(polls(), 0);
        QVERIFY(!state().hasPollSecret());
    }

    void onePollInFlight()
    {
        makePanel(false, GoogleAccessTiming{5ms, 600s});
        service::Fault slow;
        slow.status = 200;
        slow.body = R"({"status":"pending"})";
        // Far longer than the wait below, so that a slow machine cannot see the answer in it.
        slow.delay = 2s;
        service().server().scriptOnce("POST", "/auth/google/poll", slow);
        // Queued behind the slow answer, so it is served to the second poll and carries the
        // account.
        service().scriptOnce("POST", "/auth/google/poll", 200, readyAnswer());
        startHandOff();
        QTRY_COMPARE(polls(), 1);
        QTest::qWait(150); // some thirty ticks while the first poll is on its way
        QCOMPARE(polls(), 1);
        // The ticks that came during the wait were skipped while this flag was set; without that,
        // about thirty requests would have been sent.
        QVERIFY(state().polling());
        QTRY_VERIFY_WITH_TIMEOUT(state().result().has_value(), 20000);
        // The result came from the second poll, so the pending answer led to exactly one more
        // request.
        QCOMPARE(polls(), 2);
    }

    void pollsUntilReady()
    {
        makePanel(false, GoogleAccessTiming{10ms, 600s});
        for (int i = 0; i < 2; ++i)
            service().scriptOnce("POST", "/auth/google/poll", 200, R"({"status":"pending"})");
        service().scriptOnce("POST", "/auth/google/poll", 200, readyAnswer());
        startHandOff();
        QTRY_VERIFY(texts().contains("Sign in as ada@gmail.com"));
        QVERIFY(texts().contains("Ada Lovelace"));
        QVERIFY(!state().isPollTimerActive());
        // Four more intervals without a poll show that the ready answer ended the polling; the
        // count below stays at two pending answers and one ready one.
        QTest::qWait(40);
        const auto sent = service().server().requestsTo("POST", "/auth/google/poll");
        QCOMPARE(sent.size(), std::size_t(3));
        for (const auto &request : sent) {
            QCOMPARE(textAt(bodyOf(request), "poll_secret"), kSecret);
            // Outside link mode the polls carry no session, and the secret in the body is what
            // ties them to the sign-in that was started.
            QVERIFY(!request.header("Authorization"));
        }
    }

    void deadline()
    {
        // With a tick every 15 ms and a deadline of 90 ms there is time for about six polls. The
        // 40 scripted answers are far more than that, so the attempt ends by its deadline and not
        // for want of answers.
        makePanel(false, GoogleAccessTiming{15ms, 90ms});
        for (int i = 0; i < 40; ++i)
            service().scriptOnce("POST", "/auth/google/poll", 200, R"({"status":"pending"})");
        startHandOff();
        QTRY_VERIFY(texts().contains("This sign-in expired. Start again."));
        QVERIFY(!state().hasPollSecret());
        QVERIFY(!state().isPollTimerActive());
        QVERIFY(googleButton()->isVisibleTo(panel_.get()));
        const int sent = polls();
        QVERIFY(sent >= 1 && sent < 40);
        // Four further intervals, in which the count must not grow.
        QTest::qWait(60);
        QCOMPARE(polls(), sent);
    }

    void cancelDropsLateReply()
    {
        makePanel(false, GoogleAccessTiming{5ms, 600s});
        service::Fault slow;
        slow.status = 200;
        // A ready answer, so that applying it after the cancel would visibly set a result.
        slow.body = readyAnswer().toStdString();
        // Long enough that the cancel surely comes first, however slow the machine; the wait then
        // sees the late reply land.
        slow.delay = 2s;
        service().server().scriptOnce("POST", "/auth/google/poll", slow);
        startHandOff();
        QTRY_COMPARE(polls(), 1);
        QTest::mouseClick(test::findByText<QPushButton>(*panel_, "Cancel Google sign-in"), Qt::LeftButton);
        QTest::qWait(2500);
        QVERIFY(!state().result());
        QVERIFY(googleButton()->isVisibleTo(panel_.get()));
    }

    // The service may create a session after the panel that asked for it is gone. Nobody is left
    // to accept it, so it has to be ended at the service and must not sign the user in.
    void finishAfterPanelClosedIsRevoked()
    {
        makePanel(false, GoogleAccessTiming{5ms, 600s});
        reachConfirmation(readyAnswer());
        service::Fault slow;
        slow.status = 200;
        slow.body = test::sessionAnswer("google-token", "usr_9").toStdString();
        slow.delay = 2s; // the panel surely closes before the answer, however slow the machine
        service().server().scriptOnce("POST", "/auth/google/finish", slow);
        QTest::mouseClick(confirmButton(), Qt::LeftButton);
        // The request must have reached the service before the panel closes, or there would be no
        // late session to end.
        QTRY_COMPARE(service().server().requestsTo("POST", "/auth/google/finish").size(), std::size_t(1));
        panel_.reset();

        QTRY_COMPARE(fixture_->requestsTo("POST", "/auth/logout"), 1);
        // The logout carries an Authorization header, although the controller itself holds no
        // session at that point.
        QVERIFY(service().server().requestsTo("POST", "/auth/logout").front().header("Authorization"));
        QVERIFY(!fixture_->controller().session().isSignedIn());
        QVERIFY(!fixture_->controller().session().hasSession());
    }

    void modes_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("sign-in mode") << false;
        QTest::newRow("link mode") << true;
    }

    // Runs the same path twice, from the button to the confirmation. Sign-in mode ends in a new
    // session and calls onDone; link mode works within an existing session, shows a message and
    // leaves onDone uncalled.
    void modes()
    {
        QFETCH(bool, link);
        if (link) QVERIFY(fixture_->signIn());
        if (link) service().scriptOnce("GET", "/auth/google/link-status", 200, R"({"linked":false})");
        int done = 0;
        // remember is the opposite of link, so the remember_device check further down expects true
        // for sign-in and false for linking.
        makePanel(link, GoogleAccessTiming{5ms, 600s}, !link, [&done] { ++done; });
        QCOMPARE(googleButton()->text(), QString(link ? "Link your Google account" : "Sign in with Google"));
        reachConfirmation(readyAnswer());
        const QString confirmLabel = QString(link ? "Confirm Google link" : "Sign in as ada@gmail.com");
        QCOMPARE(confirmButton()->text(), confirmLabel);

        if (link) {
            service().scriptOnce("POST", "/auth/google/finish", 200, R"({"linked":true})");
        } else {
            service().scriptOnce("POST", "/auth/google/finish", 200,
                                 test::sessionAnswer("google-token", "usr_9"));
            // Scripted before the click, because signing in leads on to a refresh that needs its
            // answers ready.
            fixture_->scriptRefresh();
        }
        QTest::mouseClick(confirmButton(), Qt::LeftButton);
        if (link) {
            QTRY_VERIFY(texts().contains(
                "Google linked: ada@gmail.com. Your Ambrel account and journal stay the same."));
            QCOMPARE(done, 0);
        } else {
            QTRY_COMPARE(done, 1);
            QCOMPARE(*fixture_->controller().session().userId(), QStringLiteral("usr_9"));
        }

        auto &server = service().server();
        const auto start = server.requestsTo("POST", "/auth/google/start");
        QCOMPARE(start.size(), std::size_t(1));
        // The start and finish requests carry the session in link mode alone, while the status and
        // poll requests go without it in both modes.
        QCOMPARE(start.front().header("Authorization").has_value(), link);
        const boost::json::object startBody = bodyOf(start.front());
        QCOMPARE(textAt(startBody, "client"), QStringLiteral("desktop"));
        QCOMPARE(textAt(startBody, "purpose"), QString(link ? "link" : "login"));
        QCOMPARE(startBody.at("remember_device").as_bool(), !link);
        QCOMPARE(server.requestsTo("GET", "/auth/google/link-status").size(), std::size_t(link ? 1 : 0));
        QVERIFY(!server.requestsTo("GET", "/auth/google/status").front().header("Authorization"));
        QVERIFY(!server.requestsTo("POST", "/auth/google/poll").front().header("Authorization"));
        const auto finish = server.requestsTo("POST", "/auth/google/finish");
        QCOMPARE(finish.front().header("Authorization").has_value(), link);
        const boost::json::object finishBody = bodyOf(finish.front());
        QCOMPARE(textAt(finishBody, "poll_secret"), kSecret);
        QCOMPARE(finishBody.at("owner_access_acknowledged").as_bool(), false);
        // The key is left out altogether, not sent empty, when the service did not ask for the
        // password.
        QVERIFY(!finishBody.contains("existing_password"));
    }

    // An empty linkStatus means that no link-status answer is scripted for the row.
    void statusShown_data()
    {
        QTest::addColumn<bool>("link");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("linkStatus");
        QTest::addColumn<QStringList>("shown");
        const QString notEnabled =
            QStringLiteral("Google sign-in has not been enabled by the platform owner yet.");
        // Sign-in mode stays silent when Google is unavailable, whether the service says so or the
        // request fails. Link mode explains it, with the same text in both cases.
        QTest::newRow("sign-in, not enabled") << false << 200 << QByteArray() << QStringList();
        QTest::newRow("sign-in, status fails") << false << 500 << QByteArray() << QStringList();
        QTest::newRow("link, not enabled")
            << true << 200 << QByteArray(R"({"linked":false})") << QStringList{notEnabled};
        QTest::newRow("link, status fails") << true << 500 << QByteArray() << QStringList{notEnabled};
        QTest::newRow("link, already linked")
            << true << 0 << QByteArray(R"({"linked":true,"email":"ada@gmail.com"})")
            << QStringList{"Google linked: ada@gmail.com. Your Ambrel account and journal stay the same."};
        // Without an e-mail the sentence ends after "linked" instead of showing an empty name or
        // the word null.
        QTest::newRow("link, linked without e-mail")
            << true << 0 << QByteArray(R"({"linked":true,"email":null})")
            << QStringList{"Google linked. Your Ambrel account and journal stay the same."};
    }

    void statusShown()
    {
        QFETCH(bool, link);
        QFETCH(int, status);
        QFETCH(QByteArray, linkStatus);
        QFETCH(QStringList, shown);
        if (link) QVERIFY(fixture_->signIn());
        // Status 0: enabled.
        const QByteArray body = status == 0 ? R"({"enabled":true})" : R"({"enabled":false})";
        service().scriptOnce("GET", "/auth/google/status", status == 0 ? 200 : status, body);
        if (!linkStatus.isEmpty()) service().scriptOnce("GET", "/auth/google/link-status", 200, linkStatus);
        // Built directly, since makePanel() scripts an enabled status and insists on a visible
        // Google button, which several of these rows must not have.
        panel_ = std::make_unique<GoogleAccessPanel>(fixture_->controller(), link, false);
        QTRY_VERIFY(!state().loading());
        // Compares the whole list, so an extra text fails the row as well as a missing one.
        QCOMPARE(texts(), shown);
    }

    void confirmationNeedsPassword()
    {
        makePanel(false, GoogleAccessTiming{5ms, 600s});
        // needs_link is true: the e-mail belongs to an existing account, so the password is asked
        // for before the confirm button appears.
        reachConfirmation(readyAnswer(true, false));
        QVERIFY(
            texts().contains("Enter your existing Ambrel password once to connect Google to your account."));
        QVERIFY(!confirmButton()->isVisibleTo(panel_.get()));
        auto *field = panel_->findChild<QLineEdit *>("googleExistingPassword");
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QTest::keyClicks(field, "old pass");
        QVERIFY(confirmButton()->isVisibleTo(panel_.get()));

        // A refused confirmation keeps the step; confirming again sends the same secret.
        service().scriptOnce("POST", "/auth/google/finish", 400,
                             R"({"detail":"That password is not right."})");
        QTest::mouseClick(confirmButton(), Qt::LeftButton);
        QTRY_VERIFY(texts().contains("That password is not right."));
        // The button must be usable again after a refusal, or the second attempt below could not
        // be made.
        QVERIFY(confirmButton()->isEnabled());
        // A different text from the first refusal, so that waiting for it proves the second answer
        // arrived and not that the first is still on show.
        service().scriptOnce("POST", "/auth/google/finish", 400, R"({"detail":"Still not right."})");
        QTest::mouseClick(confirmButton(), Qt::LeftButton);
        QTRY_VERIFY(texts().contains("Still not right."));
        const auto finish = service().server().requestsTo("POST", "/auth/google/finish");
        QCOMPARE(finish.size(), std::size_t(2));
        for (const auto &request : finish) {
            QCOMPARE(textAt(bodyOf(request), "poll_secret"), kSecret);
            QCOMPARE(textAt(bodyOf(request), "existing_password"), QStringLiteral("old pass"));
        }
    }

    void confirmationNeedsPolicy()
    {
        makePanel(false, GoogleAccessTiming{5ms, 600s});
        // needs_registration is true: confirming creates an account, so the button is visible but
        // stays disabled until the box is ticked.
        reachConfirmation(readyAnswer(false, true));
        QCOMPARE(confirmButton()->text(), QStringLiteral("Create my Ambrel account"));
        QVERIFY(!confirmButton()->isEnabled());
        QTest::mouseClick(test::findByText<QPushButton>(*panel_, "Read data and owner-access policy"),
                          Qt::LeftButton);
        // The first address launched was the Google page opened by reachConfirmation(); the policy
        // page is the second.
        QTRY_COMPARE(launcher().launched.size(), 2);
        QCOMPARE(launcher().launched.last().path(), QStringLiteral("/data-policy"));

        auto *box = panel_->findChild<QCheckBox *>("googleAcknowledge");
        box->click();
        QVERIFY(confirmButton()->isEnabled());
        service().scriptOnce("POST", "/auth/google/finish", 400, R"({"detail":"No."})");
        QTest::mouseClick(confirmButton(), Qt::LeftButton);
        QTRY_VERIFY(texts().contains("No."));
        const auto finish = service().server().requestsTo("POST", "/auth/google/finish");
        // The tick is passed on to the service; without registration the same field is sent as
        // false.
        QCOMPARE(bodyOf(finish.front()).at("owner_access_acknowledged").as_bool(), true);
    }

private:
    test::ServiceFixture &service() { return fixture_->service(); }
    GoogleAccessState &state() { return panel_->state(); }

    static test::FakeUrlLauncher &launcher()
    {
        // Casting to a reference throws when the registered launcher is not the fake one, so a
        // test cannot quietly open a real browser.
        return dynamic_cast<test::FakeUrlLauncher &>(PluginRegistry::shared().get<UrlLauncher>());
    }

    // Gives a panel that is ready to be clicked. The defaults suit tests that do not care about
    // remembering the device or about the callback.
    void makePanel(bool link, GoogleAccessTiming timing, bool remember = false,
                   std::function<void()> onDone = {})
    {
        // Comes before the panel is built, as the panel asks for the status by itself and shows
        // the Google button once the answer says enabled.
        service().scriptOnce("GET", "/auth/google/status", 200, R"({"enabled":true})");
        panel_ = std::make_unique<GoogleAccessPanel>(fixture_->controller(), link, remember,
                                                     std::move(onDone), timing);
        panel_->resize(460, 400);
        panel_->show();
        QTRY_VERIFY(!state().loading());
        QVERIFY(googleButton()->isVisibleTo(panel_.get()));
    }

    // Returns once the secret is held and the browser step is over. Polling starts from there, so
    // answers to polls have to be scripted before this call.
    void startHandOff()
    {
        service().scriptOnce("POST", "/auth/google/start", 200, startAnswer(authorizeUrl()));
        QTest::mouseClick(googleButton(), Qt::LeftButton);
        QTRY_VERIFY(state().hasPollSecret() && !state().opening());
    }

    // Scripts the poll answer first and then starts, so the first poll already finds the account.
    // The wait relies on the short interval that callers pass to makePanel().
    void reachConfirmation(const QByteArray &ready)
    {
        service().scriptOnce("POST", "/auth/google/poll", 200, ready);
        startHandOff();
        QTRY_VERIFY(state().result().has_value());
    }

    // Counts the requests the service has received, including those it has not answered yet.
    int polls() { return fixture_->requestsTo("POST", "/auth/google/poll"); }
    QStringList texts() const { return test::visibleTexts(*panel_); }
    QPushButton *googleButton() const { return panel_->findChild<GoogleButton *>(); }
    // Found by object name because its label changes with the mode and the account.
    QPushButton *confirmButton() const { return panel_->findChild<QPushButton *>("googleConfirm"); }

    std::unique_ptr<test::ControllerFixture> fixture_;
    std::unique_ptr<QWidget> window_;
    // Declared last, so it is also destroyed first if the test object goes away without cleanup(),
    // the same order that cleanup() follows.
    std::unique_ptr<GoogleAccessPanel> panel_;
};

QTEST_MAIN(TestGoogleAccess)
#include "test_google_access.moc"
