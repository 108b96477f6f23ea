/*
 * Checks the store that keeps one user's notes as JSON files in a folder: where the folder lies,
 * which names it lets in, what a record holds, and how saves, discards and reloads take turns. A
 * typical test prepares files by hand or through the store, waits for the store's tasks, then
 * compares the files on disk with notes(), error() and the count of changed(). Tasks are awaited
 * through settle() or settleInto(), which turn an exception into a value; finish() and valueOf()
 * throw it again once the wait is over, and apiFailureOf() and platformErrorOf() catch the kind
 * they expect.
 */
#include "core/api.h"
#include "core/device_notes.h"
#include "core/json.h"
#include "properties.h"
#include "support/fake_plugins.h"
#include "support/fuzz_regressions.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace ambrel;

namespace {

// Throws when the text is no JSON object, which fails the test at once. boost::json::object keeps
// its members in the order they were added, and the tests that compare written bytes depend on
// that.
boost::json::object jsonObject(const QByteArray &text)
{
    return parseJson(text).value().as_object();
}

// Does not create the folder, so tests that put files in place first call mkpath. A failed check
// returns from this helper only; the test goes on, though marked as failed.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// fields are bare members without braces: record("n1", R"("text":"old")") gives
// {"id":"n1","version":2,"text":"old"}. Version 2 is the one the loader takes.
QByteArray record(const QString &id, const QByteArray &fields = {})
{
    return R"({"id":")" + id.toUtf8() + R"(","version":2)" + (fields.isEmpty() ? "" : "," + fields) + "}";
}

QStringList idsOf(const QList<NoteRecord> &notes)
{
    QStringList ids;
    for (const NoteRecord &note : notes)
        ids.append(toQString(note->at("id").as_string()));
    return ids;
}

// A task's failure, if any. (A task cannot yield an exception_ptr itself: QCoro keeps one beside the result.)
struct Outcome {
    std::exception_ptr failure;
};

// QCoro::waitFor never returns from a task that throws, so tests wait through this.
template <typename T> QCoro::Task<Outcome> settle(QCoro::Task<T> task)
{
    // Catches everything, so no exception leaves the task being waited for. The result of the
    // awaited task is dropped, and the task itself lives in this coroutine's frame, as it was
    // passed by value.
    try {
        co_await std::move(task);
    } catch (...) {
        co_return Outcome{std::current_exception()};
    }
    co_return Outcome{};
}

// Like settle(), but the value goes out through result, since Outcome carries only the failure.
// The caller's QString must live until the wait is over, and stays as it was when the task throws.
QCoro::Task<Outcome> settleInto(QCoro::Task<QString> task, QString *result)
{
    try {
        *result = co_await std::move(task);
    } catch (...) {
        co_return Outcome{std::current_exception()};
    }
    co_return Outcome{};
}

// Runs the task to its end and rethrows its failure, which fails the test.
template <typename T> void finish(QCoro::Task<T> task)
{
    if (const Outcome outcome = QCoro::waitFor(settle(std::move(task))); outcome.failure)
        std::rethrow_exception(outcome.failure);
}

QString valueOf(QCoro::Task<QString> task)
{
    QString result;
    if (const Outcome outcome = QCoro::waitFor(settleInto(std::move(task), &result)); outcome.failure)
        std::rethrow_exception(outcome.failure);
    return result;
}

// No value means that the task succeeded. Only ApiFailure is caught: another kind of exception
// passes through and fails the test, so a refusal by rule is not mistaken for a failure of the
// disk.
template <typename T> std::optional<ApiFailure> apiFailureOf(QCoro::Task<T> task)
{
    try {
        finish(std::move(task));
    } catch (const ApiFailure &failure) {
        return failure;
    }
    return std::nullopt;
}

template <typename T> std::optional<QString> platformErrorOf(QCoro::Task<T> task)
{
    try {
        finish(std::move(task));
    } catch (const PlatformError &error) {
        return error.message();
    }
    return std::nullopt;
}

std::int64_t microsecondsNow()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

const QString kInvalidName = QStringLiteral("Invalid local file name.");

} // namespace

class TestDeviceNotes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. Replacing root_ deletes the
    // folder of the run before. folder_ is only a path at this point: some tests check that
    // nothing creates it, another that the first reload does.
    void init()
    {
        root_ = std::make_unique<QTemporaryDir>();
        QVERIFY(root_->isValid());
        folder_ = root_->filePath("DeviceData/c2VydmljZQ/user-1");
    }

    // --- The folder and the names

    void directoryPath_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("segment");
        // The segment is the address in base64url without padding. The first address has 22 bytes,
        // which give 30 characters and would end in "==" if padded. The other two rows need the
        // characters "_" and "-", where plain base64 has "/" and "+"; a "/" would split the folder
        // name in two.
        QTest::newRow("padding removed") << "https://127.0.0.1:8443"
                                         << "42"
                                         << "aHR0cHM6Ly8xMjcuMC4wLjE6ODQ0Mw";
        QTest::newRow("url-safe underscore") << "https://journal.example.com/api/?x=1~"
                                             << "user_A-9"
                                             << "aHR0cHM6Ly9qb3VybmFsLmV4YW1wbGUuY29tL2FwaS8_eD0xfg";
        QTest::newRow("url-safe hyphen, 100-character id")
            << "https://x.test/?q=>>>" << QString(100, u'u') << "aHR0cHM6Ly94LnRlc3QvP3E9Pj4-";
    }

    void directoryPath()
    {
        QFETCH(QString, address);
        QFETCH(QString, userId);
        QFETCH(QString, segment);
        const test::FakePlatform platform = test::installFakePlatform();
        const QString folder = valueOf(DeviceNotes::directory(address, userId));
        QCOMPARE(folder, platform.supportFolder->path() + "/DeviceData/" + segment + "/" + userId);
        // directory() only works out the path; the folder is made later, by a reload or a write.
        QVERIFY(!QFileInfo::exists(folder));
    }

    void directoryRefusesUserId_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::newRow("empty") << "";
        QTest::newRow("101 characters") << QString(101, u'a');
        QTest::newRow("slash") << "a/b";
        QTest::newRow("dot") << "a.b";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("space") << "a b";
        QTest::newRow("non-ascii letter") << "ü";
        // A pattern that ends in "$" would let this through, as "$" also matches before a final
        // newline. The file names further down have a row for the same case.
        QTest::newRow("trailing newline") << "abc\n";
    }

    void directoryRefusesUserId()
    {
        QFETCH(QString, userId);
        test::installFakePlatform();
        const auto failure = apiFailureOf(DeviceNotes::directory("https://127.0.0.1:8443", userId));
        QVERIFY(failure);
        QCOMPARE(failure->message, "Sign in to open your device notes.");
        QCOMPARE(failure->status, std::nullopt);
    }

    void directoryWithoutSupportFolder()
    {
        const test::FakePlatform platform = test::installFakePlatform();
        platform.directories->folder = std::nullopt;
        QVERIFY(platformErrorOf(DeviceNotes::directory("https://127.0.0.1:8443", "42")));
    }

    void newIdForm()
    {
        // An id is the time in microseconds, a hyphen and a second number below 2147483647. The
        // clock is read on both sides of the call, so the first part has to lie between the two
        // readings.
        const std::int64_t before = microsecondsNow();
        const QString id = DeviceNotes::newId();
        const std::int64_t after = microsecondsNow();
        const auto match = QRegularExpression(R"(^([1-9]\d*)-(0|[1-9]\d*)$)").match(id);
        QVERIFY2(match.hasMatch(), qPrintable(id));
        const std::int64_t micros = match.captured(1).toLongLong();
        QVERIFY(micros >= before && micros <= after);
        QVERIFY(match.captured(2).toLongLong() < 2147483647);

        // Fifty ids made in a tight loop can fall into the same microsecond, where only the second
        // number keeps them apart.
        QSet<QString> ids;
        for (int i = 0; i < 50; ++i)
            ids.insert(DeviceNotes::newId());
        QCOMPARE(ids.size(), 50);
    }

    // A name is 1 to 160 characters long. Dots are allowed anywhere, as in "...json"; only "." and
    // ".." as whole names are refused, because they mean folders.
    void fileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("record") << "1700000000000000-12.json" << true;
        QTest::newRow("temporary") << "a_b-c.1-2.next" << true;
        QTest::newRow("160 characters") << QString(160, u'x') << true;
        QTest::newRow("dotted") << "...json" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("slash") << "a/b.json" << false;
        QTest::newRow("parent") << "../x.wav" << false;
        QTest::newRow("161 characters") << QString(161, u'x') << false;
        QTest::newRow("space") << "a b.wav" << false;
        QTest::newRow("trailing newline") << "a.wav\n" << false;
        QTest::newRow("non-ascii") << "é.png" << false;
    }

    void fileNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        const DeviceNotes store(folder_);
        // file() either returns or throws, and each way checks the row's flag: a bad name let
        // through fails at QVERIFY(valid), a good name refused fails in the handler.
        try {
            QCOMPARE(store.file(name), folder_ + "/" + name);
            QVERIFY(valid);
        } catch (const ApiFailure &failure) {
            QVERIFY(!valid);
            QCOMPARE(failure.message, kInvalidName);
        }
    }

    // --- Trades and new notes

    void tradeKey_data()
    {
        QTest::addColumn<QByteArray>("trade");
        QTest::addColumn<QString>("key");
        // A trade with an id is known by it, as text even when it is a number. Without one, the
        // key is built from the account, the source position id or else the symbol, and the
        // opening time: account A, symbol BTC and time t give "position:A:BTC:t". A null counts as
        // missing, and a part with no value is written as the word null.
        QTest::newRow("text id") << QByteArray(R"({"id":"t-1","account_id":"A","symbol":"ES"})") << "t-1";
        QTest::newRow("number id") << QByteArray(R"({"id":42,"source_position_id":"9"})") << "42";
        QTest::newRow("position with source id")
            << QByteArray(
                   R"({"account_id":"A","source_position_id":778,"symbol":"EURUSD","opened_at":"2024-01-02T03:04:05Z"})")
            << "position:A:778:2024-01-02T03:04:05Z";
        QTest::newRow("position without source id")
            << QByteArray(R"({"account_id":"A","symbol":"EURUSD","opened_at":"2024-01-02T03:04:05Z"})")
            << "position:A:EURUSD:2024-01-02T03:04:05Z";
        QTest::newRow("null id and source id")
            << QByteArray(
                   R"({"id":null,"account_id":"A","source_position_id":null,"symbol":"BTC","opened_at":"t"})")
            << "position:A:BTC:t";
        QTest::newRow("nothing known") << QByteArray("{}") << "position:null:null:null";
    }

    void tradeKey()
    {
        QFETCH(QByteArray, trade);
        QFETCH(QString, key);
        QCOMPARE(DeviceNotes::tradeKey(jsonObject(trade)), key);
    }

    void newNoteShape()
    {
        // The members stand in another order than in the note, so the list of keys below shows
        // that newNote() sets its own order. A save keeps that order in the file.
        const auto trade = jsonObject(
            R"({"opened_at":"t0","source_position_id":778,"account_name":"Main","symbol":"ES","account_id":"A","id":"T1"})");
        const std::int64_t before = microsecondsNow() / 1000;
        const boost::json::object note = DeviceNotes::newNote(trade);

        QStringList keys;
        for (const auto &entry : note)
            keys.append(toQString(entry.key()));
        QCOMPARE(keys, QStringList({"id", "trade", "symbol", "account", "account_id", "position_id",
                                    "created", "text", "kind", "saved"}));
        QVERIFY(QRegularExpression(R"(^\d+-\d+$)").match(toQString(note.at("id").as_string())).hasMatch());
        QCOMPARE(toJsonText(note.at("trade")), R"("T1")");
        QCOMPARE(toJsonText(note.at("symbol")), R"("ES")");
        QCOMPARE(toJsonText(note.at("account")), R"("Main")");
        QCOMPARE(toJsonText(note.at("account_id")), R"("A")");
        QCOMPARE(toJsonText(note.at("position_id")), "778");
        QCOMPARE(toJsonText(note.at("text")), R"("")");
        QCOMPARE(toJsonText(note.at("kind")), R"("text")");
        QCOMPARE(toJsonText(note.at("saved")), "false");

        const QString created = toQString(note.at("created").as_string());
        const auto match =
            QRegularExpression(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})(\d{3})?Z$)").match(created);
        QVERIFY2(match.hasMatch(), qPrintable(created));
        // The fraction has three digits, or six when there are microseconds to tell. Six digits
        // ending in 000 would be the same time written in another way, which the form rules out:
        // .123Z, not .123000Z.
        QVERIFY(match.captured(2) != "000");
        const QDateTime time = QDateTime::fromString(match.captured(1), "yyyy-MM-dd'T'HH:mm:ss.zzz");
        QVERIFY(time.isValid());
        // The text is read without its "Z" and so would count as local time; building the time
        // anew as UTC keeps the comparison right in any time zone. The 5000 ms leave room for a
        // slow machine.
        const qint64 millis = QDateTime(time.date(), time.time(), Qt::UTC).toMSecsSinceEpoch();
        QVERIFY(millis >= before && millis <= before + 5000);
        QVERIFY(!QFileInfo::exists(folder_));
    }

    void newNoteCopiesMissingValuesAsNull()
    {
        const boost::json::object note = DeviceNotes::newNote(jsonObject(R"({"id":7})"));
        QCOMPARE(toJsonText(note.at("trade")), R"("7")");
        // at() throws for an absent member, so this asks for members that are there and null, not
        // for ones left out.
        for (const char *key : {"symbol", "account", "account_id", "position_id"})
            QVERIFY2(note.at(key).is_null(), key);
    }

    void forTrade_data()
    {
        QTest::addColumn<QByteArray>("trade");
        QTest::addColumn<QStringList>("ids");
        // T1 finds "closed" by its trade key, though that note's position is P9, and "open" by
        // account A with position 778. "closed" comes first as it was created later, "4" against
        // "3".
        QTest::newRow("by trade key and by position, store order")
            << QByteArray(R"({"id":"T1","account_id":"A","source_position_id":"778"})")
            << QStringList{"closed", "open"};
        // The number 778 in the trade has to match the text "778" in the note, so the JSON type of
        // the id must not count.
        QTest::newRow("position note follows the closed trade")
            << QByteArray(R"({"id":"T2","account_id":"A","source_position_id":778})") << QStringList{"open"};
        QTest::newRow("other account")
            << QByteArray(R"({"id":"T3","account_id":"B","source_position_id":"778"})")
            << QStringList{"other-account"};
        // The note "no-source" has account A and a null position. Were null taken to equal null,
        // each trade of that account without a source id would be given this note.
        QTest::newRow("no source id matches no null position")
            << QByteArray(R"({"id":"T4","account_id":"A"})") << QStringList{};
        QTest::newRow("null source id matches no null position")
            << QByteArray(R"({"id":"T5","account_id":"A","source_position_id":null})") << QStringList{};
        QTest::newRow("position without id by its key")
            << QByteArray(R"({"account_id":"A","symbol":"EURUSD","opened_at":"o3"})")
            << QStringList{"no-source"};
    }

    void forTrade()
    {
        QFETCH(QByteArray, trade);
        QFETCH(QStringList, ids);
        QVERIFY(QDir().mkpath(folder_));
        writeFile(folder_ + "/closed.json",
                  record("closed", R"("trade":"T1","account_id":"A","position_id":"P9","created":"4")"));
        writeFile(folder_ + "/open.json", record("open", R"("trade":"position:A:778:o1","account_id":"A",)"
                                                         R"("position_id":"778","created":"3")"));
        writeFile(folder_ + "/no-source.json",
                  record("no-source", R"("trade":"position:A:EURUSD:o3",)"
                                      R"("account_id":"A","position_id":null,"created":"2")"));
        writeFile(
            folder_ + "/other-account.json",
            record("other-account",
                   R"("trade":"position:B:778:o1","account_id":"B","position_id":"778","created":"1")"));
        DeviceNotes store(folder_);
        finish(store.refresh());
        // All four notes must have loaded; otherwise a row that expects few ids could pass because
        // a file was not read.
        QCOMPARE(idsOf(store.notes()).size(), 4);
        QCOMPARE(idsOf(store.forTrade(jsonObject(trade))), ids);
    }

    // --- Writes

    void saveWritesCompactRecord()
    {
        DeviceNotes store(folder_);
        QSignalSpy changed(&store, &DeviceNotes::changed);
        // A version already there is overwritten in its place, here the first; a missing one is
        // added at the end, as for n2. The price stays 12.0, so the number keeps its form on the
        // way to disk.
        finish(store.save(jsonObject(R"({"version":1,"id":"n1","text":"é","price":12.0,"saved":true})")));
        QCOMPARE(readFile(folder_ + "/n1.json"),
                 R"({"version":2,"id":"n1","text":"é","price":12.0,"saved":true})");

        finish(store.save(jsonObject(R"({"id":"n2","kind":"text"})")));
        QCOMPARE(readFile(folder_ + "/n2.json"), R"({"id":"n2","kind":"text","version":2})");

        QCOMPARE(changed.size(), 2);
        QCOMPARE(QDir(folder_).entryList(QDir::Files, QDir::Name), QStringList({"n1.json", "n2.json"}));
        QCOMPARE(idsOf(store.notes()).size(), 2);
        QCOMPARE(store.error(), std::nullopt);
    }

    void backToBackSavesKeepOrder()
    {
        DeviceNotes store(folder_);
        // Neither save is awaited before the other is started, so only the store's own queue
        // decides which text is on disk last.
        auto first = store.save(jsonObject(R"({"id":"n1","text":"first"})"));
        auto second = store.save(jsonObject(R"({"id":"n1","text":"second"})"));
        finish(std::move(first));
        finish(std::move(second));
        QCOMPARE(readFile(folder_ + "/n1.json"), R"({"id":"n1","text":"second","version":2})");
        QCOMPARE(store.notes().size(), 1);
        QCOMPARE(toQString(store.notes().front()->at("text").as_string()), "second");
    }

    void crashBeforeRenameKeepsOldRecord()
    {
        QVERIFY(QDir().mkpath(folder_));
        writeFile(folder_ + "/n1.json", record("n1", R"("text":"old")"));
        // The state a save leaves when it is cut short: the new text is written in full beside the
        // record but not yet renamed over it. A reload takes only the .json file.
        writeFile(folder_ + "/n1.1700000000000000-5.next", record("n1", R"("text":"new")"));
        DeviceNotes store(folder_);
        finish(store.refresh());
        QCOMPARE(store.notes().size(), 1);
        QCOMPARE(toQString(store.notes().front()->at("text").as_string()), "old");
    }

    void failedSaveKeepsTemporaryAndDoesNotReload()
    {
        QVERIFY(QDir().mkpath(folder_ + "/n1.json")); // a folder in the record's place: the rename fails
        DeviceNotes store(folder_);
        // A marker for reloads: it is put in the folder behind the store's back, so it shows up in
        // notes() only if the failed save read the folder again.
        writeFile(folder_ + "/outside.json", record("outside"));
        QSignalSpy changed(&store, &DeviceNotes::changed);

        QVERIFY(platformErrorOf(store.save(jsonObject(R"({"id":"n1","text":"lost?"})"))));
        QCOMPARE(changed.size(), 0);
        QVERIFY(store.notes().isEmpty());
        const QStringList temporary = QDir(folder_).entryList({"n1.*.next"}, QDir::Files);
        QCOMPARE(temporary.size(), 1);
        QVERIFY(QRegularExpression(R"(^n1\.\d+-\d+\.next$)").match(temporary.front()).hasMatch());
        QCOMPARE(readFile(folder_ + "/" + temporary.front()), R"({"id":"n1","text":"lost?","version":2})");

        // A write queued behind a failing one still runs and reloads.
        auto failing = store.save(jsonObject(R"({"id":"n1"})"));
        auto next = store.save(jsonObject(R"({"id":"n2"})"));
        QVERIFY(platformErrorOf(std::move(failing)));
        finish(std::move(next));
        // The one signal comes from the save of n2. Its reload finds n2 and outside; n1.json is a
        // folder and is passed over.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(idsOf(store.notes()).size(), 2);
        QVERIFY(idsOf(store.notes()).contains("outside"));
    }

    void saveRefusesNames_data()
    {
        QTest::addColumn<QByteArray>("note");
        QTest::newRow("slash") << QByteArray(R"({"id":"a/b"})");
        QTest::newRow("parent") << QByteArray(R"({"id":"../up"})");
        // The record's own name would pass with 155 characters, but the temporary name adds a dot,
        // an id of at least 18 characters and ".next": 150 + 1 + 18 + 5 = 174, over the limit of
        // 160.
        QTest::newRow("too long with temporary suffix") << ("{\"id\":\"" + QByteArray(150, 'x') + "\"}");
        QTest::newRow("number id") << QByteArray(R"({"id":7})");
        QTest::newRow("no id") << QByteArray(R"({"text":"x"})");
    }

    void saveRefusesNames()
    {
        QFETCH(QByteArray, note);
        DeviceNotes store(folder_);
        const auto failure = apiFailureOf(store.save(jsonObject(note)));
        QVERIFY(failure);
        QCOMPARE(failure->message, kInvalidName);
        QCOMPARE(QDir(root_->path()).entryList(QDir::Files), QStringList());
        QCOMPARE(QDir(folder_).entryList(QDir::Files), QStringList());
    }

    void storesOnOneFolderSeeEachOther()
    {
        DeviceNotes first(folder_);
        DeviceNotes second(folder_);
        // A store reads the folder again after its own writes but does not watch it, so another
        // store's record appears only at the next refresh().
        finish(first.save(jsonObject(R"({"id":"a","created":"1"})")));
        QVERIFY(second.notes().isEmpty());
        finish(second.refresh());
        QCOMPARE(idsOf(second.notes()), QStringList{"a"});

        finish(second.save(jsonObject(R"({"id":"b","created":"2"})")));
        QCOMPARE(idsOf(first.notes()), QStringList{"a"});
        finish(first.refresh());
        QCOMPARE(idsOf(first.notes()), QStringList({"b", "a"}));
    }

    // --- Discard

    void discardWaitsForQueuedWrites()
    {
        DeviceNotes store(folder_);
        QVERIFY(QDir().mkpath(folder_));
        writeFile(folder_ + "/d1.wav", "RIFF");
        auto draft = jsonObject(R"({"id":"d1","kind":"audio","file":"d1.wav","saved":false})");
        auto first = store.save(draft);
        draft["seconds"] = 3;
        auto second = store.save(draft); // still queued behind the first when the discard starts
        // The discard has to wait for both saves. Deleting at once would let the second save write
        // d1.json again afterwards, and the discarded note would return without its recording.
        finish(store.discard(draft));
        finish(std::move(first));
        finish(std::move(second));
        QVERIFY(!QFileInfo::exists(folder_ + "/d1.json"));
        QVERIFY(!QFileInfo::exists(folder_ + "/d1.wav"));
        QVERIFY(store.notes().isEmpty());
    }

    void discardLeavesSavedNotes_data()
    {
        QTest::addColumn<bool>("saveQueued");
        QTest::newRow("given record is saved") << false;
        QTest::newRow("a queued save marks it saved") << true;
    }

    void discardLeavesSavedNotes()
    {
        QFETCH(bool, saveQueued);
        QVERIFY(QDir().mkpath(folder_));
        writeFile(folder_ + "/d1.wav", "RIFF");
        // In the second row the caller's copy still says that saved is false, while the queued
        // save writes true. The record that the queue leaves has to decide, or a note that has
        // just been saved would be deleted.
        const auto draft =
            jsonObject(R"({"id":"d1","kind":"audio","file":"d1.wav","saved":false,"version":2})");
        auto saved = draft;
        saved["saved"] = true;
        DeviceNotes store(folder_);
        if (!saveQueued) writeFile(folder_ + "/d1.json", toJsonBytes(saved));

        auto saving = saveQueued ? store.save(saved) : store.refresh();
        finish(store.discard(saveQueued ? draft : saved));
        finish(std::move(saving));
        QVERIFY(QFileInfo::exists(folder_ + "/d1.wav"));
        QVERIFY(readFile(folder_ + "/d1.json").contains(R"("saved":true)"));
        QCOMPARE(idsOf(store.notes()), QStringList{"d1"});
    }

    void discardOfSavedDoesNotReload()
    {
        DeviceNotes store(folder_);
        QSignalSpy changed(&store, &DeviceNotes::changed);
        finish(store.discard(jsonObject(R"({"id":"d1","saved":true})")));
        QCOMPARE(changed.size(), 0);
    }

    void discardRefusesMediaNames_data()
    {
        QTest::addColumn<QString>("media");
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("parent file") << "../keep.wav";
        QTest::newRow("subfolder") << "sub/keep.wav";
    }

    void discardRefusesMediaNames()
    {
        QFETCH(QString, media);
        QVERIFY(QDir().mkpath(folder_ + "/sub"));
        writeFile(folder_ + "/d1.json", record("d1"));
        writeFile(folder_ + "/../keep.wav", "RIFF");
        writeFile(folder_ + "/sub/keep.wav", "RIFF");
        auto draft = jsonObject(R"({"id":"d1","saved":false})");
        draft["file"] = media.toStdString();
        DeviceNotes store(folder_);
        QSignalSpy changed(&store, &DeviceNotes::changed);

        // The media name is checked before anything is deleted. If d1.json went first, the refusal
        // would leave the recording without the note it belongs to.
        const auto failure = apiFailureOf(store.discard(draft));
        QVERIFY(failure);
        QCOMPARE(failure->message, kInvalidName);
        QVERIFY(QFileInfo::exists(folder_ + "/d1.json"));
        QVERIFY(QFileInfo::exists(folder_ + "/../keep.wav"));
        QVERIFY(QFileInfo::exists(folder_ + "/sub/keep.wav"));
        QCOMPARE(changed.size(), 0);
    }

    void failedDeletionDoesNotReload()
    {
        QVERIFY(QDir().mkpath(folder_ + "/media"));
        writeFile(folder_ + "/media/inside", "x"); // a folder that cannot be deleted as a file
        DeviceNotes store(folder_);
        QSignalSpy changed(&store, &DeviceNotes::changed);
        // "media" passes the rule for names, so here it is the deletion itself that fails, with a
        // PlatformError and not an ApiFailure.
        QVERIFY(platformErrorOf(store.discard(jsonObject(R"({"id":"d1","file":"media"})"))));
        QCOMPARE(changed.size(), 0);
        QVERIFY(QFileInfo::exists(folder_ + "/media/inside"));
    }

    // --- Reading

    void loadsOnlyQualifyingRecords_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("record") << "n.json" << record("n") << true;
        // On Unix, a listing by QDir leaves out names that begin with a dot unless hidden files
        // are asked for; such a record must load all the same.
        QTest::newRow("hidden record") << ".n.json" << record("n") << true;
        QTest::newRow("version 1") << "n.json" << QByteArray(R"({"id":"n","version":1})") << false;
        QTest::newRow("version as text") << "n.json" << QByteArray(R"({"id":"n","version":"2"})") << false;
        QTest::newRow("no version") << "n.json" << QByteArray(R"({"id":"n"})") << false;
        QTest::newRow("number id") << "n.json" << QByteArray(R"({"id":5,"version":2})") << false;
        QTest::newRow("no id") << "n.json" << QByteArray(R"({"version":2})") << false;
        QTest::newRow("list") << "n.json" << QByteArray(R"([{"id":"n","version":2}])") << false;
        QTest::newRow("broken JSON") << "n.json" << QByteArray(R"({"id":"n","version":2)") << false;
        QTest::newRow("invalid UTF-8") << "n.json" << QByteArray("{\"id\":\"n\xff\",\"version\":2}") << false;
        QTest::newRow("empty file") << "n.json" << QByteArray() << false;
        QTest::newRow("temporary file") << "n.1-2.next" << record("n") << false;
        QTest::newRow("other suffix") << "n.json.bak" << record("n") << false;
        QTest::newRow("upper-case suffix") << "n.JSON" << record("n") << false;
        QTest::newRow("name outside the rule") << "n n.json" << record("n") << false;
    }

    void loadsOnlyQualifyingRecords()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        QFETCH(bool, loaded);
        QVERIFY(QDir().mkpath(folder_));
        // A good record beside the row's file: one bad file must neither hide it nor set error().
        writeFile(folder_ + "/keep.json", record("keep"));
        writeFile(folder_ + "/" + name, contents);
        DeviceNotes store(folder_);
        finish(store.refresh());
        QStringList ids = idsOf(store.notes());
        ids.sort(); // neither has "created", so the listing decides their order
        QCOMPARE(ids, loaded ? QStringList({"keep", "n"}) : QStringList{"keep"});
        QCOMPARE(store.error(), std::nullopt);
    }

    void skipsFoldersAndLinks()
    {
        QVERIFY(QDir().mkpath(folder_ + "/folder.json"));
        writeFile(folder_ + "/keep.json", record("keep"));
        // The link points to a record that would load on its own, so being a link is the only
        // reason for it to be left out.
        writeFile(root_->filePath("elsewhere.json"), record("elsewhere"));
        QVERIFY(QFile::link(root_->filePath("elsewhere.json"), folder_ + "/link.json"));
        DeviceNotes store(folder_);
        finish(store.refresh());
        QCOMPARE(idsOf(store.notes()), QStringList{"keep"});
    }

    void sortsByCreatedNewestFirst()
    {
        QVERIFY(QDir().mkpath(folder_));
        writeFile(folder_ + "/a.json", record("a", R"("created":"2024-05-01T10:00:00.000Z")"));
        writeFile(folder_ + "/b.json", record("b", R"("created":"2024-05-03T10:00:00.000Z")"));
        // A note without "created" sorts ahead of the dated ones. The others differ in the day, so
        // the longer fraction in d does not decide its place.
        writeFile(folder_ + "/c.json", record("c"));
        writeFile(folder_ + "/d.json", record("d", R"("created":"2024-05-02T10:00:00.123456Z")"));
        DeviceNotes store(folder_);
        finish(store.refresh());
        QCOMPARE(idsOf(store.notes()), QStringList({"c", "b", "d", "a"}));
    }

    void firstReloadCreatesFolder()
    {
        DeviceNotes store(folder_);
        QSignalSpy changed(&store, &DeviceNotes::changed);
        finish(store.refresh());
        QVERIFY(QFileInfo(folder_).isDir());
        QVERIFY(store.notes().isEmpty());
        QCOMPARE(store.error(), std::nullopt);
        QCOMPARE(changed.size(), 1);
    }

    void folderFailureKeepsNotes()
    {
        DeviceNotes store(folder_);
        finish(store.save(jsonObject(R"({"id":"n1"})")));
        QVERIFY(QDir(folder_).removeRecursively());
        // A plain file in the folder's place makes opening it fail. refresh() does not throw then:
        // it sets error(), keeps the notes it had and signals once, so that the message can be
        // shown.
        writeFile(folder_, "a file where the folder was");
        QSignalSpy changed(&store, &DeviceNotes::changed);

        finish(store.refresh());
        QCOMPARE(store.error(), "Device files could not open. Check available storage and retry.");
        QCOMPARE(idsOf(store.notes()), QStringList{"n1"});
        QCOMPARE(changed.size(), 1);

        // With the file gone, the next refresh makes an empty folder, and so clears both the error
        // and the old notes.
        QVERIFY(QFile::remove(folder_));
        finish(store.refresh());
        QCOMPARE(store.error(), std::nullopt);
        QVERIFY(store.notes().isEmpty());
    }

    void onlyLatestReloadCounts()
    {
        DeviceNotes store(folder_);
        QSignalSpy changed(&store, &DeviceNotes::changed);
        // The second refresh() overtakes the first, whose result is dropped without a signal; if
        // both counted, changed() would come twice.
        auto earlier = store.refresh();
        auto later = store.refresh();
        QVERIFY(QDir().mkpath(folder_));
        writeFile(folder_ + "/n1.json", record("n1"));
        finish(std::move(later));
        finish(std::move(earlier));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(idsOf(store.notes()), QStringList{"n1"});
    }

    void disposeDropsLateReloads()
    {
        QVERIFY(QDir().mkpath(folder_));
        writeFile(folder_ + "/n1.json", record("n1"));
        DeviceNotes store(folder_);
        auto reload = store.refresh();
        // The reload is already under way when dispose() comes; its result must not reach the
        // notes.
        store.dispose();
        finish(std::move(reload));
        QVERIFY(store.notes().isEmpty());

        // Writes still reach the disk after dispose.
        finish(store.save(jsonObject(R"({"id":"n2"})")));
        QVERIFY(QFileInfo::exists(folder_ + "/n2.json"));
        QVERIFY(store.notes().isEmpty());
    }

    // Inputs the fuzz harness once failed on, through its property.
    void folderLoaderRegressions_data() { test::addFuzzRegressionRows(QStringLiteral("device_notes")); }
    void folderLoaderRegressions()
    {
        QFETCH(QByteArray, input);
        // The property answers with a text that says what went wrong, empty when it held. It gets
        // the test's temporary root to work in.
        const QString failure = fuzz::checkDeviceNotes(input, root_->path());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

private:
    std::unique_ptr<QTemporaryDir> root_;
    QString folder_;
};

QTEST_MAIN(TestDeviceNotes)
#include "test_device_notes.moc"
