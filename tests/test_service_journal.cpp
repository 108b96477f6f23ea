// The local journal service's journal, performance, workspace-document and profile routes and its demo
// seed, driven through the app's client.
#include "accounts/auth.h"
#include "connections/exchange_connections.h"
#include "core/api.h"
#include "core/json.h"
#include "core/service_config.h"
#include "demo/demo_seed.h"
#include "journal/journal_store.h"
#include "notices/notifications.h"
#include "store/store.h"
#include "support/service_fixture.h"
#include "support/signed_in_user.h"
#include "support/task_helpers.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <tuple>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// Inserts an account and returns its row id for addTrade to hang trades on. The lock is held from
// the insert to lastInsertId, so no other insert can come between and change the answer. Tests
// choose the environment and the currency; the provider and the creation time are fixed.
std::int64_t addAccount(service::Store &store, const std::string &userId, const char *environment,
                        const char *currency = "USD")
{
    auto db = store.lock();
    db.prepare("INSERT INTO accounts (user_id, name, environment, provider, currency, created_at) "
               "VALUES (?, 'Test account', ?, 'tradingview', ?, '2026-01-01T00:00:00.000Z')")
        .bindAll(userId, environment, currency)
        .run();
    return db.lastInsertId();
}

// Stores a closed one-unit trade of exactly 60 seconds that ends at closedAt. Gross and net result
// are both netPnl because fees and swap are 0. The trade gets no fills and no review; tests that
// need those add them by the returned id.
std::int64_t addTrade(service::Store &store, const std::string &userId, std::int64_t accountId,
                      const QString &closedAt, double netPnl, const char *currency = "USD")
{
    // The texts passed in end in Z, which Qt::ISODate reads as UTC. Without the Z the text would
    // be taken as local time, and the month and day tests would depend on the machine's zone.
    const std::int64_t closed = QDateTime::fromString(closedAt, Qt::ISODate).toMSecsSinceEpoch();
    auto db = store.lock();
    // There are seven placeholders: user, account, opening and closing time, currency, gross and
    // net. bindAll fills them by position, so a column added in the middle needs its value at the
    // same place in the call.
    db.prepare(
          "INSERT INTO trades (user_id, account_id, symbol, direction, quantity, average_entry, "
          "average_exit, opened_at, closed_at, currency, gross_pnl, fees, swap, net_pnl, "
          "commission_currency, pnl_basis) VALUES (?, ?, 'EURUSD', 'long', 1, 1.1, 1.2, ?, ?, ?, ?, 0, 0, "
          "?, 'USD', 'fills')")
        .bindAll(userId, accountId, closed - 60000, closed, currency, netPnl, netPnl)
        .run();
    return db.lastInsertId();
}

// Parsing throws on malformed text, so a typing error in a test's JSON ends that test instead of
// sending something else.
boost::json::value json(const char *text)
{
    return boost::json::parse(text);
}

// Comparing two values through this text is stricter than comparing the values: member order
// counts, and so does the kind of number, since 70 and 70.0 serialize differently.
std::string text(const boost::json::value &value)
{
    return boost::json::serialize(value);
}

// Keeps the order of the answer, so a comparison with a list of ids also checks the sorting. It
// works on both the client's answer and a parsed journalText, and throws if a trade's id is not an
// integer.
std::vector<std::int64_t> tradeIds(const boost::json::value &journal)
{
    std::vector<std::int64_t> ids;
    for (const boost::json::value &trade : journal.at("trades").as_array())
        ids.push_back(trade.at("id").as_int64());
    return ids;
}

// A trade opened and closed at the given moments (milliseconds since the epoch), with no fills.
std::int64_t addTradeAt(service::Store &store, const std::string &userId, std::int64_t accountId,
                        std::int64_t openedAt, std::int64_t closedAt)
{
    auto db = store.lock();
    // Every such trade has a result of 1 USD; only the owner, the account and the two moments
    // vary. The moments go in unchanged, so negative values and equal opening and closing times
    // are possible.
    db.prepare("INSERT INTO trades (user_id, account_id, symbol, direction, quantity, average_entry, "
               "average_exit, opened_at, closed_at, currency, gross_pnl, fees, swap, net_pnl, "
               "commission_currency, pnl_basis) VALUES (?, ?, 'EURUSD', 'long', 1, 1.1, 1.2, ?, ?, 'USD', 1, "
               "0, 0, 1, 'USD', 'fills')")
        .bindAll(userId, accountId, openedAt, closedAt)
        .run();
    return db.lastInsertId();
}

// Only the time and the order id vary between fills. The order id serves as the label by which
// fillOrders recognises a fill later, so a test gives each fill its own.
void addFill(service::Store &store, std::int64_t tradeId, std::int64_t occurredAt, const std::string &orderId)
{
    auto db = store.lock();
    db.prepare("INSERT INTO trade_fills (trade_id, occurred_at, order_id, role, side, quantity, price, "
               "commission) VALUES (?, ?, ?, 'entry', 'buy', 1, 1.1, 0)")
        .bindAll(tradeId, occurredAt, orderId)
        .run();
}

// Reduces a trade's fills to their order ids in answer order. A trade without fills must still
// carry an empty "fills" array, because at() throws on a missing member.
std::vector<std::string> fillOrders(const boost::json::value &trade)
{
    std::vector<std::string> orders;
    for (const boost::json::value &fill : trade.at("fills").as_array())
        orders.emplace_back(fill.at("order_id").as_string());
    return orders;
}

// One stored review: its texts as the columns hold them.
struct StoredReview {
    std::string entryReason;
    // JSON text of an array, never left out: expectedReviewText parses it unconditionally, so "no
    // tags" is written as [] and not as an empty string.
    std::string tags;
    // JSON text, or no value for a NULL column. The same holds for the playbook, and the answer is
    // then expected to lack the member altogether rather than to hold null.
    std::optional<std::string> checklist;
    std::optional<std::string> playbook;
};

// Writes a review straight into the table, past the route and its checks, so the columns hold
// exactly the given characters, spacing included. The lesson, status and time are constants that
// expectedReviewText repeats; change them in both places.
void addReview(service::Store &store, std::int64_t tradeId, const StoredReview &review)
{
    auto db = store.lock();
    // The five placeholders are the trade, the entry reason, the tags, the checklist answers and
    // the playbook snapshot, in that order. The positions 4 and 5 used below refer to this list.
    auto insert = db.prepare("INSERT INTO trade_reviews (trade_id, entry_reason, lessons, tags, status, "
                             "checklist_answers, playbook_snapshot, updated_at) VALUES (?, ?, 'Lesson', ?, "
                             "'draft', ?, ?, 1767225600000)");
    // Fills placeholders 1 to 3. The last two are bound one at a time because each may be either
    // text or NULL.
    insert.bindAll(tradeId, review.entryReason, review.tags);
    if (review.checklist)
        insert.bind(4, *review.checklist);
    else
        insert.bind(4, nullptr);
    if (review.playbook)
        insert.bind(5, *review.playbook);
    else
        insert.bind(5, nullptr);
    insert.run();
}

// The review as the answer writes it: a document of the stored texts, JSON columns parsed.
std::string expectedReviewText(const StoredReview &review)
{
    // The members stand in the order the answer writes them, since the result is searched for as
    // plain text. 1767225600000 is 2026-01-01T00:00:00Z in milliseconds, the moment that addReview
    // stores.
    boost::json::object expected{
        {"entry_reason", review.entryReason},
        {"lessons", "Lesson"},
        {"tags", boost::json::parse(review.tags)},
        {"status", "draft"},
        {"updated_at", service::isoTime(service::timeOfMilliseconds(1767225600000))}};
    // The optional members come last, the checklist before the playbook. Parsing and serializing
    // again drops the stored spacing, so "{\"a\": 1}" is expected as {"a":1}.
    if (review.checklist) expected["checklist_answers"] = boost::json::parse(*review.checklist);
    if (review.playbook) expected["playbook_snapshot"] = boost::json::parse(*review.playbook);
    // The leading member name ties the match to a trade's review, so the same text elsewhere in
    // the journal would not count.
    return "\"review\":" + boost::json::serialize(expected);
}

} // namespace

// Lets the data table of journalTextWritesReviewsAsDocuments use a vector of reviews as a column.
// The macro specialises a global template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(std::vector<StoredReview>)

class TestServiceJournal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this before each test function and again before each data row, so no row sees
    // what an earlier one stored. Tests that expect exact counts rely on that.
    void init()
    {
        // The fixture comes first: the client needs its base URL, and store() reaches through it
        // to create Alice and her session.
        service_ = std::make_unique<ServiceFixture>();
        api_ = std::make_unique<JournalApi>(service_->baseUrl(), 5s, builtInTrustAnchors());
        std::tie(alice_, aliceToken_) = signedInUser(store(), "alice@example.test", "Alice", "owner");
    }

    void cleanup()
    {
        // The client goes before the service it talks to. QTest also calls cleanup after a row
        // that failed, so the next init starts from empty pointers either way.
        api_.reset();
        service_.reset();
    }

    void everyRouteAsksForTheToken_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("trades") << "GET"
                                << "/trades";
        QTest::newRow("accounts") << "GET"
                                  << "/accounts";
        QTest::newRow("performance") << "GET"
                                     << "/performance";
        QTest::newRow("bridges") << "GET"
                                 << "/mt5/bridges";
        QTest::newRow("documents") << "GET"
                                   << "/workspace/documents/view";
        QTest::newRow("save document") << "PUT"
                                       << "/workspace/documents/view/view_1";
        // Trade 1 has not been stored, and neither has any review. That a 401 is still expected,
        // and not a 404, shows the token is checked before anything is looked up.
        QTest::newRow("review") << "PUT"
                                << "/trades/1/review";
        QTest::newRow("checklist") << "PUT"
                                   << "/workspace/reviews/1/checklist";
        QTest::newRow("playbook") << "PUT"
                                  << "/workspace/reviews/1/playbook";
        QTest::newRow("profile") << "PATCH"
                                 << "/auth/me";
    }

    void everyRouteAsksForTheToken()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        // The writing routes get an empty object, which lacks the fields they need. An answer of
        // 422 here would mean that the body was examined before the token.
        const auto body = method == "GET" ? std::nullopt : std::optional<boost::json::value>(json("{}"));
        QCOMPARE(failureOf(api_->request(method, path, QStringLiteral("not-a-session"), body)).status,
                 std::optional<int>(401));
    }

    // Checks the separation in both directions: Alice has a whole seeded journal and Bob a single
    // live trade. Each read is made with one user's token while the other's rows are in the same
    // store.
    void anotherUsersDataNeverAppears()
    {
        // The seed has to have been created, or the empty lists expected for Bob below would prove
        // nothing.
        QVERIFY(service::seedDemoJournal(store(), alice_.id).created);
        const auto [bob, bobToken] = signedInUser(store(), "bob@example.test", "Bob", "member");
        const std::int64_t bobAccount = addAccount(store(), bob.id, "live");
        const std::int64_t bobTrade = addTrade(store(), bob.id, bobAccount, "2026-03-10T15:00:00Z", 12.5);

        const JsonDocument bobLive = test::waitFor(api_->trades(bobToken, "live"));
        // Comparing the whole list, not just looking for Bob's trade, fails as soon as one of
        // Alice's live trades is mixed in.
        QCOMPARE(tradeIds(*bobLive), std::vector<std::int64_t>{bobTrade});
        QVERIFY(bobLive->at("open_positions").as_array().empty());
        QVERIFY(test::waitFor(api_->trades(bobToken, "paper"))->at("trades").as_array().empty());
        QCOMPARE(test::waitFor(api_->accounts(bobToken))->as_array().size(), std::size_t(1));
        // The period is "all", so the month does not limit the count. Any live trade of Alice's,
        // whatever its date, would raise it above 1.
        const JsonDocument bobFigures =
            test::waitFor(api_->performance(bobToken, "live", std::nullopt, std::nullopt, "2026-03", "all"));
        QCOMPARE(bobFigures->at("metrics").at("closed_count"), boost::json::value(1));
        // Alice's seed stores a preferences document with the key "display". Bob's list of the
        // same kind has to be empty, and the request for that key further down has to give him a
        // 404.
        QVERIFY(test::waitFor(api_->request("GET", "/workspace/documents/preferences", bobToken))
                    ->as_array()
                    .empty());

        const JsonDocument aliceLive = test::waitFor(api_->trades(aliceToken_, "live"));
        const std::vector<std::int64_t> aliceIds = tradeIds(*aliceLive);
        // Also protects the call of front() below, which must not be made on an empty vector;
        // QVERIFY leaves the function when it fails.
        QVERIFY(!aliceIds.empty());
        QVERIFY(std::find(aliceIds.begin(), aliceIds.end(), bobTrade) == aliceIds.end());
        // The body is a valid review, so only the owner of the trade can be the reason for the
        // refusal. The answer has the same status and text as for a trade that does not exist, as
        // in reviewOfAnUnknownTrade, and so does not reveal that the id is taken.
        const ApiFailure foreign =
            failureOf(api_->request("PUT", QString("/trades/%1/review").arg(aliceIds.front()), bobToken,
                                    json(R"({"entry_reason":"","lessons":"","tags":[]})")));
        QCOMPARE(foreign.status, std::optional<int>(404));
        QCOMPARE(foreign.message, QStringLiteral("Trade not found."));
        QCOMPARE(failureOf(api_->request("GET", "/workspace/documents/preferences/display", bobToken)).status,
                 std::optional<int>(404));
    }

    // Checks the shape of the answer on seeded data, not its figures. The key serves as the
    // failure message too, so a missing member is named in the test output.
    void tradeRecordsCarryTheirFillsAndReview()
    {
        service::seedDemoJournal(store(), alice_.id);
        const JsonDocument journal = test::waitFor(api_->trades(aliceToken_, "live"));
        const boost::json::object &trade = journal->at("trades").at(0).as_object();
        for (const char *key : {"id", "account_id", "symbol", "direction", "quantity", "average_entry",
                                "average_exit", "opened_at", "closed_at", "currency", "net_pnl", "fills"})
            QVERIFY2(trade.contains(key), key);
        // Account ids are written as text although trade ids are numbers, as tradeIds shows. The
        // accounts list gives its ids as text as well, so the two can be matched directly.
        QVERIFY(trade.at("account_id").is_string());
        QVERIFY(QDateTime::fromString(QString::fromStdString(std::string(trade.at("closed_at").as_string())),
                                      Qt::ISODate)
                    .isValid());
        // at(0) throws if the trade has no fills, so this line also demands that the newest seeded
        // live trade has at least one.
        const boost::json::object &fill = trade.at("fills").at(0).as_object();
        for (const char *key : {"occurred_at", "order_id", "role", "side", "quantity", "price", "commission"})
            QVERIFY2(fill.contains(key), key);
        // The "review" member is present only on trades that have a review, so its presence is
        // looked for across the list instead of being demanded of the first trade.
        const bool someReviewed =
            std::any_of(journal->at("trades").as_array().begin(), journal->at("trades").as_array().end(),
                        [](const auto &record) { return record.as_object().contains("review"); });
        QVERIFY(someReviewed);
        QVERIFY(!journal->at("open_positions").as_array().empty());
    }

    // The rows fix the journal's day at a constant UTC-05:00 with no summer time. 04:59:59Z on 1
    // April is 23:59:59 on 31 March there, whereas a zone at UTC-04:00 on that date would already
    // have 00:59:59 on 1 April.
    void performanceMonthUsesTheJournalZone_data()
    {
        QTest::addColumn<QString>("closedAt");
        QTest::addColumn<QString>("month");
        QTest::addColumn<QString>("period");
        QTest::addColumn<int>("closedCount");
        QTest::addColumn<QString>("calendarDate");
        // 03:00Z less five hours is 22:00 on the day before, so the trade belongs to March and to
        // the calendar day 2026-03-31. The next row asks for April with the same trade and must
        // find nothing.
        QTest::newRow("03:00 UTC on 1 April is 31 March") << "2026-04-01T03:00:00Z"
                                                          << "2026-03"
                                                          << "month" << 1 << "2026-03-31";
        QTest::newRow("so it is not in April") << "2026-04-01T03:00:00Z"
                                               << "2026-04"
                                               << "month" << 0 << "";
        QTest::newRow("05:00 UTC on 1 April is April") << "2026-04-01T05:00:00Z"
                                                       << "2026-04"
                                                       << "month" << 1 << "2026-04-01";
        QTest::newRow("23:59 at UTC-05:00 on 31 March") << "2026-04-01T04:59:59Z"
                                                        << "2026-03"
                                                        << "month" << 1 << "2026-03-31";
        // One second after the row above: 05:00:00Z is exactly 00:00 on 1 April in the journal's
        // zone. The start of a day belongs to the new day, so March counts nothing.
        QTest::newRow("midnight at UTC-05:00 opens 1 April") << "2026-04-01T05:00:00Z"
                                                             << "2026-03"
                                                             << "month" << 0 << "";
        QTest::newRow("just before midnight on a 15th") << "2026-03-16T04:59:00Z"
                                                        << "2026-03"
                                                        << "month" << 1 << "2026-03-15";
        QTest::newRow("just after midnight on a 16th") << "2026-03-16T05:01:00Z"
                                                       << "2026-03"
                                                       << "month" << 1 << "2026-03-16";
        // 04:30Z on 1 January 2027 is 23:30 on 31 December 2026, so the shift has to carry across
        // the month and the year.
        QTest::newRow("New Year's Eve at UTC-05:00") << "2027-01-01T04:30:00Z"
                                                     << "2026-12"
                                                     << "month" << 1 << "2026-12-31";
        // The April trade is counted because the period is "all", but the calendar still shows the
        // requested March. No day there has a trade, hence the empty date.
        QTest::newRow("all time counts every month") << "2026-04-01T05:00:00Z"
                                                     << "2026-03"
                                                     << "all" << 1 << "";
    }

    void performanceMonthUsesTheJournalZone()
    {
        QFETCH(QString, closedAt);
        QFETCH(QString, month);
        QFETCH(QString, period);
        QFETCH(int, closedCount);
        QFETCH(QString, calendarDate);
        // Each row has just this trade in the store, so the counts can only be 0 or 1 and at most
        // one calendar day can hold it.
        addTrade(store(), alice_.id, addAccount(store(), alice_.id, "live"), closedAt, -20);
        const JsonDocument figures =
            test::waitFor(api_->performance(aliceToken_, "live", std::nullopt, std::nullopt, month, period));
        QCOMPARE(figures->at("metrics").at("closed_count"), boost::json::value(closedCount));
        QCOMPARE(figures->at("filters").at("period"), boost::json::value(period.toStdString()));
        // Stays empty when no day of the calendar has a closed trade, which is what the rows with
        // an empty calendarDate expect.
        std::string dayWithTrade;
        for (const boost::json::value &day : figures->at("calendar").at("days").as_array()) {
            if (day.at("closed_count").as_int64() > 0) dayWithTrade = day.at("date").as_string();
        }
        QCOMPARE(QString::fromStdString(dayWithTrade), calendarDate);
    }

    void performanceFollowsTheQueryKeys_data()
    {
        QTest::addColumn<bool>("byAccount");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QString>("filters");
        QTest::addColumn<QString>("metrics");
        QTest::addColumn<QString>("currencies");
        // The three live USD trades of March are 100, -50 and 20: net 70, and two wins of three
        // make 66.67. With no currency asked for, the filters report USD. The EUR trade is left
        // out without being counted as excluded.
        QTest::newRow("every account, usual currency")
            << false << ""
            << R"({"environment":"live","currency":"USD","account_id":null,"period":"month","month":"2026-03"})"
            << R"({"net_pnl":70.0,"win_rate":66.67,"closed_count":3,"excluded_count":0})"
            << R"(["EUR","USD"])";
        // ACCOUNT stands for the id of the first account, which is known only once the test has
        // stored it. That account has the trade of 100 and nothing in EUR, so its list of
        // currencies is USD alone.
        QTest::newRow("one account")
            << true << ""
            << R"({"environment":"live","currency":"USD","account_id":"ACCOUNT","period":"month","month":"2026-03"})"
            << R"({"net_pnl":100.0,"win_rate":100.0,"closed_count":1,"excluded_count":0})"
            << R"(["USD"])";
        // Only the trade of 5 EUR is left. The currencies still name USD, since that list does not
        // narrow with the chosen currency.
        QTest::newRow("another currency")
            << false << "EUR"
            << R"({"environment":"live","currency":"EUR","account_id":null,"period":"month","month":"2026-03"})"
            << R"({"net_pnl":5.0,"win_rate":100.0,"closed_count":1,"excluded_count":0})"
            << R"(["EUR","USD"])";
    }

    void performanceFollowsTheQueryKeys()
    {
        QFETCH(bool, byAccount);
        QFETCH(QString, currency);
        QFETCH(QString, filters);
        QFETCH(QString, metrics);
        QFETCH(QString, currencies);
        // The first account gets one trade and the second the rest, so the row that narrows to an
        // account gives figures clearly different from the others.
        const std::int64_t main = addAccount(store(), alice_.id, "live");
        const std::int64_t other = addAccount(store(), alice_.id, "live");
        addTrade(store(), alice_.id, main, "2026-03-02T15:00:00Z", 100);
        addTrade(store(), alice_.id, other, "2026-03-03T15:00:00Z", -50);
        addTrade(store(), alice_.id, other, "2026-03-04T15:00:00Z", 20);
        // This trade and the two after it are there to be left out: one in another currency, one
        // of February and one in a paper account. The February result of 1000 would stand out at
        // once in any sum it reached.
        addTrade(store(), alice_.id, other, "2026-03-04T16:00:00Z", 5, "EUR");
        addTrade(store(), alice_.id, other, "2026-02-20T16:00:00Z", 1000);
        addTrade(store(), alice_.id, addAccount(store(), alice_.id, "paper"), "2026-03-05T15:00:00Z", 7);
        const QString accountId = QString::number(main);

        // An empty cell in the data table means that the key is not sent at all, which is
        // different from sending it with an empty value.
        const JsonDocument figures = test::waitFor(api_->performance(
            aliceToken_, "live", byAccount ? std::optional<QString>(accountId) : std::nullopt,
            currency.isEmpty() ? std::nullopt : std::optional<QString>(currency), "2026-03", "month"));
        // Compared as text, so the order of the filter members counts. In the rows without an
        // account the replacement finds nothing and account_id stays null.
        QCOMPARE(text(figures->at("filters")), filters.replace("ACCOUNT", accountId).toStdString());
        // The expected text is parsed and written again so that both sides have the serializer's
        // number format. The decimals in the table matter: 70.0 is a double, while 70 would be
        // written as an integer.
        QCOMPARE(text(figures->at("metrics")), text(boost::json::parse(metrics.toStdString())));
        // Every currency of the environment and account, whatever the chosen currency and period.
        QCOMPARE(text(figures->at("currencies")), currencies.toStdString());
        const boost::json::object &calendar = figures->at("calendar").as_object();
        // The calendar has an entry for every day of the month, not only for days with trades: 31
        // for March.
        QCOMPARE(calendar.at("days").as_array().size(), std::size_t(31));
        QCOMPARE(calendar.at("days").at(0).at("date"), boost::json::value("2026-03-01"));
        // The weeks start on Monday, so Monday to Saturday are the six empty places before a month
        // that begins on a Sunday.
        QCOMPARE(calendar.at("leading_empty_days"), boost::json::value(6)); // 1 March 2026 is a Sunday
    }

    // Builds two tagged groups that differ in result and in time of day: six trades of 30 tagged
    // "breakout" at 15:00Z and four of -10 tagged "fade" at 08:00Z. The same trades thus serve the
    // section by tag and the section by session.
    void performanceInsightsCompareTheScope()
    {
        const std::int64_t account = addAccount(store(), alice_.id, "live");
        std::vector<std::int64_t> breakout, fade;
        for (int i = 0; i < 6; ++i)
            breakout.push_back(addTrade(store(), alice_.id, account,
                                        QString("2026-03-%1T15:00:00Z").arg(2 + i, 2, 10, QChar('0')), 30));
        for (int i = 0; i < 4; ++i)
            fade.push_back(addTrade(store(), alice_.id, account,
                                    QString("2026-03-%1T08:00:00Z").arg(10 + i, 2, 10, QChar('0')), -10));
        {
            // The lock lives in a block of its own and is released before the request below, which
            // the service answers from the same store.
            auto db = store().lock();
            for (const std::int64_t id : breakout)
                db.prepare(
                      "INSERT INTO trade_reviews (trade_id, entry_reason, lessons, tags, status, updated_at) "
                      "VALUES (?, '', '', '[\"breakout\"]', 'draft', 0)")
                    .bindAll(id)
                    .run();
            for (const std::int64_t id : fade)
                db.prepare(
                      "INSERT INTO trade_reviews (trade_id, entry_reason, lessons, tags, status, updated_at) "
                      "VALUES (?, '', '', '[\"fade\"]', 'draft', 0)")
                    .bindAll(id)
                    .run();
            // Takes the result from the last "fade" trade. It stays closed and tagged but has no
            // price, so of ten trades nine are priced and one is excluded.
            db.prepare("UPDATE trades SET net_pnl = NULL WHERE id = ?").bindAll(fade.back()).run();
        }
        const JsonDocument figures = test::waitFor(
            api_->performance(aliceToken_, "live", std::nullopt, std::nullopt, "2026-03", "month"));
        const boost::json::object &insights = figures->at("insights").as_object();
        QCOMPARE(insights.at("priced_count"), boost::json::value(9));
        QCOMPARE(insights.at("excluded_count"), boost::json::value(1));
        // All ten trades have a tag, yet nine are counted: an unpriced trade does not count as
        // tagged here.
        QCOMPARE(insights.at("tagged_count"), boost::json::value(9));
        QCOMPARE(insights.at("minimum_total"), boost::json::value(10));
        QCOMPARE(insights.at("currency"), boost::json::value("USD"));
        QVERIFY(insights.at("methodology").as_string().size() > 100);
        const boost::json::array &sections = insights.at("sections").as_array();
        QCOMPARE(sections.size(), std::size_t(3));
        const boost::json::object &tags = sections[0].as_object();
        QCOMPARE(tags.at("title"), boost::json::value("Strategy tag"));
        QCOMPARE(tags.at("group_count"), boost::json::value(2));
        // The groups are ordered by average, the highest first. "breakout" has 6 × 30 / 6 = 30
        // against -10 for "fade".
        const boost::json::object &best = tags.at("groups").at(0).as_object();
        QCOMPARE(best.at("label"), boost::json::value("breakout"));
        QCOMPARE(best.at("count"), boost::json::value(6));
        QCOMPARE(best.at("average_net"), boost::json::value(30.0));
        QCOMPARE(best.at("eligible"), boost::json::value(true));
        // The total tells how many trades support the group, while the list below it stops at
        // five. With six trades the two numbers differ, which shows the cut.
        QCOMPARE(best.at("evidence_total"), boost::json::value(6));
        QCOMPARE(best.at("evidence").as_array().size(), std::size_t(5));
        // The newest first, with the id that GET /trades gives the trade.
        QCOMPARE(best.at("evidence").at(0).at("id"), boost::json::value(breakout.back()));
        // Below 10 priced trades there is no highlight.
        QVERIFY(!tags.contains("finding"));

        // The tenth priced trade, which reaches minimum_total. It has no tag, and at 15:00Z it
        // falls in the same session as the "breakout" trades.
        addTrade(store(), alice_.id, account, "2026-03-20T15:00:00Z", 1);
        const JsonDocument more = test::waitFor(
            api_->performance(aliceToken_, "live", std::nullopt, std::nullopt, "2026-03", "month"));
        // Section 2 groups by the time of entry. New York now has the six trades of 30 and the one
        // of 1, seven in all with an average of 181 / 7, about 25.86. London has the three priced
        // trades of -10.
        const boost::json::object &sessions = more->at("insights").at("sections").at(2).as_object();
        QCOMPARE(sessions.at("title"), boost::json::value("Entry session"));
        const boost::json::object &finding = sessions.at("finding").as_object();
        QCOMPARE(finding.at("highest_label"), boost::json::value("New York"));
        QCOMPARE(finding.at("highest_count"), boost::json::value(7));
        QCOMPARE(finding.at("lowest_label"), boost::json::value("London"));
        QCOMPARE(finding.at("lowest_average"), boost::json::value(-10.0));
        // The finding points to its group by key, and the highest group has to be the one listed
        // first.
        QCOMPARE(finding.at("highest_key"), sessions.at("groups").at(0).at("key"));
    }

    // The figures of any scope come from the journal's trades as last read; every change to them reads
    // them again, for a month asked for before as for one that was not.
    void performanceFollowsEveryChange_data()
    {
        QTest::addColumn<QString>("change"); // ?1: the April trade
        QTest::addColumn<QString>("metrics");
        QTest::addColumn<int>("tagged");
        // Copies the April trade, moved one hour later (3600000 ms), with a result of -5. The net
        // becomes 20 - 5 = 15, and one win of two gives 50 percent.
        QTest::newRow("another trade closes in April")
            << "INSERT INTO trades (user_id, account_id, symbol, direction, quantity, average_entry, "
               "average_exit, opened_at, closed_at, currency, gross_pnl, fees, swap, net_pnl, "
               "commission_currency, pnl_basis) SELECT user_id, account_id, symbol, direction, quantity, "
               "average_entry, average_exit, opened_at + 3600000, closed_at + 3600000, currency, -5, fees, "
               "swap, -5, commission_currency, pnl_basis FROM trades WHERE id = ?1"
            << R"({"net_pnl":15.0,"win_rate":50.0,"closed_count":2,"excluded_count":0})" << 0;
        // The trade still counts as closed but is also counted as excluded. With no priced trade
        // left the net is 0.0, while the win rate is null because there is nothing to divide by.
        QTest::newRow("its result is withdrawn")
            << "UPDATE trades SET net_pnl = NULL WHERE id = ?1"
            << R"({"net_pnl":0.0,"win_rate":null,"closed_count":1,"excluded_count":1})" << 0;
        // The same tag twice in one review counts its trade once, so tagged is 1 and not 2. The
        // figures stay as they were, so the change shows only in the insights.
        QTest::newRow("its review gains a tag")
            << "INSERT INTO trade_reviews (trade_id, entry_reason, lessons, tags, status, updated_at) "
               "VALUES (?1, '', '', '[\"fresh\",\"fresh\"]', 'draft', 0)"
            << R"({"net_pnl":20.0,"win_rate":100.0,"closed_count":1,"excluded_count":0})" << 1;
        // 30 × 86400000 ms is 30 days, which takes the close from 2 April to 3 March. April is
        // then empty: the count is 0, and the excluded count is 0 too.
        QTest::newRow("it moves to March")
            << "UPDATE trades SET closed_at = closed_at - 30 * 86400000 WHERE id = ?1"
            << R"({"net_pnl":0.0,"win_rate":null,"closed_count":0,"excluded_count":0})" << 0;
    }

    // Checks that an answer remembered for a month is given up after any change to the trades or
    // reviews. The March request comes first so that April is answered from trades already read,
    // and is then repeated with its tag.
    void performanceFollowsEveryChange()
    {
        QFETCH(QString, change);
        QFETCH(QString, metrics);
        QFETCH(int, tagged);
        const std::int64_t account = addAccount(store(), alice_.id, "live");
        addTrade(store(), alice_.id, account, "2026-03-02T15:00:00Z", 100);
        const std::int64_t april = addTrade(store(), alice_.id, account, "2026-04-02T15:00:00Z", 20);
        // An empty tag asks for the whole document. With the tag of an earlier answer the result
        // may instead be marked unchanged, and then the test does not look at its document.
        const auto ask = [this](const char *month, const QByteArray &etag) {
            return test::waitFor(api_->performanceIfChanged(
                aliceToken_, performanceQuery("live", std::nullopt, std::nullopt, month, "month"), etag));
        };
        // April is worked out from the trades read for March.
        QCOMPARE(ask("2026-03", {}).document->at("metrics").at("closed_count"), boost::json::value(1));
        // Keeps the tag and the figure from before the change. The tag is sent again below, where
        // it has to hold first and then fail.
        const PerformanceAnswer before = ask("2026-04", {});
        QCOMPARE(before.document->at("metrics").at("net_pnl"), boost::json::value(20.0));
        QVERIFY(ask("2026-04", before.etag).unchanged);

        // Writes to the store directly and not through a route, so the service has to notice the
        // change from the store itself. The lock is a temporary that ends with this statement,
        // before the next request.
        store().lock().prepare(change.toStdString()).bindAll(april).run();
        const PerformanceAnswer after = ask("2026-04", before.etag);
        QVERIFY(!after.unchanged);
        // A new document under the old tag would let a client keep stale figures on its next
        // request, so the tag has to change along with the content.
        QVERIFY(after.etag != before.etag);
        QCOMPARE(text(after.document->at("metrics")), text(boost::json::parse(metrics.toStdString())));
        QCOMPARE(after.document->at("insights").at("tagged_count"), boost::json::value(tagged));
        // The new tag has to hold as well. A service that answered in full every time after a
        // change would pass the checks above but not this one.
        QVERIFY(ask("2026-04", after.etag).unchanged);
    }

    // Each change adds one row for the user bound as ?1, so the test can expect the list to grow
    // by exactly one whichever list it is.
    void listsAreUnchangedUntilTheStoreChanges_data()
    {
        QTest::addColumn<bool>("accounts"); // else the connections
        QTest::addColumn<QString>("change");
        QTest::newRow("accounts") << true
                                  << "INSERT INTO accounts (user_id, name, environment, provider, currency, "
                                     "created_at) VALUES (?1, 'Second', 'live', 'manual', 'USD', '')";
        QTest::newRow("connections")
            << false
            << "INSERT INTO exchange_connections (user_id, provider, label, environment, "
               "status, created_at) VALUES (?1, 'coinbase', 'Coin', 'live', 'paused', '')";
    }

    // Each list comes with an ETag of its own user's list; the same tag gets a 304 until the store
    // changes, and the list after a change is the one read afresh.
    void listsAreUnchangedUntilTheStoreChanges()
    {
        QFETCH(bool, accounts);
        QFETCH(QString, change);
        // Both calls return the same type of answer, so one test body covers the two lists and the
        // flag only chooses the route.
        const auto ask = [this, accounts](const QString &token, const QByteArray &etag) {
            return test::waitFor(accounts ? api_->accountsIfChanged(token, etag)
                                          : api_->connectionsIfChanged(token, etag));
        };
        // Builds the list directly from the store with the service's own function. It gives the
        // text that the route's answer must match after a change.
        const auto fresh = [this, accounts](const std::string &userId) {
            return text(accounts ? service::accountsJson(store(), userId)
                                 : service::connectionsJson(store(), userId));
        };
        const PerformanceAnswer before = ask(aliceToken_, {});
        // The parts are checked in this order because the document is read further down, and the
        // tag has to be non-empty for the next request to mean anything.
        QVERIFY(!before.unchanged && before.document && !before.etag.isEmpty());
        QVERIFY(ask(aliceToken_, before.etag).unchanged);

        store().lock().prepare(change.toStdString()).bindAll(alice_.id).run();
        const PerformanceAnswer after = ask(aliceToken_, before.etag);
        QVERIFY(!after.unchanged);
        QVERIFY(after.etag != before.etag);
        QCOMPARE(text(*after.document), fresh(alice_.id));
        // Guards against both answers being equally out of date: the new row has to be visible,
        // not merely the text equal to a second read.
        QCOMPARE(after.document->as_array().size(), before.document->as_array().size() + 1);
        const PerformanceAnswer again = ask(aliceToken_, after.etag);
        QVERIFY(again.unchanged);
        // The unchanged answer also carries the tag, so a client can go on using whatever tag came
        // last.
        QCOMPARE(again.etag, after.etag);

        // Another user holding the same tag gets a list of their own.
        const auto [bob, bobToken] = signedInUser(store(), "bob@example.test", "Bob", "member");
        const PerformanceAnswer bobs = ask(bobToken, after.etag);
        QVERIFY(!bobs.unchanged);
        QCOMPARE(text(*bobs.document), fresh(bob.id));
    }

    // Months and scopes answered from the trades as read once are those a fresh read gives.
    void performanceOfEveryMonthMatchesAFreshRead()
    {
        service::seedDemoJournal(store(), alice_.id);
        // The first account in the seeded list is the paper one, as seedLooksLikeARecentJournal
        // checks, so it goes with the "paper" environment asked for below.
        const std::string account =
            std::string(service::accountsJson(store(), alice_.id).at(0).at("id").as_string());
        // The seed places its trades relative to the present, so the months are counted back from
        // today instead of being fixed dates.
        const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
        const std::chrono::year_month_day day{today};
        for (int back = 0; back < 4; ++back) {
            // The division forms a year_month before the subtraction, and that arithmetic crosses
            // years: from January 2026, one month back is December 2025.
            const std::chrono::year_month month = day.year() / day.month() - std::chrono::months{back};
            // Pads the month to two digits, as in "2026-03", the form the route expects. The
            // direct call below takes the year_month itself.
            const QString monthText = QString::asprintf("%04d-%02u", static_cast<int>(month.year()),
                                                        static_cast<unsigned>(month.month()));
            for (const bool byAccount : {false, true}) {
                for (const char *period : {"month", "all"}) {
                    const std::optional<QString> accountId =
                        byAccount ? std::optional<QString>(QString::fromStdString(account)) : std::nullopt;
                    const JsonDocument served = test::waitFor(
                        api_->performance(aliceToken_, "paper", accountId, std::nullopt, monthText, period));
                    // Must describe the same scope as the request above, field by field. The
                    // string_view makes the comparison with "month" one of characters; comparing
                    // the two plain pointers would not be.
                    service::PerformanceScope scope{
                        "paper", std::nullopt, byAccount ? std::optional<std::string>(account) : std::nullopt,
                        std::string_view(period) == "month", month};
                    // Compared as text, so a difference in member order or number format fails as
                    // well as a different figure.
                    QCOMPARE(text(*served), text(service::performanceJson(store(), alice_.id, scope)));
                }
            }
        }
    }

    // Follows one document through its revisions: a write without expected_revision creates
    // revision 1, a write that names 1 makes it 2, and a second write that still names 1 is
    // refused. This is how a stale copy is kept from overwriting a newer one.
    void documentRevisionsCount()
    {
        const QString path = QStringLiteral("/workspace/documents/playbook/playbook_1");
        const JsonDocument created = test::waitFor(
            api_->request("PUT", path, aliceToken_, json(R"({"document":{"name":"Breakout"}})")));
        QCOMPARE(created->at("revision"), boost::json::value(1));
        QCOMPARE(created->at("document_key"), boost::json::value("playbook_1"));
        const JsonDocument updated = test::waitFor(api_->request(
            "PUT", path, aliceToken_, json(R"({"document":{"name":"Breakout v2"},"expected_revision":1})")));
        QCOMPARE(updated->at("revision"), boost::json::value(2));

        // Revision 1 was right a moment ago and is now one behind. The write is refused with a 409
        // instead of being merged or applied.
        const ApiFailure stale = failureOf(api_->request(
            "PUT", path, aliceToken_, json(R"({"document":{"name":"Old tab"},"expected_revision":1})")));
        QCOMPARE(stale.status, std::optional<int>(409));
        QCOMPARE(stale.message,
                 QStringLiteral("This document was changed elsewhere. Reload it and try again."));

        // Reads the document again because the refusal alone does not show that nothing was
        // written. The name has to be that of revision 2.
        const JsonDocument stored = test::waitFor(api_->request("GET", path, aliceToken_));
        QCOMPARE(stored->at("document").at("name"), boost::json::value("Breakout v2"));
        const JsonDocument listed =
            test::waitFor(api_->request("GET", "/workspace/documents/playbook", aliceToken_));
        // Writing to the same key replaces the document. A list of two would mean that each
        // revision was stored as a document of its own.
        QCOMPARE(listed->as_array().size(), std::size_t(1));
        QCOMPARE(listed->at(0).at("revision"), boost::json::value(2));
    }

    void documentListNarrowsToItsKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("a stored key")
            << "2026-03-05_paper_all_USD" << QStringList{"2026-03-05_paper_all_USD"};
        QTest::newRow("another stored key")
            << "2026-03-06_paper_all_USD" << QStringList{"2026-03-06_paper_all_USD"};
        // The key is well formed but nothing is stored under it, so the list is empty. Only the
        // route for a single document answers 404 for a missing key.
        QTest::newRow("a key of another scope") << "2026-03-05_live_all_USD" << QStringList{};
        QTest::newRow("no key lists every one")
            << "" << QStringList{"2026-03-05_paper_all_USD", "2026-03-06_paper_all_USD"};
    }

    void documentListNarrowsToItsKey()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, listed);
        // The two keys differ in a single digit of the date, so a filter that compared only part
        // of the key would list both.
        for (const char *stored : {"2026-03-05_paper_all_USD", "2026-03-06_paper_all_USD"})
            test::waitFor(api_->request("PUT", QStringLiteral("/workspace/documents/session/") + stored,
                                        aliceToken_, json(R"({"document":{"notes":"n"}})")));
        std::optional<QueryItems> query;
        // Without a key the query is left out entirely, which is the request that lists every
        // document of the kind.
        if (!key.isEmpty()) query = QueryItems{{QStringLiteral("key"), key}};
        const JsonDocument answer = test::waitFor(
            api_->request("GET", "/workspace/documents/session", aliceToken_, std::nullopt, query));
        QStringList keys;
        for (const boost::json::value &record : answer->as_array())
            keys.append(QString::fromStdString(std::string(record.at("document_key").as_string())));
        // Compares the order too. The keys were stored in ascending order, so the last row expects
        // them that way round.
        QCOMPARE(keys, listed);
    }

    // The list's key parameter follows the same rule as a key in the path: a space gives 422 here
    // as it does in documentPathsAreChecked, not an empty list.
    void documentListRefusesABadKey()
    {
        const ApiFailure failure =
            failureOf(api_->request("GET", "/workspace/documents/session", aliceToken_, std::nullopt,
                                    QueryItems{{QStringLiteral("key"), QStringLiteral("a b")}}));
        QCOMPARE(failure.status, std::optional<int>(422));
    }

    void documentPathsAreChecked_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        // An unknown kind is treated as a path that does not exist, hence 404, while a malformed
        // key or body under a known kind gives 422.
        QTest::newRow("unknown kind") << "/workspace/documents/secrets/a"
                                      << R"({"document":{}})" << 404;
        QTest::newRow("key with a space") << "/workspace/documents/view/a%20b"
                                          << R"({"document":{}})" << 422;
        QTest::newRow("key of 121 characters")
            << "/workspace/documents/view/" + QString(121, 'k') << R"({"document":{}})" << 422;
        QTest::newRow("document not an object") << "/workspace/documents/view/a"
                                                << R"({"document":[1]})" << 422;
        // Nothing is stored under the key, so there is no revision 3 to match. This is a conflict
        // (409) like a stale revision, not a malformed request.
        QTest::newRow("revision for a new key") << "/workspace/documents/view/a"
                                                << R"({"document":{},"expected_revision":3})" << 409;
        // The number is 2^64 - 1. It parses as an unsigned integer but does not fit a signed
        // 64-bit one, so it has to be refused and not wrapped round to -1.
        QTest::newRow("revision beyond 64 bits")
            << "/workspace/documents/view/a"
            << R"({"document":{},"expected_revision":18446744073709551615})" << 422;
        QTest::newRow("revision a fraction") << "/workspace/documents/view/a"
                                             << R"({"document":{},"expected_revision":1.5})" << 422;
    }

    void documentPathsAreChecked()
    {
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(int, status);
        QCOMPARE(
            failureOf(api_->request("PUT", path, aliceToken_, boost::json::parse(body.toStdString()))).status,
            std::optional<int>(status));
    }

    // Tests the limit on both sides, 101 keys refused and 100 accepted, and then shows that it
    // applies to one request and not to the total a user has read.
    void markingReadKeys()
    {
        boost::json::array keys;
        // Makes the keys news-0 to news-100, which is 101 and so one more than a request may hold.
        for (int i = 0; i < 101; ++i)
            keys.emplace_back("news-" + std::to_string(i));
        for (const boost::json::value &key : keys)
            service::addNotification(store(), service_->server().notifications(), std::nullopt,
                                     {{"id", key}, {"kind", "news"}, {"title", "t"}, {"body", "b"}});
        service::addNotification(store(), service_->server().notifications(), std::nullopt,
                                 {{"id", "sync-1"}, {"kind", "sync"}, {"title", "t"}, {"body", "b"}});
        const ApiFailure tooMany = failureOf(
            api_->request("POST", "/notifications/read", aliceToken_, boost::json::object{{"keys", keys}}));
        QCOMPARE(tooMany.status, std::optional<int>(422));
        QCOMPARE(tooMany.message, QStringLiteral("Mark at most 100 notifications at a time."));

        // Drops news-100, which leaves exactly the 100 keys allowed.
        keys.pop_back();
        test::waitFor(
            api_->request("POST", "/notifications/read", aliceToken_, boost::json::object{{"keys", keys}}));
        const JsonDocument answer = test::waitFor(
            api_->request("POST", "/notifications/read", aliceToken_, json(R"({"keys":["sync-1"]})")));
        // 100 keys from the second request and one from the third. Had the refused request marked
        // its keys, news-100 would be among them and the count would be 102.
        QCOMPARE(answer->at("read_keys").as_array().size(), std::size_t(101));
        // The keys come back in the order they were marked, so the latest is last.
        QCOMPARE(answer->at("read_keys").as_array().back(), boost::json::value("sync-1"));
    }

    void reviewSaving_data()
    {
        QTest::addColumn<QString>("tags");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // Both limits are met exactly. The ten tags are identical, and the test expects all ten
        // back, so saving does not drop duplicates.
        QTest::newRow("ten tags of 40 characters")
            << "[" + QStringList(10, QString("\"%1\"").arg(QString(40, 't'))).join(',') + "]" << 200 << "";
        // One-letter tags keep the length rule out of play, so only the number of tags can cause
        // the refusal. The next row does the reverse with a single long tag.
        QTest::newRow("eleven tags") << "[" + QStringList(11, QStringLiteral("\"a\"")).join(',') + "]" << 422
                                     << "Use at most 10 strategy tags.";
        QTest::newRow("a tag of 41 characters")
            << "[\"" + QString(41, 't') + "\"]" << 422 << "Keep each strategy tag within 40 characters.";
        QTest::newRow("tags not texts") << "[1]" << 422 << "The field \"tags\" must be a list of texts.";
    }

    // Rows with status 200 check that the review is stored and appears in the journal. The others
    // check the message, and that the refused request left no review behind.
    void reviewSaving()
    {
        QFETCH(QString, tags);
        QFETCH(int, status);
        QFETCH(QString, message);
        const std::int64_t trade =
            addTrade(store(), alice_.id, addAccount(store(), alice_.id, "paper"), "2026-03-02T15:00:00Z", 10);
        const boost::json::value body = boost::json::parse(
            R"({"entry_reason":"Range break","lessons":"","tags":)" + tags.toStdString() + "}");
        const QString path = QString("/trades/%1/review").arg(trade);
        if (status != 200) {
            const ApiFailure failure = failureOf(api_->request("PUT", path, aliceToken_, body));
            QCOMPARE(failure.status, std::optional<int>(status));
            QCOMPARE(failure.message, message);
            // The body also had a valid entry reason. The missing "review" member shows that none
            // of it was saved, not just the tags.
            QVERIFY(!test::waitFor(api_->trades(aliceToken_, "paper"))
                         ->at("trades")
                         .at(0)
                         .as_object()
                         .contains("review"));
            return;
        }
        const JsonDocument stored = test::waitFor(api_->request("PUT", path, aliceToken_, body));
        QCOMPARE(stored->at("tags"), body.at("tags"));
        // The request names no status, so a new review starts as a draft.
        QCOMPARE(stored->at("status"), boost::json::value("draft"));
        const JsonDocument journal = test::waitFor(api_->trades(aliceToken_, "paper"));
        QCOMPARE(journal->at("trades").at(0).at("review").at("entry_reason"),
                 boost::json::value("Range break"));
    }

    void reviewOfAnUnknownTrade_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("no such number") << "999";
        QTest::newRow("not a number") << "abc";
        // %20 is a space, so the id decodes to "1 OR 1=1". It has to be refused as a whole,
        // neither read as the number 1 nor used as part of a query.
        QTest::newRow("SQL in the path") << "1%20OR%201=1";
    }

    void reviewOfAnUnknownTrade()
    {
        QFETCH(QString, id);
        // With a trade of Alice's in the store, an id that was read too loosely would have a row
        // to find. In an empty journal the 404 would prove less.
        addTrade(store(), alice_.id, addAccount(store(), alice_.id, "paper"), "2026-03-02T15:00:00Z", 10);
        const ApiFailure failure =
            failureOf(api_->request("PUT", "/trades/" + id + "/review", aliceToken_,
                                    json(R"({"entry_reason":"","lessons":"","tags":[]})")));
        QCOMPARE(failure.status, std::optional<int>(404));
        QCOMPARE(failure.message, QStringLiteral("Trade not found."));
    }

    void profileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        QTest::newRow("trimmed") << "  Alice R.  " << 200;
        // The letter U+00E9 takes two bytes in UTF-8, so this name is 160 bytes long. It is
        // accepted, which shows that the limit does not count bytes.
        QTest::newRow("80 characters") << QString(80, QChar(0xe9)) << 200;
        QTest::newRow("81 characters") << QString(81, 'a') << 422;
        // The name is trimmed before it is measured, so spaces alone are as empty as the next
        // row's name and are refused in the same way.
        QTest::newRow("only spaces") << "   " << 422;
        QTest::newRow("empty") << QString() << 422;
        // Counted in UTF-16 units, as the app counts: each emoji is two.
        QTest::newRow("40 emoji") << QString(" ").repeated(3) + QString::fromUtf8("\U0001F600").repeated(40)
                                  << 200;
        // 40 × 2 + 1 = 81 units, one over the limit, although a reader would count 41 characters.
        // The row above has exactly 80 after its leading spaces are trimmed.
        QTest::newRow("40 emoji and a letter") << QString::fromUtf8("\U0001F600").repeated(40) + "a" << 422;
        // The text has to come back character for character: it is stored as a value and is
        // neither altered nor refused for its punctuation.
        QTest::newRow("quote and semicolon") << "O'Brien; DROP TABLE users" << 200;
    }

    void profileName()
    {
        QFETCH(QString, name);
        QFETCH(int, status);
        const boost::json::value body = boost::json::object{{"display_name", name.toStdString()}};
        if (status != 200) {
            QCOMPARE(failureOf(api_->request("PATCH", "/auth/me", aliceToken_, body)).status,
                     std::optional<int>(status));
            // After a refusal the name given at sign-up in init has to be still there.
            QCOMPARE(test::waitFor(api_->me(aliceToken_))->at("display_name"), boost::json::value("Alice"));
            return;
        }
        // This session is opened before the change. It has to show the new name afterwards, so the
        // name may not be a copy kept with the session that was used for the change.
        const QString otherSession = QString::fromStdString(
            service::openSession(store(), alice_.id, false, service::Clock::now()).token);
        const JsonDocument user = test::waitFor(api_->request("PATCH", "/auth/me", aliceToken_, body));
        QCOMPARE(user->at("display_name"), boost::json::value(name.trimmed().toStdString()));
        // The other fields are checked because the route answers with the whole user: changing the
        // name must leave the id, the address and the role alone.
        QCOMPARE(user->at("id"), boost::json::value(alice_.id));
        QCOMPARE(user->at("email"), boost::json::value("alice@example.test"));
        QCOMPARE(user->at("role"), boost::json::value("owner"));
        QCOMPARE(test::waitFor(api_->me(aliceToken_))->at("display_name"), user->at("display_name"));
        QCOMPARE(test::waitFor(api_->me(otherSession))->at("display_name"), user->at("display_name"));
    }

    void journalTextWritesTimesAsIsoTime_data()
    {
        QTest::addColumn<qint64>("milliseconds");
        QTest::newRow("epoch") << qint64(0);
        QTest::newRow("leap day 2000") << qint64(951782400123);
        // One millisecond before 1767225600000, the start of 2026. Any rounding up of the
        // milliseconds would change every field back to the year.
        QTest::newRow("last moment of 2025") << qint64(1767225599999);
        QTest::newRow("2100, not a leap year") << qint64(4107456000001);
        // This row and the next are neighbours on either side of 9000000000000. Both are expected
        // to give the same text as isoTime, so the format must not change between them.
        QTest::newRow("last plainly written") << qint64(9000000000000);
        QTest::newRow("past that") << qint64(9000000000001);
        // One millisecond before the epoch is 1969-12-31T23:59:59.999Z. Division that rounds
        // towards zero would put it on 1 January 1970, so negative times have to round down.
        QTest::newRow("before the epoch") << qint64(-1);
        // -86400001 is one day and one millisecond before the epoch, 1969-12-30T23:59:59.999Z,
        // which tests the same rounding beyond the first day.
        QTest::newRow("a day before the epoch") << qint64(-86400001);
    }

    void journalTextWritesTimesAsIsoTime()
    {
        QFETCH(qint64, milliseconds);
        addTradeAt(store(), alice_.id, addAccount(store(), alice_.id, "paper"), milliseconds, milliseconds);
        // The journal's text is checked against isoTime itself, so the two ways of writing a
        // moment have to agree for each row, including the values outside the usual range.
        const std::string time = service::isoTime(service::timeOfMilliseconds(milliseconds));
        const std::string journal = service::journalText(store(), alice_.id, "paper");
        // Searches for both members together with no space between them, so this also fixes that
        // closed_at directly follows opened_at in the text.
        QVERIFY2(journal.find("\"opened_at\":\"" + time + "\",\"closed_at\":\"" + time + "\"") !=
                     std::string::npos,
                 journal.c_str());
    }

    // The fills are stored out of time order and mixed between trades, so each has to be sorted
    // and matched to its own trade. The live trade is the newest of all and must not appear in the
    // paper journal.
    void journalTextKeepsEachTradesFillsInOrder()
    {
        const std::int64_t paper = addAccount(store(), alice_.id, "paper");
        const std::int64_t older = addTradeAt(store(), alice_.id, paper, 1000, 50000);
        // Has no fills and stands between two trades that do, so fills handed out one trade too
        // early or too late would show up here.
        const std::int64_t bare = addTradeAt(store(), alice_.id, paper, 1000, 60000);
        const std::int64_t sameClose = addTradeAt(store(), alice_.id, paper, 1000, 60000);
        const std::int64_t live =
            addTradeAt(store(), alice_.id, addAccount(store(), alice_.id, "live"), 1000, 70000);
        addFill(store(), older, 3000, "o3");
        addFill(store(), older, 1000, "o1a");
        addFill(store(), sameClose, 2000, "s1");
        // Happens at the same moment as "o1a" and is stored later, with another trade's fill in
        // between. On equal times the order of storing decides.
        addFill(store(), older, 1000, "o1b");
        addFill(store(), live, 1000, "live");
        addFill(store(), older, 2000, "o2");
        const boost::json::value journal =
            boost::json::parse(service::journalText(store(), alice_.id, "paper"));
        // Newest close first. Two trades close at 60000, and of those the one stored later comes
        // first, so "bare" follows "sameClose".
        QCOMPARE(tradeIds(journal), (std::vector<std::int64_t>{sameClose, bare, older}));
        const boost::json::array &trades = journal.at("trades").as_array();
        QCOMPARE(fillOrders(trades[0]), std::vector<std::string>{"s1"});
        QVERIFY(fillOrders(trades[1]).empty());
        QCOMPARE(fillOrders(trades[2]), (std::vector<std::string>{"o1a", "o1b", "o2", "o3"}));
    }

    void journalTextWritesReviewsAsDocuments_data()
    {
        QTest::addColumn<std::vector<StoredReview>>("reviews");
        // These two texts are several thousand characters long and differ in content and length,
        // so a mix-up or a cut in long columns would be noticed.
        const std::string longPlaybook = "{\"name\": \"" + std::string(5000, 'p') + "\", \"version\": 2}";
        const std::string otherLongPlaybook = "{\"name\": \"" + std::string(6000, 'q') + "\"}";
        // Covers the characters that JSON has to escape: quote, backslash, the short escapes and
        // two control characters without one. The last two bytes are the UTF-8 form of a non-ASCII
        // letter.
        QTest::newRow("escapes") << std::vector<StoredReview>{
            {"line\nbreak\ttab \"quoted\" back\\slash \x01\x1f\b\f\r \xc3\xbc", "[]", {}, {}}};
        QTest::newRow("stored JSON in its own spacing")
            << std::vector<StoredReview>{{"Why", "[ \"a\" , \"b\" ]", "{ \"q1\" : true, \"q2\": 1.50 }",
                                          "{\"name\":\"Breakout\", \"items\": [1, 2.0]}"}};
        // The reviews share column texts but not all of them: the third has other tags and no
        // playbook. Whatever is reused from one review to the next, each must get its own
        // combination.
        QTest::newRow("the same texts again")
            << std::vector<StoredReview>{{"One", "[\"x\"]", "{\"a\": 1}", "{\"p\": 1}"},
                                         {"Two", "[\"x\"]", "{\"a\": 1}", "{\"p\": 1}"},
                                         {"Three", "[\"y\"]", "{\"a\": 1}", {}}};
        // The first and third playbooks are equal with a different one between them, so a text
        // that returns after another has to be written correctly again.
        QTest::newRow("long texts") << std::vector<StoredReview>{{"One", "[]", {}, longPlaybook},
                                                                 {"Two", "[]", {}, otherLongPlaybook},
                                                                 {"Three", "[]", {}, longPlaybook}};
    }

    void journalTextWritesReviewsAsDocuments()
    {
        QFETCH(std::vector<StoredReview>, reviews);
        const std::int64_t paper = addAccount(store(), alice_.id, "paper");
        // The closing times are 0, 1000, 2000 and so on, so the position in the table fixes the
        // order in the journal.
        for (std::size_t i = 0; i < reviews.size(); ++i)
            addReview(store(), addTradeAt(store(), alice_.id, paper, 0, 1000 * static_cast<std::int64_t>(i)),
                      reviews[i]);
        const std::string journal = service::journalText(store(), alice_.id, "paper");
        std::size_t from = 0;
        // Newest closed first: the last stored review comes first.
        for (auto review = reviews.rbegin(); review != reviews.rend(); ++review) {
            const std::string expected = expectedReviewText(*review);
            // Starts after the previous match. That enforces the order of the reviews and keeps
            // two equal texts from being satisfied by the same place.
            const std::size_t at = journal.find(expected, from);
            QVERIFY2(at != std::string::npos, expected.c_str());
            from = at + expected.size();
        }
    }

    void seedIsDeterministicAndRunsOnce()
    {
        // One moment for both runs, because the seed builds its dates from it. Taking the time
        // inside the loop would make the two journals differ.
        const auto now = service::Clock::now();
        std::vector<std::string> journals;
        for (int run = 0; run < 2; ++run) {
            // Declared before the store, so the directory is removed only after the store in it is
            // gone. Each run has a store of its own, which also makes the row ids comparable.
            QTemporaryDir dir;
            service::Store store(dir.path().toStdString());
            const service::User user =
                service::createUser(store, "demo@example.test", "Demo", "owner", kTestPassword, kFastHashing);
            const service::DemoSeed first = service::seedDemoJournal(store, user.id, now);
            QVERIFY(first.created);
            QVERIFY(first.trades >= 200);
            QVERIFY(first.openPositions > 0);
            const std::string journal = text(service::journalJson(store, user.id, "live")) +
                                        text(service::journalJson(store, user.id, "paper"));
            // A second call on a journal already seeded reports that nothing was created, and the
            // comparison after it shows that it added and changed nothing.
            QVERIFY(!service::seedDemoJournal(store, user.id, now).created);
            QCOMPARE(text(service::journalJson(store, user.id, "live")) +
                         text(service::journalJson(store, user.id, "paper")),
                     journal);
            journals.push_back(journal);
        }
        // The seed may use no random or machine-dependent value: two empty stores given the same
        // moment must produce the same text, ids included.
        QCOMPARE(journals[0], journals[1]);
    }

    void seedLooksLikeARecentJournal()
    {
        const auto now = service::Clock::now();
        service::seedDemoJournal(store(), alice_.id, now);
        const JsonDocument accounts = test::waitFor(api_->accounts(aliceToken_));
        // The two journal accounts with trades, then the four terminal accounts of the demo connections
        // and the exchange account.
        QCOMPARE(accounts->as_array().size(), std::size_t(7));
        QCOMPARE(accounts->as_array()[0].at("provider").as_string(), "tradingview_paper");
        QCOMPARE(accounts->as_array()[1].at("provider").as_string(), "tradingview");
        int wins = 0;
        int losses = 0;
        // Starts at the present so that any past trade lowers it. The newest starts invalid, which
        // Qt orders before every valid time, so the first trade replaces it.
        QDateTime oldest = QDateTime::currentDateTimeUtc();
        QDateTime newest;
        for (const char *environment : {"paper", "live"}) {
            const JsonDocument journal = test::waitFor(api_->trades(aliceToken_, environment));
            for (const boost::json::value &trade : journal->at("trades").as_array()) {
                const QDateTime closed = QDateTime::fromString(
                    QString::fromStdString(std::string(trade.at("closed_at").as_string())), Qt::ISODate);
                oldest = std::min(oldest, closed);
                newest = std::max(newest, closed);
                // Skips results that are not a double, such as null. A result of exactly 0 is
                // counted among the losses.
                if (trade.at("net_pnl").is_double())
                    (trade.at("net_pnl").as_double() > 0 ? wins : losses) += 1;
            }
        }
        QVERIFY(wins > 50 && losses > 50);
        // A reflection speaks of the trade's own side.
        {
            // Reads the table directly to get each reason along with its trade's direction. The
            // block releases the lock before the requests that follow.
            auto db = store().lock();
            auto reviews =
                db.prepare("SELECT t.direction, r.entry_reason FROM trade_reviews r JOIN trades t ON "
                           "t.id = r.trade_id WHERE t.user_id = ? AND r.entry_reason != ''");
            reviews.bind(1, alice_.id);
            int read = 0;
            while (reviews.step()) {
                const bool longTrade = reviews.text(0) == "long";
                const std::string reason = reviews.text(1);
                // These words describe buying or a rising market and may not appear in the review
                // of a short trade. The next loop does the same for selling words in long trades.
                // The reason is printed on failure.
                for (const char *word : {"bought", "uptrend", "Higher low"})
                    QVERIFY2(longTrade || reason.find(word) == std::string::npos, reason.c_str());
                for (const char *word : {"sold", "downtrend", "Lower high", "faded"})
                    QVERIFY2(!longTrade || reason.find(word) == std::string::npos, reason.c_str());
                ++read;
            }
            // The checks in the loop pass when there are no rows at all, so a minimum number of
            // reviews has to have been read.
            QVERIFY(read > 20);
        }
        // The newest trade closed in the past but within the last four days, and the oldest more
        // than 100 days ago, so the journal looks current and has months to show.
        QVERIFY(newest < QDateTime::currentDateTimeUtc());
        QVERIFY(newest > QDateTime::currentDateTimeUtc().addDays(-4));
        QVERIFY(oldest < QDateTime::currentDateTimeUtc().addDays(-100));
        const JsonDocument display =
            test::waitFor(api_->request("GET", "/workspace/documents/preferences/display", aliceToken_));
        QCOMPARE(display->at("document"),
                 json(R"({"density":"compact","date_format":"MMM d, yyyy","group_numbers":true})"));
        QCOMPARE(
            test::waitFor(api_->request("GET", "/notifications", aliceToken_))->at("items").as_array().size(),
            std::size_t(8)); // three journal notes, two news, two sync, one update
    }

private:
    // Usable only between init and cleanup, since it reaches through the fixture that init creates
    // and cleanup destroys.
    service::Store &store() { return service_->store(); }

    // Declared before the client so that it would also be destroyed after it, the same order that
    // cleanup follows by hand.
    std::unique_ptr<ServiceFixture> service_;
    std::unique_ptr<JournalApi> api_;
    service::User alice_;
    QString aliceToken_;
};

// Runs the tests with an event loop but no GUI, so no display is needed. The .moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServiceJournal)
#include "test_service_journal.moc"
