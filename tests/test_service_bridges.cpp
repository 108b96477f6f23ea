// The local journal service's terminal connection routes and the demo journal's connections, driven
// through the app's client.
#include "accounts/auth.h"
#include "core/api.h"
#include "core/json.h"
#include "core/service_config.h"
#include "demo/demo_seed.h"
#include "store/store.h"
#include "support/service_fixture.h"
#include "support/signed_in_user.h"
#include "support/task_helpers.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QTest>

#include <tuple>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// The first thirteen keys of a connection in the order the service writes them.
// demoSeedHasEveryCardState() compares position by position, so moving or renaming a key in the
// answer fails there even when the values are right.
const std::vector<std::string> kRowKeys{"id",
                                        "account_id",
                                        "server",
                                        "login",
                                        "environment",
                                        "currency",
                                        "state",
                                        "enabled",
                                        "closed_count",
                                        "open_position_count",
                                        "issue_count",
                                        "history_complete",
                                        "last_synced_at"};

// A connection of `userId` in the given state, on a fresh terminal account of its own.
std::int64_t addBridge(service::Store &store, const std::string &userId, const char *family,
                       const char *state, bool enabled, const char *pausedFrom = nullptr)
{
    // The handle from lock() covers both inserts and ends on return, before a test sends its
    // request to the service that works on the same store.
    auto db = store.lock();
    db.prepare("INSERT INTO accounts (user_id, name, environment, provider, currency, created_at) "
               "VALUES (?, 'Terminal', 'paper', 'metatrader5', 'USD', '2026-01-01T00:00:00.000Z')")
        .bind(1, userId)
        .run();
    // Has to be read before the second insert, because lastInsertId() then gives the connection's
    // id instead of the account's. The account id links the two rows.
    const std::int64_t account = db.lastInsertId();
    // The counts are fixed at 5 closed, 1 open and 0 issues with a complete history, so a test
    // that expects history_complete to be false can only get that from the action it sent.
    auto insert = db.prepare(
        "INSERT INTO terminal_bridges (user_id, family, label, environment, account_id, enabled, state, "
        "created_at, server, login, currency, closed_count, open_position_count, issue_count, "
        "history_complete, paused_from) VALUES (?, ?, 'Broker-Demo · 1001', 'paper', ?, ?, ?, "
        "'2026-01-01T00:00:00.000Z', 'Broker-Demo', '1001', 'USD', 5, 1, 0, 1, ?)");
    // Fills placeholders 1 to 5 in order. The sixth, paused_from, is bound separately below
    // because it may have to be NULL.
    insert.bindAll(userId, family, account, enabled ? 1 : 0, state);
    // NULL stands for "no state remembered from before the pause", which resume treats differently
    // from a stored state.
    if (pausedFrom)
        insert.bind(6, pausedFrom);
    else
        insert.bind(6, nullptr);
    insert.run();
    return db.lastInsertId();
}

// Runs a query that gives one number. The result of step() is not checked because a SELECT
// COUNT(*) without grouping gives exactly one row, even on an empty table; another kind of query
// would need that check.
int countOf(service::Store &store, const char *sql)
{
    auto db = store.lock();
    auto rows = db.prepare(sql);
    rows.step();
    return static_cast<int>(rows.int64(0));
}

} // namespace

// Qt Test runs each private slot as a test, once per row of its matching _data slot, with init()
// and cleanup() around every run. Tests put rows straight into the store with addBridge() or the
// demo seed, send requests through the client, and then check the answer, the list route or the
// tables. Since every run gets its own fixture, tests can rely on counts and on row 0 without
// clearing up after others.
class TestServiceBridges : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // The order matters: the client needs the address of a fixture that already exists, and
        // the user is created in that fixture's store.
        service_ = std::make_unique<ServiceFixture>();
        api_ = std::make_unique<JournalApi>(service_->baseUrl(), 5s, builtInTrustAnchors());
        std::tie(alice_, token_) = signedInUser(store(), "alice@example.test", "Alice", "member");
    }

    void cleanup()
    {
        // The client goes first, so that it never outlives the service it talks to.
        api_.reset();
        service_.reset();
    }

    void demoSeedHasEveryCardState()
    {
        // Requires that the seed reports it created something, since the checks below need its
        // connections.
        QVERIFY(service::seedDemoJournal(store(), alice_.id).created);
        const boost::json::array mt5 = list("/mt5/bridges");
        const boost::json::array mt4 = list("/mt4/bridges");
        // Compares the order as well as the states. The indexes further down depend on it: mt5[0]
        // is connected, mt5[1] paused, mt5[2] revoked, mt4[0] needs review and mt4[1] is expired.
        QCOMPARE(states(mt5), QStringList({"connected", "paused", "revoked"}));
        QCOMPARE(states(mt4), QStringList({"needs_review", "expired"}));

        // Every linked connection feeds a terminal account of its own family.
        const JsonDocument accounts = test::waitFor(api_->accounts(token_));
        for (const auto &[rows, provider] : {std::pair(mt5, "metatrader5"), std::pair(mt4, "metatrader4")}) {
            for (const boost::json::value &row : rows) {
                // The seeded revoked connection has no account, and the key is left out instead of
                // being null. Looking it up with at() would throw, hence the continue.
                if (row.at("state") == "revoked") {
                    QVERIFY(!row.as_object().contains("account_id"));
                    continue;
                }
                // Checked before the two lines below dereference the pointer: a failed QVERIFY
                // returns from the test, so a missing account is reported as a failure and not as
                // a crash.
                QVERIFY(accountOf(*accounts, row.at("account_id")));
                QCOMPARE(accountOf(*accounts, row.at("account_id"))->at("provider").as_string(), provider);
                QCOMPARE(accountOf(*accounts, row.at("account_id"))->at("source").as_string(), provider);
            }
        }
        // The keys in their order, counts and sync times where the service has them.
        const boost::json::object &connected = mt5[0].as_object();
        std::vector<std::string> keys;
        for (const auto &member : connected)
            keys.emplace_back(member.key());
        // Cuts the answer to the thirteen expected keys, so keys that follow them are not
        // compared. If the answer has fewer, resize() pads with empty strings and the comparison
        // fails.
        keys.resize(kRowKeys.size());
        QCOMPARE(keys, kRowKeys);
        QCOMPARE(connected.at("enabled"), boost::json::value(true));
        // The login comes back as a JSON number here, while the MT4 connection created further
        // down gives its login back as a string.
        QVERIFY(connected.at("login").is_int64());
        QCOMPARE(mt5[1].at("enabled"), boost::json::value(false));
        // The empty new account: complete history, nothing synced.
        QCOMPARE(mt4[0].at("closed_count").as_int64(), 0);
        QCOMPARE(mt4[0].at("issue_count").as_int64(), 0);
        QCOMPARE(mt4[0].at("history_complete"), boost::json::value(true));
        // For an expired or revoked connection the test looks for absent keys, not for zeros, so a
        // reader of these rows has to check that a key is there first.
        QVERIFY(!mt4[1].as_object().contains("issue_count"));
        QVERIFY(!mt5[2].as_object().contains("last_synced_at"));
    }

    // Each row gives the stored connection first, then the action, then what the answer must hold.
    // An empty pausedFrom is stored as NULL. history_complete starts as true in every row, so only
    // the rescan rows expect it to change.
    void actionChangesState_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("pausedFrom");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("enabledAfter");
        QTest::addColumn<bool>("historyAfter");
        QTest::newRow("pause") << "mt5"
                               << "connected" << true << ""
                               << "pause"
                               << "paused" << false << true;
        QTest::newRow("resume to the state before") << "mt4"
                                                    << "paused" << false << "needs_review"
                                                    << "resume"
                                                    << "needs_review" << true << true;
        // With nothing remembered, resume falls back to connected.
        QTest::newRow("resume without a state before") << "mt5"
                                                       << "paused" << false << ""
                                                       << "resume"
                                                       << "connected" << true << true;
        QTest::newRow("rescan") << "mt5"
                                << "connected" << true << ""
                                << "rescan"
                                << "syncing" << true << false;
        // A rescan does not wake a paused connection: state and enabled stay as they were, and
        // only history_complete drops to false.
        QTest::newRow("rescan while paused") << "mt4"
                                             << "paused" << false << "connected"
                                             << "rescan"
                                             << "paused" << false << false;
        QTest::newRow("disconnect") << "mt4"
                                    << "connected" << true << ""
                                    << "disconnect"
                                    << "revoked" << false << true;
        // Disconnect is accepted on an expired connection, although pause, resume and rescan are
        // refused there, as endedConnectionsRefuse() checks.
        QTest::newRow("disconnect an expired one") << "mt5"
                                                   << "expired" << false << ""
                                                   << "disconnect"
                                                   << "revoked" << false << true;
    }

    void actionChangesState()
    {
        QFETCH(QString, family);
        QFETCH(QString, state);
        QFETCH(bool, enabled);
        QFETCH(QString, pausedFrom);
        QFETCH(QString, action);
        QFETCH(QString, after);
        QFETCH(bool, enabledAfter);
        QFETCH(bool, historyAfter);
        const std::string from = pausedFrom.toStdString();
        // The arrays made by toLatin1() live until the end of this whole statement, so their
        // pointers hold during the call. Keeping one of them in a variable for later use would
        // leave it dangling.
        const std::int64_t id =
            addBridge(store(), alice_.id, family.toLatin1().constData(), state.toLatin1().constData(),
                      enabled, from.empty() ? nullptr : from.c_str());
        const QString path = "/" + family + "/bridges/" + QString::number(id) + "/" + action;
        const JsonDocument answer = test::waitFor(api_->request("POST", path, token_));
        QCOMPARE(answer->at("state").as_string(), after.toStdString());
        QCOMPARE(answer->at("enabled"), boost::json::value(enabledAfter));
        QCOMPARE(answer->at("history_complete"), boost::json::value(historyAfter));
        // The list says the same.
        const boost::json::array rows = list("/" + family + "/bridges");
        // Exactly one row, because the store is new for each data row and addBridge() ran once.
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(rows[0], *answer);
    }

    // Here the rescan sent during the pause decides the result: needs_review is paused, rescanned
    // and resumed, and ends as syncing. Without that rescan, resume would give needs_review back,
    // as a row of actionChangesState_data() shows.
    void pauseThenResumeReturnsToTheStateBefore()
    {
        const std::int64_t id = addBridge(store(), alice_.id, "mt5", "needs_review", true);
        const QString base = "/mt5/bridges/" + QString::number(id);
        test::waitFor(api_->request("POST", base + "/pause", token_));
        test::waitFor(api_->request("POST", base + "/rescan", token_));
        const JsonDocument resumed = test::waitFor(api_->request("POST", base + "/resume", token_));
        // The rescan asked for while paused starts once resumed.
        QCOMPARE(resumed->at("state").as_string(), "syncing");
        QCOMPARE(resumed->at("enabled"), boost::json::value(true));
    }

    void disconnectKeepsTheTrades()
    {
        QVERIFY(service::seedDemoJournal(store(), alice_.id).created);
        // Both counts are taken before the disconnect, so the test does not depend on how many
        // trades the seed writes.
        const int trades = countOf(store(), "SELECT COUNT(*) FROM trades");
        const int accounts = countOf(store(), "SELECT COUNT(*) FROM accounts");
        const boost::json::array rows = list("/mt5/bridges");
        const QString id = QString::fromStdString(std::string(rows[0].at("id").as_string()));
        test::waitFor(api_->request("POST", "/mt5/bridges/" + id + "/disconnect", token_));
        QCOMPARE(countOf(store(), "SELECT COUNT(*) FROM trades"), trades);
        QCOMPARE(countOf(store(), "SELECT COUNT(*) FROM accounts"), accounts);
        // The connection keeps its account link after the disconnect, unlike the seeded revoked
        // one, which has no account_id at all.
        QCOMPARE(list("/mt5/bridges")[0].at("account_id"), rows[0].at("account_id"));
    }

    void endedConnectionsRefuse_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("action");
        // Two states times three actions give six rows, named like "pause revoked". Disconnect is
        // left out because an expired connection accepts it.
        for (const char *state : {"revoked", "expired"}) {
            for (const char *action : {"pause", "resume", "rescan"})
                QTest::addRow("%s %s", action, state) << state << action;
        }
    }

    void endedConnectionsRefuse()
    {
        QFETCH(QString, state);
        QFETCH(QString, action);
        const std::int64_t id = addBridge(store(), alice_.id, "mt5", state.toLatin1().constData(), false);
        const ApiFailure failure =
            failureOf(api_->request("POST", "/mt5/bridges/" + QString::number(id) + "/" + action, token_));
        QCOMPARE(failure.status, std::optional<int>(409));
        QCOMPARE(failure.message,
                 QStringLiteral("This connection has ended. Connect the account again to sync it."));
        // The refusal must also leave the stored state alone, so an expired connection does not
        // turn into a paused or syncing one.
        QCOMPARE(list("/mt5/bridges")[0].at("state").as_string(), state.toStdString());
    }

    void onlyOwnConnections_data()
    {
        // %1 becomes the id of Bob's connection and %2 that of Alice's own mt5 connection, which
        // the mt4 route must not find. The other two paths have no marker and are sent unchanged.
        QTest::addColumn<QString>("path");
        QTest::newRow("another user's") << "/mt5/bridges/%1/pause";
        QTest::newRow("another family's") << "/mt4/bridges/%2/pause";
        QTest::newRow("unknown id") << "/mt5/bridges/999999/pause";
        QTest::newRow("no number") << "/mt5/bridges/abc/disconnect";
    }

    void onlyOwnConnections()
    {
        QFETCH(QString, path);
        const service::User bob =
            service::createUser(store(), "bob@example.test", "Bob", "member", kTestPassword, kFastHashing);
        const std::int64_t bobs = addBridge(store(), bob.id, "mt5", "connected", true);
        const std::int64_t own = addBridge(store(), alice_.id, "mt5", "connected", true);
        const QString sent =
            QString(path).replace("%1", QString::number(bobs)).replace("%2", QString::number(own));
        const ApiFailure failure = failureOf(api_->request("POST", sent, token_));
        QCOMPARE(failure.status, std::optional<int>(404));
        // All four cases get the same status and text, so the answer does not tell whether an id
        // belongs to somebody else or does not exist.
        QCOMPARE(failure.message, QStringLiteral("Connection not found."));
        auto db = store().lock();
        auto rows = db.prepare("SELECT COUNT(*) FROM terminal_bridges WHERE state = 'connected'");
        rows.step();
        // Both connections were added as connected, so a count of 2 shows that the refused request
        // changed neither Alice's nor Bob's.
        QCOMPARE(rows.int64(0), 2);
    }

    void routesNeedASession_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("create") << "/mt4/bridges";
        QTest::newRow("pause") << "/mt5/bridges/1/pause";
        QTest::newRow("disconnect") << "/mt4/bridges/1/disconnect";
    }

    void routesNeedASession()
    {
        QFETCH(QString, path);
        addBridge(store(), alice_.id, "mt5", "connected", true);
        // The body is an empty object, which lacks everything the create route asks for. Expecting
        // 401 and not 422 pins that the session is checked before the body.
        QCOMPARE(failureOf(api_->request("POST", path, QStringLiteral("not-a-session"),
                                         boost::json::value(boost::json::object())))
                     .status,
                 std::optional<int>(401));
        QCOMPARE(countOf(store(), "SELECT COUNT(*) FROM terminal_bridges WHERE state = 'connected'"), 1);
    }

    void createGivesTheTokenOnce()
    {
        // The MT5 route takes the account as the body itself, while the MT4 test below wraps it
        // under "account" beside the time zone. trade_mode 2 must come back as live, and 0 as
        // paper in that MT4 test.
        const boost::json::value account =
            boost::json::parse(R"({"login":5012345,"server":"Broker-Live","trade_mode":2,"currency":"EUR",
                                   "name":"A. Trader"})");
        const JsonDocument created = test::waitFor(api_->request("POST", "/mt5/bridges", token_, account));
        const std::string token(created->at("bridge_token").as_string());
        // A lower bound only, so the token's format can change as long as it does not get shorter
        // than 40 characters.
        QVERIFY(token.size() >= 40);
        QCOMPARE(created->at("state").as_string(), "syncing");
        QCOMPARE(created->at("enabled"), boost::json::value(true));
        QCOMPARE(created->at("environment").as_string(), "live");
        QCOMPARE(created->at("currency").as_string(), "EUR");
        QCOMPARE(created->at("login"), boost::json::value(5012345));

        // Only its hash is kept, and the list never shows it.
        {
            // The inner block ends this handle before list() sends the next request to the
            // service, which works on the same store.
            auto db = store().lock();
            auto rows = db.prepare("SELECT token_hash FROM terminal_bridges");
            QVERIFY(rows.step());
            QCOMPARE(rows.text(0), service::tokenHash(token));
        }
        const boost::json::array rows = list("/mt5/bridges");
        QVERIFY(!rows[0].as_object().contains("bridge_token"));
        // This list is fetched after the first create and before the second, which makes it the
        // baseline for the size comparison at the end.
        const JsonDocument accounts = test::waitFor(api_->accounts(token_));
        const boost::json::object *linked = accountOf(*accounts, created->at("account_id"));
        QVERIFY(linked);
        QCOMPARE(linked->at("provider").as_string(), "metatrader5");
        QCOMPARE(linked->at("environment").as_string(), "live");
        QCOMPARE(linked->at("source").as_string(), "metatrader5");

        // The same terminal account again feeds the same journal account, with a new credential.
        const JsonDocument again = test::waitFor(api_->request("POST", "/mt5/bridges", token_, account));
        QCOMPARE(again->at("account_id"), created->at("account_id"));
        QVERIFY(again->at("bridge_token") != created->at("bridge_token"));
        // An equal size before and after the second create shows that it reused the journal
        // account instead of adding another.
        QCOMPARE(accounts->as_array().size(), test::waitFor(api_->accounts(token_))->as_array().size());
    }

    void createMt4NeedsTheServerZone()
    {
        const boost::json::value account = boost::json::parse(
            R"({"login":"880211","server":"Broker-Demo4","trade_mode":0,"currency":"USD"})");
        const ApiFailure failure = failureOf(
            api_->request("POST", "/mt4/bridges", token_, boost::json::object{{"account", account}}));
        QCOMPARE(failure.status, std::optional<int>(422));
        QCOMPARE(failure.message, QStringLiteral("Enter the time zone used by the broker’s MT4 server."));
        // The refused request must not leave a half-made connection behind, and the SELECT further
        // down relies on this too, as it reads only the first row.
        QVERIFY(list("/mt4/bridges").empty());

        // The same account is accepted once a zone comes with it. The blanks around the name are
        // deliberate: " Europe/Helsinki " must be stored as "Europe/Helsinki".
        const JsonDocument created = test::waitFor(api_->request(
            "POST", "/mt4/bridges", token_,
            boost::json::object{{"account", account}, {"source_timezone", " Europe/Helsinki "}}));
        QCOMPARE(created->at("environment").as_string(), "paper");
        QCOMPARE(created->at("login").as_string(), "880211");
        auto db = store().lock();
        auto rows = db.prepare("SELECT source_timezone, family FROM terminal_bridges");
        QVERIFY(rows.step());
        QCOMPARE(rows.text(0), std::string("Europe/Helsinki"));
        QCOMPARE(rows.text(1), std::string("mt4"));
    }

    void createRefusesAnIncompleteAccount_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("no login") << QByteArray(R"({"server":"S","currency":"USD"})")
                                  << "The account's \"login\" is missing.";
        // A login of blanks counts as missing, with the same message as no login at all.
        QTest::newRow("empty login") << QByteArray(R"({"login":" ","server":"S","currency":"USD"})")
                                     << "The account's \"login\" is missing.";
        QTest::newRow("no server") << QByteArray(R"({"login":1,"currency":"USD"})")
                                   << "The account's \"server\" is missing.";
        QTest::newRow("no currency") << QByteArray(R"({"login":1,"server":"S"})")
                                     << "The account's \"currency\" is missing.";
        // An array is valid JSON, so this row gets past parsing and tests the check on the body's
        // type.
        QTest::newRow("not an object") << QByteArray("[1]") << "The request body must be a JSON object.";
    }

    void createRefusesAnIncompleteAccount()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // The body is parsed here before it is sent, and boost::json::parse() throws on malformed
        // text. The data rows can therefore only hold valid JSON.
        const ApiFailure failure =
            failureOf(api_->request("POST", "/mt5/bridges", token_, boost::json::parse(body.toStdString())));
        QCOMPARE(failure.status, std::optional<int>(422));
        QCOMPARE(failure.message, message);
        QVERIFY(list("/mt5/bridges").empty());
    }

private:
    // The reference is good until cleanup() destroys the fixture, so it must not be kept from one
    // test to the next.
    service::Store &store() { return service_->store(); }

    // Returns the array by value because the document from waitFor() is a temporary that ends with
    // this statement. as_array() throws if the answer is not an array.
    boost::json::array list(const QString &path)
    {
        return test::waitFor(api_->request("GET", path, token_))->as_array();
    }

    // Keeps the order of the rows, so a comparison with its result checks the service's sorting
    // too.
    static QStringList states(const boost::json::array &rows)
    {
        QStringList states;
        for (const boost::json::value &row : rows)
            states.append(QString::fromStdString(std::string(row.at("state").as_string())));
        return states;
    }

    // Finds an account by id and gives null if there is none. The pointer leads into the document
    // passed in, so callers hold that document in a variable for as long as they use the result.
    // Ids are compared as JSON values: a string "7" does not match the number 7.
    static const boost::json::object *accountOf(const boost::json::value &accounts,
                                                const boost::json::value &id)
    {
        for (const boost::json::value &account : accounts.as_array()) {
            if (account.at("id") == id) return &account.as_object();
        }
        return nullptr;
    }

    // Declared before the client, so that even without cleanup() members are destroyed in reverse
    // order and the client goes first.
    std::unique_ptr<ServiceFixture> service_;
    std::unique_ptr<JournalApi> api_;
    service::User alice_;
    QString token_;
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServiceBridges)
#include "test_service_bridges.moc"
