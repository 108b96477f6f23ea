#include "core/tasks.h"

#include <QTest>

#include <coroutine>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

using namespace ambrel;

namespace {

// Holds what waits on it until it is opened, so a test decides when each task answers.
class Gate {
public:
    bool await_ready() const noexcept { return open_; }
    void await_suspend(std::coroutine_handle<> waiting) { waiting_.push_back(waiting); }
    void await_resume() const noexcept {}

    void open()
    {
        open_ = true;
        for (std::coroutine_handle<> waiting : std::exchange(waiting_, {}))
            waiting.resume();
    }

private:
    bool open_ = false;
    std::vector<std::coroutine_handle<>> waiting_;
};

QCoro::Task<QString> answerAfter(Gate &gate, QString text, int *answered)
{
    co_await gate;
    ++*answered;
    co_return text;
}

QCoro::Task<int> failAfter(Gate &gate, int *answered)
{
    co_await gate;
    ++*answered;
    throw std::runtime_error("refused");
}

using Results = std::tuple<Settled<QString>, Settled<int>, Settled<QString>>;

QCoro::Task<> keep(QCoro::Task<Results> waiting, std::optional<Results> *out)
{
    Results results = co_await std::move(waiting);
    *out = std::move(results);
}

} // namespace

class TasksTest : public QObject {
    Q_OBJECT
private slots:
    void settleAllReturnsEveryResultInOrderWithItsArrival();
    void settleAllOutlivesACallerThatStoppedWaiting();
};

// The results come back in the order given, whatever order they arrive in; a failure is kept, not
// thrown; a request never made settles empty and does not count as the first failure.
void TasksTest::settleAllReturnsEveryResultInOrderWithItsArrival()
{
    Gate first, second;
    int answered = 0;
    std::optional<Results> results;
    QCoro::Task<> waiting =
        keep(settleAll(answerAfter(first, QStringLiteral("journal"), &answered), failAfter(second, &answered),
                       std::optional<QCoro::Task<QString>>()),
             &results);
    QVERIFY(!results);
    second.open();
    QVERIFY(!results);
    first.open();
    QVERIFY(results);
    const auto &[journal, failed, skipped] = *results;
    QCOMPARE(answered, 2);
    QCOMPARE(journal.value, QStringLiteral("journal"));
    QVERIFY(!journal.failure);
    QCOMPARE(journal.arrival, 1);
    QVERIFY(failed.failure);
    QCOMPARE(failed.arrival, 0);
    QVERIFY(!skipped.failure);
    QCOMPARE(skipped.arrival, -1);
    QCOMPARE(firstFailure(journal, failed, skipped), failed.failure);
}

// A caller that is gone before the answers arrive leaves nothing writing into its frame: each
// result lands in the frame of the task that waits for it (the sanitizer build checks the memory).
void TasksTest::settleAllOutlivesACallerThatStoppedWaiting()
{
    Gate first, second;
    int answered = 0;
    {
        auto waiting = settleAll(answerAfter(first, QStringLiteral("a"), &answered),
                                 answerAfter(second, QStringLiteral("b"), &answered));
    }
    first.open();
    second.open();
    QCOMPARE(answered, 2);
}

QTEST_GUILESS_MAIN(TasksTest)
#include "test_tasks.moc"
