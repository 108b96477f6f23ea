#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ambrel {

// Rules for every coroutine in this code base, with the reason for each. QCoro's tasks start at
// once and run up to their first real wait, so whatever a task refers to must outlive that wait.
//
// 1. No lambda written inside a co_await expression (`co_await run([this] { ... })`): name it
//    first (`const auto steps = [this] { return save(); }; co_await run(steps);`). GCC 12.2
//    destroys a lambda temporary of the full expression that holds the suspension twice (a double
//    free, or a use of freed memory once it captures a QString); a named lambda, and the
//    std::function that run() copies from it, are destroyed once. Other temporaries there (QString,
//    a task) are sound.
// 2. Never write a coroutine as a capturing lambda that is stored or fired and forgotten: the
//    lambda object, and so its captures, die before the coroutine ends. Call a free or member
//    coroutine that takes its inputs by value instead.
// 3. A task started from a widget or state runs detached (startDetached) and captures only values
//    and QPointers, never `this` or a raw pointer it reads after a wait; after every co_await it
//    checks that what it touches still exists. A detached task frees its own frame when it ends, so
//    nothing that dies meanwhile can leave it resuming into freed memory.
// 4. Tasks started side by side own their results (settleAll below): a task that writes into the
//    frame of the coroutine that started it writes into freed memory as soon as that coroutine
//    returns early or is destroyed while it still waits.
// 5. Never co_await inside the condition of an if, switch, while, do or for statement, and never
//    `co_return member_;`: await into a named value first, return a copy. GCC 12.2 lays out the
//    frame of the first wrongly (the first real suspension resumed into garbage) and moves the member
//    out in the second.
//
// clang builds this code and gets rules 1 and 5 right; they stay so that the code remains correct
// under any compiler that may build it again.
//
// tests/check_coroutines.pl fails the build's tests on sites that break rules 1 and 5.

// Runs a task nobody waits for; its failure is dropped so nothing escapes into the event loop.
void startDetached(QCoro::Task<> task);

// How many detached tasks have started and not yet ended. A task still waiting when the process
// ends never frees its frame; tests wait for this to reach zero before they finish.
int detachedTasksRunning();

// One result of several requests started together: the value or the failure,
// and the order in which it arrived among its siblings.
template <typename T> struct Settled {
    T value{};
    std::exception_ptr failure;
    int arrival = -1;
};

template <typename Task> struct SettledOf;
template <typename T> struct SettledOf<QCoro::Task<T>> {
    using type = Settled<T>;
};
// A request that may not be made: not made, it settles with neither value nor failure.
template <typename T> struct SettledOf<std::optional<QCoro::Task<T>>> {
    using type = Settled<T>;
};

namespace detail {

// Waits for `task` and returns how it ended; never throws. The result lives in this task's own
// frame until it is handed over.
template <typename T> QCoro::Task<Settled<T>> settle(QCoro::Task<T> task, std::shared_ptr<int> arrivals)
{
    Settled<T> out;
    try {
        out.value = co_await std::move(task);
    } catch (...) {
        out.failure = std::current_exception();
    }
    out.arrival = (*arrivals)++;
    co_return out;
}

template <typename T>
QCoro::Task<Settled<T>> settle(std::optional<QCoro::Task<T>> task, std::shared_ptr<int> arrivals)
{
    if (!task) co_return Settled<T>{};
    Settled<T> out = co_await settle(std::move(*task), std::move(arrivals));
    co_return out;
}

template <typename... S, std::size_t... I>
QCoro::Task<std::tuple<S...>> collect(std::tuple<QCoro::Task<S>...> settling, std::index_sequence<I...>)
{
    std::tuple<S...> results;
    ((std::get<I>(results) = co_await std::move(std::get<I>(settling))), ...);
    co_return results;
}

} // namespace detail

// Waits for every one of `tasks`, which already run side by side, and returns how each ended, in
// the order given; never throws. Each is awaited by a task of its own that keeps its result, so a
// caller that stops waiting (destroyed, or gone early) leaves nothing writing into its frame.
// Start the tasks in named values first when the order of their requests matters.
template <typename... Tasks>
QCoro::Task<std::tuple<typename SettledOf<Tasks>::type...>> settleAll(Tasks... tasks)
{
    const auto arrivals = std::make_shared<int>(0);
    // Braces start them in the order given.
    std::tuple<QCoro::Task<typename SettledOf<Tasks>::type>...> settling{
        detail::settle(std::move(tasks), arrivals)...};
    auto results = co_await detail::collect(std::move(settling), std::index_sequence_for<Tasks...>{});
    co_return results;
}

// `work` run on a worker of the global pool; co_await the future for its result (a failure it
// throws is thrown there). The work must not read anything the UI thread may change or delete
// meanwhile: give it copies.
template <typename Work> QFuture<std::invoke_result_t<Work &>> onWorker(Work work)
{
    using Result = std::invoke_result_t<Work &>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        try {
            promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

// The failure that arrived first among the settled results (of any value types), or none. A
// result that never ran has no failure and does not count.
template <typename... T> std::exception_ptr firstFailure(const Settled<T> &...results)
{
    std::exception_ptr first;
    int arrival = 0;
    const auto consider = [&first, &arrival](const std::exception_ptr &failure, int at) {
        if (failure && (!first || at < arrival)) {
            first = failure;
            arrival = at;
        }
    };
    (consider(results.failure, results.arrival), ...);
    return first;
}

} // namespace ambrel
