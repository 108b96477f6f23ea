#include "core/api.h"
#include "core/json.h"
#include "core/mt5_profiles.h"
#include "core/mt5_runner.h"
#include "core/windows_mt5_host.h"
#include "support/fake_plugins.h"
#include "support/task_helpers.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono;

namespace {

const QString kBase = QStringLiteral("https://127.0.0.1:8443");
const QString kUser = QStringLiteral("42");
const QString kKey = QStringLiteral("ambrel.mt5.v1.https://127.0.0.1:8443.42");
constexpr milliseconds kShortTick{30};

boost::json::value json(const QByteArray &text)
{
    const auto value = parseJson(text);
    if (!value) qFatal("bad fixture %s", text.constData());
    return *value;
}

JsonDocument rows(const QByteArray &text)
{
    return makeDocument(json(text));
}

std::vector<BridgeRow> rowList(const QByteArray &text)
{
    std::vector<BridgeRow> list;
    const boost::json::value parsed = json(text);
    for (const auto &row : parsed.as_array())
        list.push_back(row.as_object());
    return list;
}

UtcTime at(const char *text)
{
    const auto time = parseIsoDateTime(QString::fromLatin1(text));
    if (!time) qFatal("bad fixture time %s", text);
    return *time;
}

QStringList ids(const std::vector<BridgeRow> &list)
{
    QStringList found;
    for (const BridgeRow &row : list)
        found.append(bridgeId(row));
    return found;
}

QString savedText(const Mt5Profile &profile)
{
    return QString::fromStdString(toJsonText(profile));
}

// A connection that records its stop, and can hold it until its gate opens.
class FakeChild : public Mt5Child {
public:
    FakeChild(QString id, QStringList &log, FakeGate &gate) : id_(std::move(id)), log_(log), gate_(gate) {}
    QCoro::Task<> stop() override
    {
        co_await gate_.pass();
        log_.append(id_);
    }

private:
    QString id_;
    QStringList &log_;
    FakeGate &gate_;
};

// A host that can run connections, for the runner's stop paths.
class FakeHost : public Mt5Host {
public:
    QCoro::Task<std::unique_ptr<Mt5Child>> start(Mt5Profile profile) override
    {
        const QString id = bridgeId(profile);
        started.append(id);
        if (!runs) co_return std::unique_ptr<Mt5Child>();
        co_return std::make_unique<FakeChild>(id, stoppedIds, stopGate);
    }
    QCoro::Task<> shutdown() override
    {
        ++shutdowns;
        co_return;
    }

    bool runs = false;
    QStringList started;
    QStringList stoppedIds;
    int shutdowns = 0;
    FakeGate stopGate;
};

} // namespace

class TestMt5Runner : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeSecureStorage> storage_;
    std::unique_ptr<SecureMt5Profiles> store_;
    std::unique_ptr<FakeHost> host_;
    std::unique_ptr<Mt5Runner> runner_;
    UtcTime now_;
    bool current_ = true;

    UtcTime now() const { return now_; }

    void saveProfiles(const QByteArray &list) { storage_->items.insert(kKey, QString::fromUtf8(list)); }

    void restore(const QByteArray &bridgeRows)
    {
        test::waitFor(runner_->restore(kUser, rows(bridgeRows), [this] { return current_; }));
    }

private Q_SLOTS:
    void init()
    {
        storage_ = std::make_unique<FakeSecureStorage>();
        store_ = std::make_unique<SecureMt5Profiles>(*storage_, kBase, TerminalFamily::Mt5);
        host_ = std::make_unique<FakeHost>();
        now_ = at("2025-03-01T12:00:00Z");
        current_ = true;
        runner_ = std::make_unique<Mt5Runner>(*host_, kBase, *store_, QStringLiteral("MT5"), kShortTick,
                                              [this] { return now(); });
    }

    void cleanup()
    {
        runner_.reset();
        host_.reset();
        store_.reset();
        storage_.reset();
    }

    // --- Which rows count as connected

    void connectedAccounts_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<bool>("connected");
        QTest::newRow("needs review, no local status")
            << QByteArray(R"({"id":1,"enabled":true,"state":"needs_review"})") << QByteArray() << true;
        QTest::newRow("connected row")
            << QByteArray(R"({"id":1,"enabled":true,"state":"connected"})") << QByteArray() << true;
        QTest::newRow("paused row") << QByteArray(R"({"id":1,"enabled":true,"state":"paused"})")
                                    << QByteArray(R"({"state":"connected"})") << false;
        QTest::newRow("local error hides connected row")
            << QByteArray(R"({"id":1,"enabled":true,"state":"connected"})")
            << QByteArray(R"({"state":"error"})") << false;
        QTest::newRow("local stopped") << QByteArray(R"({"id":1,"enabled":true,"state":"syncing"})")
                                       << QByteArray(R"({"state":"stopped"})") << false;
        QTest::newRow("local syncing, idle row") << QByteArray(R"({"id":1,"enabled":true,"state":"idle"})")
                                                 << QByteArray(R"({"state":"syncing"})") << true;
        QTest::newRow("idle row, no local status")
            << QByteArray(R"({"id":1,"enabled":true,"state":"idle"})") << QByteArray() << false;
        QTest::newRow("disabled") << QByteArray(R"({"id":1,"enabled":false,"state":"connected"})")
                                  << QByteArray() << false;
        QTest::newRow("enabled as text")
            << QByteArray(R"({"id":1,"enabled":"true","state":"connected"})") << QByteArray() << false;
        QTest::newRow("expired row, local connected")
            << QByteArray(R"({"id":1,"enabled":true,"state":"expired"})")
            << QByteArray(R"({"state":"connected"})") << false;
    }

    void connectedAccounts()
    {
        QFETCH(QByteArray, row);
        QFETCH(QByteArray, local);
        QFETCH(bool, connected);
        runner_->updateServerRows(rowList("[" + row + "]"));
        if (!local.isEmpty()) runner_->setLocalStatus("1", json(local).as_object());
        QCOMPARE(runner_->connectedAccounts().size(), connected ? std::size_t(1) : std::size_t(0));
    }

    void connectedAccountsKeepMirrorOrder()
    {
        runner_->updateServerRows(rowList(
            R"([{"id":"b","enabled":true,"state":"connected"},{"id":"x","enabled":true,"state":"revoked"},)"
            R"({"id":"a","enabled":true,"state":"syncing"}])"));
        QCOMPARE(ids(runner_->connectedAccounts()), QStringList({"b", "a"}));
    }

    // --- The market watch sample

    void marketWatch_data()
    {
        QTest::addColumn<QByteArray>("statuses");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("chosen");
        // Rows: 1 and 2 paper on account 12 (a number and a text), 3 live on account 7.
        QTest::newRow("later sample wins")
            << QByteArray(
                   R"({"1":{"state":"connected","market_quotes":[1],"market_sampled_at":"2025-03-01T11:58:00Z"},)"
                   R"("2":{"state":"syncing","market_quotes":[2],"market_sampled_at":"2025-03-01T11:59:00Z"}})")
            << "paper"
            << ""
            << "2";
        QTest::newRow("tie keeps the first")
            << QByteArray(
                   R"({"2":{"state":"connected","market_quotes":[2],"market_sampled_at":"2025-03-01T11:59:00Z"},)"
                   R"("1":{"state":"connected","market_quotes":[1],"market_sampled_at":"2025-03-01T11:59:00Z"}})")
            << "paper"
            << ""
            << "2";
        QTest::newRow("181 seconds is too old")
            << QByteArray(
                   R"({"1":{"state":"connected","market_quotes":[],"market_sampled_at":"2025-03-01T11:56:59Z"}})")
            << "paper"
            << ""
            << "none";
        QTest::newRow("exactly 180 seconds counts")
            << QByteArray(
                   R"({"1":{"state":"connected","market_quotes":[],"market_sampled_at":"2025-03-01T11:57:00Z"}})")
            << "paper"
            << ""
            << "1";
        QTest::newRow("a sample after now counts")
            << QByteArray(
                   R"({"1":{"state":"connected","market_quotes":[],"market_sampled_at":"2025-03-01T12:05:00Z"}})")
            << "paper"
            << ""
            << "1";
        QTest::newRow("quotes not a list")
            << QByteArray(
                   R"({"1":{"state":"connected","market_quotes":{"a":1},"market_sampled_at":"2025-03-01T11:59:00Z"}})")
            << "paper"
            << ""
            << "none";
        QTest::newRow("sample time not a time")
            << QByteArray(R"({"1":{"state":"connected","market_quotes":[],"market_sampled_at":"soon"}})")
            << "paper"
            << ""
            << "none";
        QTest::newRow("local state not running")
            << QByteArray(
                   R"({"1":{"state":"error","market_quotes":[],"market_sampled_at":"2025-03-01T11:59:00Z"}})")
            << "paper"
            << ""
            << "none";
        QTest::newRow("other environment")
            << QByteArray(
                   R"({"3":{"state":"connected","market_quotes":[],"market_sampled_at":"2025-03-01T11:59:00Z"}})")
            << "paper"
            << ""
            << "none";
        QTest::newRow("account id given as text matches a number")
            << QByteArray(
                   R"({"1":{"state":"connected","market_quotes":[],"market_sampled_at":"2025-03-01T11:59:00Z"}})")
            << "paper"
            << "12"
            << "1";
        QTest::newRow("account id given as text matches text")
            << QByteArray(
                   R"({"2":{"state":"connected","market_quotes":[],"market_sampled_at":"2025-03-01T11:59:00Z"}})")
            << "paper"
            << "12"
            << "2";
        QTest::newRow("other account")
            << QByteArray(
                   R"({"3":{"state":"connected","market_quotes":[],"market_sampled_at":"2025-03-01T11:59:00Z"}})")
            << "live"
            << "12"
            << "none";
        QTest::newRow("no mirrored row")
            << QByteArray(
                   R"({"9":{"state":"connected","market_quotes":[],"market_sampled_at":"2025-03-01T11:59:00Z"}})")
            << "paper"
            << ""
            << "none";
    }

    void marketWatch()
    {
        QFETCH(QByteArray, statuses);
        QFETCH(QString, environment);
        QFETCH(QString, account);
        QFETCH(QString, chosen);
        runner_->updateServerRows(rowList(
            R"([{"id":1,"environment":"paper","account_id":12},{"id":"2","environment":"paper","account_id":"12"},)"
            R"({"id":3,"environment":"live","account_id":"7"}])"));
        const boost::json::value parsed = json(statuses);
        for (const auto &entry : parsed.as_object())
            runner_->setLocalStatus(toQString(entry.key()), entry.value().as_object());

        const auto result = runner_->marketWatch(
            environment, account.isEmpty() ? std::nullopt : std::optional<QString>(account));
        if (chosen == "none") {
            QVERIFY(!result);
        } else {
            QVERIFY(result);
            QCOMPARE(*result, *runner_->localStatus(chosen));
        }
    }

    // --- The row mirror

    void updateServerRows_data()
    {
        QTest::addColumn<QByteArray>("next");
        QTest::addColumn<bool>("notified");
        const QByteArray held =
            R"([{"id":1,"state":"connected","symbols":["EURUSD"]},{"id":"2","state":"paused"}])";
        QTest::newRow("same rows") << held << false;
        QTest::newRow("same nested values, fresh objects")
            << QByteArray(
                   R"([{"id":1,"state":"connected","symbols":["EURUSD"]},{"id":"2","state":"paused"}])")
            << false;
        QTest::newRow("ids as the other kind")
            << QByteArray(R"([{"id":1,"state":"connected","symbols":["EURUSD"]},{"id":2,"state":"paused"}])")
            << true;
        QTest::newRow("changed nested value")
            << QByteArray(
                   R"([{"id":1,"state":"connected","symbols":["GBPUSD"]},{"id":"2","state":"paused"}])")
            << true;
        QTest::newRow("changed state")
            << QByteArray(R"([{"id":1,"state":"syncing","symbols":["EURUSD"]},{"id":"2","state":"paused"}])")
            << true;
        QTest::newRow("one row fewer")
            << QByteArray(R"([{"id":1,"state":"connected","symbols":["EURUSD"]}])") << true;
        QTest::newRow("new key")
            << QByteArray(
                   R"([{"id":1,"state":"connected","symbols":["EURUSD"],"x":1},{"id":"2","state":"paused"}])")
            << true;
    }

    void updateServerRows()
    {
        QFETCH(QByteArray, next);
        QFETCH(bool, notified);
        runner_->updateServerRows(
            rowList(R"([{"id":1,"state":"connected","symbols":["EURUSD"]},{"id":"2","state":"paused"}])"));
        QSignalSpy changes(runner_.get(), &Mt5Runner::changed);
        runner_->updateServerRows(rowList(next));
        QCOMPARE(changes.count(), notified ? 1 : 0);
        // The mirror now holds the rows given, whether or not anything changed.
        QCOMPARE(runner_->serverRows().size(), rowList(next).size());
    }

    void laterRowWithSameIdIsMirrored()
    {
        runner_->updateServerRows(rowList(
            R"([{"id":12,"state":"paused"},{"id":"x","state":"connected"},{"id":"12","state":"syncing"}])"));
        QCOMPARE(runner_->serverRows().size(), std::size_t(2));
        QCOMPARE(runner_->serverRows().begin()->first, "12");
        QCOMPARE(toJsonText(runner_->serverRows().find("12")->at("state")), "\"syncing\"");
        QVERIFY(runner_->hasJournalConnection());
    }

    void journalConnection_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<bool>("has");
        QTest::newRow("none") << QByteArray("[]") << false;
        QTest::newRow("revoked and expired")
            << QByteArray(R"([{"id":1,"state":"revoked"},{"id":2,"state":"expired"}])") << false;
        QTest::newRow("a paused one")
            << QByteArray(R"([{"id":1,"state":"revoked"},{"id":2,"state":"paused"}])") << true;
    }

    void journalConnection()
    {
        QFETCH(QByteArray, list);
        QFETCH(bool, has);
        runner_->updateServerRows(rowList(list));
        QCOMPARE(runner_->hasJournalConnection(), has);
    }

    // --- Restore

    void restoreStartsUsableSavedConnections()
    {
        saveProfiles(R"([{"id":1},{"id":"2"},{"id":3},{"id":4},{"id":5}])");
        QSignalSpy changes(runner_.get(), &Mt5Runner::changed);
        restore(
            R"([{"id":"1","enabled":true,"state":"connected"},{"id":2,"enabled":true,"state":"needs_review"},)"
            R"({"id":3,"enabled":false,"state":"connected"},{"id":4,"enabled":true,"state":"revoked"}])");
        QCOMPARE(host_->started, QStringList({"1", "2"}));
        QVERIFY(!runner_->stopped());
        QCOMPARE(runner_->userId(), kUser);
        QCOMPARE(runner_->savedProfiles().size(), 5);
        QVERIFY(runner_->hasProfile("5"));
        QVERIFY(runner_->tickArmed());
        // One for the new mirror, one at the end.
        QCOMPARE(changes.count(), 2);
    }

    void restoreWithoutSavedItem()
    {
        restore(R"([{"id":1,"enabled":true,"state":"connected"}])");
        QVERIFY(!runner_->stopped());
        QVERIFY(runner_->savedProfiles().isEmpty());
        QVERIFY(!runner_->tickArmed());
        QVERIFY(host_->started.isEmpty());
    }

    void restoreWithRefusedRead()
    {
        saveProfiles(R"([{"id":1,"bridge_token":"secret"}])");
        storage_->refuseReads = true;
        QSignalSpy changes(runner_.get(), &Mt5Runner::changed);
        restore(R"([{"id":1,"enabled":true,"state":"connected"}])");
        QVERIFY(runner_->stopped());
        QVERIFY(runner_->savedProfiles().isEmpty());
        QVERIFY(!runner_->tickArmed());
        QCOMPARE(changes.count(), 2);
        QCOMPARE(
            runner_->profileError().value_or(""),
            "Saved MT5 settings could not be opened securely. Refresh to retry, or reconnect MT5 from its "
            "settings.");
        // The rows stay mirrored for the connections screens.
        QVERIFY(runner_->hasJournalConnection());
    }

    void lateProfileReadIsDropped_data()
    {
        QTest::addColumn<bool>("stopMeanwhile");
        QTest::newRow("stopAll meanwhile") << true;
        QTest::newRow("no longer current") << false;
    }

    void lateProfileReadIsDropped()
    {
        QFETCH(bool, stopMeanwhile);
        saveProfiles(R"([{"id":1}])");
        storage_->readGate.close();
        auto restoring = runner_->restore(kUser, rows(R"([{"id":1,"enabled":true,"state":"connected"}])"),
                                          [this] { return current_; });
        QCOMPARE(storage_->readGate.held(), 1);
        if (stopMeanwhile)
            test::waitFor(runner_->stopAll());
        else
            current_ = false;

        QSignalSpy changes(runner_.get(), &Mt5Runner::changed);
        storage_->readGate.open();
        test::waitFor(std::move(restoring));
        QVERIFY(runner_->stopped());
        QVERIFY(runner_->savedProfiles().isEmpty());
        QVERIFY(!runner_->tickArmed());
        QVERIFY(host_->started.isEmpty());
        QCOMPARE(changes.count(), 0);
    }

    void restoreNotCurrentDoesNothing()
    {
        current_ = false;
        saveProfiles(R"([{"id":1}])");
        restore(R"([{"id":1,"enabled":true,"state":"connected"}])");
        QVERIFY(runner_->stopped());
        QVERIFY(runner_->serverRows().empty());
        QVERIFY(!runner_->userId());
    }

    // --- The status tick

    void tickNotifiesWhileProfilesAreSaved()
    {
        saveProfiles(R"([{"id":1}])");
        restore("[]");
        QSignalSpy changes(runner_.get(), &Mt5Runner::changed);
        QTRY_VERIFY_WITH_TIMEOUT(changes.count() >= 2, 20000);

        test::waitFor(runner_->forget("1"));
        QVERIFY(!runner_->tickArmed());
        QCOMPARE(storage_->writtenValues, QStringList({"[]"}));
        changes.clear();
        QTest::qWait(int(kShortTick.count()) * 4);
        QCOMPARE(changes.count(), 0);
    }

    void stopAllCancelsTheTick()
    {
        saveProfiles(R"([{"id":1}])");
        restore("[]");
        QVERIFY(runner_->tickArmed());
        test::waitFor(runner_->stopAll());
        QVERIFY(!runner_->tickArmed());
    }

    // --- add, restart, stop, forget

    void addSavesTheProfileAndMirrorsTheRow()
    {
        saveProfiles(R"([{"id":7,"bridge_token":"old"},{"id":"8","bridge_token":"keep"}])");
        restore("[]");
        QSignalSpy changes(runner_.get(), &Mt5Runner::changed);
        const boost::json::object account = json(R"({"login":5001,"server":"Demo-1"})").as_object();
        test::waitFor(runner_->add(
            json(R"({"id":"7","bridge_token":"new","enabled":false,"state":"connected"})").as_object(),
            account, "C:/MT5/terminal64.exe"));

        const QList<Mt5Profile> expected = {
            json(R"({"id":"8","bridge_token":"keep"})").as_object(),
            mt5Profile(boost::json::value("7"), "new", account, "C:/MT5/terminal64.exe", kBase)};
        QCOMPARE(runner_->savedProfiles(), expected);
        QCOMPARE(storage_->items.value(kKey),
                 "[" + savedText(expected[0]) + "," + savedText(expected[1]) + "]");
        QCOMPARE(toJsonText(runner_->serverRows().find("7")->at("enabled")), "true");
        QCOMPARE(host_->started, QStringList({"7"}));
        QVERIFY(runner_->tickArmed());
        QCOMPARE(changes.count(), 0);
    }

    void addFailures_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QString>("message");
        QTest::newRow("MT4 before any restore") << "MT4" << false << "Sign in again before connecting MT4.";
        QTest::newRow("MT5 after a refused read")
            << "MT5" << true
            << "Saved MT5 settings could not be opened securely. Refresh to retry, or reconnect MT5 from its "
               "settings.";
    }

    void addFailures()
    {
        QFETCH(QString, label);
        QFETCH(bool, restored);
        QFETCH(QString, message);
        Mt5Runner runner(*host_, kBase, *store_, label, kShortTick);
        saveProfiles(R"([{"id":1,"bridge_token":"secret"}])");
        storage_->refuseReads = true;
        if (restored) test::waitFor(runner.restore(kUser, rows("[]"), [] { return true; }));

        const ApiFailure failure =
            failureOf(runner.add(json(R"({"id":2,"bridge_token":"t"})").as_object(), {}, "p"));
        QCOMPARE(failure.message, message);
        QVERIFY(storage_->writes.isEmpty());
        QCOMPARE(storage_->items.value(kKey), R"([{"id":1,"bridge_token":"secret"}])");
        QVERIFY(runner.serverRows().empty());
    }

    void forgetAfterRefusedReadKeepsTheSavedList()
    {
        saveProfiles(R"([{"id":1,"bridge_token":"secret"}])");
        storage_->refuseReads = true;
        restore(R"([{"id":1,"enabled":true,"state":"connected"}])");
        QSignalSpy changes(runner_.get(), &Mt5Runner::changed);
        test::waitFor(runner_->forget("1"));
        QVERIFY(storage_->writes.isEmpty());
        QCOMPARE(storage_->items.value(kKey), R"([{"id":1,"bridge_token":"secret"}])");
        QVERIFY(runner_->serverRows().empty());
        QCOMPARE(changes.count(), 1);
    }

    void changesDuringTheProfileReadKeepTheSavedList()
    {
        const QString saved = R"([{"id":1,"bridge_token":"secret"}])";
        storage_->items.insert(kKey, saved);
        storage_->readGate.close();
        auto restoring = runner_->restore(kUser, rows(R"([{"id":1,"enabled":true,"state":"connected"}])"),
                                          [this] { return current_; });

        test::waitFor(runner_->forget("1"));
        const ApiFailure failure =
            failureOf(runner_->add(json(R"({"id":2,"bridge_token":"t"})").as_object(), {}, "p"));
        QVERIFY(failure.message.startsWith("Saved MT5 settings could not be opened securely."));
        QVERIFY(storage_->writes.isEmpty());

        storage_->readGate.open();
        test::waitFor(std::move(restoring));
        QVERIFY(!runner_->stopped());
        QCOMPARE(runner_->savedProfiles(), QList<Mt5Profile>{json(saved.toUtf8()).at(0).as_object()});
        QCOMPARE(storage_->items.value(kKey), saved);
    }

    void forgetRemovesEveryTrace()
    {
        saveProfiles(R"([{"id":1},{"id":2}])");
        restore(
            R"([{"id":1,"enabled":true,"state":"connected"},{"id":2,"enabled":true,"state":"connected"}])");
        test::waitFor(runner_->stop("1", true));
        QSignalSpy changes(runner_.get(), &Mt5Runner::changed);
        test::waitFor(runner_->forget("1"));
        QVERIFY(!runner_->hasProfile("1"));
        QVERIFY(!runner_->localStatus("1"));
        QVERIFY(!runner_->serverRows().find("1"));
        QCOMPARE(storage_->writtenValues, QStringList({R"([{"id":2}])"}));
        QVERIFY(runner_->tickArmed());
        QCOMPARE(changes.count(), 1);
    }

    void forgetWithRefusedWrite()
    {
        saveProfiles(R"([{"id":1}])");
        restore("[]");
        storage_->refuseWrites = true;
        QSignalSpy changes(runner_.get(), &Mt5Runner::changed);
        QVERIFY_THROWS_EXCEPTION(PlatformError, test::waitFor(runner_->forget("1")));
        QVERIFY(!runner_->hasProfile("1"));
        QCOMPARE(changes.count(), 0);
    }

    void stopRecordsWhy_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("status");
        QTest::newRow("paused") << true << R"({"state":"paused","message":"Automatic sync is paused."})";
        QTest::newRow("stopped") << false
                                 << R"({"state":"stopped","message":"Sync is stopped on this computer."})";
    }

    void stopRecordsWhy()
    {
        QFETCH(bool, paused);
        QFETCH(QString, status);
        QSignalSpy changes(runner_.get(), &Mt5Runner::changed);
        test::waitFor(runner_->stop("12", paused));
        QCOMPARE(QString::fromStdString(toJsonText(*runner_->localStatus("12"))), status);
        QCOMPARE(changes.count(), 0);
    }

    void clearPausedStatus_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("paused") << true << true;
        QTest::newRow("stopped stays") << false << false;
    }

    void clearPausedStatus()
    {
        QFETCH(bool, paused);
        QFETCH(bool, cleared);
        restore(R"([{"id":12,"enabled":true,"state":"connected"}])");
        test::waitFor(runner_->stop("12", paused));
        QCOMPARE(runner_->connectedAccounts().size(), std::size_t(0));
        QSignalSpy changes(runner_.get(), &Mt5Runner::changed);
        runner_->clearPausedStatus("12");
        QCOMPARE(runner_->localStatus("12") == nullptr, cleared);
        QCOMPARE(changes.count(), cleared ? 1 : 0);
        QCOMPARE(runner_->connectedAccounts().size(), std::size_t(cleared ? 1 : 0));
        // Nothing to clear: no notification.
        runner_->clearPausedStatus("99");
        QCOMPARE(changes.count(), cleared ? 1 : 0);
    }

    void stopLeavesNoStatusAfterAReset()
    {
        host_->runs = true;
        saveProfiles(R"([{"id":1}])");
        restore(R"([{"id":1,"enabled":true,"state":"connected"}])");
        host_->stopGate.close();
        auto stopping = runner_->stop("1");
        QCOMPARE(host_->stopGate.held(), 1);
        auto resetting = runner_->stopAll();
        host_->stopGate.open();
        test::waitFor(std::move(stopping));
        test::waitFor(std::move(resetting));
        QCOMPARE(host_->stoppedIds, QStringList({"1"}));
        QVERIFY(!runner_->localStatus("1"));
    }

    void restartNeedsASavedProfile()
    {
        Mt5Runner runner(*host_, kBase, *store_, "MT4", kShortTick);
        QCOMPARE(failureOf(runner.restart("3")).message, "Connect this MT4 account on this computer first.");
        saveProfiles(R"([{"id":3}])");
        test::waitFor(runner.restore(kUser, rows("[]"), [] { return true; }));
        test::waitFor(runner.restart("3"));
        QCOMPARE(host_->started, QStringList({"3"}));
    }

    // --- stopAll

    void stopAllForgetsEverything()
    {
        host_->runs = true;
        saveProfiles(R"([{"id":1},{"id":2}])");
        restore(R"([{"id":1,"enabled":true,"state":"connected"},{"id":2,"enabled":true,"state":"syncing"}])");
        runner_->setLocalStatus("1", json(R"({"state":"connected"})").as_object());
        QSignalSpy changes(runner_.get(), &Mt5Runner::changed);
        test::waitFor(runner_->stopAll());
        QCOMPARE(host_->stoppedIds, QStringList({"1", "2"}));
        QCOMPARE(host_->shutdowns, 0);
        QVERIFY(runner_->stopped());
        QVERIFY(!runner_->userId());
        QVERIFY(!runner_->hasProfile("1"));
        QVERIFY(!runner_->hasJournalConnection());
        QVERIFY(runner_->localStatuses().empty());
        QVERIFY(runner_->connectedAccounts().empty());
        QCOMPARE(changes.count(), 0);
    }

    void shuttingDownStopsTheHost()
    {
        host_->runs = true;
        saveProfiles(R"([{"id":1}])");
        restore(R"([{"id":1,"enabled":true,"state":"connected"}])");
        test::waitFor(runner_->stopAll(true));
        QCOMPARE(host_->shutdowns, 1);
        QVERIFY(host_->stoppedIds.isEmpty());
    }

    void disposeLetsListenersGo()
    {
        saveProfiles(R"([{"id":1}])");
        restore(R"([{"id":1,"enabled":true,"state":"connected"}])");
        QSignalSpy changes(runner_.get(), &Mt5Runner::changed);
        runner_->dispose();
        QVERIFY(runner_->stopped());
        runner_->updateServerRows(rowList(R"([{"id":9}])"));
        QCOMPARE(changes.count(), 0);
    }

    // --- This computer's host

    void windowsHostRunsNoTerminal()
    {
        WindowsMt5Host host(TerminalFamily::Mt4);
        Mt5Runner runner(host, kBase, *store_, "MT4", kShortTick);
        saveProfiles(R"([{"id":1}])");
        test::waitFor(runner.restore(kUser, rows(R"([{"id":1,"enabled":true,"state":"connected"}])"),
                                     [] { return true; }));
        test::waitFor(runner.restart("1"));
        QVERIFY(!test::waitFor(host.start(runner.savedProfiles().first())));
        QCOMPARE(host.broker(), TerminalFamily::Mt4);
        QVERIFY(!host.shuttingDown());
        test::waitFor(runner.stopAll(true));
        QVERIFY(host.shuttingDown());
    }

    // --- Stopping a terminal process

    void processStops_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("killed");
        QTest::newRow("ends when its input closes") << QStringList{"cat"} << false;
        QTest::newRow("ignores its closed input") << QStringList{"sleep", "30"} << true;
    }

    void processStops()
    {
        QFETCH(QStringList, command);
        QFETCH(bool, killed);
        QProcess process;
        process.start(command.first(), command.mid(1));
        QVERIFY(process.waitForStarted());
        test::waitFor(ambrel::stopProcess(process, 300ms));
        // Killed rather than sat out: `sleep 30` would otherwise end normally, 30 s later.
        QCOMPARE(process.state(), QProcess::NotRunning);
        QCOMPARE(process.exitStatus() == QProcess::CrashExit, killed);
    }

    void exitCodeWaitsOnlyBriefly()
    {
        QProcess done;
        done.start("sh", {"-c", "exit 3"});
        QVERIFY(done.waitForFinished());
        QCOMPARE(test::waitFor(ambrel::exitCode(done)), std::optional<int>(3));

        QProcess running;
        running.start("sleep", {"30"});
        QVERIFY(running.waitForStarted());
        QCOMPARE(test::waitFor(ambrel::exitCode(running, 100ms)), std::optional<int>());
        QCOMPARE(running.state(), QProcess::Running); // answered without waiting for the end
        running.kill();
        QVERIFY(running.waitForFinished());
    }
};

QTEST_MAIN(TestMt5Runner)
#include "test_mt5_runner.moc"
