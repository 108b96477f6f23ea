// The local journal service's chart snapshot routes and the demo journal's charts, driven through the
// app's client.
#include "accounts/auth.h"
#include "core/api.h"
#include "core/json.h"
#include "core/service_config.h"
#include "demo/demo_charts.h"
#include "demo/demo_seed.h"
#include "store/store.h"
#include "support/service_fixture.h"
#include "support/signed_in_user.h"
#include "support/task_helpers.h"
#include "journal/trade_snapshots.h"

#include <QImage>
#include <QSet>
#include <QTest>

#include <tuple>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// Carries the two row ids that addTrade makes, so that addSnapshot and the request paths in the
// tests refer to the same account and trade.
struct Owned {
    std::int64_t account;
    std::int64_t trade;
};

// Writes the rows with plain SQL instead of going through a route. The trade has
// source_position_id '555', the value addSnapshot also writes and the path in positionRows asks
// for; change one and the others must follow.
Owned addTrade(service::Store &store, const std::string &userId)
{
    // Held until the function returns, so each insert and the read of its id happen under one lock
    // and no other writer's row can come between them.
    auto db = store.lock();
    db.prepare("INSERT INTO accounts (user_id, name, environment, provider, currency, created_at) "
               "VALUES (?, 'Test account', 'live', 'metatrader5', 'USD', '2026-01-01T00:00:00.000Z')")
        .bind(1, userId)
        .run();
    // Read before the trade is inserted, because the same call then gives the trade's id, which
    // the return statement relies on.
    const std::int64_t account = db.lastInsertId();
    db.prepare(
          "INSERT INTO trades (user_id, account_id, symbol, direction, quantity, average_entry, "
          "average_exit, "
          "opened_at, closed_at, currency, gross_pnl, fees, swap, net_pnl, commission_currency, pnl_basis, "
          "source_position_id) VALUES (?, ?, 'EURUSD', 'long', 1, 1.1, 1.2, 1000, 61000, 'USD', 1, 0, 0, 1, "
          "'USD', 'mt5_deals', '555')")
        .bindAll(userId, account)
        .run();
    return {account, db.lastInsertId()};
}

// Stores one snapshot and returns its id. With ofTrade false the trade id stays unset and only the
// account and position id tie the row to anything, as for a position still open. An empty image
// gives a row without a picture, which the routes report as has_image false.
std::int64_t addSnapshot(service::Store &store, const std::string &userId, Owned owned,
                         std::int64_t createdAt, std::vector<unsigned char> image, bool ofTrade = true)
{
    service::SnapshotInput snapshot;
    if (ofTrade) snapshot.tradeId = owned.trade;
    snapshot.accountId = owned.account;
    snapshot.sourcePositionId = "555";
    snapshot.sourceKind = "mt5_auto_chart";
    snapshot.timeframe = 16385;
    // Both times get the same value in milliseconds since 1970: 9000 comes back as
    // 1970-01-01T00:00:09.000Z in captured_at and in created_at.
    snapshot.capturedAt = createdAt;
    snapshot.createdAt = createdAt;
    snapshot.document = {{"capture", {{"phase", "entry"}}}};
    snapshot.image = std::move(image);
    auto db = store.lock();
    return service::addTradeSnapshot(db, userId, snapshot);
}

// The prefix must end with a slash, since the id is appended directly.
QString path(const char *prefix, std::int64_t id)
{
    return QString::fromLatin1(prefix) + QString::number(id);
}

} // namespace

// Qt Test calls init before and cleanup after each test function and each data row, so a test
// starts with a new service holding just Alice and Bob. Tests write rows straight into the
// service's store and then read them back over HTTP.
class TestServiceSnapshots : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The service must exist first: the client is built from its base URL, and signing the users
    // in writes to its store.
    void init()
    {
        service_ = std::make_unique<ServiceFixture>();
        api_ = std::make_unique<JournalApi>(service_->baseUrl(), 5s, builtInTrustAnchors());
        std::tie(alice_, aliceToken_) = signedInUser(store(), "alice@example.test", "Alice", "member");
        std::tie(bob_, bobToken_) = signedInUser(store(), "bob@example.test", "Bob", "member");
    }

    // The client goes before the service it talks to.
    void cleanup()
    {
        api_.reset();
        service_.reset();
    }

    void tradeRowsNewestFirst()
    {
        const Owned owned = addTrade(store(), alice_.id);
        const std::int64_t older = addSnapshot(store(), alice_.id, owned, 5000, {1, 2, 3});
        const std::int64_t newer = addSnapshot(store(), alice_.id, owned, 9000, {});
        // The document has to stay in a named variable, because first below is a reference into
        // it.
        const JsonDocument rows = get(path("/trade-snapshots/", owned.trade), aliceToken_);
        QVERIFY(rows->is_array());
        QCOMPARE(rows->as_array().size(), std::size_t(2));
        const auto &first = rows->as_array()[0].as_object();
        QCOMPARE(first.at("id").as_int64(), newer);
        QCOMPARE(first.at("has_image").as_bool(), false);
        QCOMPARE(rows->as_array()[1].at("id").as_int64(), older);
        QCOMPARE(rows->as_array()[1].at("has_image").as_bool(), true);
        // Comparing the whole text pins the order of the keys and the form of the times as well as
        // the values, so adding or moving a field in the answer makes this fail.
        QCOMPARE(QString::fromStdString(toJsonText(first)),
                 QStringLiteral(
                     R"({"id":%1,"trade_id":%2,"account_id":%3,"source_position_id":"555",)"
                     R"("source_kind":"mt5_auto_chart","status":"captured","timeframe":16385,)"
                     R"("has_image":false,"captured_at":"1970-01-01T00:00:09.000Z",)"
                     R"("created_at":"1970-01-01T00:00:09.000Z","document":{"capture":{"phase":"entry"}}})")
                     .arg(newer)
                     .arg(owned.trade)
                     .arg(owned.account));
    }

    void positionRows()
    {
        const Owned owned = addTrade(store(), alice_.id);
        addSnapshot(store(), alice_.id, owned, 5000, {}, false); // an open position has no trade
        const QString own = QStringLiteral("/trade-snapshots/positions/%1/555").arg(owned.account);
        QCOMPARE(get(own, aliceToken_)->as_array().size(), std::size_t(1));
        // An unknown position id in the user's own account is an empty list, whereas the same
        // account asked for by Bob below is a 404.
        QCOMPARE(get(QStringLiteral("/trade-snapshots/positions/%1/556").arg(owned.account), aliceToken_)
                     ->as_array()
                     .size(),
                 std::size_t(0));
        QCOMPARE(failureOf(api_->request("GET", own, bobToken_)).status, std::optional<int>(404));
    }

    void imageAnswer()
    {
        const Owned owned = addTrade(store(), alice_.id);
        // The zero byte in the middle and the 255 would show a picture cut off at a terminator or
        // treated as text on its way through the store and base64.
        const std::vector<unsigned char> bytes{0x89, 'P', 'N', 'G', 0, 255, 7};
        const std::int64_t id = addSnapshot(store(), alice_.id, owned, 5000, bytes);
        const JsonDocument answer = get(path("/trade-snapshots/image/", id), aliceToken_);
        QCOMPARE(answer->at("id").as_int64(), id);
        const QByteArray decoded = QByteArray::fromBase64(
            QByteArray::fromStdString(std::string(answer->at("image_base64").as_string())));
        QCOMPARE(decoded, QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
    }

    // Another user's trade, account or picture reads as missing, as does an id that is no number.
    void notFound_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("other user's trade") << "trade";
        QTest::newRow("other user's image") << "image";
        QTest::newRow("image without picture") << "empty image";
        QTest::newRow("unknown trade") << "unknown";
        QTest::newRow("id with a slash") << "slash";
        QTest::newRow("id not a number") << "text";
    }

    // Each row picks a path and the token to send. Bob's token is the default for the two rows
    // about another user's data; the other rows switch to Alice's, so that their 404 can't come
    // from ownership.
    void notFound()
    {
        QFETCH(QString, which);
        const Owned owned = addTrade(store(), alice_.id);
        const std::int64_t picture = addSnapshot(store(), alice_.id, owned, 5000, {1});
        const std::int64_t none = addSnapshot(store(), alice_.id, owned, 6000, {});
        QString target;
        QString token = bobToken_;
        if (which == "trade") target = path("/trade-snapshots/", owned.trade);
        if (which == "image") target = path("/trade-snapshots/image/", picture);
        if (which == "empty image")
            std::tie(target, token) = std::pair(path("/trade-snapshots/image/", none), aliceToken_);
        if (which == "unknown")
            std::tie(target, token) = std::pair(QStringLiteral("/trade-snapshots/99999"), aliceToken_);
        // The number in front is a trade Alice does own, so reading only the leading digits would
        // find it and answer with its rows.
        if (which == "slash")
            std::tie(target, token) = std::pair(
                pathSegment(QString::number(owned.trade) + "/x").prepend("/trade-snapshots/"), aliceToken_);
        // A parser that stopped at the first character that is no digit would take this for trade
        // 1.
        if (which == "text")
            std::tie(target, token) = std::pair(QStringLiteral("/trade-snapshots/1e3"), aliceToken_);
        QCOMPARE(failureOf(api_->request("GET", target, token)).status, std::optional<int>(404));
    }

    // No snapshot is stored in this test, so a 401 instead of a 404 shows that the token is judged
    // before the id is looked up.
    void asksForTheToken()
    {
        QCOMPARE(failureOf(api_->request("GET", "/trade-snapshots/1", QStringLiteral("nope"))).status,
                 std::optional<int>(401));
        QCOMPARE(failureOf(api_->request("GET", "/trade-snapshots/image/1", QStringLiteral("nope"))).status,
                 std::optional<int>(401));
    }

    // The journal is seeded before the charts, which are attached to its trades and positions. The
    // test then reads the table directly and turns each row into a short label, to check that the
    // wanted combinations occur.
    void demoChartsOfEveryKind()
    {
        QVERIFY(service::seedDemoJournal(store(), alice_.id).created);
        const service::DemoCharts charts = service::seedDemoCharts(store(), alice_.id);
        QCOMPARE(charts.trades, 24);
        QCOMPARE(charts.positions, 1);
        QVERIFY(charts.pictures > 30);
        // A second run adds nothing, so seeding the charts again is harmless.
        QCOMPARE(service::seedDemoCharts(store(), alice_.id).trades, 0);

        QSet<QString> kinds;
        int decoded = 0;
        // Taken only after the seeding calls, which are handed the store itself, and kept for the
        // remaining queries.
        auto db = store().lock();
        auto rows =
            db.prepare("SELECT COALESCE(source_kind, 'saved'), status, document, image FROM trade_snapshots "
                       "WHERE user_id = ?");
        rows.bind(1, alice_.id);
        while (rows.step()) {
            const auto document = parseJson(QByteArray::fromStdString(rows.text(2))).value();
            const auto *capture = document.as_object().if_contains("capture");
            // Builds a label from source kind, status, capture kind, phase and picture. A captured
            // MT5 entry whose capture has a "kind" key and whose image is set becomes
            // "mt5_auto_chart/captured/candles/entry/picture"; a row with no source kind starts
            // with "saved".
            QString kind = QString::fromStdString(rows.text(0)) + u'/' + QString::fromStdString(rows.text(1));
            if (capture && capture->as_object().contains("kind")) kind += QStringLiteral("/candles");
            if (capture) kind += u'/' + toQString(capture->at("phase").as_string());
            kinds.insert(kind + (rows.isNull(3) ? "" : "/picture"));
            if (!rows.isNull(3)) {
                const std::vector<unsigned char> image = rows.blob(3);
                // Decoding as PNG proves that the stored bytes are a real picture and not merely
                // present.
                QVERIFY(!QImage::fromData(image.data(), int(image.size()), "PNG").isNull());
                ++decoded;
            }
        }
        // The seeder's own count must equal the number of rows with an image, whether they belong
        // to a trade or to a position.
        QCOMPARE(decoded, charts.pictures);
        // Each of these labels must turn up at least once; further labels do no harm.
        for (const char *kind :
             {"mt5_auto_chart/captured/entry/picture", "mt5_auto_chart/captured/exit/picture",
              "mt5_auto_chart/captured/candles/entry/picture", "mt4_auto_chart/captured/exit/picture",
              "mt5_auto_chart/no_chart/exit", "mt5_auto_chart/failed/entry", "saved/captured/picture",
              "saved/captured"})
            QVERIFY2(kinds.contains(kind), kind);
        // The paper account's trades are TradingView imports: no terminal chart among their evidence.
        auto terminal =
            db.prepare("SELECT COUNT(*) FROM trade_snapshots s JOIN trades t ON t.id = s.trade_id "
                       "JOIN accounts a ON a.id = t.account_id WHERE s.user_id = ? AND "
                       "a.provider = 'tradingview_paper' AND s.source_kind IS NOT NULL");
        terminal.bind(1, alice_.id);
        QVERIFY(terminal.step());
        // Only rows with a source kind are counted, so saved charts on the paper account's trades
        // remain allowed.
        QCOMPARE(terminal.int64(0), std::int64_t(0));
    }

private:
    // The store of the running service itself, so a row written here is visible to the next
    // request.
    service::Store &store() { return service_->store(); }

    // Waits for an answer that is expected to succeed; expected refusals go through failureOf
    // instead.
    JsonDocument get(const QString &target, const QString &token)
    {
        return test::waitFor(api_->request("GET", target, token));
    }

    // Declared before the client, so that destruction in reverse order also removes the client
    // first.
    std::unique_ptr<ServiceFixture> service_;
    std::unique_ptr<JournalApi> api_;
    service::User alice_;
    service::User bob_;
    QString aliceToken_;
    QString bobToken_;
};

// Supplies main. The .moc include below is needed because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_MAIN(TestServiceSnapshots)
#include "test_service_snapshots.moc"
