#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

// The run time of one thread (a folder of /proc/PID/task) in nanoseconds, as the scheduler
// counts it: finer than the ticks of its "stat".
inline std::int64_t taskRunNanoseconds(const std::filesystem::path& task)
{
    std::ifstream schedstat(task / "schedstat");
    std::int64_t running = 0;
    schedstat >> running;
    return running;
}

// The run time of another process's main thread in nanoseconds.
inline std::int64_t mainThreadNanoseconds(pid_t pid)
{
    const std::string id = std::to_string(pid);
    return taskRunNanoseconds("/proc/" + id + "/task/" + id);
}
