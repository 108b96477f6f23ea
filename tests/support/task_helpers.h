#pragma once

#include "core/api.h"
#include "core/tasks.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTest>

#include <exception>
#include <optional>
#include <type_traits>

namespace ambrel::test {

namespace detail {

template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::optional<T> &result, std::exception_ptr &error, bool &done,
                     QEventLoop &loop)
{
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<> settle(QCoro::Task<> task, std::exception_ptr &error, bool &done, QEventLoop &loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

} // namespace detail

// Runs the task to its end in a nested event loop and gives its result, or
// rethrows what it threw. (QCoro::waitFor never returns when the task throws.)
template <typename T> T waitFor(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        auto runner = detail::settle(std::move(task), error, done, loop);
        if (!done) loop.exec();
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        auto runner = detail::settle(std::move(task), result, error, done, loop);
        if (!done) loop.exec();
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

// Lets detached tasks still waiting (a zero timer, a folder scan) see that what they served is gone
// and end, so none is left holding its frame when the program exits. Gives how many still run.
inline int drainDetachedTasks(int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (ambrel::detachedTasksRunning() > 0 && !deadline.hasExpired())
        QTest::qWait(5);
    return ambrel::detachedTasksRunning();
}

// Runs the task and gives the ApiFailure it threw; fails the test when it threw none.
template <typename T> ApiFailure failureOf(QCoro::Task<T> task)
{
    try {
        ambrel::test::waitFor(std::move(task));
    } catch (const ApiFailure &failure) {
        return failure;
    }
    QTest::qFail("the call succeeded where a failure was expected", __FILE__, __LINE__);
    return ApiFailure(QStringLiteral("(no failure)"));
}

} // namespace ambrel::test
