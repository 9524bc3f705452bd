#pragma once

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>

// The run time of another process's main thread in nanoseconds, as the scheduler counts it.
inline std::int64_t mainThreadNanoseconds(pid_t pid)
{
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    std::int64_t running = 0;
    schedstat >> running;
    return running;
}
