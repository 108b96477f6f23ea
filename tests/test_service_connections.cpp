// The local journal service's exchange connections: connecting a key, its sealed storage, the actions,
// the sync records and the demo connection, driven through the app's client.
#include "accounts/auth.h"
#include "core/api.h"
#include "core/json.h"
#include "core/service_config.h"
#include "demo/demo_seed.h"
#include "connections/exchange_connections.h"
#include "store/secret_box.h"
#include "store/store.h"
#include "support/exchange_keys.h"
#include "support/service_fixture.h"
#include "support/signed_in_user.h"
#include "support/task_helpers.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <sys/stat.h>
#include <tuple>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// Runs the journal service in-process and checks its exchange connections from two sides: through
// the HTTP client, as the app sees them, and directly in the service's store and key file. A test
// usually connects a freshly generated key, acts on the connection by its id and then reads back
// the connection list, the history or the review records. The exchange cannot be reached from
// here, so a connect or a sync succeeds as a request while its run is recorded as unreachable. The
// last tests leave HTTP aside and work on the secret box and the key file themselves.
const std::string kKeyName =
    "orgaavxjohxdb/4p1c8h9e-7m2v-8v2q-9v9k-2z7l9x8n9m1a/rapKnud/5a9o5f1k-5l10-5584-j6j7-r8k8e3m0o7y2";

// Serializes a whole document, so a substring search covers every field at once, including ones a
// test does not name.
std::string text(const boost::json::value &value)
{
    return boost::json::serialize(value);
}

// The base64 line in the middle of a PEM key: distinctive text that only the key holds.
std::string keyLine(const std::string &pem)
{
    // Skips the BEGIN line, then takes the text up to the next line break. The line break itself
    // is left out, because JSON would write it as an escape and a search in serialized text would
    // then miss the key.
    const std::size_t start = pem.find('\n') + 1;
    return pem.substr(start, pem.find('\n', start) - start);
}

} // namespace

// Qt Test runs each private slot as a test, apart from init and cleanup, and a slot ending in
// _data supplies the rows for the test of the same name. init and cleanup surround every row, so
// one row never sees connections made by another.
class TestServiceConnections : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The order matters: the client needs the running service's address, and signing Alice in
    // writes to the service's store. The key is new for each test, so nothing may rely on its
    // text.
    void init()
    {
        service_ = std::make_unique<ServiceFixture>();
        api_ = std::make_unique<JournalApi>(service_->baseUrl(), 5s, builtInTrustAnchors());
        std::tie(alice_, token_) = signedInUser(store(), "alice@example.test", "Alice", "member");
        pem_ = newEcPrivateKeyPem();
    }

    void cleanup()
    {
        // The client goes first, while the service it talks to still exists.
        api_.reset();
        service_.reset();
    }

    void connectSealsTheKeyAndNeverShowsIt()
    {
        // The white space around the label, key name and key is deliberate. The label must come
        // back trimmed, while the key must be stored exactly as sent, line breaks included.
        const std::string sent = "\n  " + pem_ + "\n\n";
        const JsonDocument created = connect("  Main spot  ", "  " + kKeyName + " ", sent, false);
        const boost::json::object &row = created->as_object();
        QCOMPARE(row.at("label").as_string(), "Main spot");
        QCOMPARE(row.at("provider").as_string(), "coinbase");
        QCOMPARE(row.at("environment").as_string(), "live");
        // Connecting with automatic sync off gives "paused"; with it on, the other tests see
        // "connected", even though the exchange was not reached in either case.
        QCOMPARE(row.at("status").as_string(), "paused");
        QCOMPARE(row.at("auto_enabled").as_bool(), false);
        for (const char *key :
             {"id", "account_id", "name", "market", "last_synced_at", "history_complete", "needs_review",
              "regular_enabled", "regular_status", "regular_history_complete", "regular_last_synced_at",
              "regular_activity_count", "last_error", "regular_error", "state"})
            QVERIFY2(row.contains(key), key);
        // The service could not reach the exchange, and says so instead of claiming a sync.
        QVERIFY(row.at("last_synced_at").is_null());
        QCOMPARE(row.at("last_error").as_string(), service::kExchangeUnreachable);

        const JsonDocument accounts = test::waitFor(api_->request("GET", "/accounts", token_));
        // Connecting also creates an account. It is expected last in the list, and the ids must
        // match so that the connection points at it.
        const boost::json::object &account = accounts->as_array().back().as_object();
        QCOMPARE(account.at("id"), row.at("account_id"));
        QCOMPARE(account.at("provider").as_string(), "coinbase");
        QCOMPARE(account.at("environment").as_string(), "live");

        const std::string id(row.at("id").as_string());
        // A second box on the service's own key file can open what the service sealed, which shows
        // that the stored value really is the key and not just something unreadable.
        const service::SecretBox box(service::SecretBox::keyFileFor(service_->dataDir().toStdString()));
        QCOMPARE(service::connectionPrivateKey(store(), box, alice_.id, id),
                 std::optional<std::string>(sent));

        // One line of the key is enough to detect a leak, and it reads the same in JSON as in the
        // raw store bytes. The whole key would not, since its line breaks are escaped in JSON.
        const std::string line = keyLine(pem_);
        const std::string listed = text(*test::waitFor(api_->request("GET", "/connections", token_)));
        QVERIFY(listed.find(line) == std::string::npos);
        QVERIFY(text(row).find(line) == std::string::npos);
        QVERIFY(!service_->storeBytes().contains(QByteArray::fromStdString(line)));
        const auto logged = service_->server().requestsTo("POST", "/connections/coinbase");
        QCOMPARE(logged.size(), std::size_t(1));
        QVERIFY(logged[0].body.find(line) == std::string::npos);
        const boost::json::value body = boost::json::parse(logged[0].body);
        // The request log holds a hash in place of the key, taken over the text as sent, with its
        // surrounding white space. Hashing the bare pem_ would not match.
        QCOMPARE(body.at("private_key").as_string(), "sha256:" + service::tokenHash(sent));
        // The logged label still has its spaces, so the log shows the request as it arrived and
        // the trimming seen in the row happened later.
        QCOMPARE(body.at("label").as_string(), "  Main spot  ");
    }

    // Qt Test calls this before init has made the key for the row, so the rows cannot contain
    // pem_. They carry the markers "PEM" and "CUT" instead, which the test swaps for real key
    // text.
    void connectRefusesWhatIsNoExchangeKey_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");
        const QString keyName = QString::fromStdString(kKeyName);
        const QString badKey = QStringLiteral("The private key must be the complete ECDSA private key of the "
                                              "Coinbase key file, from its BEGIN line to its END line.");
        QTest::newRow("key name") << body("Spot", "my key", "PEM") << 422
                                  << "The API key name must look like organizations/…/apiKeys/…, as in the "
                                     "Coinbase key file.";
        QTest::newRow("not a key") << body("Spot", keyName, "not a key") << 422 << badKey;
        QTest::newRow("cut key") << body("Spot", keyName, "CUT") << 422 << badKey;
        QTest::newRow("blank label") << body("  ", keyName, "PEM") << 422 << "Give the connection a name.";
        // 81 characters, one more than the limit of 80.
        QTest::newRow("long label") << body(QString(81, 'x'), keyName, "PEM") << 422
                                    << "Keep the connection name within 80 characters.";
        // The key name "x" would be refused too, so the expected message also fixes the order: a
        // missing field is reported before the key name's form is judged.
        QTest::newRow("no key") << QByteArray(R"({"label":"Spot","api_key_name":"x","auto_enabled":true})")
                                << 422 << R"(The field "private_key" is required and must be text.)";
    }

    void connectRefusesWhatIsNoExchangeKey()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, detail);
        QByteArray filled = body;
        // Serializing the key as a JSON value adds the quotes and escapes its line breaks, so it
        // can replace the quoted marker directly in the body text.
        const QByteArray pem = QByteArray::fromStdString(boost::json::serialize(boost::json::value(pem_)));
        filled.replace("\"PEM\"", pem);
        // The left half already starts with a quote, so only the closing one is added. The result
        // is a key with its BEGIN line but no END line.
        filled.replace("\"CUT\"", pem.left(pem.size() / 2) + '"');
        const ApiFailure failure = failureOf(
            api_->request("POST", "/connections/coinbase", token_, boost::json::parse(filled.toStdString())));
        QCOMPARE(failure.status, std::optional<int>(status));
        QCOMPARE(failure.message, detail);
        // A refusal must leave neither a connection nor the account that connecting would have
        // created.
        QVERIFY(test::waitFor(api_->request("GET", "/connections", token_))->as_array().empty());
        QVERIFY(test::waitFor(api_->request("GET", "/accounts", token_))->as_array().empty());
    }

    void aKeyConnectsOnce()
    {
        connect("Spot", kKeyName, pem_, true);
        // Only the label differs from the first call, so it is the key that must be unique, not
        // the name. The task comes straight from postCoinbase because failureOf needs the
        // unfinished request, whereas connect would already have waited for success.
        const ApiFailure again = failureOf(postCoinbase("Spot 2", kKeyName, pem_, true));
        QCOMPARE(again.status, std::optional<int>(409));
        QCOMPARE(again.message, QStringLiteral("This Coinbase key is already connected."));
    }

    void syncIsRecordedAsNotReachable_data()
    {
        QTest::addColumn<bool>("fullRescan");
        QTest::addColumn<QString>("source");
        QTest::newRow("sync now") << false << "advanced_trade";
        QTest::newRow("rescan") << true << "advanced_trade_rescan";
    }

    void syncIsRecordedAsNotReachable()
    {
        QFETCH(bool, fullRescan);
        QFETCH(QString, source);
        const QString id = connectedId();
        // With regular switched on, one sync request writes two runs. Switching it on writes none
        // by itself, or the count of three below would be higher.
        test::waitFor(api_->request("POST", "/connections/" + id + "/regular", token_,
                                    boost::json::object{{"enabled", true}}));
        test::waitFor(api_->request("POST", "/connections/" + id + "/sync", token_,
                                    boost::json::object{{"full_rescan", fullRescan}}));
        const JsonDocument runs =
            test::waitFor(api_->request("GET", "/connections/" + id + "/history", token_));
        QCOMPARE(runs->as_array().size(), std::size_t(3)); // the connect's run, then this sync's two
        // Runs are listed newest first: index 2 is the connect's run, and 0 and 1 belong to this
        // sync. The run at 1 carries the source that depends on full_rescan.
        const boost::json::object &latest = runs->as_array().at(1).as_object();
        QCOMPARE(QString::fromStdString(std::string(latest.at("source").as_string())), source);
        for (const boost::json::value *run : {&runs->as_array().at(0), &runs->as_array().at(1)}) {
            QCOMPARE(run->at("status").as_string(), "unreachable");
            QCOMPARE(run->at("imported").as_int64(), 0);
            QCOMPARE(run->at("message").as_string(), service::kExchangeUnreachable);
            for (const char *key : {"source", "started_at", "duplicates", "needs_review"})
                QVERIFY2(run->as_object().contains(key), key);
        }
        const boost::json::object row = onlyConnection();
        QVERIFY(row.at("last_synced_at").is_null());
        QCOMPARE(row.at("regular_status").as_string(), "unreachable");
        QCOMPARE(row.at("regular_error").as_string(), service::kExchangeUnreachable);
    }

    void togglesAndDisconnect()
    {
        const QString id = connectedId();
        // Waits for the answer before returning, so the read after each call sees the finished
        // change.
        const auto post = [&](const char *verb, boost::json::value body) {
            return test::waitFor(
                api_->request("POST", "/connections/" + id + "/" + verb, token_, std::move(body)));
        };
        post("automatic", boost::json::object{{"enabled", false}});
        QCOMPARE(onlyConnection().at("status").as_string(), "paused");
        post("automatic", boost::json::object{{"enabled", true}});
        QCOMPARE(onlyConnection().at("status").as_string(), "connected");
        QCOMPARE(onlyConnection().at("auto_enabled").as_bool(), true);
        post("regular", boost::json::object{{"enabled", true}});
        QCOMPARE(onlyConnection().at("regular_enabled").as_bool(), true);

        test::waitFor(api_->request("POST", "/connections/" + id + "/disconnect", token_));
        QCOMPARE(onlyConnection().at("status").as_string(), "disconnected");
        // Disconnecting must remove the key itself, not only change the status. That is checked
        // twice: the lookup finds no key, and no row in the table holds a sealed value.
        const service::SecretBox box(service::SecretBox::keyFileFor(service_->dataDir().toStdString()));
        QCOMPARE(service::connectionPrivateKey(store(), box, alice_.id, id.toStdString()), std::nullopt);
        {
            // The block ends the read handle before the next request goes to the service, which
            // works on the same store.
            auto db = store().read();
            auto row =
                db.prepare("SELECT count(*) FROM exchange_connections WHERE private_key_sealed IS NOT NULL");
            row.step();
            QCOMPARE(row.int64(0), 0);
        }
        const ApiFailure sync = failureOf(api_->request("POST", "/connections/" + id + "/sync", token_,
                                                        boost::json::object{{"full_rescan", false}}));
        QCOMPARE(sync.status, std::optional<int>(409));
        QCOMPARE(sync.message, QString::fromUtf8(service::kConnectionDisconnected.data()));
        // A repeated disconnect changes nothing and still succeeds; the records stay readable.
        test::waitFor(api_->request("POST", "/connections/" + id + "/disconnect", token_));
        QVERIFY(!test::waitFor(api_->request("GET", "/connections/" + id + "/history", token_))
                     ->as_array()
                     .empty());
    }

    // Each row names an action or a record list below a connection's id, together with its HTTP
    // method. A new route of that kind needs a row here to have its owner check tested.
    void onlyTheOwnersConnections_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("verb");
        QTest::newRow("sync") << "POST"
                              << "sync";
        QTest::newRow("automatic") << "POST"
                                   << "automatic";
        QTest::newRow("regular") << "POST"
                                 << "regular";
        QTest::newRow("disconnect") << "POST"
                                    << "disconnect";
        QTest::newRow("history") << "GET"
                                 << "history";
        QTest::newRow("review") << "GET"
                                << "review";
    }

    void onlyTheOwnersConnections()
    {
        QFETCH(QString, method);
        QFETCH(QString, verb);
        const QString id = connectedId();
        const QString bobToken = signedInUser(store(), "bob@example.test", "Bob", "member").second;
        std::optional<boost::json::value> body;
        // The same body goes to every POST route. Sync gets no full_rescan field here, yet the
        // expected answer is still 404. The value false also matters: if it took effect on Alice's
        // connection, the status would turn to "paused" and the check below would fail.
        if (method == "POST") body = boost::json::object{{"enabled", false}};
        const ApiFailure foreign =
            failureOf(api_->request(method, "/connections/" + id + "/" + verb, bobToken, body));
        QCOMPARE(foreign.status, std::optional<int>(404));
        // Bob gets the plain "not found" answer rather than a refusal, so it does not tell him
        // that the id belongs to someone else.
        QCOMPARE(foreign.message, QStringLiteral("Connection not found."));
        QVERIFY(test::waitFor(api_->request("GET", "/connections", bobToken))->as_array().empty());
        QCOMPARE(onlyConnection().at("status").as_string(), "connected");
        // Without a token the answer is 401, even for an id that exists.
        QCOMPARE(
            failureOf(api_->request(method, "/connections/" + id + "/" + verb, std::nullopt, body)).status,
            std::optional<int>(401));
    }

    void recordsAreTheLatestOnes()
    {
        const QString id = connectedId();
        {
            // The rows are written straight into the store, since no request can produce completed
            // runs while the exchange is out of reach. The block releases the lock before the
            // service is asked for them.
            auto db = store().lock();
            for (int n = 1; n <= 40; ++n) {
                db.prepare("INSERT INTO connection_sync_runs (connection_id, source, started_at, status, "
                           "imported, "
                           "duplicates, needs_review, message) VALUES (?, 'advanced_trade', ?, 'complete', "
                           "?, 0, 0, 'ok')")
                    .bindAll(id.toLongLong(), std::int64_t(1'700'000'000'000) + n * 1000, n)
                    .run();
            }
            for (int n = 1; n <= 120; ++n) {
                db.prepare("INSERT INTO connection_excluded_fills (connection_id, external_fill_id, symbol, "
                           "trade_time, reason) VALUES (?, ?, 'BTC-USD', ?, 'No purchase')")
                    .bindAll(id.toLongLong(), "fill-" + std::to_string(n),
                             std::int64_t(1'700'000'000'000) + n * 1000)
                    .run();
            }
        }
        const JsonDocument runs =
            test::waitFor(api_->request("GET", "/connections/" + id + "/history", token_));
        // There are 41 runs, 40 inserted and one from connecting, and the list stops at 30. The
        // connect's run was stored first but is listed first, so the order follows the start time
        // and not the order of insertion.
        QCOMPARE(runs->as_array().size(), std::size_t(30));
        QCOMPARE(runs->as_array().at(1).at("imported").as_int64(), 40); // the connect's own run is newer
        const JsonDocument fills =
            test::waitFor(api_->request("GET", "/connections/" + id + "/review", token_));
        // The review list stops at 100 of the 120 fills, newest first, so it begins with fill-120
        // and leaves out the oldest 20.
        QCOMPARE(fills->as_array().size(), std::size_t(100));
        QCOMPARE(fills->as_array().at(0).at("external_fill_id").as_string(), "fill-120");
        for (const char *key : {"external_fill_id", "symbol", "trade_time", "reason"})
            QVERIFY2(fills->as_array().at(0).as_object().contains(key), key);
        // The connection's count covers all 120 fills, not just the 100 listed. It comes from the
        // fills themselves, because the inserted runs all say needs_review 0.
        QCOMPARE(onlyConnection().at("needs_review").as_int64(), 120);
    }

    void demoHasAConnectionWithRecords()
    {
        // created must be true, so the demo data was really written to Alice's empty journal
        // before it is read back.
        QVERIFY(service::seedDemoJournal(store(), alice_.id).created);
        const boost::json::object row = onlyConnection();
        QCOMPARE(row.at("provider").as_string(), "coinbase");
        QCOMPARE(row.at("status").as_string(), "connected");
        // Seeded connections carry a sync time, unlike those connected in the other tests, where
        // it stays null.
        QVERIFY(row.at("last_synced_at").is_string());
        const QString id = QString::fromStdString(std::string(row.at("id").as_string()));
        QVERIFY(test::waitFor(api_->request("GET", "/connections/" + id + "/history", token_))
                    ->as_array()
                    .size() >= 5);
        QVERIFY(!test::waitFor(api_->request("GET", "/connections/" + id + "/review", token_))
                     ->as_array()
                     .empty());
    }

    void sealedSecretsHoldTogether()
    {
        QTemporaryDir dir;
        const std::filesystem::path file = dir.filePath("box.key").toStdString();
        std::vector<unsigned char> sealed;
        {
            // This box creates the key file and is gone at the end of the block, so the box opened
            // later has to get the key from the file.
            const service::SecretBox box(file);
            sealed = box.seal("secret text", "usr_1");
        }
        struct stat info {};
        QCOMPARE(::stat(file.c_str(), &info), 0);
        // The mask drops the file type bits. What remains must be read and write for the owner
        // alone.
        QCOMPARE(info.st_mode & 0777, 0600u);
        const service::SecretBox reopened(file);
        QCOMPARE(reopened.open(sealed, "usr_1"), std::string("secret text"));
        // The second argument to seal is bound to the secret: the right key with another user's id
        // must fail with an error, not return text.
        QVERIFY_THROWS_EXCEPTION(service::SecretBoxError, reopened.open(sealed, "usr_2"));
        // Flips a single bit in the middle of the sealed bytes. Opening must notice the change
        // even though key and id are right.
        sealed[sealed.size() / 2] ^= 1;
        QVERIFY_THROWS_EXCEPTION(service::SecretBoxError, reopened.open(sealed, "usr_1"));
        // The key has not changed, but a file that others can read is refused as soon as a box is
        // constructed on it.
        QVERIFY(::chmod(file.c_str(), 0644) == 0);
        QVERIFY_THROWS_EXCEPTION(service::SecretBoxError, service::SecretBox{file});
    }

    // Saved keys are sealed with the key file: a start without it, or with another key or a link in
    // its place, is refused with the file's name rather than making a new key that opens nothing.
    void keyFileMustOpenTheSavedKeys_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("refused");
        QTest::newRow("the file they were sealed with") << "same" << false;
        QTest::newRow("missing") << "missing" << true;
        QTest::newRow("another key") << "other" << true;
        QTest::newRow("a link to the right key") << "link" << true;
    }

    void keyFileMustOpenTheSavedKeys()
    {
        QFETCH(QString, file);
        QFETCH(bool, refused);
        // Called for its effect, not its id: the store must hold a sealed key, or there would be
        // nothing for the key file to open.
        connectedId();
        const std::filesystem::path saved = service::SecretBox::keyFileFor(service_->dataDir().toStdString());
        QTemporaryDir dir;
        std::filesystem::path used = saved;
        if (file == "missing") used = dir.filePath("gone.key").toStdString();
        if (file == "other") {
            used = dir.filePath("other.key").toStdString();
            // Constructing the box is what creates a valid but different key file. In the missing
            // case no box may be made on the path, or the file would exist.
            service::SecretBox made(used);
        }
        if (file == "link") {
            used = dir.filePath("link.key").toStdString();
            // The link leads to the right key, so a refusal can only be due to the link itself.
            std::filesystem::create_symlink(saved, used);
        }
        if (!refused) {
            QVERIFY(service::openConnectionSecrets(store(), used) != nullptr);
            return;
        }
        try {
            service::openConnectionSecrets(store(), used);
            QFAIL("the key file was taken");
        } catch (const service::SecretBoxError &error) {
            // The message must name the path that was passed in, which for a link is the link's
            // own path and not its target.
            QVERIFY2(std::string(error.what()).find(used.string()) != std::string::npos, error.what());
        }
        // Nothing was made in the missing file's place.
        if (file == "missing") QVERIFY(!std::filesystem::exists(used));
    }

private:
    // The running service's own store, so rows written here show up in its answers and its changes
    // can be checked without a request.
    service::Store &store() { return service_->store(); }

    // Builds the JSON text for a refusal row. Automatic sync is always on, as none of the rows
    // depend on it.
    static QByteArray body(const QString &label, const QString &keyName, const QString &key)
    {
        return QByteArray::fromStdString(
            boost::json::serialize(boost::json::object{{"label", label.toStdString()},
                                                       {"api_key_name", keyName.toStdString()},
                                                       {"private_key", key.toStdString()},
                                                       {"auto_enabled", true}}));
    }

    // A plain function that hands on the client's task, not a coroutine: the strings are copied
    // into the JSON body before it returns, so the references are not used later.
    QCoro::Task<JsonDocument> postCoinbase(const std::string &label, const std::string &keyName,
                                           const std::string &key, bool autoEnabled)
    {
        return api_->request("POST", "/connections/coinbase", token_,
                             boost::json::object{{"label", label},
                                                 {"api_key_name", keyName},
                                                 {"private_key", key},
                                                 {"auto_enabled", autoEnabled}});
    }

    JsonDocument connect(const std::string &label, const std::string &keyName, const std::string &key,
                         bool autoEnabled)
    {
        return test::waitFor(postCoinbase(label, keyName, key, autoEnabled));
    }

    // Connects with automatic sync on, so the connection starts as "connected". The id is text in
    // JSON, and tests that write to the store convert it to a number.
    QString connectedId()
    {
        const JsonDocument created = connect("Spot", kKeyName, pem_, true);
        return QString::fromStdString(std::string(created->at("id").as_string()));
    }

    boost::json::object onlyConnection()
    {
        const JsonDocument rows = test::waitFor(api_->request("GET", "/connections", token_));
        // With no connection, or more than one, the result is an empty object. The caller's at()
        // then throws and the test fails, instead of reading the wrong row.
        if (rows->as_array().size() != 1) return {};
        return rows->as_array().at(0).as_object();
    }

    // Declared before the client, so that members are destroyed in the same order cleanup uses:
    // client first, then service.
    std::unique_ptr<ServiceFixture> service_;
    std::unique_ptr<JournalApi> api_;
    service::User alice_;
    QString token_;
    std::string pem_;
};

// The tests need an event loop for their requests but no window system, so this main creates a
// core application only. The moc output is included below because the Q_OBJECT class is defined in
// a source file.
QTEST_GUILESS_MAIN(TestServiceConnections)
#include "test_service_connections.moc"
