/*
 * Drives JournalController against a local test service and checks what it sends, keeps and
 * reports through sign-in, refresh, scope changes, saved documents, notifications and sign-out. A
 * test queues the service's answers first and then runs the controller's task; an answer queued
 * too late would miss its request. Delayed answers create the overlaps in which an old reply
 * arrives after newer state, and request counts show what was or was not sent. A few tests use the
 * service's real store instead of scripted answers, where sessions or journal text must be
 * genuine.
 */
#include "core/controller.h"
#include "core/format_settings.h"
#include "core/iso_time.h"
#include "core/session_request.h"
#include "support/controller_fixture.h"
#include "support/signed_in_user.h"
#include "support/task_helpers.h"

#include "accounts/auth.h"
#include "demo/demo_seed.h"
#include "journal/journal_store.h"
#include "store/store.h"
#include "support/grow_journal.h"

#include <boost/json/parse.hpp>

#include <QSignalSpy>
#include <QTest>

#include <set>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// Left as the session's message when the service answers 401 to a signed-in user. The failed
// request itself carries a different, shorter text, so tests check the two separately.
const QString kSignInEnded =
    "Your sign-in has ended. Sign in again to resume your journal and saved MT5 connections.";

// Builds one scripted answer. A delay holds it back so that a test can act while the request is
// still open; fields not set here keep the Fault defaults.
service::Fault answer(int status, const std::string &body, std::chrono::milliseconds delay = 0ms)
{
    service::Fault fault;
    fault.status = status;
    fault.body = body;
    fault.delay = delay;
    return fault;
}

// Makes the text of a remembered sign-in as the secure storage holds it. The values are inserted
// without JSON escaping, so they must not contain quotes or backslashes.
QString savedItem(const QString &token, const QString &expires)
{
    return QStringLiteral("{\"token\":\"%1\",\"expires\":\"%2\",\"remembered\":true}").arg(token, expires);
}

// The tag is passed with its own quotation marks, as HTTP requires, and has to come back unchanged
// in If-None-Match. The portfolio and list tests use this helper too, as nothing in it is specific
// to the journal.
service::Fault journalAnswer(const std::string &body, const std::string &etag,
                             std::chrono::milliseconds delay = 0ms)
{
    service::Fault fault = answer(200, body, delay);
    fault.headers = {{"ETag", etag}};
    return fault;
}

// The body is empty, so whatever the controller shows afterwards must come from the answer it
// already holds.
service::Fault notModified(std::chrono::milliseconds delay = 0ms)
{
    return answer(304, "", delay);
}

// Looks at the latest journal request and tells three cases apart: "(none sent)" when there was no
// request, an empty string when it carried no If-None-Match, and otherwise the tag. The marker
// keeps a missing request from passing as an unconditional one.
std::string sentEtag(ControllerFixture &f)
{
    const auto sent = f.service().server().requestsTo("GET", "/trades");
    return sent.empty() ? std::string("(none sent)") : sent.back().header("If-None-Match").value_or("");
}

// Keeps the order of the records, so comparisons check the order as well. at() and as_string()
// throw when a record has no id or the id is not text.
QStringList idsOf(const TradeList &records)
{
    QStringList ids;
    for (const auto *record : records)
        ids.append(QString::fromStdString(std::string(record->at("id").as_string())));
    return ids;
}

// A sign-in refreshes the notifications after it returns, on a task of its own. A test that scripts
// the next notifications answer, or counts the controller's changes, first lets that refresh land.
void settleSignInNotifications(ControllerFixture &f)
{
    QTRY_VERIFY(f.requestsTo("GET", "/notifications") >= 1);
    // The request count above shows just that the refresh has reached the service. Draining the
    // tasks makes sure its result has been applied too. A failed check in this helper returns from
    // the helper alone, and the calling test goes on.
    QCOMPARE(drainDetachedTasks(), 0);
}

} // namespace

class TestController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signInAndOut()
    {
        // The fixture is local to the test, so controller, service and secure storage start fresh
        // and no test relies on the sign-in of another.
        ControllerFixture f;
        QSignalSpy changed(&f.controller(), &JournalController::changed);
        QVERIFY(f.signIn());
        QVERIFY(f.controller().session().isSignedIn());
        QCOMPARE(f.controller().session().userId(), std::optional<QString>("usr_1"));
        QVERIFY(f.storage().items.contains(f.sessionKey()));
        QVERIFY(f.controller().documents().loaded());
        QVERIFY(!f.controller().journalData().refreshing());
        QCOMPARE(changed.size(), 1); // the sign-in itself, not each step of its loading

        // Answers are queued before the call that needs them, since the request may leave as soon
        // as the task starts.
        f.service().scriptOnce("POST", "/auth/logout", 200, R"({"status":"ok"})");
        // An empty result means that the service confirmed the sign-out. A text here would be the
        // warning that logoutOutcomes checks.
        QCOMPARE(test::waitFor(f.controller().logout()), std::nullopt);
        QVERIFY(!f.controller().session().isSignedIn());
        QVERIFY(!f.storage().items.contains(f.sessionKey()));
        QCOMPARE(f.controller().journalData().environment(), "paper");
    }

    void secondLoginWhileRunningSendsNothing()
    {
        ControllerFixture f;
        // The 300 ms delay keeps the first sign-in open while the second one is tried.
        f.service().server().scriptOnce("POST", "/auth/login",
                                        answer(200, sessionAnswer("t", "usr_1").toStdString(), 300ms));
        f.scriptRefresh();
        auto first = f.controller().login("ada@example.com", "a long password!", false);
        // The flag has to be set before login() returns its unfinished task. If it were set after
        // the answer, the second call would not see that a sign-in is running.
        QVERIFY(f.controller().session().signingIn());
        // The second attempt ends at once with false. The first is not disturbed and still
        // succeeds, and the count of one proves that the second sent no request.
        QCOMPARE(test::waitFor(f.controller().login("ada@example.com", "a long password!", false)), false);
        QVERIFY(test::waitFor(std::move(first)));
        QCOMPARE(f.requestsTo("POST", "/auth/login"), 1);
    }

    void expiredSavedSignInIsDeleted()
    {
        ControllerFixture f;
        // Stored before initialize() is called, because that is where the saved sign-in is read.
        f.storage().items.insert(f.sessionKey(), savedItem("old", "2020-01-01T00:00:00.000Z"));
        test::waitFor(f.controller().initialize());
        QCOMPARE(f.controller().session().message().value_or(""),
                 "Your saved sign-in has expired. Sign in again to "
                 "resume your journal and saved MT5 connections.");
        QVERIFY(!f.storage().items.contains(f.sessionKey()));
        // The expiry is judged from the saved time alone, so nothing is sent for a sign-in that is
        // known to be over.
        QCOMPARE(f.service().server().requests().size(), 0u);
        QVERIFY(!f.controller().session().initializing());
    }

    void startFailures_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("kept");
        QTest::newRow("unreachable keeps the sign-in")
            << true << "Cannot reach your journal. Check your connection and try again." << true;
        QTest::newRow("401 forgets it") << false << "Your session has ended. Please sign in again." << false;
    }

    void startFailures()
    {
        QFETCH(bool, drop);
        QFETCH(QString, message);
        QFETCH(bool, kept);
        ControllerFixture f;
        // The expiry lies 24 hours ahead, so the saved sign-in passes the local check and the
        // outcome depends on what /auth/me answers.
        f.storage().items.insert(f.sessionKey(), savedItem("saved", isoUtcText(currentUtcTime() + 24h)));
        service::Fault fault = answer(401, R"({"detail":"x"})");
        // The fault carries status 401 in both rows. With drop set the controller is expected to
        // report an unreachable service instead, so the status plays no part there.
        fault.drop = drop;
        f.service().server().scriptOnce("GET", "/auth/me", fault);
        test::waitFor(f.controller().initialize());
        QCOMPARE(f.controller().session().message().value_or(""), message);
        QVERIFY(!f.controller().session().isSignedIn());
        // A network failure says nothing about the session, so the saved item stays for the next
        // start. A 401 means the service no longer accepts it, and the item is removed.
        QCOMPARE(f.storage().items.contains(f.sessionKey()), kept);
    }

    void keychainRefusalRevokesTheNewSession()
    {
        ControllerFixture f;
        // The refusal comes after the service has already issued a session, so failing the sign-in
        // locally would leave that session open on the service.
        f.storage().refuseWrites = true;
        f.service().scriptOnce("POST", "/auth/login", 200, sessionAnswer("fresh-token", "usr_1"));
        f.service().scriptOnce("POST", "/auth/logout", 200, "{}");
        QCOMPARE(test::waitFor(f.controller().login("ada@example.com", "a long password!", true)), false);
        QCOMPARE(f.controller().session().message().value_or(""),
                 "Secure sign-in storage is unavailable on this device.");
        // The session that could not be stored is given back with one logout request, and the
        // controller keeps no trace of it.
        QCOMPARE(f.requestsTo("POST", "/auth/logout"), 1);
        QVERIFY(!f.controller().session().isSignedIn());
        QVERIFY(!f.controller().session().hasSession());
    }

    void sessionAnswerWithAnUnsafeTokenIsRefused()
    {
        ControllerFixture f;
        // The doubled backslashes pass the characters \r\n as text. Read as JSON escapes they
        // become a line break, which must not get into a token that is sent in a request header.
        f.service().scriptOnce("POST", "/auth/login", 200, sessionAnswer("bad\\r\\ntoken", "usr_1"));
        QCOMPARE(test::waitFor(f.controller().login("ada@example.com", "a long password!", true)), false);
        QCOMPARE(f.controller().session().message().value_or(""),
                 "Sign-in could not be completed. Please try again.");
        QVERIFY(!f.storage().items.contains(f.sessionKey()));
    }

    void sessionExpiredOnArrivalSignsOut()
    {
        ControllerFixture f;
        // The session's end lies 60 seconds in the past when it arrives, so the password is
        // accepted but the sign-in is already over.
        f.service().scriptOnce("POST", "/auth/login", 200, sessionAnswer("t", "usr_1", -60s));
        f.scriptRefresh();
        QCOMPARE(test::waitFor(f.controller().login("ada@example.com", "a long password!", true)), false);
        // The sign-out may finish shortly after login() has returned, so this is polled and not
        // checked once.
        QTRY_VERIFY(!f.controller().session().isSignedIn());
        QCOMPARE(f.controller().session().message().value_or(""),
                 "Your sign-in has expired. MT5 syncing is stopped on this "
                 "computer. Sign in again to resume saved connections.");
    }

    void logoutOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("outcome");
        // For 401 and 403 the user gets no warning, while the 500 row expects one, because the
        // session may then live on at the service until it expires.
        QTest::newRow("401") << 401 << "";
        QTest::newRow("403") << 403 << "";
        QTest::newRow("500")
            << 500
            << "Signed out on this device. The server could not be reached to revoke the session; "
               "it will expire automatically.";
    }

    void logoutOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QString, outcome);
        ControllerFixture f;
        QVERIFY(f.signIn());
        f.service().scriptOnce("POST", "/auth/logout", status, R"({"detail":"no"})");
        // logout() returns no value when there is nothing to tell; value_or turns that into the
        // empty text of the first two rows.
        QCOMPARE(test::waitFor(f.controller().logout()).value_or(""), outcome);
        // Holds for the 500 row as well: the device is signed out whatever the service answers.
        QVERIFY(!f.controller().session().isSignedIn());
    }

    void logoutWithoutSessionSendsNothing()
    {
        ControllerFixture f;
        QCOMPARE(test::waitFor(f.controller().logout()), std::nullopt);
        QCOMPARE(f.service().server().requests().size(), 0u);
    }

    // The screens' requests are still waiting on a slow service when the user signs out: the revoke
    // does not queue behind them, and the session is gone from the service afterwards.
    void slowSignOutRevokesTheSession()
    {
        ControllerFixture f(60s, 3s);
        // The user is created in the service's own store and signs in through the real route, so
        // the token belongs to a real session whose removal can be looked up later.
        service::createUser(f.service().store(), "ada@example.test", "Ada", "member", kTestPassword,
                            kFastHashing);
        QVERIFY(test::waitFor(
            f.controller().login("ada@example.test", QString::fromStdString(kTestPassword), false)));
        // Copied before the sign-out, after which the controller no longer holds a session to read
        // the token from.
        const std::string token = f.controller().session().current()->token.toStdString();
        QVERIFY(service::userForToken(f.service().store(), token));
        // Keeps the tasks so that their results can be read after the sign-out.
        std::vector<QCoro::Task<JsonDocument>> waiting;
        for (int i = 0; i < 8; ++i) {
            // Eight answers of 5 seconds each are more than the client can have open at once, so
            // some requests are left queued. A revoke that took its place in the same queue would
            // have to wait for them.
            f.service().server().scriptOnce("GET", "/slow", answer(200, "{}", 5s));
            waiting.push_back(sessionRequest(f.controller(), HttpMethod::Get, "/slow"));
        }
        // Every connection the client opens to the service is taken (the notification stream holds one).
        QTRY_VERIFY(f.requestsTo("GET", "/slow") >= 5);
        // Only a delay is set, with no status or body, and the session is expected to be gone from
        // the store afterwards, so the service's own logout still has to do its work.
        service::Fault slowRevoke;
        slowRevoke.delay = 800ms;
        f.service().server().scriptOnce("POST", "/auth/logout", slowRevoke);
        QCOMPARE(test::waitFor(f.controller().logout()), std::nullopt);
        QVERIFY(!f.controller().session().isSignedIn());
        // Asks the store and not the controller, because a sign-out that is merely local would
        // look the same from the controller's side.
        QVERIFY(!service::userForToken(f.service().store(), token));
        // The requests that were still open end with 401 for their callers and are not left
        // hanging after the sign-out.
        for (auto &request : waiting)
            QCOMPARE(failureOf(std::move(request)).status, std::optional<int>(401));
    }

    void externalSessionWhileSignedInIsRevoked()
    {
        ControllerFixture f;
        QVERIFY(f.signIn("first", "usr_1"));
        f.service().scriptOnce("POST", "/auth/logout", 200, "{}");
        const auto offered = boost::json::parse(sessionAnswer("offered", "usr_2").toStdString());
        // A session offered while someone is signed in is turned down. The single logout request
        // gives it back to the service, and usr_1 stays signed in.
        QCOMPARE(test::waitFor(f.controller().acceptExternalSession(offered)), false);
        QCOMPARE(f.requestsTo("POST", "/auth/logout"), 1);
        QCOMPARE(f.controller().session().userId(), std::optional<QString>("usr_1"));
    }

    void lateAnswerForAnEarlierSignInKeepsTheNewUser()
    {
        ControllerFixture f;
        QVERIFY(f.signIn("first", "usr_1"));
        // The 401 is held back for 400 ms, long enough for the sign-out and the second sign-in to
        // happen before it arrives.
        f.service().server().scriptOnce("GET", "/slow", answer(401, R"({"detail":"x"})", 400ms));
        auto late = sessionRequest(f.controller(), HttpMethod::Get, "/slow");
        f.service().scriptOnce("POST", "/auth/logout", 200, "{}");
        test::waitFor(f.controller().logout());
        QVERIFY(f.signIn("second", "usr_2"));
        const ApiFailure failure = failureOf(std::move(late));
        // The text lacks the request to sign in again, because the user now signed in has nothing
        // to do. The caller still gets its 401, but the answer must not end the session of usr_2.
        QCOMPARE(failure.message, "Your session has ended.");
        QCOMPARE(failure.status, std::optional<int>(401));
        QCOMPARE(f.controller().session().userId(), std::optional<QString>("usr_2"));
    }

    void requestFailures()
    {
        ControllerFixture f;
        // Without a session the failure has the same status 401 as a refusal by the service, so
        // callers can treat both alike.
        const ApiFailure none = failureOf(sessionRequest(f.controller(), HttpMethod::Get, "/x"));
        QCOMPARE(none.message, "Please sign in again.");
        QCOMPARE(none.status, std::optional<int>(401));

        QVERIFY(f.signIn());
        f.service().scriptOnce("GET", "/x", 401, "{}");
        QCOMPARE(failureOf(sessionRequest(f.controller(), HttpMethod::Get, "/x")).message,
                 "Your session has ended. Please sign in again.");
        // One 401 to an ordinary request ends the whole session. The caller receives its own
        // message, and the session keeps the longer one for the sign-in screen.
        QVERIFY(!f.controller().session().isSignedIn());
        QCOMPARE(f.controller().session().message().value_or(""), kSignInEnded);
    }

    void overtakenRefreshIsDropped()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        // The sign-in has loaded the journal already, so the test counts from here and not from
        // zero.
        const int before = f.requestsTo("GET", "/trades");
        f.scriptRefresh(R"({"trades":[{"id":"old"}],"open_positions":[]})", false, 500ms);
        auto first = f.controller().refresh();
        // Waits until the first refresh has taken the slow answer. If the second set were scripted
        // earlier, the two refreshes could take each other's answers.
        QTRY_COMPARE(f.requestsTo("GET", "/trades"), before + 1); // the slow answer is taken
        f.scriptRefresh(R"({"trades":[{"id":"new"}],"open_positions":[]})");
        auto second = f.controller().refresh();
        test::waitFor(std::move(second));
        // The newer refresh has ended, so the flag is off although the older one is still waiting
        // for its answer.
        QVERIFY(!f.controller().journalData().refreshing());
        test::waitFor(std::move(first));
        // The older answer arrives last, 500 ms after it was asked for, and is dropped; otherwise
        // "old" would replace "new".
        QCOMPARE(idsOf(f.controller().journalData().journalTrades()), QStringList{"new"});
        QVERIFY(!f.controller().journalData().refreshing());
    }

    void refreshingStaysUntilTheLatestEnds()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        const int before = f.requestsTo("GET", "/trades");
        f.scriptRefresh();
        auto first = f.controller().refresh();
        QTRY_COMPARE(f.requestsTo("GET", "/trades"), before + 1);
        f.scriptRefresh(R"({"trades":[],"open_positions":[]})", false, 400ms);
        auto second = f.controller().refresh();
        test::waitFor(std::move(first));
        // The mirror case of the test above: the older refresh ends first and must not clear the
        // flag, because the newer one still has 400 ms to go.
        QVERIFY(f.controller().journalData().refreshing());
        test::waitFor(std::move(second));
        QVERIFY(!f.controller().journalData().refreshing());
    }

    void liveRefreshChecksThePortfolio()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        // The paper journal is loaded without asking for the portfolio; the check belongs to the
        // live environment.
        QCOMPARE(f.requestsTo("GET", "/connections/portfolio"), 0);
        f.scriptRefresh("{\"trades\":[]}");
        f.service().scriptOnce("GET", "/connections/portfolio", 503, R"({"detail":"Portfolio offline."})");
        test::waitFor(f.controller().selectEnvironment("live"));
        QCOMPARE(f.controller().session().message().value_or(""), "Portfolio offline.");
        // The trades were answered with success, but the failed portfolio check makes the refresh
        // fail as a whole, so no live journal is shown.
        QCOMPARE(f.controller().journalData().journal(), nullptr);
    }

    // The live refresh checks the portfolio again with the ETag of the last answer it checked, so
    // an unchanged wallet is not sent whole each time; a 304 is no failure.
    void liveRefreshAsksWhetherThePortfolioChanged()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        // Tells the same three cases apart as sentEtag, for the portfolio's route.
        const auto portfolioEtag = [&f] {
            const auto sent = f.service().server().requestsTo("GET", "/connections/portfolio");
            return sent.empty() ? std::string("(none sent)")
                                : sent.back().header("If-None-Match").value_or("");
        };
        f.scriptRefresh("{\"trades\":[]}");
        f.service().server().scriptOnce("GET", "/connections/portfolio", journalAnswer("{}", "\"p1\""));
        test::waitFor(f.controller().selectEnvironment("live"));
        QVERIFY(!f.controller().session().message());
        // The first check has no earlier answer to refer to, so it goes out without a tag.
        QCOMPARE(portfolioEtag(), std::string());

        f.scriptRefresh("{\"trades\":[]}");
        f.service().server().scriptOnce("GET", "/connections/portfolio", notModified());
        test::waitFor(f.controller().refresh());
        QVERIFY(!f.controller().session().message());
        // The tag "p1" from the first answer is sent back, and the 304 leaves no message behind.
        QCOMPARE(portfolioEtag(), std::string("\"p1\""));

        // A failure still fails the refresh; the tag checked last is kept for the next one.
        f.scriptRefresh("{\"trades\":[]}");
        f.service().scriptOnce("GET", "/connections/portfolio", 503, R"({"detail":"Portfolio offline."})");
        test::waitFor(f.controller().refresh());
        QCOMPARE(f.controller().session().message().value_or(""), "Portfolio offline.");
        // Shows that the failed request carried "p1", the tag that the 304 before it had left in
        // place.
        QCOMPARE(portfolioEtag(), std::string("\"p1\""));
    }

    void sameEnvironmentSendsNothing()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        // Paper is the environment after sign-in, so choosing it again changes nothing and must
        // not start a refresh.
        const auto before = f.service().server().requests().size();
        test::waitFor(f.controller().selectEnvironment("paper"));
        QCOMPARE(f.service().server().requests().size(), before);
    }

    void refreshAfterExitDoesNothing()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        // Once the readers have been stopped for exit, a refresh that is still asked for ends
        // without sending a request.
        test::waitFor(f.controller().stopReadersForExit());
        const auto before = f.service().server().requests().size();
        test::waitFor(f.controller().refresh());
        QCOMPARE(f.service().server().requests().size(), before);
    }

    // A changed journal from the service's own route: the stretches it sends again with the same
    // bytes are taken from the held answer, whose trades the new one then shares. The screens still
    // get a new answer, the one the service's whole text reads, and the held one stays as it was.
    void changedJournalSharesItsUnchangedStretches()
    {
        ControllerFixture f(std::chrono::seconds(60), std::chrono::seconds(60));
        service::Store &store = f.service().store();
        const service::User user =
            service::createUser(store, "pieces@example.com", "Pieces", "member", "a long password!", 1000);
        service::seedDemoJournal(store, user.id);
        service::growPaperJournal(store, user.id, 3000);
        test::waitFor(f.controller().login(QStringLiteral("pieces@example.com"),
                                           QStringLiteral("a long password!"), true));
        // first is held until the end of the test. Its records stay alive through the refresh, so
        // the addresses collected below remain valid and cannot be reused for new records.
        const RecordDocument first = f.controller().journalData().journal();
        QVERIFY(first);
        // The journal must have come in pieces; without them there would be nothing to match
        // against the next answer.
        QVERIFY(f.controller().journalData().journalPieces());
        // A copy as text, to show later that building the new answer out of shared parts did not
        // alter the held one.
        const std::string firstText = toJsonText(toJsonValue(*first));
        const std::vector<const RecordObject *> firstTrades = f.controller().journalData().allTrades().items;

        // Adds 1 to the fees of a single closed paper trade, the one with the smallest id, so that
        // one part of the text changes and the rest stays equal.
        store.transaction([](service::Store::Locked &db) {
            db.execute("UPDATE trades SET fees = fees + 1 WHERE id = (SELECT min(t.id) FROM trades t JOIN "
                       "accounts a ON a.id = t.account_id WHERE a.environment = 'paper' AND "
                       "t.closed_at IS NOT NULL)");
        });
        test::waitFor(f.controller().refresh());
        QVERIFY(!f.controller().session().message());
        const RecordDocument second = f.controller().journalData().journal();
        QVERIFY(second);
        QVERIFY(second != first);
        // The service's full text is parsed on its own and compared with the pieced answer, so a
        // stretch that was mixed up, missing or doubled would show.
        const std::optional<JsonDocument> fresh =
            parseJsonDocument(QByteArray::fromStdString(service::journalText(store, user.id, "paper")));
        QVERIFY(fresh);
        QCOMPARE(toJsonText(toJsonValue(*second)), toJsonText(**fresh));
        QCOMPARE(toJsonText(toJsonValue(*first)), firstText);

        const std::vector<const RecordObject *> &secondTrades =
            f.controller().journalData().allTrades().items;
        QCOMPARE(secondTrades.size(), firstTrades.size());
        // Compares addresses, not contents: a trade counts as shared only if the new answer points
        // to the very record of the old one.
        const std::set<const RecordObject *> held(firstTrades.begin(), firstTrades.end());
        const auto shared = std::ranges::count_if(
            secondTrades, [&held](const RecordObject *trade) { return held.contains(trade); });
        // This check and the next belong together. Some trades must be shared, or nothing was
        // reused, and at least one must be new, or the changed trade was missed.
        QVERIFY(shared > 0);
        // The changed trade's stretch was read anew.
        QVERIFY(std::size_t(shared) < secondTrades.size());
    }

    void unchangedJournalIsKept()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        ControllerFixture::scriptRefreshOn(f.service(),
                                           journalAnswer(R"({"trades":[{"id":"a"}]})", "\"v1\""));
        test::waitFor(f.controller().refresh());
        const RecordDocument held = f.controller().journalData().journal();
        // The answer received at sign-in had no tag, so this refresh was still unconditional, and
        // "v1" is first used in the next one.
        QCOMPARE(sentEtag(f), "");

        // Two rounds, because the second proves that a 304 without a tag of its own does not make
        // the controller forget "v1".
        for (int round = 0; round < 2; ++round) {
            ControllerFixture::scriptRefreshOn(f.service(), notModified());
            test::waitFor(f.controller().refresh());
            QCOMPARE(sentEtag(f), "\"v1\"");
            // Compares the documents themselves, so a 304 must leave the same document in place
            // and not a rebuilt equal one.
            QCOMPARE(f.controller().journalData().journal(), held);
            QCOMPARE(idsOf(f.controller().journalData().journalTrades()), QStringList{"a"});
            QVERIFY(!f.controller().session().message());
        }

        // A new answer without an ETag ends the conditional requests.
        f.scriptRefresh(R"({"trades":[{"id":"b"}]})");
        test::waitFor(f.controller().refresh());
        // A second untagged round is needed. The refresh that fetched "b" still sent "v1"; only
        // the one after it shows that the tag has been dropped.
        f.scriptRefresh(R"({"trades":[{"id":"c"}]})");
        test::waitFor(f.controller().refresh());
        QCOMPARE(sentEtag(f), "");
        QCOMPARE(idsOf(f.controller().journalData().journalTrades()), QStringList{"c"});
    }

    // The account and connection lists are asked for again with the ETags of the held lists; a 304
    // keeps them, and a list sent without a tag ends the conditional requests.
    void unchangedListsAreKept()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        // Called after a refresh, so both routes have been asked and back() has an entry to
        // return.
        const auto sentTags = [&f] {
            QStringList tags;
            for (const char *path : {"/accounts", "/connections"}) {
                const auto sent = f.service().server().requestsTo("GET", path);
                tags += QString::fromStdString(sent.back().header("If-None-Match").value_or(""));
            }
            return tags;
        };
        // Fills in plain answers for the trades and the performance figures, so that a test varies
        // just the two lists. The order of the four is the order of RefreshAnswers.
        const auto lists = [](service::Fault accounts, service::Fault connections) {
            return ControllerFixture::RefreshAnswers{answer(200, R"({"trades":[]})"),
                                                     answer(200, R"({"filters":{},"metrics":{}})"),
                                                     std::move(accounts), std::move(connections)};
        };
        ControllerFixture::scriptRefreshOn(
            f.service(), lists(journalAnswer(R"([{"id":"1","provider":"metatrader5"}])", "\"a1\""),
                               journalAnswer(R"([{"id":"7","status":"paused"}])", "\"c1\"")));
        test::waitFor(f.controller().refresh());
        QCOMPARE(sentTags(), QStringList({"", ""}));

        for (int round = 0; round < 2; ++round) {
            ControllerFixture::scriptRefreshOn(f.service(), lists(notModified(), notModified()));
            test::waitFor(f.controller().refresh());
            QVERIFY(!f.controller().session().message());
            QCOMPARE(sentTags(), QStringList({"\"a1\"", "\"c1\""}));
            QVERIFY(f.controller().journalData().hasTerminalAccount());
            // The held connection is "paused" and still counts as active, which has to be true
            // after each 304 as well.
            QVERIFY(f.controller().journalData().hasActiveConnection());
        }

        // Empty lists without tags replace the held ones. This shows that an empty answer is
        // applied, unlike a 304, which also brings no entries but keeps the old ones.
        ControllerFixture::scriptRefreshOn(f.service(), lists(answer(200, "[]"), answer(200, "[]")));
        test::waitFor(f.controller().refresh());
        QVERIFY(!f.controller().journalData().hasTerminalAccount());
        QVERIFY(!f.controller().journalData().hasActiveConnection());
        f.scriptRefresh();
        test::waitFor(f.controller().refresh());
        QCOMPARE(sentTags(), QStringList({"", ""}));
    }

    void documentsComeWithTheJournal_data()
    {
        QTest::addColumn<int>("tradesStatus");
        // With trades status 200 the one playbook is held after the refresh; with 500 it stays at
        // 0, although the documents themselves were answered with success.
        QTest::addColumn<int>("playbooks"); // held after the refresh
        QTest::newRow("a refresh that succeeds") << 200 << 1;
        QTest::newRow("a refresh that fails") << 500 << 0;
    }

    // The documents are asked for in the journal's round, not after its answers, and applied only
    // once the journal of a refresh that succeeded is.
    void documentsComeWithTheJournal()
    {
        QFETCH(int, tradesStatus);
        QFETCH(int, playbooks);
        ControllerFixture f;
        QVERIFY(f.signIn());
        QVERIFY(f.controller().documents().loaded());
        // The sign-in has asked for the documents once already, so the count is taken from here.
        const int asked = f.requestsTo("GET", "/workspace/documents/preferences");
        // Ahead of the refresh's own answers, so the refresh takes this one.
        f.service().scriptOnce("GET", "/workspace/documents/playbook", 200,
                               R"([{"document_key":"p1","revision":1,"document":{}}])");
        ControllerFixture::scriptRefreshOn(f.service(), answer(tradesStatus, R"({"trades":[]})", 1000ms));
        auto refresh = f.controller().refresh();
        // The trades take 1000 ms. Seeing the documents' request while that answer is outstanding
        // proves that the two are asked for side by side.
        QTRY_COMPARE(f.requestsTo("GET", "/workspace/documents/preferences"), asked + 1);
        // The journal's answer is still on its way, and the documents wait for it.
        QVERIFY(f.controller().journalData().refreshing());
        // The playbook is not shown yet. Applying it now would pair new documents with a journal
        // that may still fail.
        QCOMPARE(f.controller().documents().playbooks().size(), std::size_t(0));
        test::waitFor(std::move(refresh));
        QCOMPARE(f.controller().documents().playbooks().size(), std::size_t(playbooks));
        // The failed refresh leaves a message and the successful one leaves none.
        QCOMPARE(f.controller().session().message().has_value(), tradesStatus != 200);
    }

    void lateNotModifiedIsDropped_data()
    {
        QTest::addColumn<bool>("newSignIn"); // else a new environment
        QTest::newRow("new environment") << false;
        QTest::newRow("new sign-in") << true;
    }

    // A 304 confirms the answer held when it was asked for; by the time it arrives that may be gone.
    void lateNotModifiedIsDropped()
    {
        QFETCH(bool, newSignIn);
        ControllerFixture f;
        QVERIFY(f.signIn());
        ControllerFixture::scriptRefreshOn(f.service(),
                                           journalAnswer(R"({"trades":[{"id":"old"}]})", "\"v1\""));
        test::waitFor(f.controller().refresh());
        const int before = f.requestsTo("GET", "/trades");
        // The 304 takes 400 ms, which leaves time to change the sign-in or the environment before
        // it arrives.
        ControllerFixture::scriptRefreshOn(f.service(), notModified(400ms));
        auto late = f.controller().refresh();
        // Makes sure the late answer has been taken by this refresh, and not by the requests of
        // the new sign-in or environment.
        QTRY_COMPARE(f.requestsTo("GET", "/trades"), before + 1);
        if (newSignIn) {
            f.service().scriptOnce("POST", "/auth/logout", 200, "{}");
            test::waitFor(f.controller().logout());
            QCOMPARE(f.controller().journalData().journal(), nullptr);
            QVERIFY(f.signIn("second", "usr_2"));
        } else {
            f.scriptRefresh(R"({"trades":[{"id":"live"}]})", true);
            test::waitFor(f.controller().selectEnvironment("live"));
            // The held answer belongs to the paper journal, so its tag must not be sent for the
            // live one. A 304 to it would confirm the wrong journal.
            QCOMPARE(sentEtag(f), "");
        }
        // Taken before the late answer is awaited, so the check after it can tell whether that
        // answer replaced or removed the journal.
        const RecordDocument current = f.controller().journalData().journal();
        test::waitFor(std::move(late));
        QCOMPARE(f.controller().journalData().journal(), current);
        QCOMPARE(idsOf(f.controller().journalData().journalTrades()),
                 newSignIn ? QStringList() : QStringList{"live"});
    }

    // The month turns some hours after midnight UTC. "01:00:00-03:00" is 04:00 UTC and still
    // March, while 05:00 UTC is April, so the change lies after 04:00 and no later than 05:00 UTC.
    void journalMonth_data()
    {
        QTest::addColumn<QString>("closedAt");
        QTest::addColumn<QString>("month");
        QTest::newRow("03:00 UTC on 1 April is March") << "2026-04-01T03:00:00Z"
                                                       << "2026-03";
        QTest::newRow("05:00 UTC on 1 April is April") << "2026-04-01T05:00:00Z"
                                                       << "2026-04";
        QTest::newRow("offset given") << "2026-04-01T01:00:00-03:00"
                                      << "2026-03";
        QTest::newRow("not a time") << "yesterday"
                                    << "";
    }

    void journalMonth()
    {
        QFETCH(QString, closedAt);
        QFETCH(QString, month);
        // Text that is not a time yields no month, which appears here as the empty string and not
        // as a default month.
        QCOMPARE(journalMonthOf(closedAt).value_or(""), month);
        // The trade index reads the record's UTF-8 text: the same month as the UTF-16 reading.
        const std::string utf8 = closedAt.toStdString();
        QCOMPARE(journalMonthIndex(std::string_view(utf8)), journalMonthIndex(QStringView(closedAt)));
        // The index taken from a time must equal the index of its month text. For "yesterday" both
        // inputs are unreadable and both results have to agree on that.
        QCOMPARE(journalMonthIndex(std::string_view(utf8)), reportingMonthIndex(month));
    }

    void scopeFilters()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        // The trades differ in one point each: "a" fits the scope, "b" has its account id as a
        // number, "c" closes in April and "d" has no closing time.
        const QByteArray journal =
            R"({"trades":[{"id":"a","account_id":"12","closed_at":"2026-04-01T03:00:00Z","currency":"USD"},)"
            R"({"id":"b","account_id":12,"closed_at":"2026-04-01T03:00:00Z","currency":"USD"},)"
            R"({"id":"c","account_id":"12","closed_at":"2026-04-01T05:00:00Z","currency":"EUR"},)"
            R"({"id":"d","account_id":"12"}],)"
            R"("open_positions":[{"id":"p1","account_id":"12"},{"id":"p2","account_id":"7"}]})";
        f.scriptRefresh(journal);
        test::waitFor(f.controller().selectScope(QString("12"), QString("month"), QString("2026-03")));
        // Account "12" and month 2026-03 leave "a". The number 12 of "b" does not match the text
        // "12", and "d" cannot belong to a month.
        QCOMPARE(idsOf(f.controller().journalData().journalTrades()), QStringList{"a"});
        // Open positions are filtered by account but not by month, since they have no closing time
        // to go by.
        QCOMPARE(idsOf(f.controller().journalData().positions()), QStringList{"p1"});

        f.scriptRefresh(journal);
        // An empty account id means no account filter and is turned into no value, as the next
        // check shows. With period "all" even the trade without a closing time is listed.
        test::waitFor(f.controller().selectScope(QString(""), QString("all")));
        QVERIFY(!f.controller().journalData().accountId());
        QCOMPARE(idsOf(f.controller().journalData().journalTrades()), QStringList({"a", "b", "c", "d"}));
        QCOMPARE(idsOf(f.controller().journalData().positions()), QStringList({"p1", "p2"}));
        QVERIFY(f.controller().hasJournalSource());

        // A change of scope or currency triggers a refresh of its own, so the journal is scripted
        // again before each one.
        f.scriptRefresh(journal);
        test::waitFor(f.controller().selectCurrency(QString("EUR")));
        QCOMPARE(idsOf(f.controller().journalData().trades()), QStringList{"c"});
    }

    // Each getter hands out what it derived for the current answer and scope, and follows every change.
    void derivedListsFollowAnswerAndScope()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        const QByteArray journal =
            R"({"trades":[{"id":"a","account_id":"1","closed_at":"2026-03-10T12:00:00Z","currency":"USD"},)"
            R"({"id":"b","account_id":"2","closed_at":"2026-03-11T12:00:00Z","currency":"EUR"},)"
            R"({"id":"c","account_id":"1","closed_at":"2026-04-10T12:00:00Z","currency":"EUR"}],)"
            R"("open_positions":[]})";
        // ids reads the trades after the account and month filters, while shown also applies the
        // chosen currency.
        const auto ids = [&f] { return idsOf(f.controller().journalData().journalTrades()); };
        const auto shown = [&f] { return idsOf(f.controller().journalData().trades()); };
        f.scriptRefresh(journal);
        test::waitFor(f.controller().refresh());
        QCOMPARE(ids(), QStringList({"a", "b", "c"}));
        // Asked twice on purpose: the second call may hand out the list that was already derived,
        // and it has to be the same.
        QCOMPARE(ids(), QStringList({"a", "b", "c"}));
        QVERIFY(f.controller().hasJournalSource());

        f.scriptRefresh(journal);
        test::waitFor(f.controller().selectScope(QString("1")));
        QCOMPARE(ids(), QStringList({"a", "c"}));
        f.scriptRefresh(journal);
        test::waitFor(f.controller().selectScope(QString("1"), QString("month"), QString("2026-04")));
        QCOMPARE(ids(), QStringList{"c"});
        f.scriptRefresh(journal);
        // Passing no account removes the account filter, so trade "b" of account 2 comes back
        // beside "a".
        test::waitFor(f.controller().selectScope(std::nullopt, QString("month"), QString("2026-03")));
        QCOMPARE(ids(), QStringList({"a", "b"}));
        f.scriptRefresh(journal);
        // "2026-3" lacks the leading zero and is not read as March. A month that cannot be read
        // matches no trade, instead of lifting the filter.
        test::waitFor(f.controller().selectScope(std::nullopt, QString("month"), QString("2026-3")));
        QCOMPARE(ids(), QStringList());
        f.scriptRefresh(journal);
        test::waitFor(f.controller().selectScope(std::nullopt, QString("month"), QString("2026-03")));
        QCOMPARE(shown(), QStringList({"a", "b"}));
        f.scriptRefresh(journal);
        // In March "a" is in USD and "b" in EUR, so the currency alone decides which of the two is
        // shown.
        test::waitFor(f.controller().selectCurrency(QString("EUR")));
        QCOMPARE(shown(), QStringList{"b"});
        f.scriptRefresh(journal);
        test::waitFor(f.controller().selectCurrency(QString("USD")));
        QCOMPARE(shown(), QStringList{"a"});

        // A new answer of the same scope.
        f.scriptRefresh(R"({"trades":[{"id":"d","closed_at":"2026-03-12T12:00:00Z","currency":"USD"}]})");
        // Scope and currency stay and just the answer is new, so a list kept from the previous
        // answer would still give "a" here.
        test::waitFor(f.controller().refresh());
        QCOMPARE(shown(), QStringList{"d"});

        f.scriptRefresh(R"({"trades":[],"open_positions":[{"id":"p"}]})", true);
        test::waitFor(f.controller().selectEnvironment("live"));
        QCOMPARE(ids(), QStringList());
        QVERIFY(f.controller().hasJournalSource()); // an open position is a source too
        f.scriptRefresh(R"({"trades":[],"open_positions":[]})", true);
        test::waitFor(f.controller().refresh());
        QVERIFY(!f.controller().hasJournalSource());

        f.scriptRefresh(journal, true);
        test::waitFor(f.controller().refresh());
        QCOMPARE(ids(), QStringList({"a", "b"})); // the month scope stays, the currency went
        f.service().scriptOnce("POST", "/auth/logout", 200, "{}");
        test::waitFor(f.controller().logout());
        // After the sign-out the derived lists must be empty too; they may not outlive the journal
        // they were made from.
        QCOMPARE(ids(), QStringList());
        QCOMPARE(shown(), QStringList());
        QVERIFY(!f.controller().hasJournalSource());
    }

    void reviewTagLimits_data()
    {
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QString>("result");
        // The limit counts UTF-16 units, as QString does. Twenty of these give 40 units and pass,
        // and one more letter makes 41 and is refused.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
        QTest::newRow("eleven tags") << QStringList(11, "a") << "Use at most 10 strategy tags.";
        QTest::newRow("41 units") << QStringList{emoji.repeated(20) + "x"}
                                  << "Keep each strategy tag within 40 characters.";
        QTest::newRow("40 units pass") << QStringList{emoji.repeated(20)} << "";
    }

    void reviewTagLimits()
    {
        QFETCH(QStringList, tags);
        QFETCH(QString, result);
        ControllerFixture f;
        QVERIFY(f.signIn());
        // The slash in the id "t/1" is sent as %2F. Unescaped it would split the path into one
        // more segment and reach a different route.
        f.service().scriptOnce("PUT", "/trades/t%2F1/review", 200, "{}");
        f.scriptRefresh();
        const auto outcome = test::waitFor(f.controller().saveReview("t/1", nullptr, "lesson", tags));
        QCOMPARE(outcome.value_or(""), result);
        // Tags over a limit are refused before anything is sent, so the request count is 0 there
        // and 1 for the row that passes.
        QCOMPARE(f.requestsTo("PUT", "/trades/t%2F1/review"), result.isEmpty() ? 1 : 0);
    }

    // The refresh after a saved review left a message: the caller gets it and the controller keeps it.
    void reviewKeepsTheRefreshMessage()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        f.service().scriptOnce("PUT", "/trades/7/review", 200, "{}");
        // Queued ahead of the refresh's own answers, so the refresh that follows the save takes
        // this failure for the performance figures.
        f.service().scriptOnce("GET", "/performance", 500, R"({"detail":"Journal offline"})");
        f.scriptRefresh();
        const auto outcome = test::waitFor(f.controller().saveReview("7", nullptr, "lesson", {}));
        // The save itself succeeded with 200. The returned text comes from the refresh after it,
        // so a text here does not mean that the save was lost.
        QCOMPARE(outcome, std::optional<QString>("Journal offline"));
        QCOMPARE(f.controller().session().message(), std::optional<QString>("Journal offline"));
    }

    void documentRevisions()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        for (const bool withRevision : {false, true}) {
            f.service().scriptOnce("PUT", "/workspace/documents/playbook/playbook_1", 200,
                                   R"({"document_key":"playbook_1","revision":4,"document":{}})");
            f.scriptRefresh();
            const auto revision = withRevision ? std::optional<std::int64_t>(3) : std::nullopt;
            const JsonDocument stored = test::waitFor(f.controller().saveDocument(
                "playbook", "playbook_1", boost::json::object{{"name", "A"}}, revision));
            // Revision 4 comes from the service's answer. The caller gets the stored document back
            // and needs this number for its next save.
            QCOMPARE(stored->at("revision").as_int64(), 4);
        }
        const auto sent = f.service().server().requestsTo("PUT", "/workspace/documents/playbook/playbook_1");
        QCOMPARE(sent.size(), 2u);
        // Without a revision the key is left out altogether and not sent as null. With one, the
        // service is told which revision the change is based on.
        QCOMPARE(sent[0].body, R"({"document":{"name":"A"}})");
        QCOMPARE(sent[1].body, R"({"document":{"name":"A"},"expected_revision":3})");
    }

    void displayPreferences()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        // The format settings are shared by the whole process, so this first makes sure that the
        // test starts from the defaults.
        QVERIFY(FormatSettings::groupNumbers());
        f.service().scriptOnce("GET", "/workspace/documents/playbook", 200, "[]");
        f.service().scriptOnce("GET", "/workspace/documents/view", 200, "[]");
        // Two documents are returned and just the one with the key "display" sets the formats;
        // "other" is passed over.
        f.service().scriptOnce("GET", "/workspace/documents/preferences", 200,
                               R"([{"document_key":"other","document":{}},)"
                               R"({"document_key":"display","revision":1,)"
                               R"("document":{"group_numbers":false,"date_format":"EEE d MMM"}}])");
        test::waitFor(f.controller().loadWorkspace());
        QVERIFY(!FormatSettings::groupNumbers());
        QCOMPARE(FormatSettings::dateFormat(), "EEE d MMM");
        f.service().scriptOnce("POST", "/auth/logout", 200, "{}");
        test::waitFor(f.controller().logout());
        // Signing out restores the defaults, so that one user's formats are not carried over to
        // the next sign-in.
        QVERIFY(FormatSettings::groupNumbers());
        QCOMPARE(FormatSettings::dateFormat(), "MMM d, yyyy");
    }

    void failedShapeCheckAppliesNothing()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        // The changes are counted further down, and the notification refresh left over from the
        // sign-in could otherwise add one.
        settleSignInNotifications(f);
        // Scripts the three document kinds and loads them together. The load succeeds or fails as
        // one, which is what the second call below tests.
        const auto load = [&f](const char *playbooks, const char *views, const char *preferences) {
            f.service().scriptOnce("GET", "/workspace/documents/playbook", 200, playbooks);
            f.service().scriptOnce("GET", "/workspace/documents/view", 200, views);
            f.service().scriptOnce("GET", "/workspace/documents/preferences", 200, preferences);
            test::waitFor(f.controller().loadWorkspace());
        };
        load(R"([{"document_key":"playbook_1"}])", "[]",
             R"([{"document_key":"display","document":{"group_numbers":false}}])");
        QVERIFY(f.controller().documents().loaded());
        QSignalSpy changed(&f.controller(), &JournalController::changed);
        // Playbooks and views are well formed here. The display document, which is text instead of
        // an object, has to hold back all three.
        load(R"([{"document_key":"playbook_2"}])", R"([{"document_key":"view_2"}])",
             R"([{"document_key":"display","document":"not an object"}])");
        QVERIFY(!f.controller().documents().loaded());
        QCOMPARE(f.controller().documents().playbooks().size(), 1u);
        // Still the playbook of the first load. Had the kinds been applied one after another,
        // "playbook_2" would be here before the bad document was reached.
        QCOMPARE(f.controller().documents().playbooks()[0].at("document_key").as_string(), "playbook_1");
        QVERIFY(f.controller().documents().views().empty());
        QVERIFY(f.controller().documents().display()->at("document").is_object());
        QVERIFY(!FormatSettings::groupNumbers());
        // Nothing was applied, so the screens are not told to redraw.
        QCOMPARE(changed.size(), 0);
    }

    // Whatever the keychain answers, signing out ends in the signed-out state with its message.
    void signOutCompletesWhenTheKeychainRefuses_data()
    {
        // The path selects how the session ends: empty for an ordinary sign-out, "/x" for a 401 to
        // a single request and "/trades" for a 401 during a refresh.
        QTest::addColumn<QString>("path");
        QTest::newRow("logout") << "";
        QTest::newRow("401 to a request") << "/x";
        QTest::newRow("401 to a refresh") << "/trades";
    }

    void signOutCompletesWhenTheKeychainRefuses()
    {
        QFETCH(QString, path);
        ControllerFixture f;
        QVERIFY(f.signIn());
        // Set after the sign-in, so the item is stored normally and just its removal fails.
        f.storage().refuseRemoves = true;
        QSignalSpy changed(&f.controller(), &JournalController::changed);
        if (path.isEmpty()) {
            f.service().scriptOnce("POST", "/auth/logout", 500, "{}");
            const auto outcome = test::waitFor(f.controller().logout());
            QCOMPARE(outcome.value_or(""), "Signed out on this device. The server could not be reached "
                                           "to revoke the session; it will expire automatically.");
            // The text returned to the caller is also kept as the session's message, so a screen
            // that did not call logout() can show it.
            QCOMPARE(f.controller().session().message(), outcome);
        } else if (path == "/x") {
            f.service().scriptOnce("GET", "/x", 401, "{}");
            const ApiFailure failure = failureOf(sessionRequest(f.controller(), HttpMethod::Get, "/x"));
            QCOMPARE(failure.message, "Your session has ended. Please sign in again.");
            QCOMPARE(failure.status, std::optional<int>(401));
            QCOMPARE(f.controller().session().message().value_or(""), kSignInEnded);
        } else {
            f.service().scriptOnce("GET", "/trades", 401, "{}");
            test::waitFor(f.controller().refresh()); // never throws
            QCOMPARE(f.controller().session().message().value_or(""), kSignInEnded);
        }
        QVERIFY(!f.controller().session().isSignedIn());
        QVERIFY(!f.controller().journalData().journal());
        // The screens must hear of the sign-out although removing the saved item failed.
        QVERIFY(changed.size() > 0);
        QVERIFY(f.storage().items.contains(f.sessionKey())); // refused, so still there
    }

    void readKeysAreSentInBatches()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        QStringList keys;
        for (int i = 0; i < 150; ++i)
            keys.append(QString("k%1").arg(i));
        // Two answers are queued because 150 keys go out as two requests, the first with 100 keys
        // and the second with the other 50.
        f.service().scriptOnce("POST", "/notifications/read", 200, "{}");
        f.service().scriptOnce("POST", "/notifications/read", 200, "{}");
        test::waitFor(f.controller().markNotificationsRead(keys));
        const auto sent = f.service().server().requestsTo("POST", "/notifications/read");
        QCOMPARE(sent.size(), 2u);
        QCOMPARE(boost::json::parse(sent[0].body).at("keys").as_array().size(), 100u);
        QCOMPARE(boost::json::parse(sent[1].body).at("keys").as_array().size(), 50u);
        // Both batches end up in the inbox, so the split is not visible to the screens.
        QCOMPARE(f.controller().inbox().readKeys().size(), 150);
    }

    void refusedStreamIsRetriedQuietly()
    {
        ControllerFixture f(50ms);
        QVERIFY(f.signIn()); // the scripted token is no session of the service's, so the stream is refused
        // Three requests show that the stream is tried again after more than one refusal, and not
        // just once.
        QTRY_VERIFY(f.requestsTo("GET", "/notifications/stream") >= 3);
        // A refusal of the stream neither signs the user out nor leaves a message, unlike a 401 to
        // an ordinary request.
        QVERIFY(f.controller().session().isSignedIn());
        QCOMPARE(f.controller().session().message(), std::nullopt);

        f.service().scriptOnce("POST", "/auth/logout", 200, "{}");
        test::waitFor(f.controller().logout());
        // A reconnect sent before the sign-out may still be on its way: wait until none has come for a
        // while (reconnects that go on never leave such a while).
        int afterSignOut = f.requestsTo("GET", "/notifications/stream");
        // Leaves the loop as soon as 300 ms pass without a new request. With at most 20 rounds it
        // ends after about 6 seconds even if the reconnects went on, and the check below would
        // then fail.
        for (int quiet = 0; quiet < 20; ++quiet) {
            QTest::qWait(300);
            const int now = f.requestsTo("GET", "/notifications/stream");
            if (now == afterSignOut) break;
            afterSignOut = now;
        }
        QTest::qWait(250);
        QCOMPARE(f.requestsTo("GET", "/notifications/stream"), afterSignOut); // no reconnect once signed out
    }

    void streamSnapshotsApplyForTheCurrentSignInOnly()
    {
        ControllerFixture f(50ms);
        service::Fault snapshot;
        snapshot.status = 200;
        snapshot.contentType = "text/event-stream";
        // One event of the stream: a "data:" line that holds a whole snapshot, with the items and
        // the read keys together.
        snapshot.body = "data: {\"items\":[{\"id\":1,\"title\":\"Hello\"}],\"read_keys\":[]}\n";
        QVERIFY(f.signIn());
        // The sign-in's own refresh has applied its snapshot; the next reconnect brings this one.
        f.service().server().scriptOnce("GET", "/notifications/stream", snapshot);
        QTRY_COMPARE(f.controller().inbox().notifications().size(), 1u);

        // A snapshot arriving for an earlier sign-in is not applied to the next one.
        service::Fault late = snapshot;
        // The same snapshot, held back for 300 ms so that it is still on its way when the user
        // signs out.
        late.delay = 300ms;
        f.service().server().scriptOnce("GET", "/notifications/stream", late);
        f.service().scriptOnce("POST", "/auth/logout", 200, "{}");
        // The reconnect has taken the late answer.
        QTRY_VERIFY_WITH_TIMEOUT(!f.service().server().hasScript("GET", "/notifications/stream"), 10000);
        // The sign-out starts once the late answer is no longer queued, so that answer belongs to
        // the first sign-in's stream.
        test::waitFor(f.controller().logout());
        QVERIFY(f.controller().inbox().notifications().empty());
        QVERIFY(f.signIn("second", "usr_2"));
        // 400 ms is longer than the 300 ms delay, so the late snapshot has had time to arrive
        // before the inbox is checked.
        QTest::qWait(400);
        QVERIFY(f.controller().inbox().notifications().empty());
    }

    void notificationSnapshots()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        settleSignInNotifications(f);
        f.service().scriptOnce(
            "GET", "/notifications", 200,
            R"({"items":[{"id":42,"title":"Hi"},{"id":"x","kind":"news"}],"read_keys":["a",7]})");
        test::waitFor(f.controller().refreshNotifications());
        const auto items = f.controller().notificationItems();
        QCOMPARE(items.size(), 2u);
        // Ids and read keys may come as numbers and are turned into text, 42 into "42" and 7 into
        // "7". An item without a kind becomes a "message".
        QCOMPARE(items[0].at("id").as_string(), "42");
        QCOMPARE(items[0].at("kind").as_string(), "message");
        QCOMPARE(items[1].at("kind").as_string(), "news");
        QCOMPARE(f.controller().inbox().readKeys(), QSet<QString>({"a", "7"}));

        f.service().scriptOnce("GET", "/notifications", 200, R"({"items":"nope"})");
        test::waitFor(f.controller().refreshNotifications());
        // Items that are not a list make the whole snapshot unusable, so the two held ones stay
        // and the inbox is not emptied.
        QCOMPARE(f.controller().inbox().notifications().size(), 2u); // not a list: not applied

        // Unlike the text above, null counts as an empty list: this snapshot is applied and clears
        // both the items and the read keys.
        f.service().scriptOnce("GET", "/notifications", 200, R"({"items":null,"read_keys":null})");
        test::waitFor(f.controller().refreshNotifications());
        QVERIFY(f.controller().inbox().notifications().empty());
        QVERIFY(f.controller().inbox().readKeys().isEmpty());
    }
};

// As the test class is declared in this .cpp file, its moc output is included after the class and
// linked into the same program as main().
QTEST_MAIN(TestController)
#include "test_controller.moc"
