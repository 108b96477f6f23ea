#pragma once

namespace ambrel::service {

// Hands the memory the allocator holds free back to the system. glibc keeps freed blocks in its
// heaps (one per thread that allocated): after a burst of imports or a large answer that is hundreds
// of megabytes nothing asks for again soon. At most one runs at a time; a call while one runs
// returns at once. Does nothing where the allocator offers no such call.
void releaseFreeHeap();

} // namespace ambrel::service
