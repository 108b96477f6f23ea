#include "http/heap.h"

#include <atomic>
#include <cstdlib> // defines __GLIBC__ on glibc
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace ambrel::service {

void releaseFreeHeap()
{
#ifdef __GLIBC__
    // Calls while one runs are counted, and the running one goes round again for them: what they
    // freed may lie in a heap it had already passed, and after a burst the last call is the one
    // that finds the most to give back.
    static std::atomic<unsigned> asked = 0;
    if (asked.fetch_add(1) != 0) return;
    unsigned covered = 1;
    for (;;) {
        malloc_trim(0);
        unsigned seen = covered;
        if (asked.compare_exchange_strong(seen, 0)) return;
        covered = seen;
    }
#endif
}

void mapLargeBlocks()
{
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 1 << 20); });
#endif
}

} // namespace ambrel::service
