#include "core/tasks.h"

#include "core/logging.h"

#include <atomic>

namespace ambrel {
namespace {

std::atomic<int> running{0};

// Counts the task as running from its start until its frame ends, however it ends.
struct RunningTask {
    RunningTask() { ++running; }
    ~RunningTask() { --running; }
    RunningTask(const RunningTask &) = delete;
    RunningTask &operator=(const RunningTask &) = delete;
};

QCoro::Task<> guarded(QCoro::Task<> task)
{
    const RunningTask counted;
    try {
        co_await std::move(task);
    } catch (...) {
        // Dropped on purpose: the caller chose not to hear about it.
        qCDebug(logController) << "a detached task failed:" << failureSummary(std::current_exception());
    }
}

} // namespace

void startDetached(QCoro::Task<> task)
{
    // Dropping the handle leaves the coroutine running; it frees itself when done.
    [[maybe_unused]] auto started = guarded(std::move(task));
}

int detachedTasksRunning()
{
    return running.load();
}

} // namespace ambrel
