#pragma once

#include <QCoroTask>

#include <exception>
#include <vector>

namespace ambrel {

// Rules for every coroutine in this code base:
//
// 1. Never write co_await inside the condition of an if, switch, while, do or for statement; await
//    into a named value first (`const bool allowed = co_await guard(); if (!allowed) ...`). GCC 12.2,
//    the compiler of Debian 12, lays out the frame of such a coroutine wrongly: the handle it hands
//    to what it awaits does not point at its resume function, so the first real suspension resumes
//    into garbage (signing out with the real keychain crashed this way). tests/check_coroutines.pl
//    fails the build's tests on any such statement.
// 2. A task started from a widget or state runs detached (startDetached) and captures only values and
//    QPointers, never `this` or a raw pointer it reads after a wait; after every co_await it checks
//    that what it touches still exists. A detached task frees its own frame when it ends, so nothing
//    that dies meanwhile can leave it resuming into freed memory.
// 3. Never write a coroutine as a capturing lambda that is stored or fired and forgotten: the lambda
//    object, and so its captures, die before the coroutine ends. Call a free or member coroutine
//    that takes its inputs by value instead.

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

// Waits for `task` and records how it ended in `out`; never throws.
template <typename T> QCoro::Task<> settleInto(QCoro::Task<T> task, Settled<T> &out, int &arrivals)
{
    try {
        out.value = co_await std::move(task);
    } catch (...) {
        out.failure = std::current_exception();
    }
    out.arrival = arrivals++;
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
