#pragma once

#include <QObject>

#include <functional>

namespace ambrel {

// A call made once the event loop turns, however often it is asked for until then: a
// notification that arrives while the view is torn down or in the middle of a rebuild waits
// for a quiet moment, and a burst of them gives one call. Kept as a member of `context`: a
// call still waiting when the context is destroyed is dropped with it.
class QueuedOnce {
public:
    QueuedOnce(QObject *context, std::function<void()> call);
    QueuedOnce(const QueuedOnce &) = delete;
    QueuedOnce &operator=(const QueuedOnce &) = delete;

    void request();

private:
    QObject *context_;
    std::function<void()> call_;
    bool queued_ = false;
};

} // namespace ambrel
