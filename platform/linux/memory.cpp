#include "platform/memory.hpp"

#include <malloc.h>

namespace tavolin::platform {

void return_large_blocks_to_system() {
    // Fixed values switch the library's raising of both off: a block from 128 KiB up is mapped on its own and
    // unmapped when freed, and a heap's free top beyond 128 KiB is given back.
    constexpr int kLargeBlock = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, kLargeBlock);
    mallopt(M_TRIM_THRESHOLD, kLargeBlock);
}

}  // namespace tavolin::platform
