#pragma once

#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <utility>

namespace ambrel {

// Hands the memory the allocator holds free back to the system. glibc keeps freed blocks in
// its heaps for reuse: after a large journal answer has been decoded (and the previous one
// freed) that is tens of megabytes of transfer and decode buffers nothing asks for again soon.
// Does nothing where the allocator offers no such call.
void releaseFreeHeap();

// Frees `value` (the last hold on a replaced journal, or what was read from one: a whole journal
// may take a tenth of a second to free) on a worker once `context`'s event loop next turns, after
// the screens have shown what replaced it, then gives the memory back as above. Nothing in it may
// need the UI thread to go.
template <typename T> void freeOnWorker(QObject *context, T value)
{
    QTimer::singleShot(0, context, [value = std::move(value)]() mutable {
        QThreadPool::globalInstance()->start([value = std::move(value)]() mutable {
            value = T();
            releaseFreeHeap();
        });
    });
}

} // namespace ambrel
