// The local journal service's source events: what each import really brought in, newest first, of one
// environment and one user, and the limits of the query.
#include "accounts/auth.h"
#include "core/api.h"
#include "core/service_config.h"
#include "demo/demo_seed.h"
#include "store/store.h"
#include "support/service_fixture.h"
#include "support/signed_in_user.h"
#include "support/task_helpers.h"
#include "support/wallet_ledgers.h"

#include <boost/json/serialize.hpp>

#include <QTest>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// AAPL bought in two lots and sold in two; one cancelled order, which brings no fill.
const std::string kExport =
    "Symbol,Side,Type,Qty,Fill Price,Status,Commission,Placing Time,Closing Time,Order ID\n"
    "NASDAQ:AAPL,Buy,Market,5,100,Filled,1,2025-03-03 10:00:00,2025-03-03 10:00:00,A1\n"
    "NASDAQ:AAPL,Buy,Market,5,110,Filled,1,2025-03-03 11:00:00,2025-03-03 11:00:00,A2\n"
    "NASDAQ:AAPL,Sell,Limit,3,,Cancelled,,2025-03-03 11:30:00,2025-03-03 12:00:00,A3\n"
    "NASDAQ:AAPL,Sell,Market,6,120,Filled,0.6,2025-03-04 10:00:00,2025-03-04 10:00:00,A4\n"
    "NASDAQ:AAPL,Sell,Market,2,105,Filled,0.2,2025-03-05 10:00:00,2025-03-05 10:00:00,A5\n";

// Writes the account row straight through the locked store handle, with no request to the service,
// and reads the new id from that same handle while the lock is still held, so no other insert can
// come between.
std::int64_t addAccount(service::Store &store, const std::string &userId, const char *environment,
                        const char *provider)
{
    auto db = store.lock();
    db.prepare("INSERT INTO accounts (user_id, name, environment, provider, currency, created_at, source) "
               "VALUES (?, 'Account', ?, ?, 'USD', '2026-01-01T00:00:00.000Z', '')")
        .bindAll(userId, environment, provider)
        .run();
    return db.lastInsertId();
}

// The account id travels as a string. With the zone UTC the export's clock times are already the
// expected ones: 10:00:00 on 3 March stays 2025-03-03T10:00:00.000Z.
boost::json::object importBody(std::int64_t accountId)
{
    return {{"account_id", std::to_string(accountId)}, {"source_timezone", "UTC"}, {"content", kExport}};
}

// An event without an order id becomes "-", so it shows up in a failed comparison instead of
// stopping the test with an exception.
QStringList orderIds(const boost::json::array &events)
{
    QStringList ids;
    for (const boost::json::value &event : events) {
        const boost::json::value *id = event.as_object().if_contains("order_id");
        ids << (id ? QString::fromStdString(std::string(id->as_string())) : QStringLiteral("-"));
    }
    return ids;
}

} // namespace

// Each test runs against a fresh service in which Alice is signed in. Data goes in through the
// import route or straight into the store, and is read back with a GET of /events, so the checks
// cover the answer a client sees.
class TestServiceEvents : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // The fixture comes first because the client is built with its base URL.
        service_ = std::make_unique<ServiceFixture>();
        api_ = std::make_unique<JournalApi>(service_->baseUrl(), 10s, builtInTrustAnchors());
        std::tie(alice_, token_) = signedInUser(service_->store(), "alice@example.test", "Alice", "member");
    }

    void cleanup()
    {
        // The client goes before the service it talks to.
        api_.reset();
        service_.reset();
    }

    // Five export rows give four events: the cancelled A3 brings none, and the rest come back from
    // 5 March down to 3 March.
    void tradingViewImportGivesExactlyItsFills()
    {
        const std::int64_t account = addAccount(service_->store(), alice_.id, "paper", "tradingview");
        post("/imports/tradingview/commit", importBody(account));
        const boost::json::array events = eventsOf("paper");
        QCOMPARE(orderIds(events), (QStringList{"A5", "A4", "A2", "A1"}));
        // The oldest event is compared as text, which pins the key order and the number form as
        // well as the values: Boost.JSON writes the double 5 as 5E0 and 100 as 1E2.
        QCOMPARE(
            boost::json::serialize(events.back()),
            R"({"occurred_at":"2025-03-03T10:00:00.000Z","account_id":)" + std::to_string(account) +
                R"(,"symbol":"AAPL","side":"buy","quantity":5E0,"price":1E2,"event_type":"fill",)"
                R"("source":"tradingview","order_id":"A1","instrument":"NASDAQ:AAPL","commission":1E0})");
        // The same file again adds nothing; the rebuilt trades' fills are not listed a second time.
        post("/imports/tradingview/commit", importBody(account));
        QCOMPARE(eventsOf("paper").size(), std::size_t(4));
        QVERIFY(eventsOf("live").empty());
    }

    // Bob gets paper fills and a live wallet record, so both of Alice's lists would show a leak.
    // His own list of four proves that the import did bring events in.
    void anotherUsersEventsAreNeverListed()
    {
        const auto [bob, bobToken] = signedInUser(service_->store(), "bob@example.test", "Bob", "member");
        const std::int64_t bobs = addAccount(service_->store(), bob.id, "paper", "tradingview");
        const JsonDocument reply =
            test::waitFor(api_->request("POST", "/imports/tradingview/commit", bobToken, importBody(bobs)));
        QVERIFY(reply);
        addWallet(service_->store(), bob.id, "buy BTC 0.5 total=100.00");
        QVERIFY(eventsOf("paper").empty());
        QVERIFY(eventsOf("live").empty());
        QCOMPARE(test::waitFor(api_->request("GET", "/events", bobToken, std::nullopt,
                                             QueryItems{{"environment", "paper"}}))
                     ->as_array()
                     .size(),
                 std::size_t(4));
    }

    // Report positions give their opening and closing deals; wallet activity keeps its exact amounts.
    void everySourceNewestFirst()
    {
        const std::int64_t mt5 = addAccount(service_->store(), alice_.id, "live", "metatrader5");
        {
            // The block ends the lock handle's life before addWallet and the request go to the
            // same store.
            auto db = service_->store().lock();
            // A closed short, from which two deals must be derived. The times are milliseconds
            // since 1970: 1,000,000 is 00:16:40 and 3,000,000 is 00:50:00. The net result is 100 −
            // 7 − 1 = 92.
            db.prepare("INSERT INTO trades (user_id, account_id, symbol, direction, quantity, average_entry, "
                       "average_exit, opened_at, closed_at, currency, gross_pnl, fees, swap, net_pnl, "
                       "commission_currency, pnl_basis, source_position_id, import_source) VALUES (?, ?, "
                       "'EURUSD', 'short', 1.0, 1.2, 1.1, ?, ?, 'USD', 100.0, 7.0, -1.0, 92.0, 'USD', "
                       "'broker_reported', '5001', 'mt5_report')")
                .bindAll(alice_.id, mt5, std::int64_t(1'000'000), std::int64_t(3'000'000))
                .run();
        }
        addWallet(service_->store(), alice_.id, "buy BTC 0.5 total=100.00");
        const boost::json::array events = eventsOf("live");
        QCOMPARE(events.size(), std::size_t(3));
        // The wallet record is written now, the deals in 1970.
        QCOMPARE(events[0].at("source"), boost::json::value("coinbase"));
        QCOMPARE(events[0].at("event_type"), boost::json::value("buy"));
        QCOMPARE(events[0].at("side"), boost::json::value("buy"));
        // Wallet amounts are strings, so "100.00" keeps its zeros, while the deals below carry
        // numbers. The record names a total and no price, hence the null.
        QCOMPARE(events[0].at("quantity"), boost::json::value("0.5"));
        QCOMPARE(events[0].at("price"), boost::json::value(nullptr));
        QCOMPARE(events[0].at("total"), boost::json::value("100.00"));
        const auto deal = [&](std::size_t at) { return boost::json::serialize(events[at]); };
        // Closing a short is a buy at the exit price 1.1, and this deal carries the profit, fees
        // and swap. The opening deal at index 2 is the sell at 1.2.
        QCOMPARE(deal(1),
                 R"({"occurred_at":"1970-01-01T00:50:00.000Z","account_id":)" + std::to_string(mt5) +
                     R"(,"symbol":"EURUSD","side":"buy","quantity":1E0,"price":1.1E0,"event_type":"deal",)"
                     R"("source":"metatrader5","position_id":"5001","entry":"out","profit":1E2,)"
                     R"("fees":7E0,"swap":-1E0})");
        QCOMPARE(events[2].at("side"), boost::json::value("sell"));
        QCOMPARE(events[2].at("entry"), boost::json::value("in"));
        QCOMPARE(events[2].at("price"), boost::json::value(1.2));
    }

    // The seeded journal fills the answer up to the 200 events given when no limit is asked for.
    void demoJournalStandsInForImports()
    {
        QVERIFY(service::seedDemoJournal(service_->store(), alice_.id).created);
        for (const char *environment : {"paper", "live"}) {
            const boost::json::array events = eventsOf(environment);
            QCOMPARE(events.size(), std::size_t(200));
            // The times share one fixed-width UTC form, so comparing them as strings orders them
            // by time; equal times are allowed.
            for (std::size_t at = 1; at < events.size(); ++at)
                QVERIFY(events[at - 1].at("occurred_at").as_string() >=
                        events[at].at("occurred_at").as_string());
        }
        QStringList sources;
        for (const boost::json::value &event : eventsOf("live"))
            if (!sources.contains(QString::fromStdString(std::string(event.at("source").as_string()))))
                sources << QString::fromStdString(std::string(event.at("source").as_string()));
        sources.sort();
        QCOMPARE(sources, (QStringList{"coinbase", "tradingview"}));
    }

    // A null QString means that the parameter is left out of the query. The count matters for the
    // rows with status 200; in the 422 rows it is not compared.
    void queryLimits_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("limit");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("count");
        QTest::newRow("no limit: every event up to 200") << "paper" << QString() << 200 << 4;
        QTest::newRow("one") << "paper"
                             << "1" << 200 << 1;
        QTest::newRow("two hundred") << "paper"
                                     << "200" << 200 << 4;
        QTest::newRow("zero") << "paper"
                              << "0" << 422 << 0;
        QTest::newRow("over 200") << "paper"
                                  << "201" << 422 << 0;
        QTest::newRow("negative") << "paper"
                                  << "-1" << 422 << 0;
        QTest::newRow("not a number") << "paper"
                                      << "ten" << 422 << 0;
        QTest::newRow("no environment") << QString() << "10" << 422 << 0;
        QTest::newRow("another environment") << "demo"
                                             << "10" << 422 << 0;
    }

    // Both outcomes are checked against the row's status. An answer where 422 was expected fails
    // at the comparison with 200, and a refusal arrives as an ApiFailure thrown from waitFor.
    void queryLimits()
    {
        QFETCH(QString, environment);
        QFETCH(QString, limit);
        QFETCH(int, status);
        QFETCH(int, count);
        post("/imports/tradingview/commit",
             importBody(addAccount(service_->store(), alice_.id, "paper", "tradingview")));
        QueryItems query;
        // isNull, not isEmpty, is what tells a parameter left out from one with a value.
        if (!environment.isNull()) query.append({"environment", environment});
        if (!limit.isNull()) query.append({"limit", limit});
        try {
            const JsonDocument reply =
                test::waitFor(api_->request("GET", "/events", token_, std::nullopt, query));
            QCOMPARE(status, 200);
            QCOMPARE(reply->as_array().size(), std::size_t(count));
        } catch (const ApiFailure &failure) {
            QCOMPARE(failure.status, std::optional<int>(status));
        }
    }

    // The request carries an empty token. QFAIL ends the test if it is answered all the same.
    void signInIsRequired()
    {
        try {
            test::waitFor(api_->request("GET", "/events", QString(), std::nullopt,
                                        QueryItems{{"environment", "paper"}}));
            QFAIL("the events were answered without a sign-in");
        } catch (const ApiFailure &failure) {
            QCOMPARE(failure.status, std::optional<int>(401));
        }
    }

private:
    // Posts as Alice. A refusal leaves as an ApiFailure, so tests calling this expect success. The
    // object is copied out, because the reply holding it ends with the function.
    boost::json::object post(const QString &path, const boost::json::value &body)
    {
        const JsonDocument reply = test::waitFor(api_->request("POST", path, token_, body));
        return reply->as_object();
    }

    // Sends no limit, so the service's default applies and a long journal is cut at 200 events.
    boost::json::array eventsOf(const char *environment)
    {
        const JsonDocument reply = test::waitFor(
            api_->request("GET", "/events", token_, std::nullopt, QueryItems{{"environment", environment}}));
        return reply->as_array();
    }

    // The client is declared after the service, so it is also destroyed first when cleanup has not
    // run.
    std::unique_ptr<ServiceFixture> service_;
    std::unique_ptr<JournalApi> api_;
    service::User alice_;
    QString token_;
};

// The tests need an event loop but no GUI. The class is declared in a .cpp file, so its moc output
// has to be included below.
QTEST_GUILESS_MAIN(TestServiceEvents)
#include "test_service_events.moc"
