#pragma once

#include <unistd.h>

#include <sys/types.h>

#include <fstream>
#include <string>

// The process's resident memory in KiB, as the kernel counts it now.
inline long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A figure in KiB of another process's status ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
inline long processStatusKiB(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(field.size()));
    }
    return -1;
}

// Another process's resident memory in KiB (VmRSS); -1 when it cannot be read.
inline long residentKiB(pid_t pid) { return processStatusKiB(pid, "VmRSS:"); }

// The most resident memory another process has had, in KiB (VmHWM); -1 when it cannot be read.
inline long peakResidentKiB(pid_t pid) { return processStatusKiB(pid, "VmHWM:"); }

// Starts another process's peak resident memory (VmHWM) again from its present size; false
// when the kernel refuses.
inline bool resetPeakResident(pid_t pid)
{
    std::ofstream clearRefs("/proc/" + std::to_string(pid) + "/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    return bool(clearRefs);
}
