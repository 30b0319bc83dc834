#pragma once

namespace tavolin::platform {

// Makes memory that large requests took go back to the system once freed. The C library otherwise raises the size
// above which it maps a block of its own each time such a block is freed, and then serves later large blocks from
// its per-thread heaps, which keep them: a run of big requests spread over the worker threads left the process
// holding hundreds of megabytes it no longer used.
void return_large_blocks_to_system();

}  // namespace tavolin::platform
