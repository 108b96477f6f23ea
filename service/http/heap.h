#pragma once

namespace ambrel::service {

// Hands the memory the allocator holds free back to the system. glibc keeps freed blocks in its
// heaps (one per thread that allocated): after a burst of imports or a large answer that is hundreds
// of megabytes nothing asks for again soon. At most one runs at a time; a call while one runs
// returns at once, and the running one goes round once more for it. Does nothing where the
// allocator offers no such call.
void releaseFreeHeap();

// Blocks of 1 MB and more get mappings of their own, returned to the system as soon as they are
// freed. glibc otherwise raises that bound to the largest block freed so far (up to 32 MB), so the
// pieces of each large answer land in the per-thread heaps and stay there. Process-wide; the first
// call sets it, later ones do nothing.
void mapLargeBlocks();

} // namespace ambrel::service
