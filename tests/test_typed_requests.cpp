// The typed request modules of core/, without widgets, against the in-process service: each sends
// exactly its method, path, query and body, checks its reply, and goes out through the controller's
// session (a 401 signs out).
#include "accounts/auth.h"
#include "core/bridge_requests.h"
#include "core/calendar_requests.h"
#include "core/connection_requests.h"
#include "core/controller.h"
#include "core/http_method.h"
#include "core/import_requests.h"
#include "core/review_requests.h"
#include "core/snapshot_requests.h"
#include "store/store.h"
#include "support/controller_fixture.h"
#include "support/signed_in_user.h"
#include "support/task_helpers.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QTest>

#include <functional>
#include <stdexcept>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// One module call, made on the signed-in controller; its answer is not looked at.
using Call = std::function<QCoro::Task<>(JournalController &)>;

// init() creates the user and signs in with this one value, so the stored address and the login
// can't drift apart.
const QString kEmail = QStringLiteral("trader@example.test");
// Boost.JSON objects keep insertion order and the expected bodies are compared as bytes, so login,
// server, name must stay in this order for the two new-bridge rows to match.
const boost::json::object kTerminalAccount{{"login", "5012"}, {"server", "Broker-Demo"}, {"name", "Demo"}};

} // namespace

// Lets a Call travel through a QTest column and come back out in QFETCH. The macro specializes a
// Qt template, so it has to stand at global scope, after the anonymous namespace closes.
Q_DECLARE_METATYPE(Call)

class TestTypedRequests : public QObject {
    Q_OBJECT

    std::unique_ptr<ControllerFixture> f_;

    // Valid only between init() and cleanup(); outside that span f_ is null.
    JournalController &controller() { return f_->controller(); }
    service::Server &server() { return f_->service().server(); }

    // The requests since the log was last cleared, but for the sign-in's own loads, which may still
    // arrive on a busy machine.
    std::vector<service::RecordedRequest> sent()
    {
        // The kept requests stay in the order of the server's log. Filtering goes by the path, so
        // a row whose module used one of the skipped paths would see its request vanish and fail
        // the count.
        std::vector<service::RecordedRequest> kept;
        for (service::RecordedRequest &request : server().requests()) {
            const std::string &path = request.path;
            // These are whole-path comparisons: "/connections/portfolio" is dropped, while
            // "/connections" and "/connections/7/sync" are kept for the rows that expect them.
            if (path == "/auth/me" || path == "/trades" || path == "/accounts" || path == "/notifications" ||
                path == "/notifications/stream" || path == "/connections/portfolio" ||
                path == "/workspace/documents/playbook" || path == "/workspace/documents/view" ||
                path == "/workspace/documents/preferences")
                continue;
            // The sign-in's own figures name the month after the period; the calendar's before it.
            if (path == "/performance" && request.query.find("&period=month&month=") == std::string::npos)
                continue;
            kept.push_back(std::move(request));
        }
        return kept;
    }

private Q_SLOTS:
    // QTest runs this before each data row as well as before each plain test, so a row starts with
    // its own service, user and empty log, and a row that signs out cannot disturb the next.
    void init()
    {
        f_ = std::make_unique<ControllerFixture>(60s, 10s);
        // The user must be in the store before the login below, which goes through the service
        // with the same password.
        service::createUser(f_->service().store(), kEmail.toStdString(), "Tess", "member", kTestPassword,
                            kFastHashing);
        QVERIFY(test::waitFor(controller().login(kEmail, QString::fromStdString(kTestPassword), false)));
        // Signing in starts loads of its own. Waiting for them to finish before the log is cleared
        // leaves only stragglers for sent() to filter out.
        QTRY_VERIFY(!controller().journalData().refreshing());
        server().clearRequests();
    }

    void cleanup()
    {
        // The fixture goes first, then what is left of detached tasks is drained, so that they end
        // here and not during the next row's init().
        f_.reset();
        drainDetachedTasks();
    }

    void sendsItsRequestExactly_data()
    {
        // The columns are filled by position: each row streams call, method, path, query, body and
        // reply in this order, with the types declared here. QTest stores a plain string literal
        // as a QString, which is why the body and reply values are spelled out as QByteArray.
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("reply");

        // The scripted reply has to have the shape the module accepts. A calendar month answered
        // with a list, for example, is refused, as replyChecks() shows, and the exception would
        // end the row.
        const QByteArray list = "[]";
        const QByteArray object = "{}";
        // The slash in the id becomes %2F, so "t/1" stays one path segment and does not turn into
        // two.
        QTest::newRow("trade charts") << Call([](JournalController &c) -> QCoro::Task<> {
            co_await snapshotListing(c, tradeSnapshotsPath(QStringLiteral("t/1")));
        }) << "GET"
                                      << "/trade-snapshots/t%2F1"
                                      << "" << QByteArray() << list;
        // The endpoint is built from two fields of the position, each encoded on its own: the
        // space in "acc 1" becomes %20. The result is dereferenced without a check because both
        // fields are given here.
        QTest::newRow("position charts") << Call([](JournalController &c) -> QCoro::Task<> {
            const boost::json::object position{{"account_id", "acc 1"}, {"source_position_id", "77"}};
            co_await snapshotListing(c, *positionSnapshotsEndpoint(position));
        }) << "GET"
                                         << "/trade-snapshots/positions/acc%201/77"
                                         << "" << QByteArray() << list;
        // Unescaped, the question mark would start the query string and cut the id to "r"; as %3F
        // it stays in the path, and the query column stays empty.
        QTest::newRow("chart picture") << Call([](JournalController &c) -> QCoro::Task<> {
            co_await snapshotImage(c, QStringLiteral("r?1"));
        }) << "GET"
                                       << "/trade-snapshots/image/r%3F1"
                                       << "" << QByteArray() << object;
        // The answers are wrapped in a "values" object and keep the order in which they were
        // passed, entry before exit.
        QTest::newRow("checklist answers") << Call([](JournalController &c) -> QCoro::Task<> {
            co_await saveChecklistAnswers(c, QStringLiteral("t 1"), {{"entry", true}, {"exit", false}});
        }) << "PUT"
                                           << "/workspace/reviews/t%201/checklist"
                                           << "" << QByteArray(R"({"values":{"entry":true,"exit":false}})")
                                           << object;
        QTest::newRow("playbook assigned") << Call([](JournalController &c) -> QCoro::Task<> {
            co_await assignReviewPlaybook(c, QStringLiteral("t1"), QStringLiteral("pb-2"));
        }) << "PUT"
                                           << "/workspace/reviews/t1/playbook"
                                           << "" << QByteArray(R"({"document_key":"pb-2"})") << object;
        // Clearing sends an explicit null. The key is not left out, so the body differs from an
        // empty object.
        QTest::newRow("playbook cleared") << Call([](JournalController &c) -> QCoro::Task<> {
            co_await assignReviewPlaybook(c, QStringLiteral("t1"), std::nullopt);
        }) << "PUT"
                                          << "/workspace/reviews/t1/playbook"
                                          << "" << QByteArray(R"({"document_key":null})") << object;
        // Without an account and a currency the two parameters are missing from the query
        // altogether; they are not sent with empty values.
        QTest::newRow("calendar month, whole scope") << Call([](JournalController &c) -> QCoro::Task<> {
            co_await calendarMonthPerformance(
                c, {QStringLiteral("paper"), QStringLiteral("2025-03"), std::nullopt, std::nullopt});
        }) << "GET"
                                                     << "/performance"
                                                     << "environment=paper&period=month&month=2025-03"
                                                     << QByteArray() << object;
        // With both given, account_id comes before currency, after the month. The query is
        // compared as one string, so this order counts.
        QTest::newRow("calendar month, account and currency")
            << Call([](JournalController &c) -> QCoro::Task<> {
                   co_await calendarMonthPerformance(c, {QStringLiteral("live"), QStringLiteral("2024-12"),
                                                         QStringLiteral("a1"), QStringLiteral("EUR")});
               })
            << "GET"
            << "/performance"
            << "environment=live&period=month&month=2024-12&account_id=a1&currency=EUR" << QByteArray()
            << object;
        QTest::newRow("session note") << Call([](JournalController &c) -> QCoro::Task<> {
            co_await sessionNoteDocuments(c, QStringLiteral("2025-03-04_paper_all_USD"));
        }) << "GET"
                                      << "/workspace/documents/session"
                                      << "key=2025-03-04_paper_all_USD" << QByteArray() << list;
        QTest::newRow("connections") << Call([](JournalController &c) -> QCoro::Task<> {
            co_await connectionList(c);
        }) << "GET"
                                     << "/connections"
                                     << "" << QByteArray() << list;
        // The inner lambda is not a coroutine: it passes on the task that changeConnection
        // returns. It holds its own copy of the action, since the parameter is gone by the time
        // the row runs.
        const auto change = [](ConnectionAction action) {
            return Call(
                [action](JournalController &c) { return changeConnection(c, QStringLiteral("7"), action); });
        };
        // The kind picks the last path segment and also the name of the flag: for Sync it is sent
        // as full_rescan, for AutomaticSync and RegularHistory as enabled.
        QTest::newRow("sync") << change({ConnectionAction::Kind::Sync, false}) << "POST"
                              << "/connections/7/sync"
                              << "" << QByteArray(R"({"full_rescan":false})") << object;
        QTest::newRow("rescan") << change({ConnectionAction::Kind::Sync, true}) << "POST"
                                << "/connections/7/sync"
                                << "" << QByteArray(R"({"full_rescan":true})") << object;
        QTest::newRow("automatic sync off")
            << change({ConnectionAction::Kind::AutomaticSync, false}) << "POST"
            << "/connections/7/automatic"
            << "" << QByteArray(R"({"enabled":false})") << object;
        QTest::newRow("regular history on")
            << change({ConnectionAction::Kind::RegularHistory, true}) << "POST"
            << "/connections/7/regular"
            << "" << QByteArray(R"({"enabled":true})") << object;
        // The flag is left out here because disconnecting sends no body at all, not even an empty
        // object.
        QTest::newRow("disconnect key") << change({ConnectionAction::Kind::Disconnect}) << "POST"
                                        << "/connections/7/disconnect"
                                        << "" << QByteArray() << object;
        // The kind constant supplies the last path segment, "history" here and "review" in the
        // next row. The id is escaped as in the trade rows, "a/b" to a%2Fb.
        QTest::newRow("sync runs") << Call([](JournalController &c) -> QCoro::Task<> {
            co_await connectionRecords(c, QStringLiteral("a/b"), kConnectionSyncHistory);
        }) << "GET"
                                   << "/connections/a%2Fb/history"
                                   << "" << QByteArray() << list;
        QTest::newRow("excluded fills") << Call([](JournalController &c) -> QCoro::Task<> {
            co_await connectionRecords(c, QStringLiteral("7"), kConnectionExcludedFills);
        }) << "GET"
                                        << "/connections/7/review"
                                        << "" << QByteArray() << list;
        // The terminal family decides only the first path segment here, mt5 or mt4; the rest of
        // the route is the same for both.
        QTest::newRow("mt5 bridges") << Call([](JournalController &c) -> QCoro::Task<> {
            co_await terminalBridges(c, TerminalFamily::Mt5);
        }) << "GET"
                                     << "/mt5/bridges"
                                     << "" << QByteArray() << list;
        QTest::newRow("mt4 bridges") << Call([](JournalController &c) -> QCoro::Task<> {
            co_await terminalBridges(c, TerminalFamily::Mt4);
        }) << "GET"
                                     << "/mt4/bridges"
                                     << "" << QByteArray() << list;
        // Three parts make up this path: the family, the escaped id and the word for the action.
        // The POST carries no body.
        QTest::newRow("pause bridge") << Call([](JournalController &c) -> QCoro::Task<> {
            co_await controlBridge(c, TerminalFamily::Mt5, QStringLiteral("b/1"), BridgeAction::Pause);
        }) << "POST"
                                      << "/mt5/bridges/b%2F1/pause"
                                      << "" << QByteArray() << object;
        QTest::newRow("disconnect mt4 bridge") << Call([](JournalController &c) -> QCoro::Task<> {
            co_await controlBridge(c, TerminalFamily::Mt4, QStringLiteral("b1"), BridgeAction::Disconnect);
        }) << "POST"
                                               << "/mt4/bridges/b1/disconnect"
                                               << "" << QByteArray() << object;
        // For MT5 the account itself is the whole body, with its fields at the top level, and the
        // empty time zone does not appear in it.
        QTest::newRow("new mt5 bridge")
            << Call([](JournalController &c) -> QCoro::Task<> {
                   co_await createBridge(c, TerminalFamily::Mt5, kTerminalAccount, QString());
               })
            << "POST"
            << "/mt5/bridges"
            << "" << QByteArray(R"({"login":"5012","server":"Broker-Demo","name":"Demo"})")
            << QByteArray(R"({"id":"b1"})");
        // For MT4 the account moves under an "account" key and source_timezone stands beside it,
        // so the two families need different bodies for the same account.
        QTest::newRow("new mt4 bridge")
            << Call([](JournalController &c) -> QCoro::Task<> {
                   co_await createBridge(c, TerminalFamily::Mt4, kTerminalAccount,
                                         QStringLiteral("UTC+02:00"));
               })
            << "POST"
            << "/mt4/bridges"
            << ""
            << QByteArray(
                   R"({"account":{"login":"5012","server":"Broker-Demo","name":"Demo"},"source_timezone":"UTC+02:00"})")
            << QByteArray(R"({"id":"b1"})");
        // The type of the import value selects the route and the fields, the step selects the last
        // segment. In the raw string below, \n is a backslash and an n: the JSON escape of the
        // real line break in the content.
        QTest::newRow("tradingview preview")
            << Call([](JournalController &c) -> QCoro::Task<> {
                   co_await sendImport(c, ImportStep::Preview,
                                       TradingViewImport{"a1", "UTC-05:00", "Symbol\n"});
               })
            << "POST"
            << "/imports/tradingview/preview"
            << "" << QByteArray(R"({"account_id":"a1","source_timezone":"UTC-05:00","content":"Symbol\n"})")
            << object;
        // A MetaTrader 5 import names a broker server, an environment and a currency where the
        // TradingView one names an account id. The angle brackets of the content are sent
        // unescaped.
        QTest::newRow("metatrader5 commit")
            << Call([](JournalController &c) -> QCoro::Task<> {
                   co_await sendImport(
                       c, ImportStep::Commit,
                       Metatrader5Import{"Broker-Demo", "live", "EUR", "UTC+02:00", "<html>"});
               })
            << "POST"
            << "/imports/metatrader5/commit"
            << ""
            << QByteArray(
                   R"({"broker_server":"Broker-Demo","environment":"live","currency":"EUR","source_timezone":"UTC+02:00","content":"<html>"})")
            << object;
    }

    void sendsItsRequestExactly()
    {
        QFETCH(Call, call);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, reply);
        // The answer is scripted for this method and path before the call is made, since the
        // request may go out as soon as the task starts.
        f_->service().scriptOnce(method, path, 200, reply);
        // An exception from the module comes out of waitFor, so a refused reply fails the row
        // here, before the request is compared.
        test::waitFor(call(controller()));
        const auto requests = sent();
        // A failed QCOMPARE returns from the test, so requests[0] below is read only when there is
        // exactly one request.
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(requests[0].method), method);
        // The path is compared in its encoded form, so the %2F, %20 and %3F of the rows are really
        // checked.
        QCOMPARE(QString::fromStdString(requests[0].path), path);
        QCOMPARE(QString::fromStdString(requests[0].query), query);
        QCOMPARE(QByteArray::fromStdString(requests[0].body), body);
        // Only the presence of the header is checked, not its value; it shows that the request
        // carried the session's credentials.
        QVERIFY(requests[0].header("Authorization").has_value());
    }

    // The key goes in the body in the service's order; the log holds only its hash.
    void coinbaseKeyBody()
    {
        f_->service().scriptOnce("POST", "/connections/coinbase", 200, "{}");
        test::waitFor(
            connectCoinbase(controller(), {"Desk", "organizations/o/apiKeys/k", "secret key", false}));
        const auto requests = sent();
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(requests[0].path, std::string("/connections/coinbase"));
        // The private key is expected as "sha256:" and the hash of the text passed above, because
        // that is what the log keeps in its place.
        const boost::json::object expected{{"label", "Desk"},
                                           {"api_key_name", "organizations/o/apiKeys/k"},
                                           {"private_key", "sha256:" + service::tokenHash("secret key")},
                                           {"auto_enabled", false}};
        // Both sides go through the same serializer, which evens out the spacing but keeps the
        // order of the members. Comparing the parsed objects directly would not notice a changed
        // order.
        QCOMPARE(QString::fromStdString(boost::json::serialize(boost::json::parse(requests[0].body))),
                 QString::fromStdString(boost::json::serialize(expected)));
    }

    // Against the service's real routes: a new user's lists are empty, and the replies are read.
    void realRoutesAnswer()
    {
        // Nothing is scripted in this test, so the service's own handlers answer. as_array()
        // throws if the value is not an array, so the shape is checked along with the emptiness.
        QVERIFY(test::waitFor(connectionList(controller()))->as_array().empty());
        QVERIFY(test::waitFor(terminalBridges(controller(), TerminalFamily::Mt5))->as_array().empty());
        QVERIFY(test::waitFor(terminalBridges(controller(), TerminalFamily::Mt4))->as_array().empty());
        QVERIFY(test::waitFor(sessionNoteDocuments(controller(), QStringLiteral("2025-03-04_paper_all_USD")))
                    ->as_array()
                    .empty());
        const JsonDocument month = test::waitFor(calendarMonthPerformance(
            controller(), {QStringLiteral("paper"), QStringLiteral("2025-03"), std::nullopt, std::nullopt}));
        QVERIFY(month->is_object());
        // An id that names no trade comes back as an ApiFailure with status 404.
        QCOMPARE(
            failureOf(snapshotListing(controller(), tradeSnapshotsPath(QStringLiteral("missing")))).status,
            std::optional<int>(404));
        // Only a refused session ends the session: after the 404 above the user is still signed
        // in.
        QVERIFY(controller().session().isSignedIn());
    }

    void replyChecks_data()
    {
        // There is no reply column: replyChecks() answers each row with the same empty list, which
        // is valid JSON of the wrong shape for these calls.
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("refusal"); // "failure": the generic ApiFailure; "shape"; "other"

        QTest::newRow("calendar month not an object") << Call([](JournalController &c) -> QCoro::Task<> {
            co_await calendarMonthPerformance(
                c, {QStringLiteral("paper"), QStringLiteral("2025-03"), std::nullopt, std::nullopt});
        }) << "GET"
                                                      << "/performance"
                                                      << "failure";
        QTest::newRow("new bridge not an object") << Call([](JournalController &c) -> QCoro::Task<> {
            co_await createBridge(c, TerminalFamily::Mt5, kTerminalAccount, QString());
        }) << "POST"
                                                  << "/mt5/bridges"
                                                  << "shape";
        QTest::newRow("import preview not an object") << Call([](JournalController &c) -> QCoro::Task<> {
            co_await sendImport(c, ImportStep::Preview, TradingViewImport{"a1", "UTC", "x"});
        }) << "POST"
                                                      << "/imports/tradingview/preview"
                                                      << "other";
    }

    void replyChecks()
    {
        QFETCH(Call, call);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, refusal);
        // Status 200 rules out a failure by status, so whatever the call throws comes from the
        // check of the reply's shape.
        f_->service().scriptOnce(method, path, 200, "[]");
        // Stays empty if nothing is thrown. No row expects an empty refusal, so a module that
        // accepts the list fails the comparison.
        QString caught;
        try {
            test::waitFor(call(controller()));
        } catch (const ApiFailure &failure) {
            // Any other ApiFailure message is kept as it is, so a mismatch prints the actual text.
            caught = failure.message == kGenericFailure ? QStringLiteral("failure") : failure.message;
        } catch (const JsonShapeError &) {
            caught = QStringLiteral("shape");
        } catch (const std::exception &) {
            // This handler comes last because handlers are tried in order, and one for
            // std::exception placed earlier would also take the types derived from it.
            caught = QStringLiteral("other");
        }
        QCOMPARE(caught, refusal);
        // One recorded request shows that the refusal came after the reply, not from a check made
        // before sending.
        QCOMPARE(sent().size(), std::size_t(1));
        QVERIFY(controller().session().isSignedIn());
    }

    void unknownRecordKindIsNotSent_data()
    {
        // The kind becomes a path segment, so the rows try a value that would climb out of the
        // connection's path, one that would leave the segment empty, and one that differs from
        // "history" only in case.
        QTest::addColumn<QString>("kind");
        QTest::newRow("another route") << "../../accounts";
        QTest::newRow("empty") << "";
        QTest::newRow("upper case") << "History";
    }

    void unknownRecordKindIsNotSent()
    {
        QFETCH(QString, kind);
        // The refusal has the same generic message as other failures, so the empty log below is
        // what proves that it was made locally.
        QCOMPARE(failureOf(connectionRecords(controller(), QStringLiteral("7"), kind)).message,
                 kGenericFailure);
        QVERIFY(sent().empty());
    }

    // A module's request goes out in the controller's session: a 401 signs the user out.
    void aRefusedSessionSignsOut()
    {
        // Only the first request to this path gets the 401, and it stands in for a session that
        // the service no longer accepts.
        f_->service().scriptOnce("GET", "/connections", 401, R"({"detail":"Session expired"})");
        const ApiFailure failure = failureOf(connectionList(controller()));
        QCOMPARE(failure.status, std::optional<int>(401));
        // The sign-out may complete a little after the failure reaches the caller, so the check is
        // repeated until it holds or times out.
        QTRY_VERIFY(!controller().session().isSignedIn());
        // Signed out, nothing more is sent.
        server().clearRequests();
        // The caller sees the same 401 as for a refused session, but this one is produced without
        // asking the service, as the empty log confirms.
        QCOMPARE(failureOf(terminalBridges(controller(), TerminalFamily::Mt5)).status,
                 std::optional<int>(401));
        QVERIFY(sent().empty());
    }

    void bridgeActionWords_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("action"); // -1: none
        // The action is stored as an int so that one column can hold both the enumerators and -1
        // for a word that names none.
        QTest::newRow("pause") << "pause" << int(BridgeAction::Pause);
        QTest::newRow("resume") << "resume" << int(BridgeAction::Resume);
        QTest::newRow("rescan") << "rescan" << int(BridgeAction::Rescan);
        QTest::newRow("disconnect") << "disconnect" << int(BridgeAction::Disconnect);
        // Matching is exact: neither a capital letter nor a known word followed by more text is
        // accepted, so "pause/../x" is not taken for pause.
        QTest::newRow("upper case") << "Pause" << -1;
        QTest::newRow("a path") << "pause/../x" << -1;
        QTest::newRow("empty") << "" << -1;
    }

    void bridgeActionWords()
    {
        QFETCH(QString, word);
        QFETCH(int, action);
        const std::optional<BridgeAction> named = bridgeActionNamed(word);
        // The optional is folded into the same int form as the column, with -1 for no value, so a
        // wrong action and a missing one both show up as a plain difference.
        QCOMPARE(named ? int(*named) : -1, action);
    }

    void methodNames_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("get") << int(HttpMethod::Get) << QByteArray("GET");
        QTest::newRow("post") << int(HttpMethod::Post) << QByteArray("POST");
        QTest::newRow("put") << int(HttpMethod::Put) << QByteArray("PUT");
        QTest::newRow("patch") << int(HttpMethod::Patch) << QByteArray("PATCH");
        QTest::newRow("delete") << int(HttpMethod::Delete) << QByteArray("DELETE");
    }

    void methodNames()
    {
        QFETCH(int, method);
        QFETCH(QByteArray, name);
        // Checks both directions for each method: the enumerator gives the name, and the name
        // leads back to the same enumerator.
        QCOMPARE(httpMethodName(HttpMethod(method)), name);
        QCOMPARE(httpMethodNamed(QString::fromLatin1(name)), std::optional<HttpMethod>(HttpMethod(method)));
        // The lookup is case-sensitive: "GET" is found, "get" is not.
        QCOMPARE(httpMethodNamed(QString::fromLatin1(name).toLower()), std::nullopt);
    }

    void aMethodNameThatIsNoMethodIsNotSent()
    {
        // This test reads the full log instead of sent(), so it starts from an empty one and would
        // also see a request to a path that sent() skips.
        server().clearRequests();
        bool refused = false;
        try {
            // Creating the request and waiting for it both happen inside the try, so the exception
            // is caught whether it is thrown at once or only when the task is awaited.
            test::waitFor(controller().api().request(QStringLiteral("OPTIONS"), QStringLiteral("/health")));
        } catch (const std::invalid_argument &) {
            refused = true;
        }
        QVERIFY(refused);
        QVERIFY(server().requests().empty());
    }
};

// Generates main() and runs the private slots, which QTest finds through the meta-object. The
// include below supplies that meta-object, since the Q_OBJECT class is defined in a .cpp and not
// in a header.
QTEST_MAIN(TestTypedRequests)
#include "test_typed_requests.moc"
