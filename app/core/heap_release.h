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

// Keeps the allocator to two heaps for the whole process, and gives every block of
// kMappedBlockBytes or more its own mapping; call first thing in main, before any thread starts.
// glibc gives each thread that allocates a heap of its own (up to eight per core), and the
// journal's decode workers each kept tens of megabytes in theirs that releaseFreeHeap could not
// hand back: with two, a 100,000-trade journal holds about a tenth less signed in and peaks a
// sixth lower during a refresh. glibc also raises its mapping threshold each time a mapped block
// is freed (up to 32 MB), so the journal's record blocks and the decode's transfer and text pieces
// of the next answer land in the heaps, where what is freed between them stays: with a fixed
// threshold they go back to the system as they are freed (at 100,000 trades, about 14 MB less
// signed in, 15-20 MB less after refreshes and 40-50 MB less at a refresh's peak).
inline constexpr int kMappedBlockBytes = 128 << 10;
void limitHeapArenas();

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
