// Counts every allocation per thread; kept apart from the callers so that the compiler pairs
// the library's operator delete with an operator new it cannot see into.
#include "bench/vesk/AllocationCount.h"

#include <cstdlib>
#include <new>

namespace {

thread_local long allocations = 0;

} // namespace

long threadAllocations()
{
    return allocations;
}

void* operator new(std::size_t size)
{
    ++allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
