// Memory of large documents given back to the system. The allocator keeps what a large document
// freed for later use, which leaves an idle process holding hundreds of MiB after one large
// request; so whoever frees something large notes it, and a worker of the thread pool that ends a
// body (the request that used the memory is over by then) gives the free memory back, once.
// Internal to the framework: not installed.
// Thread-safety: both functions may be called from any thread.
#pragma once

namespace qor_memory {

// Something large has been freed (or is about to be, on this body's thread).
void NoteLargeRelease();
// Gives free memory back to the system when a large release was noted since the last time.
void ReturnNotedMemory();

}  // namespace qor_memory
