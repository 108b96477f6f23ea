#pragma once

#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace ambrel::service {

// Runs work(0) on this thread and work(1) to work(count - 1) on threads of their own, and returns
// when all are done; a failure of any is thrown here again (the first by index).
template <typename Work> void runSideBySide(std::size_t count, Work work)
{
    std::vector<std::exception_ptr> failures(count);
    const auto guarded = [&failures, &work](std::size_t index) {
        try {
            work(index);
        } catch (...) {
            failures[index] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t index = 1; index < count; ++index)
            helpers.emplace_back(guarded, index);
        if (count > 0) guarded(0);
    }
    for (const std::exception_ptr &failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

} // namespace ambrel::service
