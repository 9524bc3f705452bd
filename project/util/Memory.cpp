/*
 * Tunes glibc's malloc and, through a flag kept between looks, trims the heap once after each
 * large backlog has drained.
 */
#include "util/Memory.h"

#include <malloc.h>

namespace HL {

void configureHeap()
{
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(ownPagesFromBytes));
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
