/*
 * Writes, reads and removes items through KeychainStorage and checks that values come back
 * unchanged. Each case names its storage with a fresh UUID, so names do not repeat between runs,
 * and removes what it wrote. QCoro::waitFor() finishes each call before the next begins.
 */
#include "plugins/keychain_storage.h"

#include <QTest>
#include <QUuid>

// Runs against a real Secret Service (see support/with_keyring.sh).
class TestKeychain : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTrip()
    {
        KeychainStorage storage(QStringLiteral("Ambrel test ") + QUuid::createUuid().toString());
        const QString key = QStringLiteral("journal.session.v1.https://127.0.0.1:8443");

        QCOMPARE(QCoro::waitFor(storage.read(key)), std::nullopt);

        QCoro::waitFor(storage.write(key, R"({"token":"first","remembered":true})"));
        QCOMPARE(QCoro::waitFor(storage.read(key)),
                 std::optional<QString>(R"({"token":"first","remembered":true})"));

        // Writing to a key already in use replaces its value; the dash and the accented letters
        // also test the text encoding.
        QCoro::waitFor(storage.write(key, QStringLiteral("dark — ünïcode")));
        QCOMPARE(QCoro::waitFor(storage.read(key)), std::optional<QString>("dark — ünïcode"));

        QCoro::waitFor(storage.remove(key));
        QCOMPARE(QCoro::waitFor(storage.read(key)), std::nullopt);
        // Deleting a missing item is not an error.
        QCoro::waitFor(storage.remove(key));
    }

    void itemsAreSeparateByKey()
    {
        KeychainStorage storage(QStringLiteral("Ambrel test ") + QUuid::createUuid().toString());
        // Both items are written before either is read, so a storage that mixed up these nearly
        // equal keys would return "[2]" for the first.
        QCoro::waitFor(storage.write("ambrel.mt5.v1.a", "[1]"));
        QCoro::waitFor(storage.write("ambrel.mt4.v1.a", "[2]"));
        QCOMPARE(QCoro::waitFor(storage.read("ambrel.mt5.v1.a")), std::optional<QString>("[1]"));
        QCOMPARE(QCoro::waitFor(storage.read("ambrel.mt4.v1.a")), std::optional<QString>("[2]"));
        QCoro::waitFor(storage.remove("ambrel.mt5.v1.a"));
        QCoro::waitFor(storage.remove("ambrel.mt4.v1.a"));
    }
};

QTEST_MAIN(TestKeychain)
#include "test_keychain.moc"
