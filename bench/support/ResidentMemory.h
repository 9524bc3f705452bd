#pragma once

#include <unistd.h>

#include <fstream>

// The process's resident memory in KiB, as the kernel counts it now.
inline long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
