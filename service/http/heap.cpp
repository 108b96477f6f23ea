#include "http/heap.h"

#include <atomic>
#include <cstdlib> // defines __GLIBC__ on glibc

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace ambrel::service {

void releaseFreeHeap()
{
#ifdef __GLIBC__
    static std::atomic<bool> running = false;
    if (running.exchange(true)) return;
    malloc_trim(0);
    running = false;
#endif
}

} // namespace ambrel::service
