/*
 * Keeps scripted faults in the order they were added and hands them out by exact method and path,
 * under a lock so threads can share the list.
 */
#include "http/fault.h"

#include <algorithm>

namespace ambrel::service {

void FaultScript::add(std::string method, std::string path, Fault fault)
{
    const int uses = fault.drop ? kDropAttempts : 1;
    std::lock_guard lock(mutex_);
    entries_.push_back({std::move(method), std::move(path), std::move(fault), uses});
}

std::optional<Fault> FaultScript::take(std::string_view method, std::string_view path)
{
    std::lock_guard lock(mutex_);
    const auto found = std::ranges::find_if(
        entries_, [&](const Entry &entry) { return entry.method == method && entry.path == path; });
    if (found == entries_.end()) return std::nullopt;
    // Copied before the entry changes: a drop with a 500 ms delay returns that delay on the first
    // take, none on the next three, and the fourth take erases the entry.
    Fault fault = found->fault;
    if (--found->uses == 0)
        entries_.erase(found);
    else
        found->fault.delay = {}; // resends follow at once; only the first attempt waits
    return fault;
}

bool FaultScript::has(std::string_view method, std::string_view path)
{
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(
        entries_, [&](const Entry &entry) { return entry.method == method && entry.path == path; });
}

void FaultScript::clear()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
}

} // namespace ambrel::service
