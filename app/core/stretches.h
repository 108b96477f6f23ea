#pragma once

#include <QThread>

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace ambrel {

// How many stretches inStretches cuts `size` items into: one per 8,192 items at least, at most
// half the machine's threads (the rest stay for the UI thread and the other work of the moment).
inline std::size_t stretchesOf(std::size_t size)
{
    constexpr std::size_t kLeast = 8192;
    const auto most = static_cast<std::size_t>(std::max(1, QThread::idealThreadCount() / 2));
    return std::clamp<std::size_t>(size / kLeast, 1, most);
}

// `work(part, from, to)` over [0, size) in stretchesOf(size) stretches side by side, each on a
// thread of its own (the first on the caller's), part by part in order: one pass over 100,000
// trades takes tens of milliseconds on one thread.
template <typename Work> void inStretches(std::size_t size, const Work &work)
{
    const std::size_t parts = stretchesOf(size);
    std::vector<std::jthread> others;
    for (std::size_t part = 1; part < parts; ++part)
        others.emplace_back([&work, part, from = part * size / parts, to = (part + 1) * size / parts] {
            work(part, from, to);
        });
    work(std::size_t{0}, std::size_t{0}, size / parts);
}

} // namespace ambrel
