#include "util/Memory.h"

#include <malloc.h>

namespace HL {

namespace {

// The library's default threshold, fixed: left alone, it rises to the largest block freed
// so far, and every later block up to that size stays in the heap after it is freed.
constexpr int ownPagesFromBytes = 128 * 1024;

} // namespace

void configureHeap()
{
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, ownPagesFromBytes);
}

void BacklogTrim::observe(std::size_t queuedBytes)
{
    if (queuedBytes >= largeBacklogBytes) {
        backlogged_ = true;
    } else if (queuedBytes == 0 && backlogged_) {
        backlogged_ = false;
        malloc_trim(0);
    }
}

} // namespace HL
