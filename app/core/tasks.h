#pragma once

#include <QCoroTask>

#include <exception>
#include <vector>

namespace ambrel {

// Runs a task nobody waits for; its failure is dropped so nothing escapes into the event loop.
void startDetached(QCoro::Task<> task);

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

// The failure that arrived first among the settled results, or none.
template <typename T> std::exception_ptr firstFailure(const std::vector<const Settled<T> *> &results)
{
    const Settled<T> *first = nullptr;
    for (const Settled<T> *result : results) {
        if (result->failure && (!first || result->arrival < first->arrival)) first = result;
    }
    return first ? first->failure : nullptr;
}

} // namespace ambrel
