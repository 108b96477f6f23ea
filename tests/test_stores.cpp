/*
 * Pins down the reading of ISO-8601 times and three stores that keep text in secure storage: the
 * saved sign-in, the appearance mode and the terminal profiles. FakeSecureStorage stands in for
 * the keychain: it exposes its items, records writes and removes, can refuse each operation, and
 * has gates that hold a read or write until the test opens them. The stores treat a damaged item
 * differently: the sign-in is deleted and read as none, an unknown appearance falls back to light,
 * and a profile list fails the read and stays stored. Keys and stored texts are spelled out in
 * full, so a change of format that would orphan saved items fails here.
 */
#include "core/appearance.h"
#include "core/iso_time.h"
#include "core/mt5_profiles.h"
#include "core/session_store.h"
#include "properties.h"
#include "support/fake_plugins.h"
#include "support/fuzz_regressions.h"
#include "support/task_helpers.h"
#include "ui/appearance_scope.h"

#include <boost/json/parse.hpp>

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <stdexcept>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono;

// QTest keeps its data columns in QVariants, which need these types to be known to the meta-type
// system. The macro has to stand outside any namespace, hence the full names.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(ambrel::ThemeMode)
Q_DECLARE_METATYPE(ambrel::TerminalFamily)

namespace {

const QString kBase = QStringLiteral("https://127.0.0.1:8443");
// The prefix followed by the unchanged service address. It is written out rather than joined from
// kBase, so the test does not repeat the rule it checks.
const QString kSessionKey = QStringLiteral("journal.session.v1.https://127.0.0.1:8443");
const QString kAppearanceKey = QStringLiteral("ambrel.appearance.v1");

// Ends the whole run on a malformed text, since that is a mistake in the test's own data and not a
// result to report.
UtcTime at(const char *text)
{
    const auto time = parseIsoDateTime(QString::fromLatin1(text));
    if (!time) qFatal("bad fixture time %s", text);
    return *time;
}

// Stands in for a view that rebuilds from the appearance.
class ThemedView : public QWidget {
public:
    using QWidget::QWidget;
    void rebuild() { ++rebuilds; }
    int rebuilds = 0;
};

} // namespace

class TestStores : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ISO-8601 times

    void parsesIsoTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc");
        // The written form has three fraction digits when the time falls on a whole millisecond,
        // even if they are zeros, and six otherwise.
        QTest::newRow("Z with ms") << "2025-03-01T14:30:05.123Z"
                                   << "2025-03-01T14:30:05.123Z";
        QTest::newRow("micros kept") << "2025-03-01T14:30:05.123456Z"
                                     << "2025-03-01T14:30:05.123456Z";
        // 00:30 at two hours ahead of UTC is 22:30 on the day before, which here also crosses into
        // February.
        QTest::newRow("offset to UTC") << "2025-03-01T00:30:00+02:00"
                                       << "2025-02-28T22:30:00.000Z";
        // A negative offset is added to reach UTC: 22:00 plus 5 h is 03:00 on the next day.
        QTest::newRow("negative offset, no colon") << "2025-03-01T22:00:00-0500"
                                                   << "2025-03-02T03:00:00.000Z";
        QTest::newRow("no seconds, space, lower z") << "2025-03-01 14:30z"
                                                    << "2025-03-01T14:30:00.000Z";
        // Extra digits are cut, not rounded; rounding would give .123457.
        QTest::newRow("finer than micros dropped") << "2025-03-01T14:30:05.1234569Z"
                                                   << "2025-03-01T14:30:05.123456Z";
        // A comma is accepted as the fraction mark, and a single digit counts as tenths: 5 becomes
        // 500 ms, not 5.
        QTest::newRow("one fraction digit") << "2025-03-01T14:30:05,5Z"
                                            << "2025-03-01T14:30:05.500Z";
        // The year limits apply to the UTC result. These two rows move inward and stay within 0000
        // to 9999; their mirror images in rejectsNonTimes_data move out and are refused.
        QTest::newRow("offset stays in year 0000") << "0000-01-01T00:00-01:00"
                                                   << "0000-01-01T01:00:00.000Z";
        QTest::newRow("offset stays in year 9999") << "9999-12-31T23:30+01:00"
                                                   << "9999-12-31T22:30:00.000Z";
    }
    void parsesIsoTimes()
    {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        const auto time = parseIsoDateTime(text);
        QVERIFY(time);
        QCOMPARE(isoUtcText(*time), utc);
        // Kept in a named variable because the string_view only points into it. Both overloads,
        // UTF-16 and UTF-8, have to give the same time.
        const QByteArray utf8 = text.toUtf8();
        QCOMPARE(parseIsoDateTime(std::string_view(utf8.constData(), utf8.size())), time);
    }

    void timeWithoutZoneIsLocal()
    {
        // The expected value comes from Qt's own local time, so the test holds in whatever zone
        // the machine is set to. Milliseconds times 1000 match the parser's microseconds.
        const QDateTime local(QDate(2025, 3, 1), QTime(14, 30), Qt::LocalTime);
        const auto time = parseIsoDateTime(u"2025-03-01T14:30:00");
        QVERIFY(time);
        QCOMPARE(time->time_since_epoch(), microseconds(local.toMSecsSinceEpoch() * 1000));
        QCOMPARE(parseIsoDateTime(std::string_view("2025-03-01T14:30:00")), time);
    }

    void rejectsNonTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("words") << "tomorrow";
        // A date alone is refused rather than read as midnight.
        QTest::newRow("date only") << "2025-03-01";
        QTest::newRow("no such day") << "2025-02-30T10:00:00Z";
        // ISO 8601 has known 24:00 as the end of a day, but this parser takes hours up to 23 only.
        QTest::newRow("hour 24") << "2025-03-01T24:00:00Z";
        QTest::newRow("trailing text") << "2025-03-01T10:00:00Z later";
        QTest::newRow("bad offset") << "2025-03-01T10:00:00+25:00";
        // In UTC these fall in the years -1 and 10000, which the written form cannot hold.
        QTest::newRow("offset before year 0000") << "0000-01-01T00:00+01:00";
        // 23:30 plus one hour is 00:30 on 1 January 10000.
        QTest::newRow("offset after year 9999") << "9999-12-31T23:30-01:00";
        // The Arabic-Indic digits for 2025. Unicode counts them as decimal digits, so a check such
        // as QChar::isDigit() would let them through.
        QTest::newRow("other digits") << QStringLiteral("\u0662\u0660\u0662\u0665-03-01T10:00:00Z");
        // A single full-width zero inside the hour: each digit has to be ASCII, not just the
        // first.
        QTest::newRow("wide digits") << QStringLiteral("2025-03-01T1\uff10:00:00Z");
        QTest::newRow("letter after zone") << QStringLiteral("2025-03-01T10:00:00Z\u00e9");
    }
    void rejectsNonTimes()
    {
        QFETCH(QString, text);
        QCOMPARE(parseIsoDateTime(text), std::nullopt);
        // The same text as UTF-8 has to be refused too; there the non-ASCII characters become
        // several bytes, which takes the parser down another path.
        const QByteArray utf8 = text.toUtf8();
        QCOMPARE(parseIsoDateTime(std::string_view(utf8.constData(), utf8.size())), std::nullopt);
    }

    // Inputs the fuzz harness once failed on, through its property.
    void isoTimeRegressions_data() { test::addFuzzRegressionRows(QStringLiteral("iso_time")); }
    void isoTimeRegressions()
    {
        // The property returns an empty text when it holds and a description of the failure
        // otherwise, which QVERIFY2 then prints.
        QFETCH(QByteArray, input);
        const QString failure = fuzz::checkIsoTime(input);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // Saved sign-in

    void sessionKeyIsPerServiceAddress()
    {
        FakeSecureStorage storage;
        QCOMPARE(SecureSessionStore(storage, kBase).key(), kSessionKey);
        // The address goes into the key whole, path included, so two services on one host keep
        // separate sign-ins.
        QCOMPARE(SecureSessionStore(storage, "https://journal.example/api").key(),
                 QStringLiteral("journal.session.v1.https://journal.example/api"));
    }

    // The stored text is compared character by character: keys in the order token, expires,
    // remembered, with no spaces, and the expiry written in UTC.
    void writesExactItem_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("expires");
        QTest::addColumn<bool>("remembered");
        QTest::addColumn<QString>("stored");
        QTest::newRow("milliseconds")
            << "tok-1"
            << "2025-03-01T14:30:05.123Z" << true
            << R"({"token":"tok-1","expires":"2025-03-01T14:30:05.123Z","remembered":true})";
        // 16:30:05 at +02:00 is stored as 14:30:05 UTC; the original offset is not kept.
        QTest::newRow("whole seconds, from an offset")
            << "tok-2"
            << "2025-03-01T16:30:05+02:00" << false
            << R"({"token":"tok-2","expires":"2025-03-01T14:30:05.000Z","remembered":false})";
        QTest::newRow("microseconds")
            << "tok-3"
            << "2025-03-01T14:30:05.000250Z" << true
            << R"({"token":"tok-3","expires":"2025-03-01T14:30:05.000250Z","remembered":true})";
        QTest::newRow("token needing escapes")
            << "a\"b\\ü"
            << "2025-03-01T14:30:05.123Z" << true
            << "{\"token\":\"a\\\"b\\\\ü\",\"expires\":\"2025-03-01T14:30:05.123Z\",\"remembered\":true}";
    }
    void writesExactItem()
    {
        QFETCH(QString, token);
        QFETCH(QString, expires);
        QFETCH(bool, remembered);
        QFETCH(QString, stored);
        FakeSecureStorage storage;
        // An item is already there, so the test also shows that a write replaces it.
        storage.items.insert(kSessionKey, "older");
        const SecureSessionStore store(storage, kBase);

        QCoro::waitFor(store.write(SavedSession{token, at(expires.toLatin1()), remembered}));
        QCOMPARE(storage.items.value(kSessionKey), stored);

        // Reading back has to yield the same instant, so the stored expiry may not lose any
        // precision.
        const auto back = QCoro::waitFor(store.read());
        QVERIFY(back);
        QCOMPARE(back->token, token);
        QCOMPARE(back->expires, at(expires.toLatin1()));
        QCOMPARE(back->remembered, remembered);
    }

    void readsNoneWithoutItem()
    {
        FakeSecureStorage storage;
        QCOMPARE(QCoro::waitFor(SecureSessionStore(storage, kBase).read()).has_value(), false);
        // Having no item is the normal state before a sign-in, so no delete is attempted.
        QVERIFY(storage.removes.isEmpty());
    }

    // An item counts as damaged when it is not a JSON map, or when the token or expiry is absent
    // or of the wrong kind. An odd "remembered" is not damage; rememberedOnlyForTrue covers that.
    void deletesDamagedItem_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("not JSON") << "{token";
        QTest::newRow("a list") << R"(["tok","2025-03-01T14:30:05.123Z",true])";
        QTest::newRow("no token") << R"({"expires":"2025-03-01T14:30:05.123Z","remembered":true})";
        QTest::newRow("token not text")
            << R"({"token":12,"expires":"2025-03-01T14:30:05.123Z","remembered":true})";
        QTest::newRow("no expires") << R"({"token":"tok","remembered":true})";
        QTest::newRow("expires a number") << R"({"token":"tok","expires":1740839405,"remembered":true})";
        QTest::newRow("expires not a time") << R"({"token":"tok","expires":"next week","remembered":true})";
    }
    void deletesDamagedItem()
    {
        QFETCH(QString, item);
        FakeSecureStorage storage;
        storage.items.insert(kSessionKey, item);
        // The caller gets "no session" and no exception, as if nothing had been saved.
        QCOMPARE(QCoro::waitFor(SecureSessionStore(storage, kBase).read()).has_value(), false);
        // Exactly one delete, under this service's own key.
        QCOMPARE(storage.removes, QStringList{kSessionKey});
        QVERIFY(!storage.items.contains(kSessionKey));
    }

    void damagedItemNeverBlocksEvenWhenUndeletable()
    {
        FakeSecureStorage storage;
        storage.items.insert(kSessionKey, "{token");
        // The clean-up delete is refused, yet read() still ends normally with no session. An
        // exception here would come back at each start, since the item cannot be removed.
        storage.refuseRemoves = true;
        QCOMPARE(QCoro::waitFor(SecureSessionStore(storage, kBase).read()).has_value(), false);
    }

    // Only the JSON value true counts. Text, numbers and null fall back to false, the choice that
    // remembers less.
    void rememberedOnlyForTrue_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("remembered");
        QTest::newRow("true") << "true" << true;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("text true") << "\"true\"" << false;
        QTest::newRow("number 1") << "1" << false;
        QTest::newRow("null") << "null" << false;
    }
    void rememberedOnlyForTrue()
    {
        QFETCH(QString, value);
        QFETCH(bool, remembered);
        FakeSecureStorage storage;
        // The value is spliced in unquoted, so the row with quotes becomes JSON text and the row
        // with 1 a number.
        storage.items.insert(kSessionKey,
                             R"({"token":"tok","expires":"2025-03-01T14:30:05.123Z","remembered":)" + value +
                                 "}");
        const auto session = QCoro::waitFor(SecureSessionStore(storage, kBase).read());
        QVERIFY(session);
        QCOMPARE(session->remembered, remembered);
        QVERIFY(storage.removes.isEmpty());
    }

    void keychainRefusalsReachTheCaller()
    {
        FakeSecureStorage storage;
        storage.items.insert(kSessionKey,
                             R"({"token":"tok","expires":"2025-03-01T14:30:05.123Z","remembered":true})");
        const SecureSessionStore store(storage, kBase);
        storage.refuseReads = true;
        QVERIFY_THROWS_EXCEPTION(PlatformError, test::waitFor(store.read()));
        // A refused read says nothing about the item itself, so it must not be treated like damage
        // and deleted.
        QVERIFY(storage.removes.isEmpty());

        storage.refuseWrites = true;
        QVERIFY_THROWS_EXCEPTION(
            PlatformError, test::waitFor(store.write(SavedSession{"new", at("2030-01-01T00:00:00Z"), true})));
        // The earlier token is still there after the failed write: the old item is not removed
        // before the new one is stored.
        QVERIFY(storage.items.value(kSessionKey).contains("\"tok\""));

        storage.refuseRemoves = true;
        // Unlike the clean-up delete inside read(), a refused clear() has to be reported, because
        // the sign-in is still on the machine.
        QVERIFY_THROWS_EXCEPTION(PlatformError, test::waitFor(store.clear()));
        QVERIFY(storage.items.contains(kSessionKey));
    }

    void clearDeletesAlsoWhenMissing()
    {
        FakeSecureStorage storage;
        storage.items.insert(kSessionKey, "{}");
        // An item of another store, which clear() has to leave alone.
        storage.items.insert("ambrel.appearance.v1", "dark");
        const SecureSessionStore store(storage, kBase);
        QCoro::waitFor(store.clear());
        QVERIFY(!storage.items.contains(kSessionKey));
        QVERIFY(storage.items.contains("ambrel.appearance.v1"));
        // Clearing again with nothing stored succeeds. The delete is still sent, which is why the
        // key appears twice in the list.
        QCoro::waitFor(store.clear());
        QCOMPARE(storage.removes, QStringList({kSessionKey, kSessionKey}));
    }

    void expiredAtExactlyNow()
    {
        const UtcTime now = at("2025-03-01T14:30:05.123456Z");
        // A session is expired from the very microsecond of its expiry, so equality counts. The
        // extra parentheses are needed because the macro would otherwise split its argument at the
        // commas inside the braces.
        QVERIFY((SavedSession{"tok", now, true}).expired(now));
        QVERIFY(!(SavedSession{"tok", now + seconds(1), true}).expired(now));
        QVERIFY((SavedSession{"tok", now - microseconds(1), true}).expired(now));
        // Without an argument the current time is used, so the margins have to be wide enough for
        // the time the test itself takes.
        QVERIFY((SavedSession{"tok", currentUtcTime() - seconds(1), true}).expired());
        QVERIFY(!(SavedSession{"tok", currentUtcTime() + hours(1), true}).expired());
    }

    // Appearance

    void initializeAppliesStoredMode_data()
    {
        // An optional column tells a missing item apart from an item with some text.
        QTest::addColumn<std::optional<QString>>("item");
        QTest::addColumn<ThemeMode>("mode");
        QTest::newRow("system") << std::optional<QString>("system") << ThemeMode::System;
        QTest::newRow("dark") << std::optional<QString>("dark") << ThemeMode::Dark;
        QTest::newRow("light") << std::optional<QString>("light") << ThemeMode::Light;
        // Only the exact lower-case words are known. Other text, such as a JSON-quoted word, gives
        // light, the same as having no item.
        QTest::newRow("capital DARK") << std::optional<QString>("DARK") << ThemeMode::Light;
        QTest::newRow("JSON text") << std::optional<QString>("\"dark\"") << ThemeMode::Light;
        QTest::newRow("no item") << std::optional<QString>() << ThemeMode::Light;
    }
    void initializeAppliesStoredMode()
    {
        QFETCH(std::optional<QString>, item);
        QFETCH(ThemeMode, mode);
        FakeSecureStorage storage;
        if (item) storage.items.insert(kAppearanceKey, *item);
        AppearanceController controller(storage);
        QSignalSpy changed(&controller, &AppearanceController::changed);
        // Light is also the mode before anything has been read, so a view built early has
        // something to show.
        QCOMPARE(controller.mode(), ThemeMode::Light);

        QCoro::waitFor(controller.initialize());
        QCOMPARE(controller.mode(), mode);
        // One notification per successful read, even in the rows where the mode was light before
        // and stays so.
        QCOMPARE(changed.count(), 1);
        // Reading does not write back, so an unknown value stays in storage until the user selects
        // a mode.
        QVERIFY(storage.writes.isEmpty());
    }

    // The opposite of the session store, where a refused read reaches the caller: here the mode
    // stays light, and as nothing was applied there is no notification.
    void initializeSwallowsReadFailure()
    {
        FakeSecureStorage storage;
        storage.items.insert(kAppearanceKey, "dark");
        storage.refuseReads = true;
        AppearanceController controller(storage);
        QSignalSpy changed(&controller, &AppearanceController::changed);
        QCoro::waitFor(controller.initialize());
        QCOMPARE(controller.mode(), ThemeMode::Light);
        QCOMPARE(changed.count(), 0);
    }

    void selectionDuringStartupReadWins()
    {
        FakeSecureStorage storage;
        storage.items.insert(kAppearanceKey, "dark");
        AppearanceController controller(storage);
        QSignalSpy changed(&controller, &AppearanceController::changed);

        // With the gate closed, initialize() starts and then waits inside its read, which lets the
        // selection fall between its start and its end.
        storage.readGate.close();
        auto startup = controller.initialize();
        QCoro::waitFor(controller.select(ThemeMode::System));
        storage.readGate.open();
        QCoro::waitFor(startup);

        QCOMPARE(controller.mode(), ThemeMode::System);
        // Only the selection notifies. The late "dark" from storage is dropped, as it would
        // otherwise undo what the user has just chosen.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(storage.items.value(kAppearanceKey), "system");
    }

    void selectShowsAtOnceThenStores()
    {
        FakeSecureStorage storage;
        AppearanceController controller(storage);
        QSignalSpy changed(&controller, &AppearanceController::changed);

        storage.writeGate.close();
        auto selected = controller.select(ThemeMode::Dark);
        // Checked while the write is still held: the mode, the notification and the selection
        // count come first, so the view does not wait for the keychain.
        QCOMPARE(controller.mode(), ThemeMode::Dark);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(controller.selection(), 1);
        QVERIFY(!storage.items.contains(kAppearanceKey));

        storage.writeGate.open();
        QCoro::waitFor(selected);
        QCOMPARE(storage.items.value(kAppearanceKey), "dark");
        // A successful write is silent, since the views already show the mode.
        QCOMPARE(changed.count(), 1);
    }

    void quickSelectionsAreWrittenInOrder()
    {
        FakeSecureStorage storage;
        AppearanceController controller(storage);
        QSignalSpy changed(&controller, &AppearanceController::changed);

        storage.writeGate.close();
        auto first = controller.select(ThemeMode::Dark);
        auto second = controller.select(ThemeMode::Light);
        // Both selections have taken effect in memory although neither has been stored yet.
        QCOMPARE(controller.mode(), ThemeMode::Light);
        QCOMPARE(changed.count(), 2);
        // The second write waits for the first instead of racing it.
        QCOMPARE(storage.writeGate.held(), 1);

        storage.writeGate.open();
        // Waiting for the second one first works because its write follows the first, which must
        // then be finished too.
        QCoro::waitFor(second);
        QCoro::waitFor(first);
        // If the writes could overtake each other, "dark" might land last and the next start would
        // show a mode other than the one chosen.
        QCOMPARE(storage.writtenValues, QStringList({"dark", "light"}));
        QCOMPARE(storage.items.value(kAppearanceKey), "light");
        QCOMPARE(changed.count(), 2);
    }

    void failedWriteNotifiesAgainWithoutReverting()
    {
        FakeSecureStorage storage;
        storage.refuseWrites = true;
        AppearanceController controller(storage);
        QSignalSpy changed(&controller, &AppearanceController::changed);

        QCoro::waitFor(controller.select(ThemeMode::Dark));
        QCOMPARE(controller.mode(), ThemeMode::Dark);
        // One notification for the selection and one for the failed write. The mode keeps the
        // user's choice in spite of the failure, and no exception reaches the caller.
        QCOMPARE(changed.count(), 2);
    }

    void olderFailureNeitherBlocksNorDisturbs()
    {
        FakeSecureStorage storage;
        AppearanceController controller(storage);
        QSignalSpy changed(&controller, &AppearanceController::changed);

        storage.writeGate.close();
        auto first = controller.select(ThemeMode::Dark);
        auto second = controller.select(ThemeMode::Light);
        // Set while the first write is held at the gate, so the refusal meets that write once the
        // gate opens.
        storage.refuseWrites = true;
        // Lets only the first write through; the second meets a closed gate again.
        storage.writeGate.open();
        storage.writeGate.close();
        QCoro::waitFor(first);
        // These are the two selections. The first write's failure adds no third notification,
        // since a newer selection has replaced it.
        QCOMPARE(changed.count(), 2);

        storage.refuseWrites = false;
        // The second write starts only after the first has ended, even in failure, so the test
        // waits until it has reached the closed gate.
        QTRY_COMPARE(storage.writeGate.held(), 1);
        storage.writeGate.open();
        QCoro::waitFor(second);
        // The refused "dark" was not recorded; only the later selection was stored.
        QCOMPARE(storage.writtenValues, QStringList{"light"});
        QCOMPARE(controller.mode(), ThemeMode::Light);
        QCOMPARE(changed.count(), 2);
    }

    void disposeStopsChangesAndNotifications()
    {
        FakeSecureStorage storage;
        storage.items.insert(kAppearanceKey, "dark");
        AppearanceController controller(storage);
        QSignalSpy changed(&controller, &AppearanceController::changed);

        storage.readGate.close();
        auto startup = controller.initialize();
        // Disposed while the read is held, so the answer arrives at a controller that no longer
        // accepts it.
        controller.dispose();
        storage.readGate.open();
        QCoro::waitFor(startup);
        // Selecting after dispose() still gives a task that ends, but it changes no mode, counts
        // no selection and writes nothing.
        QCoro::waitFor(controller.select(ThemeMode::System));

        QVERIFY(controller.disposed());
        QCOMPARE(controller.mode(), ThemeMode::Light);
        QCOMPARE(controller.selection(), 0);
        QCOMPARE(changed.count(), 0);
        QVERIFY(storage.writes.isEmpty());
    }

    void writeOutlivesDeletedController()
    {
        FakeSecureStorage storage;
        auto controller = std::make_unique<AppearanceController>(storage);
        storage.writeGate.close();
        auto selected = controller->select(ThemeMode::Dark);
        // The controller goes away while its write is held. The task has to finish without
        // touching it, so the user's last choice is stored even if the application is closing. The
        // storage has to outlive the task.
        controller.reset();
        storage.writeGate.open();
        QCoro::waitFor(selected);
        QCOMPARE(storage.items.value(kAppearanceKey), "dark");
    }

    void scopeIsFoundAboveTheView()
    {
        FakeSecureStorage storage;
        AppearanceController outer(storage), inner(storage);
        // The tree is root, panel, nested, view, with outside standing apart. The controllers are
        // declared before the widgets and so outlive them.
        QWidget root;
        auto *panel = new QWidget(&root);
        auto *nested = new QWidget(panel);
        auto *view = new QWidget(nested);
        QWidget outside;

        new AppearanceScope(outer, root);
        QCOMPARE(AppearanceScope::maybeOf(&root), &outer);
        QCOMPARE(AppearanceScope::maybeOf(view), &outer);
        // A widget with no scope above it, or no widget at all, gives a null pointer that the
        // caller has to check.
        QCOMPARE(AppearanceScope::maybeOf(&outside), nullptr);
        QCOMPARE(AppearanceScope::maybeOf(nullptr), nullptr);

        new AppearanceScope(inner, *nested);
        // The nearest scope going upwards wins, so the view now gets the inner one, while the
        // panel above it keeps the outer.
        QCOMPARE(AppearanceScope::maybeOf(view), &inner);
        QCOMPARE(AppearanceScope::maybeOf(panel), &outer);
    }

    void askingViewIsRebuiltOnNotifications()
    {
        FakeSecureStorage storage;
        AppearanceController controller(storage);
        QWidget root;
        new AppearanceScope(controller, root);
        auto *view = new ThemedView(&root);

        // Asked twice on purpose, as a view does that looks up the scope on each rebuild. It has
        // to be registered once only, or a single selection would rebuild it twice.
        QCOMPARE(AppearanceScope::maybeOf(view, &ThemedView::rebuild), &controller);
        QCOMPARE(AppearanceScope::maybeOf(view, &ThemedView::rebuild), &controller);
        QCoro::waitFor(controller.select(ThemeMode::Dark));
        QCOMPARE(view->rebuilds, 1);

        // The notification after this must not reach the deleted view; a registration that
        // outlived it would call into freed memory.
        delete view;
        QCoro::waitFor(controller.select(ThemeMode::Light));
        QCOMPARE(controller.mode(), ThemeMode::Light);
    }

    // Terminal profiles

    void profileKeys_data()
    {
        QTest::addColumn<TerminalFamily>("family");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("key");
        // The key joins the family, the version, the service address and the user with dots, so
        // ".42" after the port is the user.
        QTest::newRow("mt5") << TerminalFamily::Mt5 << "42"
                             << "ambrel.mt5.v1.https://127.0.0.1:8443.42";
        QTest::newRow("mt4") << TerminalFamily::Mt4 << "7"
                             << "ambrel.mt4.v1.https://127.0.0.1:8443.7";
    }
    void profileKeys()
    {
        QFETCH(TerminalFamily, family);
        QFETCH(QString, user);
        QFETCH(QString, key);
        FakeSecureStorage storage;
        QCOMPARE(SecureMt5Profiles(storage, kBase, family).key(user), key);
    }

    void writesExactListAndReadsItBack()
    {
        FakeSecureStorage storage;
        SecureMt5Profiles profiles(storage, kBase, TerminalFamily::Mt5);
        const auto account = boost::json::parse(R"({"login":5012,"server":"Demo-1"})").as_object();
        // The path is a raw string with single backslashes; in the stored JSON below each one is
        // doubled.
        const Mt5Profile profile =
            mt5Profile(12, "bt-secret", account, R"(C:\Program Files\MetaTrader 5\terminal64.exe)", kBase);

        QCoro::waitFor(profiles.write("42", {profile}));
        // Fixes the order of the keys, the nested account as it was given, and the absence of
        // spaces, since the text is compared whole.
        const QString stored =
            R"([{"id":12,"bridge_token":"bt-secret","account":{"login":5012,"server":"Demo-1"},)"
            R"("terminal_path":"C:\\Program Files\\MetaTrader 5\\terminal64.exe",)"
            R"("api_origin":"https://127.0.0.1:8443"}])";
        QCOMPARE(storage.items.value("ambrel.mt5.v1.https://127.0.0.1:8443.42"), stored);
        QCOMPARE(QCoro::waitFor(profiles.read("42")), QList<Mt5Profile>{profile});
    }

    void readKeepsOrderAndUnknownKeys()
    {
        FakeSecureStorage storage;
        // The entries carry text ids, and one has a key that mt5Profile does not write. Reading
        // passes them through whole, so writing the list back would not lose the data of another
        // build.
        storage.items.insert("ambrel.mt4.v1.https://127.0.0.1:8443.9",
                             R"([{"id":"b","note":"from another build"},{"id":"a"}])");
        const auto read = QCoro::waitFor(SecureMt5Profiles(storage, kBase, TerminalFamily::Mt4).read("9"));
        QCOMPARE(read.size(), 2);
        const auto first = boost::json::parse(R"({"id":"b","note":"from another build"})").as_object();
        QCOMPARE(read[0], first);
        QCOMPARE(read[1].at("id"), "a");
    }

    void missingItemReadsEmpty()
    {
        FakeSecureStorage storage;
        // No item means no profiles. That is not an error, and no empty list is stored on the way.
        QVERIFY(QCoro::waitFor(SecureMt5Profiles(storage, kBase, TerminalFamily::Mt5).read("42")).isEmpty());
        QVERIFY(storage.writes.isEmpty());
    }

    void emptyListIsWrittenNotDeleted()
    {
        FakeSecureStorage storage;
        const QString key = "ambrel.mt5.v1.https://127.0.0.1:8443.42";
        storage.items.insert(key, R"([{"id":1}])");
        SecureMt5Profiles profiles(storage, kBase, TerminalFamily::Mt5);
        QCoro::waitFor(profiles.write("42", {}));
        // An emptied list is stored as "[]" and the item stays in place; reading it gives the same
        // result as having no item.
        QCOMPARE(storage.items.value(key), "[]");
        QVERIFY(storage.removes.isEmpty());
        QVERIFY(QCoro::waitFor(profiles.read("42")).isEmpty());
    }

    void damagedListFailsTheRead_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("object") << R"({"id":1})";
        // A JSON text that merely contains brackets, not a list.
        QTest::newRow("text") << R"("[]")";
        QTest::newRow("not JSON") << "[{";
        QTest::newRow("element a number") << "[1]";
        // One bad element fails the whole read. Returning just the good ones would drop the others
        // for good at the next write.
        QTest::newRow("second element a list") << R"([{"id":1},[]])";
    }
    void damagedListFailsTheRead()
    {
        QFETCH(QString, item);
        FakeSecureStorage storage;
        storage.items.insert("ambrel.mt5.v1.https://127.0.0.1:8443.42", item);
        SecureMt5Profiles profiles(storage, kBase, TerminalFamily::Mt5);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::waitFor(profiles.read("42")));
        // Unlike a damaged sign-in, which can be replaced by signing in again, the list is kept:
        // it holds bridge tokens, and the caller learns of the problem through the exception.
        QVERIFY(storage.removes.isEmpty());
    }

    void familiesAndUsersAreSeparate()
    {
        FakeSecureStorage storage;
        SecureMt5Profiles mt5(storage, kBase, TerminalFamily::Mt5);
        SecureMt5Profiles mt4(storage, kBase, TerminalFamily::Mt4);
        // The three profiles differ in id, token and path, so a mix-up of keys shows as a wrong
        // list. The empty braces give an empty account.
        const Mt5Profile first = mt5Profile(1, "t1", {}, "/a", kBase);
        const Mt5Profile second = mt5Profile(2, "t2", {}, "/b", kBase);
        const Mt5Profile third = mt5Profile(3, "t3", {}, "/c", kBase);

        QCoro::waitFor(mt5.write("42", {first}));
        QCoro::waitFor(mt4.write("42", {second}));
        QCoro::waitFor(mt5.write("43", {third}));

        QCOMPARE(QCoro::waitFor(mt5.read("42")), QList<Mt5Profile>{first});
        QCOMPARE(QCoro::waitFor(mt4.read("42")), QList<Mt5Profile>{second});
        QCOMPARE(QCoro::waitFor(mt5.read("43")), QList<Mt5Profile>{third});
        // Three of the four pairs of family and user were written. The fourth has to be empty,
        // which shows that neither part of the key is ignored.
        QVERIFY(QCoro::waitFor(mt4.read("43")).isEmpty());
    }

    void profileRefusalsReachTheCaller()
    {
        FakeSecureStorage storage;
        SecureMt5Profiles profiles(storage, kBase, TerminalFamily::Mt5);
        storage.refuseReads = true;
        QVERIFY_THROWS_EXCEPTION(PlatformError, test::waitFor(profiles.read("42")));
        storage.refuseWrites = true;
        // Even writing an empty list reaches the storage, so its refusal is reported.
        QVERIFY_THROWS_EXCEPTION(PlatformError, test::waitFor(profiles.write("42", {})));
        QVERIFY(storage.items.isEmpty());
    }
};

// The application object from this macro is needed for the widgets in the scope tests and for the
// event loop that the awaited tasks run on.
QTEST_MAIN(TestStores)
#include "test_stores.moc"
