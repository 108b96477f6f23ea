#pragma once

namespace ambrel {

// Hands the memory the allocator holds free back to the system. glibc keeps freed blocks in
// its heaps for reuse: after a large journal answer has been decoded (and the previous one
// freed) that is tens of megabytes of transfer and decode buffers nothing asks for again soon.
// Does nothing where the allocator offers no such call.
void releaseFreeHeap();

} // namespace ambrel
