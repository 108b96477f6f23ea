#include "core/tasks.h"

#include "core/logging.h"

namespace ambrel {
namespace {

QCoro::Task<> guarded(QCoro::Task<> task)
{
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
    [[maybe_unused]] auto running = guarded(std::move(task));
}

} // namespace ambrel
