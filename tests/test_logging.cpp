/*
 * Checks how failures and event loop stalls are reported, and that the secret text inside an
 * exception stays out of the report. initTestCase() sends Qt's messages to capture(), which keeps
 * those of the app's categories in one shared list. init() empties that list before each case, so
 * sizes and exact contents can be compared.
 */
#include "core/api.h"
#include "core/logging.h"
#include "core/session_store.h"
#include "core/stall_log.h"
#include "core/tasks.h"
#include "platform/plugin.h"
#include "support/fake_plugins.h"

#include <QCoroTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

using namespace ambrel;
using namespace ambrel::test;

namespace {

// Every message of the app's categories, as the user's log would hold them.
QStringList &captured()
{
    // Created on first use, so it exists whenever the handler is first called.
    static QStringList lines;
    return lines;
}

void capture(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // Messages of other categories are dropped, so Qt's own output cannot disturb the counts. A
    // null category becomes an empty array and does not match.
    if (QByteArray(context.category).startsWith("ambrel.")) captured().append(message);
}

// Takes the secret by value: the coroutine is suspended for 1 ms, by which time a temporary passed
// by the caller is gone.
QCoro::Task<> failLater(QString secret)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    co_await timer;
    throw ApiFailure(QStringLiteral("Rejected token ") + secret, 503);
}

} // namespace

class TestLogging : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("ambrel.*.debug=true"));
        qInstallMessageHandler(capture);
    }

    void init() { captured().clear(); }

    void summaryNamesKindAndStatusOnly_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("summary");
        QTest::newRow("service failure with status") << 0 << "service failure, status 409";
        QTest::newRow("service failure without status") << 1 << "service failure, no status";
        QTest::newRow("unexpected answer") << 2 << "answer of an unexpected shape";
        QTest::newRow("platform refusal") << 3 << "platform refusal";
        QTest::newRow("anything else") << 4 << "error";
    }

    // Each kind puts the same secret into a different exception type, and the summary must depend
    // on the type and status alone: ApiFailure(secret, 409) gives "service failure, status 409".
    void summaryNamesKindAndStatusOnly()
    {
        QFETCH(int, kind);
        QFETCH(QString, summary);
        const QString secret = QStringLiteral("hunter2-password");
        std::exception_ptr failure;
        switch (kind) {
        case 0:
            failure = std::make_exception_ptr(ApiFailure(secret, 409));
            break;
        case 1:
            failure = std::make_exception_ptr(ApiFailure(secret));
            break;
        case 2:
            failure = std::make_exception_ptr(JsonShapeError(secret.toStdString()));
            break;
        case 3:
            failure = std::make_exception_ptr(PlatformError(secret));
            break;
        default:
            failure = std::make_exception_ptr(std::runtime_error(secret.toStdString()));
        }
        QCOMPARE(failureSummary(failure), summary);
        QVERIFY(!failureSummary(failure).contains(secret));
    }

    void detachedTaskFailureIsLoggedWithoutItsText()
    {
        startDetached(failLater(QStringLiteral("tok_secret_42")));
        // The task fails only after its timer fires, when startDetached() has long returned, so
        // the log is polled.
        QTRY_COMPARE(captured().size(), 1);
        QVERIFY(captured().first().contains("a detached task failed"));
        QVERIFY(captured().first().contains("status 503"));
        QVERIFY(!captured().first().contains("tok_secret_42"));
    }

    void refusedKeychainDeleteIsLogged()
    {
        FakeSecureStorage storage;
        const QString base = QStringLiteral("https://127.0.0.1:1");
        // The value is cut-off JSON, so read() treats it as damaged, tries to delete it and is
        // refused. It must still answer with no session and log the refusal.
        storage.items.insert(QStringLiteral("journal.session.v1.") + base, "{token");
        storage.refuseRemoves = true;
        QVERIFY(!QCoro::waitFor(SecureSessionStore(storage, base).read()));
        QCOMPARE(captured(), QStringList{"deleting a damaged saved sign-in was refused"});
    }

    // Only when asked; a block of the UI thread is then logged as at least as long as it was.
    void eventLoopStallIsLoggedOnlyWhenAsked()
    {
        qunsetenv("AMBREL_STALL_LOG_MS");
        QCOMPARE(logEventLoopStalls(), nullptr);
        qputenv("AMBREL_STALL_LOG_MS", "not a number");
        QCOMPARE(logEventLoopStalls(), nullptr);

        qputenv("AMBREL_STALL_LOG_MS", "30");
        // The caller owns the returned object, and the watch lasts as long as this pointer.
        std::unique_ptr<QObject> watch(logEventLoopStalls());
        qunsetenv("AMBREL_STALL_LOG_MS");
        QVERIFY(watch);
        // Blocks this thread for 80 ms, well over the limit of 30. The stall can be logged only
        // when the event loop runs again, which the polling below brings about.
        QThread::msleep(80);
        const QRegularExpression line(
            QStringLiteral("^event loop stall: ([0-9.]+) ms, ended at [0-9.]+ ms$"));
        QTRY_VERIFY(!captured().isEmpty());
        const QRegularExpressionMatch first = line.match(captured().first());
        QVERIFY2(first.hasMatch(), qPrintable(captured().first()));
        // Asks for 75 ms instead of the full 80, leaving 5 ms for the inaccuracy of timers.
        QVERIFY2(first.captured(1).toDouble() >= 75, qPrintable(captured().first()));
    }
};

QTEST_MAIN(TestLogging)
#include "test_logging.moc"
