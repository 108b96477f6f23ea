// The owner's area of the local journal service: the owner-only /admin routes and their audit log,
// the recovery e-mail account checked against a mail server of the test's own, encrypted backups and
// their restore, the Google client settings and broadcast notifications.
#include "accounts/auth.h"
#include "core/api.h"
#include "core/gzip_pieces.h"
#include "core/service_config.h"
#include "demo/demo_seed.h"
#include "journal/journal_store.h"
#include "journal/source_events.h"
#include "notices/notifications.h"
#include "owner/backups.h"
#include "owner/owner_google.h"
#include "owner/owner_journal.h"
#include "owner/smtp_client.h"
#include "store/secret_box.h"
#include "store/store.h"
#include "support/service_fixture.h"
#include "support/signed_in_user.h"
#include "support/task_helpers.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// The same account and password are given to the test mail server and, through saveEmail(), to the
// service. A sign-in therefore succeeds or fails on the password a test saves, not on the user
// name.
const std::string kMailAccount = "owner.mail@example.test";
const std::string kMailPassword = "abcdefghijklmnop";

// Compact JSON text of a value, so that tests can look for a fragment such as "status":"succeeded"
// or for a secret anywhere in an answer, whatever field it might sit in.
std::string text(const boost::json::value &value)
{
    return boost::json::serialize(value);
}

// Permission bits of a file or folder, with the file type bits masked off so the result compares
// directly with octal values such as 0600. It is -1 when stat fails, which equals no real mode, so
// a missing file fails the comparison.
int fileMode(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 0777);
}

// A mail server of our own over implicit TLS on loopback, with one account; stopped with the object.
class MailServer {
public:
    // Starts the Python mail script with its certificate, key, account and inbox folder as
    // arguments. The first line the script prints is taken as the port it listens on. A failed
    // start throws nothing: port() stays 0, so tests that need the server check for a port above 0
    // first.
    MailServer()
    {
        process_.setProgram(QStringLiteral("python3"));
        process_.setArguments({QStringLiteral(AMBREL_TEST_SMTP_SERVER),
                               QStringLiteral(AMBREL_TEST_SERVER_CERT),
                               QStringLiteral(AMBREL_TEST_SERVER_KEY), QString::fromStdString(kMailAccount),
                               QString::fromStdString(kMailPassword), inbox_.path()});
        // The script's error output goes straight to the test's own, where it can be read when
        // something fails. Standard output stays captured because the port is read from it.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        // The waits run in order, up to 5 s for the process and then up to 10 s for its first
        // output. If either runs out, or the line is not a number, the port remains 0.
        if (process_.waitForStarted(5000) && process_.waitForReadyRead(10000))
            port_ = process_.readLine().trimmed().toInt();
    }
    ~MailServer()
    {
        // Closing standard input gives the script the chance to end by itself. If it has not ended
        // within 5 s it is killed, and the second wait lets QProcess collect it before the object
        // goes away.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(2000);
    }

    int port() const { return port_; }
    // Reads the inbox folder afresh on each call, one entry per .eml file in name order, so a test
    // can poll it until a message arrives. Files that cannot be opened are left out.
    QStringList messages() const
    {
        QStringList out;
        const QDir dir(inbox_.path());
        for (const QString &name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly)) out << QString::fromUtf8(file.readAll());
        }
        return out;
    }

private:
    // Declared before process_ and so destroyed after it: the folder is removed only once the
    // process object that writes into it is gone.
    QTemporaryDir inbox_;
    QProcess process_;
    int port_ = 0;
};

// Whole content of a file, or an empty array when it cannot be opened. Two missing files would
// compare equal, so a caller that compares files must also check that one of them is not empty.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A loopback port nobody listens on.
int closedPort()
{
    // Binding to port 0 lets the system pick a free port. The number has to be read before
    // close(), since a server that is not listening reports port 0.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

// How a run of the service program ended. The exit code is -1 after a crash, which matches neither
// the 0 nor the 1 that the tests expect.
struct CommandResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the service program as a command and blocks for up to a minute until it ends. It works on
// whatever data folder the arguments name, which may be the folder of the service running inside
// this test. The child inherits the environment, including the mail authority set in
// initTestCase().
CommandResult runService(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(AMBREL_SERVICE_BINARY), arguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Rows of the table in one database that the other lacks, the two attached on one connection.
std::int64_t rowsMissing(const QString &from, const QString &in, const std::string &table)
{
    // The connection itself is an empty in-memory database that merely hosts the two attached
    // files. With no create flag, a path that does not exist makes ATTACH fail instead of leaving
    // a new empty file behind. The paths are pasted into the SQL between single quotes, so they
    // must contain none.
    sqlite3 *db = nullptr;
    sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
    const std::string sql =
        "ATTACH '" + from.toStdString() + "' AS a; ATTACH '" + in.toStdString() + "' AS b;";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    // EXCEPT compares complete rows, so a row that differs in one column counts as missing. If
    // `from` holds ids 1 to 5 and `in` holds the same rows plus 6 and 7, the result is 0; with the
    // two swapped it is 2.
    const std::string count =
        "SELECT COUNT(*) FROM (SELECT * FROM a.\"" + table + "\" EXCEPT SELECT * FROM b.\"" + table + "\")";
    sqlite3_stmt *statement = nullptr;
    // Stays -1 when a file could not be attached or the table is absent from one side. Callers
    // compare with 0, so a query that could not run counts as a failure, not as equality.
    std::int64_t missing = -1;
    if (sqlite3_prepare_v2(db, count.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        missing = sqlite3_column_int64(statement, 0);
    // The statement has to be finalized before the close, because sqlite3_close refuses to close a
    // connection that still has one. Finalizing a null statement does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return missing;
}

// Names of the database's ordinary tables. SQLite's internal ones, whose names begin with sqlite_,
// are left out because they hold its own bookkeeping, not the journal's records.
std::vector<std::string> tablesOf(const QString &database)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::vector<std::string> tables;
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
                       -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW)
        tables.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return tables;
}

} // namespace

// QTest runs initTestCase() once, then init() and cleanup() around each test function and around
// each row of its _data function. Every test therefore starts with a new service, one owner, one
// member and an empty audit log, which is why tests can compare exact row counts. Requests go
// through api_ as the app would send them, while store() reaches the same service's database
// directly to prepare or inspect it.
class TestServiceOwner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Tells the mail client which authority to accept, so that the test mail server's certificate
    // passes. It is set before the first service starts, and programs started by runService()
    // inherit it.
    void initTestCase() { qputenv(service::kSmtpAuthorityFileSetting, AMBREL_TEST_CA_CERT); }

    void init()
    {
        // The order matters: the client needs the service's address, and signedInUser() writes to
        // the service's store. The owner is made first, and the user listing tests count on
        // finding the owner at index 0.
        service_ = std::make_unique<ServiceFixture>();
        api_ = std::make_unique<JournalApi>(service_->baseUrl(), 30s, builtInTrustAnchors());
        std::tie(owner_, ownerToken_) = signedInUser(store(), "owner@example.test", "Olive", "owner");
        std::tie(member_, memberToken_) = signedInUser(store(), "member@example.test", "Max", "member");
    }

    void cleanup()
    {
        // The client goes before the server it talks to, so no client object is left pointing at a
        // stopped service.
        api_.reset();
        service_.reset();
    }

    // --- owner-only routes and the audit log ---

    void adminRoutesAreTheOwnersOnly_data()
    {
        // Each row is one admin route with a body where the route takes one; an empty body means
        // none is sent. The bodies need not be complete: {"host":"x"} has no port or account, and
        // a member is still answered 403, so the caller is judged before the content.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("email settings") << "GET"
                                        << "/admin/email-settings" << QByteArray();
        QTest::newRow("save email settings") << "PUT"
                                             << "/admin/email-settings" << QByteArray(R"({"host":"x"})");
        QTest::newRow("verify email") << "POST"
                                      << "/admin/email-settings/verify" << QByteArray();
        QTest::newRow("google settings") << "GET"
                                         << "/admin/google-signin" << QByteArray();
        QTest::newRow("save google settings")
            << "PUT"
            << "/admin/google-signin" << QByteArray(R"({"client_id":"x","enabled":false})");
        QTest::newRow("backups") << "GET"
                                 << "/admin/backups" << QByteArray();
        QTest::newRow("run backup") << "POST"
                                    << "/admin/backups/run" << QByteArray();
        QTest::newRow("broadcast") << "POST"
                                   << "/admin/notifications" << QByteArray(R"({"title":"t","body":"b"})");
        // {member} stands for the signed-in member's own id.
        QTest::newRow("a user's holdings") << "GET"
                                           << "/admin/users/{member}/portfolio" << QByteArray();
        QTest::newRow("users") << "GET"
                               << "/admin/users" << QByteArray();
        QTest::newRow("a user's trades") << "GET"
                                         << "/admin/users/{member}/trades" << QByteArray();
        QTest::newRow("export") << "GET"
                                << "/admin/export" << QByteArray();
    }

    // Sends the same request without a token, then as the member, and expects 401 and 403.
    // Afterwards it checks that the refusal had no effect and that it was recorded.
    void adminRoutesAreTheOwnersOnly()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        // QTest calls the _data function before init(), when the member does not exist yet. The
        // rows carry a placeholder for that reason, and the real id goes in here.
        path.replace(QStringLiteral("{member}"), QString::fromStdString(member_.id));
        std::optional<boost::json::value> json;
        if (!body.isEmpty()) json = boost::json::parse(body.toStdString());

        const ApiFailure anonymous = test::failureOf(api_->request(method, path, std::nullopt, json));
        QCOMPARE(anonymous.status, std::optional<int>(401));
        const ApiFailure member = test::failureOf(api_->request(method, path, memberToken_, json));
        QCOMPARE(member.status, std::optional<int>(403));
        QCOMPARE(member.message, QStringLiteral("Only the platform owner can use this."));

        // Nothing the member asked for happened.
        QCOMPARE(std::string(text(*test::waitFor(api_->request("GET", "/admin/backups", ownerToken_))))
                     .find("\"status\":\"succeeded\""),
                 std::string::npos);
        // Read from the store rather than through a route, so it adds no audit row of its own and
        // catches a broadcast that went out despite the 403.
        QVERIFY(notificationSnapshotFor(member_.id).at("items").as_array().empty());

        // The route's pattern is kept, not the path as sent.
        QString pattern = path;
        // Turns the sent path back into the pattern the log should hold: /admin/users/<member
        // id>/trades becomes /admin/users/([^/]+)/trades. Paths without an id stay as they are.
        pattern.replace(QString::fromStdString(member_.id), QStringLiteral("([^/]+)"));
        const auto rows = auditRows();
        // Three requests were sent but two rows are expected: the call without a token has no user
        // to record and leaves none. The member's row has allowed false, the owner's true.
        QCOMPARE(rows.size(), std::size_t(2));
        QCOMPARE(rows[0], (AuditRow{member_.id, method.toStdString(), pattern.toStdString(), false}));
        QCOMPARE(rows[1], (AuditRow{owner_.id, "GET", "/admin/backups", true}));
    }

    // The time is taken before the request, in the same epoch milliseconds as the `at` column, so
    // the logged time must be equal or later. The row keeps the e-mail address beside the id.
    void auditRowsSayWhenAndWhom()
    {
        const auto before = service::epochMilliseconds(service::Clock::now());
        test::waitFor(api_->request("GET", "/admin/google-signin", ownerToken_));
        auto db = store().read();
        auto row = db.prepare("SELECT user_id, user_email, at, target_user_id FROM owner_audit_log");
        QVERIFY(row.step());
        QCOMPARE(row.text(0), owner_.id);
        QCOMPARE(row.text(1), owner_.email);
        QVERIFY(row.int64(2) >= before);
        QVERIFY(row.isNull(3)); // the settings act on no user
    }

    // A refused call costs a row of bounded size, however long the id it was sent with.
    void refusedCallWithALongIdAddsAShortRow_data()
    {
        QTest::addColumn<int>("idBytes");
        QTest::newRow("15 KB id") << 15000;
        QTest::newRow("70-byte id") << 70;
    }

    // The id in the path is refused and also logged, so its length must not decide the size of the
    // row. For 15000 letters the target column starts with some of them and then says "15000
    // bytes"; the 70-byte id is shortened in the same way.
    void refusedCallWithALongIdAddsAShortRow()
    {
        QFETCH(int, idBytes);
        const QString id(idBytes, QLatin1Char('u'));
        const QString path = QStringLiteral("/admin/users/") + id + QStringLiteral("/trades");
        QCOMPARE(test::failureOf(api_->request("GET", path, memberToken_)).status, std::optional<int>(403));
        auto db = store().read();
        // The sum covers the five text columns. A null in one of them would make the whole sum
        // null, which reads as 0, so the checks on the target column are what show that it was
        // filled.
        auto row = db.prepare(
            "SELECT route, target_user_id, length(user_id) + length(user_email) + length(method) + "
            "length(route) + length(target_user_id) FROM owner_audit_log");
        QVERIFY(row.step());
        QCOMPARE(row.text(0), std::string("/admin/users/([^/]+)/trades"));
        QVERIFY(row.text(1).starts_with("uuuuuuuu"));
        QVERIFY(row.text(1).find(std::to_string(idBytes) + " bytes") != std::string::npos);
        QVERIFY2(row.int64(2) < 200, qPrintable(QString::number(row.int64(2))));
        // No second row: one refused call costs exactly one.
        QVERIFY(!row.step());
    }

    // Replaces the service from init() with one that keeps five audit rows, since the limit is an
    // option given at start. Eight refused calls and one of the owner's make nine rows; the oldest
    // four go, leaving four of the member's with the owner's last.
    void auditLogKeepsItsNewestRows()
    {
        // The old client and service are shut down first. The new service has a new store, so both
        // users and their tokens must be made again before any request.
        cleanup();
        service_ = std::make_unique<ServiceFixture>(
            [](service::ServerOptions &options) { options.retention.auditRows = 5; });
        api_ = std::make_unique<JournalApi>(service_->baseUrl(), 30s, builtInTrustAnchors());
        std::tie(owner_, ownerToken_) = signedInUser(store(), "owner@example.test", "Olive", "owner");
        std::tie(member_, memberToken_) = signedInUser(store(), "member@example.test", "Max", "member");
        for (int i = 0; i < 8; ++i)
            test::failureOf(api_->request("GET", "/admin/users", memberToken_));
        test::waitFor(api_->request("GET", "/admin/backups", ownerToken_));
        const auto rows = auditRows();
        QCOMPARE(rows.size(), std::size_t(5));
        QCOMPARE(rows.back(), (AuditRow{owner_.id, "GET", "/admin/backups", true}));
        QCOMPARE(rows.front(), (AuditRow{member_.id, "GET", "/admin/users", false}));
    }

    // --- the owner's read of users and their trading data ---

    void unknownUserIsNotFound_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("trades") << "trades";
        QTest::newRow("holdings") << "portfolio";
    }

    // The user does not exist, yet the row says allowed: that column records whether the caller
    // may use the route, not whether the request found anything. A short id such as no-such-user
    // is logged whole.
    void unknownUserIsNotFound()
    {
        QFETCH(QString, route);
        const QString path = QStringLiteral("/admin/users/no-such-user/") + route;
        const ApiFailure failure = test::failureOf(api_->request("GET", path, ownerToken_));
        QCOMPARE(failure.status, std::optional<int>(404));
        auto db = store().read();
        auto row = db.prepare("SELECT target_user_id, allowed FROM owner_audit_log ORDER BY id DESC LIMIT 1");
        QVERIFY(row.step());
        QCOMPARE(row.text(0), std::string("no-such-user"));
        QCOMPARE(row.int64(1), std::int64_t(1));
    }

    // Builds one member with source events of each kind in two accounts, counts them through
    // sourceEventsJson() and requires the /admin/users answer to give the same number. The count
    // in the list and the events a user sees could otherwise drift apart.
    void usersAreListedWithTheirCounts()
    {
        // Source events of each kind: two imported fills, an MT5 report position (two deals) and a
        // trade with three fills of its own.
        store().transaction([&](service::Store::Locked &db) {
            for (const char *environment : {"paper", "live"}) {
                db.prepare(
                      "INSERT INTO accounts (user_id, name, environment, provider, currency, created_at) "
                      "VALUES (?, ?, ?, 'tradingview', 'USD', '')")
                    .bindAll(member_.id, environment, environment)
                    .run();
            }
            // The loop added the paper account and then the live one in this same transaction, so
            // the last id is the live account and the one before it is paper. Adding another
            // insert in between would break `live - 1`.
            const std::int64_t live = db.lastInsertId();
            // The numbered parameter ?1 stands in both rows, so a single bind puts both fills into
            // the paper account.
            db.prepare("INSERT INTO imported_fills (account_id, order_id, symbol, side, quantity, price, "
                       "commission, occurred_at) VALUES (?1, 'a', 'EURUSD', 'buy', 1, 1, 0, 1), "
                       "(?1, 'b', 'EURUSD', 'sell', 1, 1, 0, 2)")
                .bind(1, live - 1)
                .run();
            const char *trade =
                "INSERT INTO trades (user_id, account_id, symbol, direction, quantity, "
                "average_entry, average_exit, opened_at, closed_at, currency, gross_pnl, fees, "
                "swap, net_pnl, commission_currency, pnl_basis, import_source) VALUES "
                "(?, ?, 'NAS100', 'long', 1, 1, 2, 10, 20, 'USD', 1, 0, 0, 1, 'USD', 'fills', ?)";
            // Two trades alike except for import_source. The report trade gets no rows in
            // trade_fills and still counts as two events, its entry deal and its exit deal; the
            // other is counted by the fills added next.
            db.prepare(trade).bindAll(member_.id, live, "mt5_report").run();
            db.prepare(trade).bindAll(member_.id, live, nullptr).run();
            // lastInsertId() here is the trade without an import source, because that was the
            // latest insert. Its three fills are two entries of 1 and an exit of 2.
            db.prepare(
                  "INSERT INTO trade_fills (trade_id, occurred_at, order_id, role, side, quantity, price, "
                  "commission) VALUES (?1, 10, 'o1', 'entry', 'buy', 1, 1, 0), (?1, 11, 'o2', 'entry', "
                  "'buy', 1, 1, 0), (?1, 20, 'o3', 'exit', 'sell', 2, 2, 0)")
                .bind(1, db.lastInsertId())
                .run();
        });
        const std::size_t listed = service::sourceEventsJson(store(), member_.id, "paper", 200).size() +
                                   service::sourceEventsJson(store(), member_.id, "live", 200).size();
        // 2 imported fills + 2 deals of the report position + 3 fills of the other trade = 7.
        // Fixing the number here keeps the later comparison from passing with two counts that are
        // wrong in the same way.
        QCOMPARE(listed, std::size_t(7));

        const boost::json::value reply = *test::waitFor(api_->request("GET", "/admin/users", ownerToken_));
        const boost::json::array &users = reply.as_array();
        QCOMPARE(users.size(), std::size_t(2));
        const boost::json::object &member = users.at(1).as_object();
        // The field names are collected in the order they are sent and compared as a whole list,
        // so an added field, such as a password hash, fails the test just as a missing one does.
        std::vector<std::string> keys;
        for (const auto &field : member)
            keys.emplace_back(field.key());
        QCOMPARE(keys, (std::vector<std::string>{"id", "display_name", "email", "role", "account_count",
                                                 "event_count", "created_at"}));
        QCOMPARE(member.at("id").as_string(), member_.id);
        QCOMPARE(member.at("account_count").as_int64(), std::int64_t(2));
        QCOMPARE(member.at("event_count").as_int64(), static_cast<std::int64_t>(listed));
        // Index 0 is the owner, who has no accounts. The counts must be present as zero, not left
        // out.
        QCOMPARE(users.at(0).at("account_count").as_int64(), std::int64_t(0));
        QCOMPARE(users.at(0).at("event_count").as_int64(), std::int64_t(0));
    }

    // Users made in one second are listed in the order they were made, whatever their random ids.
    void usersOfOneSecondKeepTheOrderMade()
    {
        // The expected order is that of creation: owner, member, then user0 to user5. Setting
        // created_at to one value for all of them takes away the time as a way to sort, so another
        // record of the order must decide.
        std::vector<std::string> made{"owner@example.test", "member@example.test"};
        for (int i = 0; i < 6; ++i) {
            made.push_back("user" + std::to_string(i) + "@example.test");
            signedInUser(store(), made.back(), "User", "member");
        }
        store().transaction([](service::Store::Locked &db) {
            db.prepare("UPDATE users SET created_at = '2025-03-07T10:00:00Z'").run();
        });
        const boost::json::value reply = *test::waitFor(api_->request("GET", "/admin/users", ownerToken_));
        std::vector<std::string> listed;
        for (const boost::json::value &user : reply.as_array())
            listed.emplace_back(user.at("email").as_string());
        QCOMPARE(listed, made);
    }

    // Seeds a journal with both environments and compares the owner's view with the two separate
    // answers the member would get. The list sizes must add up, and the first and last trades must
    // be the first paper and the last live record.
    void userTradesCoverEveryEnvironment()
    {
        service::seedDemoJournal(store(), member_.id);
        const boost::json::object paper = service::journalJson(store(), member_.id, "paper");
        const boost::json::object live = service::journalJson(store(), member_.id, "live");
        const QString path =
            QStringLiteral("/admin/users/") + QString::fromStdString(member_.id) + QStringLiteral("/trades");
        const boost::json::object reply = test::waitFor(api_->request("GET", path, ownerToken_))->as_object();
        for (const char *list : {"trades", "open_positions", "issues"}) {
            QCOMPARE(reply.at(list).as_array().size(),
                     paper.at(list).as_array().size() + live.at(list).as_array().size());
        }
        // Both environments must have trades; otherwise front() and back() below would have
        // nothing to compare.
        QVERIFY(!paper.at("trades").as_array().empty());
        QVERIFY(!live.at("trades").as_array().empty());
        // The same records the user's own journal holds, paper first.
        QCOMPARE(reply.at("trades").as_array().front(), paper.at("trades").as_array().front());
        QCOMPARE(reply.at("trades").as_array().back(), live.at("trades").as_array().back());
        // With two environments joined in one list, an issue has to name the environment it
        // belongs to.
        for (const boost::json::value &issue : reply.at("issues").as_array())
            QVERIFY(issue.as_object().contains("environment"));
        // The newest audit row must be the owner's read just made, with the member as its target.
        auto db = store().read();
        auto row = db.prepare("SELECT target_user_id FROM owner_audit_log ORDER BY id DESC LIMIT 1");
        QVERIFY(row.step());
        QCOMPARE(row.text(0), member_.id);
    }

    // The owner's read of a user is kept as the user's own journal answer is: the text written whole,
    // byte for byte, joined from each environment's stretches; the same answer until the journal
    // changes, and after a change (some stretches kept, some written anew) the journal as it is then.
    void userTradesAreKeptAsWritten_data()
    {
        QTest::addColumn<int>("paperTrades");
        QTest::addColumn<int>("liveTrades");
        QTest::addColumn<bool>("demo");
        QTest::newRow("no trades") << 0 << 0 << false;
        QTest::newRow("demo journal") << 0 << 0 << true;
        QTest::newRow("live trades only") << 0 << 40 << false;
        QTest::newRow("paper only, many stretches") << 3000 << 0 << false;
        QTest::newRow("both, many stretches") << 2000 << 1500 << true;
    }

    // Compares an OwnerJournals answer with the journal text written from scratch, in plain form,
    // gzipped and read back piece by piece, then does it again after the journal changed. `reads`
    // is an object of the test's own, so what it keeps is not affected by the request sent through
    // the route.
    void userTradesAreKeptAsWritten()
    {
        QFETCH(int, paperTrades);
        QFETCH(int, liveTrades);
        QFETCH(bool, demo);
        if (demo) service::seedDemoJournal(store(), member_.id);
        addTrades("paper", paperTrades);
        addTrades("live", liveTrades);
        service::OwnerJournals reads;
        const auto first = reads.current(store(), member_.id);
        QCOMPARE(*first->text(), service::everyEnvironmentJournalText(store(), member_.id));
        QCOMPARE(gunzipped(*first->gzipped()), *first->text());
        readAsRuns(*first);
        // Nothing changed since the first call, so the same answer object has to come back, not an
        // equal one built again.
        QCOMPARE(reads.current(store(), member_.id), first);
        // Through the route, as the owner's view reads it.
        const QString path =
            QStringLiteral("/admin/users/") + QString::fromStdString(member_.id) + QStringLiteral("/trades");
        // The route's answer arrives as records, not JSON. Both sides are turned into JSON text
        // through the same function, so spacing or number style cannot make them differ.
        const RecordDocument read = test::waitFor(api_->recordsRequest(HttpMethod::Get, path, ownerToken_));
        QCOMPARE(toJsonText(toJsonValue(*read)), toJsonText(boost::json::parse(*first->text())));

        // Two changes far apart: a new trade in a new live account, and below a review on the
        // member's trade with the lowest id. The stretches between them can be kept, so the joined
        // text shows whether kept and new parts fit together.
        addTrades("live", 1);
        std::int64_t oldest = 0;
        {
            // The block ends the read access to the store before saveReview() writes to it.
            auto db = store().read();
            auto row = db.prepare("SELECT min(id) FROM trades WHERE user_id = ?");
            row.bind(1, member_.id);
            QVERIFY(row.step());
            oldest = row.int64(0);
        }
        QVERIFY(service::saveReview(store(), member_.id, std::to_string(oldest), {"Kept", "Waited.", {}}));
        const auto second = reads.current(store(), member_.id);
        // A changed journal needs a new ETag, or a client holding the first answer would be told
        // that it is still current. The text is then compared with a complete rewrite to catch a
        // stale stretch.
        QVERIFY(second->etag() != first->etag());
        QCOMPARE(*second->text(), service::everyEnvironmentJournalText(store(), member_.id));
        QCOMPARE(gunzipped(*second->gzipped()), *second->text());
        readAsRuns(*second);
    }

    // The audit row each owner's call writes is no change to any journal: the owner's reads of a user
    // keep the answer (and its ETag) until the user's journal itself changes.
    void userTradesOutlastTheOwnersOwnReads()
    {
        // Looks at the journal version and the kept answer around the owner's own requests. Those
        // requests write audit rows to the same store, and counting them as a change would force
        // the whole journal text to be built again on each view.
        addTrades("paper", 600);
        const QString path =
            QStringLiteral("/admin/users/") + QString::fromStdString(member_.id) + QStringLiteral("/trades");
        test::waitFor(api_->request("GET", path, ownerToken_));
        const std::uint64_t version = store().journalVersion();
        service::OwnerJournals reads;
        const auto first = reads.current(store(), member_.id);
        const std::size_t audited = auditRows().size();
        for (int read = 0; read < 2; ++read)
            test::waitFor(api_->request("GET", path, ownerToken_));
        test::waitFor(api_->request("GET", "/admin/users", ownerToken_));
        // Two reads of the trades and one of the user list make three new rows. This shows that
        // the store really was written to while the version below stayed the same.
        QCOMPARE(auditRows().size(), audited + 3);
        QCOMPARE(store().journalVersion(), version);
        QCOMPARE(reads.current(store(), member_.id), first);
        // The opposite case: one real trade must change both the version and the answer, so the
        // equality above cannot come from a version that stands still.
        addTrades("paper", 1);
        QVERIFY(store().journalVersion() != version);
        QVERIFY(reads.current(store(), member_.id) != first);
    }

    // Fills the store with two journals and each kind of stored secret, takes the export and
    // checks it from two sides: the number of records must match the tables, and none of the
    // secrets may appear in its text.
    void exportHoldsEveryUsersTradesAndNoSecret()
    {
        service::seedDemoJournal(store(), owner_.id);
        service::seedDemoJournal(store(), member_.id);
        saveEmail("127.0.0.1", 465, kMailPassword);
        const std::string googleSecret = "GOCSPX-an-export-test-secret";
        saveGoogle("client-1.apps.googleusercontent.com", googleSecret, false);
        const std::string keyName = "organizations/org-1/apiKeys/key-name-kept-private";
        // The sealed key and token hashes are random bytes made by SQLite. They need not open
        // anything; they only have to be present in the tables, so that a leak of these columns
        // would show up in the search below.
        store().transaction([&](service::Store::Locked &db) {
            db.prepare("INSERT INTO exchange_connections (user_id, provider, label, environment, status, "
                       "created_at, api_key_name, private_key_sealed) VALUES (?, 'coinbase', 'Coinbase', "
                       "'live', 'connected', '', ?, randomblob(64))")
                .bindAll(member_.id, keyName)
                .run();
            db.prepare("INSERT INTO terminal_bridges (user_id, family, label, environment, enabled, state, "
                       "created_at, token_hash) VALUES (?, 'mt5', 'Terminal', 'live', 1, 'idle', '', "
                       "lower(hex(randomblob(32))))")
                .bind(1, member_.id)
                .run();
            db.prepare("INSERT INTO reset_tokens (token_hash, user_id, expires_at, created_at) VALUES "
                       "(lower(hex(randomblob(32))), ?, 0, '')")
                .bind(1, member_.id)
                .run();
        });

        const boost::json::object exported =
            test::waitFor(api_->request("GET", "/admin/export", ownerToken_))->as_object();
        const QByteArray bytes = QByteArray::fromStdString(text(exported));

        auto db = store().read();
        // Runs a COUNT query on the open read access. Such a query yields exactly one row, so the
        // result of step() needs no check.
        const auto count = [&db](const char *sql) {
            auto row = db.prepare(sql);
            row.step();
            return static_cast<std::size_t>(row.int64(0));
        };
        QCOMPARE(exported.at("users").as_array().size(), std::size_t(2));
        for (const boost::json::value &user : exported.at("users").as_array()) {
            // A list of permitted fields, not of forbidden ones: a column added to users later
            // fails here until someone decides that it may be exported.
            for (const auto &field : user.as_object())
                QVERIFY2(QStringList({"id", "display_name", "email", "role", "created_at"})
                             .contains(QString::fromStdString(std::string(field.key()))),
                         field.key().data());
        }
        QCOMPARE(exported.at("accounts").as_array().size(), count("SELECT COUNT(*) FROM accounts"));
        const boost::json::array &trades = exported.at("trades").as_array();
        QCOMPARE(trades.size(), count("SELECT COUNT(*) FROM trades"));
        // Fills and reviews are nested in their trades, so they are summed over the list and
        // compared with the totals of their tables. The set of user ids must hold both users,
        // which shows that the export is not limited to the caller's own trades.
        std::size_t fills = 0;
        std::size_t reviews = 0;
        std::set<std::string> owners;
        for (const boost::json::value &trade : trades) {
            fills += trade.at("fills").as_array().size();
            reviews += trade.as_object().contains("review") ? 1 : 0;
            owners.insert(std::string(trade.at("user_id").as_string()));
        }
        QCOMPARE(owners, (std::set<std::string>{owner_.id, member_.id}));
        QCOMPARE(fills, count("SELECT COUNT(*) FROM trade_fills"));
        QCOMPARE(reviews, count("SELECT COUNT(*) FROM trade_reviews"));
        QCOMPARE(exported.at("open_positions").as_array().size(),
                 count("SELECT COUNT(*) FROM open_positions"));
        QCOMPARE(exported.at("workspace_documents").as_array().size(),
                 count("SELECT COUNT(*) FROM workspace_documents"));
        QCOMPARE(exported.at("exchange_connections").as_array().size(),
                 count("SELECT COUNT(*) FROM exchange_connections"));
        QCOMPARE(exported.at("terminal_bridges").as_array().size(),
                 count("SELECT COUNT(*) FROM terminal_bridges"));
        // Makes sure there is a sealed key to look for; with none stored, the search for it would
        // pass without testing anything.
        QVERIFY(count("SELECT COUNT(*) FROM exchange_connections WHERE private_key_sealed IS NOT NULL") >= 1);

        // Every stored secret, in each form a leak could take.
        QList<QByteArray> secrets{QByteArray::fromStdString(kMailPassword),
                                  QByteArray::fromStdString(googleSecret), QByteArray::fromStdString(keyName),
                                  ownerToken_.toUtf8(), memberToken_.toUtf8()};
        // Raw bytes could not stand in JSON as they are, so each blob is searched in the forms
        // they would be written in: lower and upper case hex, and base64. The bytes AB CD, for
        // example, give "abcd", "ABCD" and "q80=".
        const auto addBlobs = [&](const char *sql) {
            auto row = db.prepare(sql);
            while (row.step()) {
                const std::vector<unsigned char> blob = row.blob(0);
                const QByteArray raw(reinterpret_cast<const char *>(blob.data()),
                                     static_cast<qsizetype>(blob.size()));
                secrets << raw.toHex() << raw.toHex().toUpper() << raw.toBase64();
            }
        };
        const auto addTexts = [&](const char *sql) {
            auto row = db.prepare(sql);
            while (row.step())
                secrets << QByteArray::fromStdString(row.text(0));
        };
        addBlobs("SELECT password_hash FROM users");
        addBlobs("SELECT password_salt FROM users");
        addBlobs("SELECT private_key_sealed FROM exchange_connections WHERE private_key_sealed IS NOT NULL");
        addBlobs("SELECT sealed FROM owner_secrets");
        addTexts("SELECT token_hash FROM sessions");
        addTexts("SELECT token_hash FROM reset_tokens");
        addTexts("SELECT token_hash FROM terminal_bridges WHERE token_hash IS NOT NULL");
        // At least the mail password and the Google secret must be sealed here, and the next check
        // wants the sessions of both users, so that the loop has real entries from these tables.
        QVERIFY(count("SELECT COUNT(*) FROM owner_secrets") >= 2);
        QVERIFY(count("SELECT COUNT(*) FROM sessions") >= 2);
        for (const QByteArray &secret : secrets) {
            // An empty array is contained in every text and a very short one could match by
            // chance. Eight bytes is the least that makes a match mean a leak.
            QVERIFY(secret.size() >= 8);
            QVERIFY2(!bytes.contains(secret), secret.constData());
        }
    }

    // --- recovery e-mail ---

    void emailPasswordIsSealedAndNeverAnswered()
    {
        // The answer tells that a password exists through has_password and does not return it.
        // `verified` is false after saving, since nothing has signed in with these settings yet.
        const boost::json::object saved = saveEmail("127.0.0.1", 465, kMailPassword);
        QCOMPARE(saved.at("has_password").as_bool(), true);
        QCOMPARE(saved.at("configured").as_bool(), true);
        QCOMPARE(saved.at("verified").as_bool(), false);
        QCOMPARE(saved.at("username").as_string(), kMailAccount);
        QCOMPARE(saved.at("app_origin").as_string(), "https://journal.example.test");

        // An empty password keeps the saved one.
        const boost::json::object kept = saveEmail("127.0.0.1", 465, "");
        QCOMPARE(kept.at("has_password").as_bool(), true);

        const std::string answered =
            text(*test::waitFor(api_->request("GET", "/admin/email-settings", ownerToken_)));
        // The password is looked for in three places it could leak to: the answer of the settings
        // route, the stored bytes and the log of requests.
        QVERIFY(answered.find(kMailPassword) == std::string::npos);
        QVERIFY(!service_->storeBytes().contains(QByteArray::fromStdString(kMailPassword)));
        for (const auto &logged : service_->server().requestsTo("PUT", "/admin/email-settings")) {
            QVERIFY(logged.body.find(kMailPassword) == std::string::npos);
            // The logged request body holds a sha256 digest in the place of the password, so the
            // log still shows that a password was sent.
            QVERIFY(logged.body.find("\"password\":\"sha256:") != std::string::npos);
        }
    }

    void emailSettingsRefuseUnusableFields_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("username");
        QTest::addColumn<bool>("accepted");
        const QString account = QString::fromStdString(kMailAccount);
        QTest::newRow("https origin") << "smtp.gmail.com"
                                      << "https://journal.example.test" << account << true;
        // Plain http is accepted for this machine alone, by address or as localhost, with a port
        // allowed. The "remote http" row shows the same scheme refused for another host.
        QTest::newRow("loopback http") << "smtp.gmail.com"
                                       << "http://127.0.0.1:5173" << account << true;
        QTest::newRow("localhost http") << "smtp.gmail.com"
                                        << "http://localhost:5173" << account << true;
        QTest::newRow("remote http") << "smtp.gmail.com"
                                     << "http://journal.example.test" << account << false;
        QTest::newRow("look-alike loopback") << "smtp.gmail.com"
                                             << "http://127.0.0.1.example.test" << account << false;
        // An origin is scheme, host and port. The reset link adds its own path after it, so an
        // origin that already has one is refused.
        QTest::newRow("origin with a path") << "smtp.gmail.com"
                                            << "https://example.test/x" << account << false;
        QTest::newRow("no scheme") << "smtp.gmail.com"
                                   << "journal.example.test" << account << false;
        // SMTP ends its commands with CR LF, so a line break in a field could begin a command of
        // its own if it reached the connection.
        QTest::newRow("host with a command") << "smtp.gmail.com\r\nQUIT"
                                             << "https://example.test" << account << false;
        QTest::newRow("not an address") << "smtp.gmail.com"
                                        << "https://example.test"
                                        << "owner" << false;
    }

    // Builds the request by hand because saveEmail() fixes the account and origin and expects
    // success. The user name doubles as the sender address, so a row with a bad address spoils
    // both fields.
    void emailSettingsRefuseUnusableFields()
    {
        QFETCH(QString, host);
        QFETCH(QString, origin);
        QFETCH(QString, username);
        QFETCH(bool, accepted);
        const boost::json::object body{
            {"host", host.toStdString()},         {"port", 465},
            {"username", username.toStdString()}, {"from_email", username.toStdString()},
            {"password", kMailPassword},          {"app_origin", origin.toStdString()}};
        auto call = api_->request("PUT", "/admin/email-settings", ownerToken_, boost::json::value(body));
        if (accepted) {
            QCOMPARE(test::waitFor(std::move(call))->at("app_origin").as_string(), origin.toStdString());
        } else {
            // has_password must still be false after a refusal. The body carries a usable
            // password, so this shows that no part of it is saved when another field is refused.
            QCOMPARE(test::failureOf(std::move(call)).status, std::optional<int>(422));
            QCOMPARE(
                test::waitFor(api_->request("GET", "/admin/email-settings", ownerToken_))->at("has_password"),
                boost::json::value(false));
        }
    }

    // Takes the settings through three states: a password the server refuses, the right one, and a
    // changed one. `verified` must follow each step, and it is read again through the settings
    // route to show that it was saved and not just answered.
    void verifySignsInToTheMailServer()
    {
        MailServer mail;
        QVERIFY(mail.port() > 0);
        // These are the right sixteen letters with spaces between them. The service uses the
        // password as it was sent, so the server refuses it, which makes this the wrong-password
        // case.
        saveEmail("127.0.0.1", mail.port(), "abcd efgh ijkl mnop"); // spaces are the app's to strip
        const ApiFailure refused =
            test::failureOf(api_->request("POST", "/admin/email-settings/verify", ownerToken_));
        QCOMPARE(refused.status, std::optional<int>(400));
        QVERIFY2(refused.message.contains(QStringLiteral("refused the sign-in")),
                 qPrintable(refused.message));
        QCOMPARE(emailSettings().at("verified").as_bool(), false);

        saveEmail("127.0.0.1", mail.port(), kMailPassword);
        const JsonDocument verified =
            test::waitFor(api_->request("POST", "/admin/email-settings/verify", ownerToken_));
        QCOMPARE(verified->at("verified").as_bool(), true);
        QCOMPARE(emailSettings().at("verified").as_bool(), true);
        QVERIFY(mail.messages().isEmpty()); // the check sends nothing

        // A changed account must be checked again.
        saveEmail("127.0.0.1", mail.port(), "another app password");
        QCOMPARE(emailSettings().at("verified").as_bool(), false);
    }

    void verifyReportsAnUnreachableServer_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("closed port") << "127.0.0.1";
        QTest::newRow("unknown host") << "mail.invalid";
    }

    void verifyReportsAnUnreachableServer()
    {
        QFETCH(QString, host);
        saveEmail(host.toStdString(), closedPort(), kMailPassword);
        // An answer later than the client's own time-out would fail with the client's text instead.
        const ApiFailure failure =
            test::failureOf(api_->request("POST", "/admin/email-settings/verify", ownerToken_));
        // The status is optional, so it is tested for presence before it is read. A code from 400
        // to 499 is accepted, and the message tells this case apart from a refused sign-in.
        QVERIFY(failure.status && *failure.status >= 400 && *failure.status < 500);
        QVERIFY2(failure.message.contains(QStringLiteral("could not be reached")),
                 qPrintable(failure.message));
        QCOMPARE(emailSettings().at("verified").as_bool(), false);
    }

    // The service is new and has no mail settings, so there is nothing to verify; the conflict
    // status sets this apart from a failed sign-in, which is 400.
    void verifyNeedsSavedSettings()
    {
        const ApiFailure failure =
            test::failureOf(api_->request("POST", "/admin/email-settings/verify", ownerToken_));
        QCOMPARE(failure.status, std::optional<int>(409));
    }

    // Follows a reset link from the command that makes it, through the mail server, to a login
    // with the new password. The command runs as a separate process on the data folder of the
    // service that is running here.
    void resetLinkIsMailedThroughTheVerifiedAccount()
    {
        MailServer mail;
        QVERIFY(mail.port() > 0);
        saveEmail("127.0.0.1", mail.port(), kMailPassword);
        const QStringList arguments{QStringLiteral("reset-token"),
                                    QStringLiteral("--data"),
                                    service_->dataDir(),
                                    QStringLiteral("--email"),
                                    QStringLiteral("member@example.test"),
                                    QStringLiteral("--send")};
        // The settings are saved but not yet verified, so the first run must refuse and end with
        // 1. The same arguments succeed after the verify request, which leaves verification as the
        // one difference.
        const CommandResult unverified = runService(arguments);
        QCOMPARE(unverified.exitCode, 1);
        QVERIFY(unverified.err.contains(QStringLiteral("not set up and verified")));

        test::waitFor(api_->request("POST", "/admin/email-settings/verify", ownerToken_));
        const CommandResult sent = runService(arguments);
        QCOMPARE(sent.exitCode, 0);
        QVERIFY(!sent.out.contains(QStringLiteral("token="))); // the link goes by mail only
        // Polls, because the message file may appear in the inbox slightly after the command has
        // ended.
        QTRY_COMPARE(mail.messages().size(), 1);
        const QString message = mail.messages().constFirst();
        QVERIFY(message.contains(QStringLiteral("X-Envelope-To: <member@example.test>")));
        QVERIFY(message.contains(QStringLiteral("Subject: Reset your Ambrel password")));
        // The dots are escaped to match literally, and (\S+) takes the token up to the next white
        // space. The token follows a #, so it is part of the fragment, which a browser does not
        // send to the server when it opens the page.
        const QRegularExpression link(
            QStringLiteral("https://journal\\.example\\.test/reset-password#token=(\\S+)"));
        const QRegularExpressionMatch match = link.match(message);
        QVERIFY2(match.hasMatch(), qPrintable(message));

        // The mailed link resets the password.
        const boost::json::object reset{{"token", match.captured(1).toStdString()},
                                        {"password", "a brand new password for max"}};
        test::waitFor(api_->request("POST", "/auth/reset-password", std::nullopt, boost::json::value(reset)));
        test::waitFor(api_->login(QStringLiteral("member@example.test"),
                                  QStringLiteral("a brand new password for max"), false));
    }

    // --- Google sign-in settings ---

    void googleSecretIsSealedAndKept()
    {
        // Saves a client with a secret, then changes the client id with an empty secret. The first
        // secret must survive that, readable through the key file but absent from answers, stored
        // bytes and logged requests.
        const std::string secret = "GOCSPX-a-client-secret-for-tests";
        boost::json::object saved = saveGoogle("client-1.apps.googleusercontent.com", secret, true);
        // The whole object is compared, so an extra field holding the secret would fail here.
        QCOMPARE(saved, (boost::json::object{{"client_id", "client-1.apps.googleusercontent.com"},
                                             {"enabled", true},
                                             {"has_secret", true}}));
        // Asked without a token: the sign-in screen needs this answer before anyone is signed in.
        QCOMPARE(test::waitFor(api_->request("GET", "/auth/google/status"))->at("enabled").as_bool(), true);

        saved = saveGoogle("client-2.apps.googleusercontent.com", "", false);
        QCOMPARE(saved.at("has_secret").as_bool(), true);
        QCOMPARE(saved.at("enabled").as_bool(), false);
        QCOMPARE(test::waitFor(api_->request("GET", "/auth/google/status"))->at("enabled").as_bool(), false);

        // Opens the box with the service's own key file and reads the stored secret back. This
        // shows that the first secret was kept through the second save, which has_secret alone
        // could not tell.
        const service::SecretBox box(service::SecretBox::keyFileFor(service_->dataDir().toStdString()));
        QCOMPARE(service::googleClientSecret(store(), box), std::optional<std::string>(secret));
        const std::string answered =
            text(*test::waitFor(api_->request("GET", "/admin/google-signin", ownerToken_)));
        QVERIFY(answered.find(secret) == std::string::npos);
        QVERIFY(!service_->storeBytes().contains(QByteArray::fromStdString(secret)));
        for (const auto &logged : service_->server().requestsTo("PUT", "/admin/google-signin"))
            QVERIFY(logged.body.find(secret) == std::string::npos);
    }

    // A client id without a secret is not enough to switch sign-in on. The refused request must
    // leave the setting off as well as answer 422.
    void googleCannotBeEnabledWithoutAClient()
    {
        const boost::json::object body{
            {"client_id", "client.apps.googleusercontent.com"}, {"client_secret", ""}, {"enabled", true}};
        const ApiFailure failure = test::failureOf(
            api_->request("PUT", "/admin/google-signin", ownerToken_, boost::json::value(body)));
        QCOMPARE(failure.status, std::optional<int>(422));
        QCOMPARE(
            test::waitFor(api_->request("GET", "/admin/google-signin", ownerToken_))->at("enabled").as_bool(),
            false);
    }

    // --- broadcast notifications ---

    void broadcastReachesEveryOpenStream()
    {
        // Opens the member's stream and waits for its first event before broadcasting. That way
        // the stream is known to be connected, and the broadcast must arrive as the second event.
        auto stream = api_->notificationEvents(memberToken_);
        QSignalSpy events(stream.get(), &NotificationStream::event);
        stream->start();
        QVERIFY(events.wait(5000));

        const boost::json::object body{{"title", "  Maintenance tonight "},
                                       {"body", " The journal restarts at 22:00. "}};
        test::waitFor(api_->request("POST", "/admin/notifications", ownerToken_, boost::json::value(body)));
        // The event may already have come while the request was answered.
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 2, 5000);
        // An event carries the list of notifications as JSON in its first argument. Title and body
        // must arrive with the white space at both ends removed.
        const boost::json::value last = events.last().at(0).value<boost::json::value>();
        const boost::json::array &items = last.at("items").as_array();
        QCOMPARE(items.size(), std::size_t(1));
        QCOMPARE(items[0].at("title").as_string(), "Maintenance tonight");
        QCOMPARE(items[0].at("body").as_string(), "The journal restarts at 22:00.");

        // Every user has it, the owner too.
        QCOMPARE(notificationSnapshotFor(owner_.id).at("items").as_array().size(), std::size_t(1));
    }

    void broadcastRefusesEmptyOrLongText_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        QTest::newRow("empty title") << "   "
                                     << "body" << 422;
        QTest::newRow("empty body") << "title"
                                    << "" << 422;
        // The letter é takes two bytes in UTF-8, so 120 of them are 240 bytes. Accepting 120 and
        // refusing 121 shows that the limit counts characters, not bytes.
        QTest::newRow("121 characters") << QString(121, QChar(0x00e9)) << "body" << 422;
        QTest::newRow("120 characters") << QString(120, QChar(0x00e9)) << "body" << 201;
        QTest::newRow("2001 characters") << "title" << QString(2001, QLatin1Char('x')) << 422;
        QTest::newRow("2000 characters") << "title" << QString(2000, QLatin1Char('x')) << 201;
        // Joined from parts because a NUL inside a plain C string literal would end the text
        // there.
        QTest::newRow("NUL in the title")
            << QStringLiteral("Main") + QChar(0) + QStringLiteral("tenance") << "body" << 422;
        QTest::newRow("tab in the title") << "Main\ttenance"
                                          << "body" << 422;
        QTest::newRow("line break in the title") << "Main\ntenance"
                                                 << "body" << 422;
        // U+202E makes the text after it run from right to left, so a title could be displayed as
        // something other than what it says. The isolate U+2066 is refused in the body as well.
        QTest::newRow("override in the title") << QChar(0x202e) + QStringLiteral("tonight") << "body" << 422;
        QTest::newRow("ANSI escape in the body") << "title"
                                                 << "\x1b[2J cleared" << 422;
        QTest::newRow("C1 control in the body")
            << "title" << QStringLiteral("a") + QChar(0x85) + QStringLiteral("b") << 422;
        QTest::newRow("isolate in the body")
            << "title" << QStringLiteral("a") + QChar(0x2066) + QStringLiteral("b") << 422;
        // Line feeds, tabs and CR LF are allowed in the body, although the title refuses a tab or
        // line break.
        QTest::newRow("line breaks and tabs in the body")
            << "title"
            << "Tonight:\n\t22:00 restart\r\nBack by 22:05" << 201;
    }

    // An accepted broadcast must reach the member as one notification; a refused one must leave
    // the list empty, so a text is not stored before it is checked.
    void broadcastRefusesEmptyOrLongText()
    {
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(int, status);
        const boost::json::object body{{"title", title.toStdString()}, {"body", message.toStdString()}};
        auto call = api_->request("POST", "/admin/notifications", ownerToken_, boost::json::value(body));
        if (status == 201) {
            test::waitFor(std::move(call));
            QCOMPARE(notificationSnapshotFor(member_.id).at("items").as_array().size(), std::size_t(1));
        } else {
            QCOMPARE(test::failureOf(std::move(call)).status, std::optional<int>(status));
            QVERIFY(notificationSnapshotFor(member_.id).at("items").as_array().empty());
        }
    }

    // --- backups ---

    void backupTakenWhileWritersWriteRestoresRowForRow()
    {
        // Takes a backup while four threads insert notifications, restores it with the command
        // line program and compares the two databases table by table. The copy must be one
        // consistent moment of a store that kept changing.
        const QString data = service_->dataDir();
        // With no backup made yet there is no recovery key file either; the status after the run
        // shows that the first backup creates it.
        const JsonDocument before = test::waitFor(api_->request("GET", "/admin/backups", ownerToken_));
        QCOMPARE(before->at("recovery_key_present").as_bool(), false);
        QCOMPARE(before->at("off_device_copy").as_bool(), false);
        QCOMPARE(before->at("latest_success"), boost::json::value(nullptr));

        std::atomic<bool> stop = false;
        std::atomic<int> written = 0;
        std::vector<std::thread> writers;
        // The writers add notifications for the member through the same store the backup copies,
        // until `stop` is set. Both variables are atomic because the test's thread reads and
        // writes them at the same time.
        for (int w = 0; w < 4; ++w) {
            writers.emplace_back([&, w] {
                while (!stop) {
                    service::addNotification(store(), service_->server().notifications(), member_.id,
                                             {{"kind", "message"},
                                              {"title", "writer " + std::to_string(w)},
                                              {"body", std::string(200, 'x')}});
                    ++written;
                }
            });
        }
        // More than fifty rows exist before the backup is asked for, which is what the lower
        // limits on row_count and on the restored notifications rest on.
        QTRY_VERIFY(written > 50);
        const boost::json::object run = backedUp();
        QTRY_VERIFY(written > 200); // still writing after the backup
        // The threads must have ended before the databases are compared: a row added between two
        // queries would make the result depend on timing.
        stop = true;
        for (std::thread &writer : writers)
            writer.join();

        QCOMPARE(run.at("status").as_string(), "succeeded");
        // A time here means that the run restored its own archive as a check before it called
        // itself succeeded.
        QVERIFY(!run.at("restore_tested_at").is_null());
        QVERIFY(run.at("row_count").as_int64() > 50);
        const QString archive =
            data + "/backups/" + QString::fromStdString(std::string(run.at("filename").as_string()));
        QCOMPARE(QFileInfo(archive).size(), run.at("file_bytes").as_int64());
        // The folder can be entered by its owner alone, and the archive and recovery key can be
        // read by the owner alone. Whoever holds both files can restore the whole journal.
        QCOMPARE(fileMode(data + "/backups"), 0700);
        QCOMPARE(fileMode(archive), 0600);
        QCOMPARE(fileMode(data + "/backup-recovery.key"), 0600);

        const JsonDocument after = test::waitFor(api_->request("GET", "/admin/backups", ownerToken_));
        QCOMPARE(after->at("recovery_key_present").as_bool(), true);
        QCOMPARE(after->at("latest_file_missing").as_bool(), false);
        QVERIFY(after->at("off_device_detail").as_string().find("no off-device copy") != std::string::npos);
        QCOMPARE(after->at("runs").as_array().size(), std::size_t(1));

        QTemporaryDir target;
        // A subfolder that does not exist yet, so the restore makes it itself and meets no files
        // in the way.
        const QString restored = target.path() + "/restored";
        const CommandResult result =
            runService({QStringLiteral("restore-backup"), QStringLiteral("--archive"), archive,
                        QStringLiteral("--recovery-key"), data + "/backup-recovery.key",
                        QStringLiteral("--data"), restored});
        QCOMPARE(result.exitCode, 0);
        const QString restoredDb = restored + "/journal.sqlite3";
        const QString liveDb = data + "/journal.sqlite3";
        // The count recorded by the run and the count of the restored file must be the same
        // number, over the whole database.
        QCOMPARE(service::countDatabaseRows(restoredDb.toStdString()), run.at("row_count").as_int64());
        // The connection-secrets key came along, so sealed values still open.
        QCOMPARE(fileBytes(restored + "/connection-secrets.key"),
                 fileBytes(data + "/connection-secrets.key"));
        QVERIFY(!fileBytes(data + "/connection-secrets.key").isEmpty());
        // Compares in both directions. The restored copy may hold nothing the live store lacks,
        // except in backup_runs, whose row changed when the run ended. The live store may have
        // more only in the tables written to after the copy: notifications, runs and the audit
        // log.
        for (const std::string &table : tablesOf(liveDb)) {
            // Nothing the live one lacks; the run itself was copied while it was still running.
            if (table != "backup_runs") QVERIFY2(rowsMissing(restoredDb, liveDb, table) == 0, table.c_str());
            if (table != "notifications" && table != "backup_runs" && table != "owner_audit_log")
                QVERIFY2(rowsMissing(liveDb, restoredDb, table) == 0, table.c_str());
        }
        // One consistent moment: the notifications copied are the first ones, without a gap.
        sqlite3 *db = nullptr;
        sqlite3_open_v2(restoredDb.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *statement = nullptr;
        // Ids count up from 1, so with no gap the number of rows equals the highest id. Rows 1 to
        // 73 give 73 and 73; if row 40 were missing the result would be 72 and 73.
        sqlite3_prepare_v2(db, "SELECT COUNT(*), MAX(id) FROM notifications", -1, &statement, nullptr);
        QCOMPARE(sqlite3_step(statement), SQLITE_ROW);
        QVERIFY(sqlite3_column_int64(statement, 0) > 50);
        QCOMPARE(sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1));
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }

    void restoreRefusesWhatItCannotTrust_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong recovery key") << "key"
                                            << "This recovery key does not belong to this archive.";
        QTest::newRow("truncated archive") << "truncate"
                                           << "The archive is incomplete";
        QTest::newRow("changed byte") << "flip"
                                      << "The archive is damaged";
        QTest::newRow("folder not empty") << "occupied"
                                          << "is not empty";
    }

    // Works on a copy of a real archive and damages one thing per row, so the message expected
    // from the restore command belongs to that one cause.
    void restoreRefusesWhatItCannotTrust()
    {
        QFETCH(QString, damage);
        QFETCH(QString, error);
        const boost::json::object run = backedUp();
        QTemporaryDir work;
        QString archive = service_->dataDir() + "/backups/" +
                          QString::fromStdString(std::string(run.at("filename").as_string()));
        QString key = service_->dataDir() + "/backup-recovery.key";
        QFile original(archive);
        QVERIFY(original.open(QIODevice::ReadOnly));
        QByteArray bytes = original.readAll();
        if (damage == "key") {
            key = work.path() + "/other.key";
            service::SecretBox other(key.toStdString()); // a fresh key of its own
        } else if (damage == "truncate") {
            bytes.chop(100);
        } else if (damage == "flip") {
            // Flips the lowest bit of the byte 40 places from the end. The length stays the same,
            // so the archive must be reported as damaged and not as incomplete.
            bytes[bytes.size() - 40] = char(bytes[bytes.size() - 40] ^ 0x01);
        }
        archive = work.path() + "/copy.ambrel-backup";
        QFile copy(archive);
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(bytes);
        copy.close();
        const QString target = work.path() + "/restored";
        if (damage == "occupied") {
            QDir().mkpath(target);
            // Opening for writing creates an empty file, and the temporary QFile closes it at the
            // end of the statement. Even an empty journal file must stop the restore.
            QFile(target + "/journal.sqlite3").open(QIODevice::WriteOnly);
        }
        const CommandResult result =
            runService({QStringLiteral("restore-backup"), QStringLiteral("--archive"), archive,
                        QStringLiteral("--recovery-key"), key, QStringLiteral("--data"), target});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(error), qPrintable(result.err));
        // The occupied row is left out because the test put that file there itself. In the other
        // rows no journal may appear, since the archive was not accepted.
        if (damage != "occupied") QVERIFY(!QFile::exists(target + "/journal.sqlite3"));
    }

    void backupRunIsAnsweredBeforeItEnds()
    {
        // The gate is declared before `held`, so it is destroyed after it. When a check fails and
        // the function returns early, the destructor of `held` opens the gate and waits for the
        // run while the gate still exists.
        Gate gate;
        service::Backups &backups = service_->server().backups();
        const HeldRuns held(backups, gate, "copied");
        // Answered while the run is held on its own thread.
        const JsonDocument asked = test::waitFor(api_->request("POST", "/admin/backups/run", ownerToken_));
        // From here the run's own thread is known to stand at the stage "copied", so the status
        // and the second request below meet a run that really is in progress.
        QTRY_VERIFY_WITH_TIMEOUT(gate.reached(), 60000);
        const boost::json::object &run = asked->at("run").as_object();
        QCOMPARE(run.at("status").as_string(), "running");
        QCOMPARE(run.at("trigger").as_string(), "manual");
        // No message, so the screen says the backup was requested rather than done.
        QVERIFY(!asked->as_object().contains("message"));
        const JsonDocument during = test::waitFor(api_->request("GET", "/admin/backups", ownerToken_));
        QCOMPARE(during->at("runs").at(0).at("status").as_string(), "running");

        const ApiFailure second = test::failureOf(api_->request("POST", "/admin/backups/run", ownerToken_));
        QCOMPARE(second.status, std::optional<int>(409));
        QVERIFY2(second.message.contains(QStringLiteral("already running")), qPrintable(second.message));

        gate.open();
        QTRY_VERIFY_WITH_TIMEOUT(!backups.running(), 60000);
        const boost::json::object finished = runById(run.at("id").as_int64());
        QCOMPARE(finished.at("status").as_string(), "succeeded");
        QVERIFY(!finished.at("restore_tested_at").is_null());
        // The hook is still in place, but the gate stays open once opened, so this run passes the
        // stage without stopping.
        QCOMPARE(backedUp().at("status").as_string(), "succeeded"); // the next request starts a run again
    }

    // The names must be those the backup passes to its stage hook. A name that never comes leaves
    // `reached` false and fails the test instead of skipping the check.
    void backupNeverLeavesAReadableCopy_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::newRow("copied") << "copied";
        QTest::newRow("archive written") << "written";
        QTest::newRow("restore check") << "checking";
        QTest::newRow("checked") << "checked";
    }

    // Uses a Backups object of its own on the service's store, with archives and recovery key in a
    // separate folder, and scans that folder from the hook at the chosen stage. The scan must find
    // no open database and no connection key.
    void backupNeverLeavesAReadableCopy()
    {
        QFETCH(QString, stage);
        QTemporaryDir archives;
        service::Backups backups(store(), settingsWithFolder(archives.path()));
        const QByteArray connectionKey = fileBytes(service_->dataDir() + "/connection-secrets.key");
        // The key must really have been read: an empty array is contained in every file, so the
        // scan would report them all.
        QVERIFY(connectionKey.size() == 32);
        QStringList readable;
        bool reached = false;
        backups.setStageHook([&](std::string_view at) {
            if (at != stage.toStdString()) return;
            reached = true;
            readable = readableFilesUnder(archives.path(), connectionKey);
        });
        QCOMPARE(backups.runNow().at("run").at("status").as_string(), "succeeded");
        QVERIFY(reached);
        QVERIFY2(readable.isEmpty(), qPrintable(readable.join(QStringLiteral(", "))));
        // Scans once more after the run. Together with the count of one entry in the archive
        // folder, this shows that the finished run left its sealed archive and no working files.
        QVERIFY(readableFilesUnder(archives.path(), connectionKey).isEmpty());
        QCOMPARE(
            QDir(archives.path() + "/archives").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
    }

    // Prepares a data folder as a killed backup would leave it and starts a server on it. The
    // start must delete the working files, keep the finished archive and close the run that no
    // process will complete.
    void startClearsWhatAnInterruptedBackupLeft()
    {
        QTemporaryDir data;
        const QString folder = data.path() + "/backups";
        {
            // The block closes this store before the server opens the same folder. One planted run
            // is still "running", the other is a success that must not be touched.
            service::Store planted(data.path().toStdString());
            auto db = planted.lock();
            db.prepare(
                  "INSERT INTO backup_runs (started_at, trigger, status) VALUES (1, 'manual', 'running')")
                .run();
            db.prepare("INSERT INTO backup_runs (started_at, trigger, status, filename) "
                       "VALUES (2, 'manual', 'succeeded', 'journal-kept.ambrel-backup')")
                .run();
        }
        QVERIFY(QDir().mkpath(folder + "/restore-check-Ab12Cd/data"));
        writeBytes(folder + "/restore-check-Ab12Cd/data/journal.sqlite3", "SQLite format 3");
        writeBytes(folder + "/journal-20260101T000000000Z-000001.ambrel-backup.partial", "half");
        writeBytes(folder + "/journal-kept.ambrel-backup", "whole");

        service::ServerOptions options;
        options.dataDir = data.path().toStdString();
        options.certPath = AMBREL_TEST_SERVER_CERT;
        options.keyPath = AMBREL_TEST_SERVER_KEY;
        service::Server restarted(options);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("journal-kept.ambrel-backup")});
        // The newest run comes first, so runs[0] is the success inserted second and runs[1] is the
        // interrupted one. find() == 0 means that the error text begins with "Interrupted".
        const boost::json::array runs = restarted.backups().status().at("runs").as_array();
        QCOMPARE(runs.size(), std::size_t(2));
        QCOMPARE(runs[1].at("status").as_string(), "failed");
        QVERIFY(runs[1].at("error").as_string().find("Interrupted") == 0);
        QCOMPARE(runs[0].at("status").as_string(), "succeeded");
        QVERIFY(runs[0].at("error").is_null());
    }

    void openingRefusesAFolderAnInterruptedRestoreLeft_data()
    {
        QTest::addColumn<QString>("leftover");
        QTest::newRow("half-written journal in the folder") << "/journal/journal.sqlite3.partial";
        QTest::newRow("folder beside it") << "/journal.restoring-Xy12Zw/journal.sqlite3.partial";
    }

    // A half-restored folder must not be opened as if it were a new, empty journal. The test tries
    // it directly through Store and then by starting the service program, and both must say what
    // stands in the way.
    void openingRefusesAFolderAnInterruptedRestoreLeft()
    {
        QFETCH(QString, leftover);
        QTemporaryDir work;
        const QString file = work.path() + leftover;
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        writeBytes(file, "SQLite format 3");
        // What the message has to name depends on where the leftover is. Inside the journal folder
        // it is the file itself; for /journal.restoring-Xy12Zw/journal.sqlite3.partial it is the
        // folder that holds it.
        const QString named =
            leftover.startsWith(QStringLiteral("/journal/")) ? file : QFileInfo(file).path();
        // Stays empty if the store opens without an exception, and the check for the name then
        // fails.
        QString refusal;
        try {
            service::Store opened((work.path() + "/journal").toStdString());
        } catch (const std::exception &error) {
            refusal = QString::fromUtf8(error.what());
        }
        QVERIFY2(refusal.contains(named), qPrintable(refusal));
        // The refusal has to come before a database is created, or the next start would find an
        // apparently valid empty journal.
        QVERIFY(!QFile::exists(work.path() + "/journal/journal.sqlite3"));

        // So does the service itself, saying why.
        const CommandResult started = runService(
            {QStringLiteral("--data"), work.path() + "/journal", QStringLiteral("--port"),
             QStringLiteral("0"), QStringLiteral("--cert"), QStringLiteral(AMBREL_TEST_SERVER_CERT),
             QStringLiteral("--key"), QStringLiteral(AMBREL_TEST_SERVER_KEY)});
        QCOMPARE(started.exitCode, 1);
        QVERIFY2(started.err.contains(named), qPrintable(started.err));
    }

    void refusedRestoreLeavesTheTargetForARetry_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("error");
        QTest::newRow("damaged journal") << "damaged"
                                         << "integrity check";
        QTest::newRow("another program's database") << "foreign"
                                                    << "is not an Ambrel journal";
        QTest::newRow("not a database") << "text"
                                        << "not an SQLite database";
    }

    // The archives here are sealed correctly with the right key, but what is inside is no usable
    // journal. The restore must refuse after opening them, leave nothing behind, and then accept a
    // good archive for the same target.
    void refusedRestoreLeavesTheTargetForARetry()
    {
        QFETCH(QString, database);
        QFETCH(QString, error);
        QTemporaryDir work;
        const QString key = work.path() + "/recovery.key";
        // Making the box also creates the key file, and the restore command is given that same
        // file.
        const service::SecretBox recovery(key.toStdString());
        std::string image;
        if (database == "damaged") {
            // The index is the first byte of the last page: with 10 pages of 4096 bytes, 40960 -
            // 4096 = 36864. The file header stays intact, so the file still opens as SQLite and
            // the integrity check has to find the fault.
            image = journalImage(work.path() + "/source");
            // The last page's type byte: a page no b-tree can read.
            image[image.size() - pageSize(image)] = char(0x7f);
        } else if (database == "foreign") {
            image = foreignImage();
        } else {
            image = "not a database at all";
        }
        const QString bad = work.path() + "/bad.ambrel-backup";
        // The third argument is the connection key put into the archive: 32 letters k, which the
        // good restore below must write to connection-secrets.key.
        writeBytes(bad, service::sealedBackup(recovery, image, std::string(32, 'k')));
        const QString target = work.path() + "/restored";
        const auto restore = [&](const QString &archive) {
            return runService({QStringLiteral("restore-backup"), QStringLiteral("--archive"), archive,
                               QStringLiteral("--recovery-key"), key, QStringLiteral("--data"), target});
        };
        const CommandResult refused = restore(bad);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains(error), qPrintable(refused.err));
        QVERIFY(!QFileInfo::exists(target));
        // The pattern also covers names such as restored.restoring-..., so no working folder may
        // stay beside the target either.
        QCOMPARE(QDir(work.path()).entryList({QStringLiteral("restored*")}, QDir::AllEntries), QStringList());

        const QString good = work.path() + "/good.ambrel-backup";
        writeBytes(good, service::sealedBackup(recovery, journalImage(work.path() + "/other"),
                                               std::string(32, 'k')));
        const CommandResult retried = restore(good);
        QCOMPARE(retried.exitCode, 0);
        QVERIFY2(retried.out.startsWith(QStringLiteral("Restored ")), qPrintable(retried.out));
        QCOMPARE(fileBytes(target + "/connection-secrets.key"), QByteArray(32, 'k'));
        QCOMPARE(fileMode(target), 0700);
        // Opening the result as a store is the final proof: the restored folder works as a data
        // folder and has a schema version.
        service::Store reopened(target.toStdString());
        QVERIFY(reopened.schemaVersion() > 0);
    }

    void restoreClearsWhatItsInterruptedRunLeft_data()
    {
        QTest::addColumn<QString>("leftover");
        QTest::newRow("half-written journal in the folder") << "/restored/journal.sqlite3.partial";
        QTest::newRow("folder beside it") << "/restored.restoring-Qw34Er/journal.sqlite3";
    }

    // The same leftovers that keep a store from opening must not keep the restore from being run
    // again. The command removes them, whether in the target or beside it, and finishes.
    void restoreClearsWhatItsInterruptedRunLeft()
    {
        QFETCH(QString, leftover);
        QTemporaryDir work;
        QVERIFY(QDir().mkpath(QFileInfo(work.path() + leftover).path()));
        writeBytes(work.path() + leftover, "SQLite format 3");
        const QString key = work.path() + "/recovery.key";
        const service::SecretBox recovery(key.toStdString());
        const QString archive = work.path() + "/good.ambrel-backup";
        // Sealed without a connection key, so the restored folder is expected to hold the journal
        // and no other file.
        writeBytes(archive, service::sealedBackup(recovery, journalImage(work.path() + "/source")));
        const QString target = work.path() + "/restored";
        const CommandResult result =
            runService({QStringLiteral("restore-backup"), QStringLiteral("--archive"), archive,
                        QStringLiteral("--recovery-key"), key, QStringLiteral("--data"), target});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(QDir(target).entryList(QDir::Files), QStringList{QStringLiteral("journal.sqlite3")});
        QCOMPARE(QDir(work.path()).entryList({QStringLiteral("restored*")}, QDir::AllEntries),
                 QStringList{QStringLiteral("restored")});
        service::Store reopened(target.toStdString());
        QVERIFY(reopened.schemaVersion() > 0);
    }

    // Five runs with three archives kept. Runs 0 to 2 delete nothing and carry no warning; run 3
    // deletes the first archive and run 4 the second, so names[2] to names[4] remain and each of
    // the last two warnings speaks of one archive.
    void retentionKeepsExactlyTheLatest()
    {
        QTemporaryDir folder;
        service::BackupSettings settings =
            service::BackupSettings::forDataFolder(service_->dataDir().toStdString());
        settings.folder = (folder.path() + "/archives").toStdString();
        settings.recoveryKeyFile = (folder.path() + "/recovery.key").toStdString();
        settings.keep = 3;
        service::Backups backups(store(), settings);
        std::vector<std::string> names;
        for (int i = 0; i < 5; ++i) {
            const boost::json::object run = backups.runNow().at("run").as_object();
            names.emplace_back(run.at("filename").as_string());
            QCOMPARE(run.at("retention_warning").is_null(), i < 3);
        }
        QStringList kept = QDir(folder.path() + "/archives").entryList(QDir::Files, QDir::Name);
        QCOMPARE(kept, (QStringList{QString::fromStdString(names[2]), QString::fromStdString(names[3]),
                                    QString::fromStdString(names[4])}));
        const boost::json::object status = backups.status();
        QCOMPARE(status.at("runs").as_array()[0].at("retention_warning").as_string(),
                 "Deleted 1 older archive; the latest 3 are kept.");
        // The file names sort in the order they were made, so a listing by name is also a listing
        // by age.
        QVERIFY(std::is_sorted(names.begin(), names.end()));
    }

private:
    // Holds a backup's thread at one stage until the test lets it go.
    class Gate {
    public:
        // Called on the backup's thread. It notes the arrival and then sleeps until open() was
        // called. The condition is checked before sleeping and after each wake, so an earlier
        // open() or a stray wake-up does no harm.
        void hold()
        {
            std::unique_lock lock(mutex_);
            reached_ = true;
            opened_.wait(lock, [this] { return open_; });
        }
        // The flag is set under the mutex so that a thread between its check and its sleep cannot
        // miss the signal. It is not reset, so a gate opens once for good.
        void open()
        {
            {
                std::lock_guard lock(mutex_);
                open_ = true;
            }
            opened_.notify_all();
        }
        // Tells the test's thread whether a run has come to the gate. It stays true after the run
        // has gone on.
        bool reached()
        {
            std::lock_guard lock(mutex_);
            return reached_;
        }
        ~Gate() { open(); }

    private:
        // Guards open_ and reached_, which the test's thread and the backup's thread share.
        std::mutex mutex_;
        std::condition_variable opened_;
        bool open_ = false;
        bool reached_ = false;
    };

    // Holds every run at the stage while it lives; on leaving, lets them go and waits for them to end.
    class HeldRuns {
    public:
        HeldRuns(service::Backups &backups, Gate &gate, std::string stage) : backups_(backups), gate_(gate)
        {
            // The stage is captured by value because the hook outlives the constructor's
            // parameter. The gate is captured by reference and must therefore outlive the hook.
            backups_.setStageHook([&gate, stage](std::string_view at) {
                if (at == stage) gate.hold();
            });
        }
        ~HeldRuns()
        {
            // The hook is removed first so that later runs are not stopped, then the gate lets the
            // held run go on. The wait of up to a minute keeps the thread from using the gate or
            // the service after they are gone.
            backups_.setStageHook({});
            gate_.open();
            (void)QTest::qWaitFor([this] { return !backups_.running(); }, 60000);
        }
        // A copy would remove the hook and open the gate when the first of the two is destroyed,
        // while the other still counts on the hold.
        HeldRuns(const HeldRuns &) = delete;
        HeldRuns &operator=(const HeldRuns &) = delete;

    private:
        service::Backups &backups_;
        Gate &gate_;
    };

    // The usual settings for the service's data folder, with archives and recovery key moved under
    // the given folder. A test can then scan that folder and know that its files come from this
    // object's backups.
    service::BackupSettings settingsWithFolder(const QString &folder)
    {
        service::BackupSettings settings =
            service::BackupSettings::forDataFolder(service_->dataDir().toStdString());
        settings.folder = (folder + "/archives").toStdString();
        settings.recoveryKeyFile = (folder + "/recovery.key").toStdString();
        return settings;
    }

    // Files under the folder that give away the journal: an SQLite database or the connection key.
    static QStringList readableFilesUnder(const QString &folder, const QByteArray &connectionKey)
    {
        QStringList found;
        // Hidden files and subfolders are included, since a temporary copy could be either.
        QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const QByteArray bytes = fileBytes(path);
            // Three signs of an open copy: the text that SQLite databases begin with, the
            // connection key's bytes anywhere in a file, or the key file's name. The recovery key
            // itself is not counted.
            if (bytes.startsWith(QByteArrayLiteral("SQLite format 3")) || bytes.contains(connectionKey) ||
                path.endsWith(QStringLiteral("connection-secrets.key")))
                found << path;
        }
        return found;
    }

    // Creates or overwrites the file with exactly these bytes, NULs included, because the length
    // is passed along. The folder must exist. A failed QVERIFY leaves this helper only; the
    // calling test goes on but is marked as failed.
    static void writeBytes(const QString &path, const std::string &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    // A small journal of its own, made and closed in the folder: its whole file.
    static std::string journalImage(const QString &folder)
    {
        {
            // The inner block closes the store before its file is read, so the bytes taken are
            // those of a database no longer in use.
            service::Store journal(folder.toStdString());
            signedInUser(journal, "someone@example.test", "Someone", "member");
        }
        const QByteArray bytes = fileBytes(folder + "/journal.sqlite3");
        return bytes.toStdString();
    }

    static std::size_t pageSize(const std::string &image)
    {
        // An SQLite file keeps its page size in bytes 16 and 17, high byte first: 0x10 0x00 is
        // 4096. 65536 does not fit into two bytes and is written as 1. The casts keep bytes from
        // 0x80 up from turning negative.
        const std::size_t size =
            (static_cast<unsigned char>(image[16]) << 8) | static_cast<unsigned char>(image[17]);
        return size == 1 ? 65536 : size;
    }

    // An intact SQLite database that is nothing of this service's.
    static std::string foreignImage()
    {
        // Built in memory and serialized, so no file is needed. The buffer belongs to SQLite's
        // allocator: it is copied into the string first and then released with sqlite3_free.
        sqlite3 *db = nullptr;
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('a'), ('b');", nullptr,
                     nullptr, nullptr);
        sqlite3_int64 size = 0;
        unsigned char *bytes = sqlite3_serialize(db, "main", &size, 0);
        std::string image(reinterpret_cast<const char *>(bytes), static_cast<std::size_t>(size));
        sqlite3_free(bytes);
        sqlite3_close(db);
        return image;
    }

    // Asks the service for a backup and waits for it to end: the run as the status then lists it.
    boost::json::object backedUp()
    {
        // The reply comes while the run is still going, so its id is all that is used of it. The
        // finished run is read from the status after the wait; a run that takes over a minute
        // gives an empty object.
        const JsonDocument asked = test::waitFor(api_->request("POST", "/admin/backups/run", ownerToken_));
        if (!QTest::qWaitFor([this] { return !service_->server().backups().running(); }, 60000)) return {};
        return runById(asked->at("run").at("id").as_int64());
    }

    // Looks the run up in the service's own status, without a request and so without an audit row.
    // An id that is not listed gives an empty object.
    boost::json::object runById(std::int64_t id)
    {
        const boost::json::object status = service_->server().backups().status();
        for (const boost::json::value &run : status.at("runs").as_array()) {
            if (run.at("id").as_int64() == id) return run.as_object();
        }
        return {};
    }

    // The columns the tests compare as a unit. Time, e-mail address and target are left out and
    // are checked by tests that read the table themselves.
    struct AuditRow {
        std::string userId;
        std::string method;
        std::string route;
        bool allowed = false;
        bool operator==(const AuditRow &) const = default;
    };

    // The log in the order it was written, read straight from the store so that looking at it does
    // not add to it.
    std::vector<AuditRow> auditRows()
    {
        std::vector<AuditRow> rows;
        auto db = store().read();
        auto row = db.prepare("SELECT user_id, method, route, allowed FROM owner_audit_log ORDER BY id");
        while (row.step())
            rows.push_back({row.text(0), row.text(1), row.text(2), row.int64(3) == 1});
        return rows;
    }

    // What the user would see, taken from the store, so it needs neither a token nor a request.
    boost::json::object notificationSnapshotFor(const std::string &userId)
    {
        return service::notificationSnapshot(store(), userId);
    }

    // Saves mail settings as the owner with the fixed test account and returns the service's
    // answer. An empty password keeps the stored one. It expects success, so a test of a refusal
    // has to send its own request.
    boost::json::object saveEmail(const std::string &host, int port, const std::string &password)
    {
        const boost::json::object body{{"host", host},
                                       {"port", port},
                                       {"username", kMailAccount},
                                       {"from_email", kMailAccount},
                                       {"password", password},
                                       {"app_origin", "https://journal.example.test"}};
        return test::waitFor(
                   api_->request("PUT", "/admin/email-settings", ownerToken_, boost::json::value(body)))
            ->as_object();
    }

    // Reads the settings through the owner's route, which also adds an audit row for each call.
    boost::json::object emailSettings()
    {
        return test::waitFor(api_->request("GET", "/admin/email-settings", ownerToken_))->as_object();
    }

    // Saves the Google client as the owner and expects success; an empty secret leaves the stored
    // one in place.
    boost::json::object saveGoogle(const std::string &id, const std::string &secret, bool enabled)
    {
        const boost::json::object body{{"client_id", id}, {"client_secret", secret}, {"enabled", enabled}};
        return test::waitFor(
                   api_->request("PUT", "/admin/google-signin", ownerToken_, boost::json::value(body)))
            ->as_object();
    }

    // Fetched through service_ on each use, because a test may replace the service and its store
    // halfway. It is valid only between init() and cleanup().
    service::Store &store() { return service_->store(); }

    // `count` trades of the member in a new account of that environment, each closed a second apart.
    void addTrades(const char *environment, int count)
    {
        // Zero must return before anything is written: no account is made, and the recursive query
        // below would yield a first row even for a count of 0.
        if (count == 0) return;
        store().transaction([&](service::Store::Locked &db) {
            db.prepare("INSERT INTO accounts (user_id, name, environment, provider, currency, created_at) "
                       "VALUES (?, ?, ?, 'tradingview', 'USD', '')")
                .bindAll(member_.id, environment, environment)
                .run();
            // Generates the rows inside SQLite, which keeps thousands of trades quick to add. For
            // count 3, i runs from 1 to 3: opened at 1000, 2000 and 3000, closed 500 later, gross
            // 0.25, 0.5 and 0.75. lastInsertId() supplies the account inserted just above.
            db.prepare("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?3) "
                       "INSERT INTO trades (user_id, account_id, symbol, direction, quantity, average_entry, "
                       "average_exit, opened_at, closed_at, currency, gross_pnl, fees, swap, net_pnl, "
                       "commission_currency, pnl_basis) SELECT ?1, ?2, 'NAS100', 'long', 1, 1.5, 2.25, "
                       "i * 1000, i * 1000 + 500, 'USD', i * 0.25, 0.1, 0, i * 0.25 - 0.1, 'USD', 'fills' "
                       "FROM n")
                .bindAll(member_.id, db.lastInsertId(), count)
                .run();
        });
    }

    // The answer's gzip as the app reads it: every listed piece of whole trades (all but the head, the
    // tail and the comma between two environments' trades) is read into records on the worker that
    // inflated it, and the records are the answer's text.
    static void readAsRuns(const service::OwnerJournals::Answer &answer)
    {
        const std::string &packed = *answer.gzipped();
        JsonStreamDecoder decoder(JsonStreamDecoder::kBatchBytes, JsonStreamDecoder::Form::Records);
        GzipPieces pieces(decoder);
        // The bytes are wrapped, not copied, so the answer must stay alive while they are read.
        // They are given in one call, and complete() then has to confirm that the stream ended.
        QVERIFY(pieces.feed(QByteArray::fromRawData(packed.data(), static_cast<qsizetype>(packed.size()))));
        QVERIFY(pieces.complete());
        // Confirms that the listed pieces were used. Without this the comparison below could pass
        // on a stream that was simply inflated from start to end.
        QVERIFY(pieces.inflatedInPieces());
        const std::optional<RecordDocument> records = decoder.finishRecords();
        QVERIFY(records);
        QCOMPARE(toJsonText(toJsonValue(**records)), toJsonText(boost::json::parse(*answer.text())));
        // The header's list: at 14 its length, then each piece's deflated and text lengths.
        const auto byteAt = [&packed](std::size_t at) { return static_cast<unsigned char>(packed[at]); };
        // The two bytes at 14 give the list's length, low byte first, and an entry takes 8 bytes:
        // 40 means 5 pieces. The loop then visits pieces 1 to 3, leaving out the head and the
        // tail.
        const std::size_t listed = (byteAt(14) | byteAt(15) << 8) / 8;
        std::size_t runs = 0;
        for (std::size_t piece = 1; piece + 1 < listed; ++piece) {
            // The list starts at 16 and the text length is the second half of an entry: for piece
            // 1 that is 16 + 8 + 4 = 28.
            const std::size_t at = 16 + 8 * piece + 4;
            const std::size_t text =
                byteAt(at) | byteAt(at + 1) << 8 | byteAt(at + 2) << 16 | byteAt(at + 3) << 24;
            // A text of one byte is the comma between two environments, which holds no trade.
            // Longer pieces are counted, and the decoder must have taken exactly that many as
            // ready-made records.
            if (text > 1) ++runs;
        }
        QCOMPARE(decoder.runsTaken(), runs);
    }

    static std::string gunzipped(const std::string &packed)
    {
        std::string text;
        GzipPieces pieces([&text](const char *data, std::size_t size) { text.append(data, size); });
        const bool read =
            pieces.feed(QByteArray::fromRawData(packed.data(), static_cast<qsizetype>(packed.size())));
        // If the stream is broken or cut short, the result is a sentence that equals no journal
        // text, so the caller's comparison fails and shows the cause.
        return read && pieces.complete() ? text : std::string("(not one whole gzip stream)");
    }

    // Declared before api_, so if cleanup() did not run the client is still destroyed before the
    // service.
    std::unique_ptr<ServiceFixture> service_;
    std::unique_ptr<JournalApi> api_;
    service::User owner_;
    QString ownerToken_;
    service::User member_;
    QString memberToken_;
};

// Provides main(), which runs the test class. The .moc file included after it holds the
// meta-object code that Q_OBJECT needs; as the class is declared in a .cpp file, that code has to
// be included here, after the class.
QTEST_MAIN(TestServiceOwner)
#include "test_service_owner.moc"
