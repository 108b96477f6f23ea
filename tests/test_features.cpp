/*
 * Checks how a FeatureState screen runs an asynchronous action: one at a time, with a progress bar
 * while it waits, texts for what it set or how it failed, and no effect once the screen is
 * deleted. Tests hand run() an action that suspends on a Gate, open the gate, wait for the
 * returned task and compare what the screen shows. The gate is a bare signal that remembers
 * nothing, so it has to open after the action has started waiting on it.
 */
#include "core/api.h"
#include "support/task_helpers.h"
#include "ui/features.h"
#include "ui/notice.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

using namespace ambrel;
using namespace std::chrono_literals;

namespace {

// A screen whose actions wait for the test to release them.
class Screen : public FeatureState {
public:
    using FeatureState::setNotice;

    int refreshes = 0;

protected:
    void refreshView() override { ++refreshes; }
};

class Gate : public QObject {
    Q_OBJECT
public:
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

// Reads the widgets as texts and deletes them one by one, since notices() leaves them to its
// caller. Each call asks for a new set, so it can be repeated within a test.
QStringList noticeTexts(const FeatureState &screen)
{
    QStringList texts;
    for (QWidget *view : screen.notices()) {
        if (auto *notice = qobject_cast<Notice *>(view))
            texts.append((notice->isError() ? "error: " : "notice: ") + notice->text());
        else if (qobject_cast<QProgressBar *>(view))
            texts.append("progress");
        delete view;
    }
    return texts;
}

// Counts the run before suspending, so the counter shows that an action began even while the gate
// is closed. A null failure lets it finish normally.
QCoro::Task<> waitThenFail(Gate *gate, int *runs, std::exception_ptr failure)
{
    ++*runs;
    co_await qCoro(gate, &Gate::opened);
    if (failure) std::rethrow_exception(failure);
}

} // namespace

class TestFeatures : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondRunWhileBusyDoesNothing()
    {
        Screen screen;
        Gate gate;
        int runs = 0;
        auto first = screen.run([&] { return waitThenFail(&gate, &runs, nullptr); });
        // Refused while the first run waits: its action is not called, so runs stays 1, and the
        // run counter does not move either.
        auto second = screen.run([&] { return waitThenFail(&gate, &runs, nullptr); });
        QVERIFY(screen.busy());
        QCOMPARE(noticeTexts(screen), QStringList{"progress"});
        gate.open();
        test::waitFor(std::move(first));
        test::waitFor(std::move(second));
        QCOMPARE(runs, 1);
        QVERIFY(!screen.busy());
        QCOMPARE(screen.runCounter(), 1);
        QCOMPARE(noticeTexts(screen), QStringList{});
    }

    void failureTexts_data()
    {
        QTest::addColumn<bool>("apiFailure");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ApiFailure keeps its message") << true << "error: Invalid local file name.";
        QTest::newRow("anything else is generic")
            << false << "error: The request could not be completed. Please try again.";
    }

    void failureTexts()
    {
        QFETCH(bool, apiFailure);
        QFETCH(QString, shown);
        Screen screen;
        Gate gate;
        int runs = 0;
        const auto failure = apiFailure ? std::make_exception_ptr(ApiFailure("Invalid local file name."))
                                        : std::make_exception_ptr(std::runtime_error("disk on fire"));
        auto running = screen.run([&] { return waitThenFail(&gate, &runs, failure); });
        // Fires from the event loop that waitFor() runs, when the action is already waiting for
        // the signal.
        QTimer::singleShot(0, &gate, &Gate::open);
        test::waitFor(std::move(running));
        QCOMPARE(noticeTexts(screen), QStringList{shown});
    }

    void noticeSetThenFailureShowsBothErrorFirst()
    {
        Screen screen;
        Gate gate;
        int runs = 0;
        // This lambda is a plain function that returns the task, so the notice is set before the
        // action suspends, yet the later error is listed ahead of it.
        auto running = screen.run([&]() -> QCoro::Task<> {
            screen.setNotice(QStringLiteral("Saved."));
            return waitThenFail(&gate, &runs, std::make_exception_ptr(ApiFailure("Not saved.")));
        });
        QTimer::singleShot(0, &gate, &Gate::open);
        test::waitFor(std::move(running));
        QCOMPARE(noticeTexts(screen), QStringList({"error: Not saved.", "notice: Saved."}));

        // The next run clears both as it starts.
        auto next = screen.run([&] { return waitThenFail(&gate, &runs, nullptr); });
        QCOMPARE(noticeTexts(screen), QStringList{"progress"});
        gate.open();
        test::waitFor(std::move(next));
    }

    void closingDuringTheActionChangesNothing()
    {
        auto *screen = new Screen;
        Gate gate;
        int runs = 0;
        auto running = screen->run(
            [&] { return waitThenFail(&gate, &runs, std::make_exception_ptr(ApiFailure("late"))); });
        // The action is still suspended here, so its failure arrives with no screen left to show
        // it.
        delete screen;
        QTimer::singleShot(0, &gate, &Gate::open);
        test::waitFor(std::move(running)); // neither throws nor touches the closed screen
        QCOMPARE(runs, 1);
    }
};

QTEST_MAIN(TestFeatures)
#include "test_features.moc"
