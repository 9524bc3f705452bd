#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "bench/support/MainThreadCpu.h"

// CPU seconds that another process's threads have used, summed by kind of thread. The kind comes from the thread's name; a thread whose name is not in the table keeps
// its own name, so that a new kind of thread shows up on its own.
using ThreadCpu = std::map<std::string, double>;

inline std::string threadKind(std::string_view name, bool isMain)
{
    struct Kind {
        std::string_view namePrefix;
        const char* kind;
    };
    static constexpr Kind kinds[] = {
        {"MQTTClient_run", "mqtt-receive"},
        {"mqtt-publish", "mqtt-publish"},
        {"app-writer", "app-writers"},
        {"civetweb", "server"},
    };
    if (isMain) return "main";
    for (const Kind& kind : kinds)
        if (name.starts_with(kind.namePrefix)) return kind.kind;
    return std::string(name);
}

// Calls visit(kind, task folder) for every thread of the process.
template <typename Visit>
void forEachThread(pid_t pid, Visit&& visit)
{
    const std::string own = std::to_string(pid);
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + own + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        visit(threadKind(name, task.path().filename() == own), task.path());
    }
}

inline ThreadCpu threadCpuSeconds(pid_t pid)
{
    ThreadCpu seconds;
    forEachThread(pid, [&](const std::string& kind, const std::filesystem::path& task) {
        seconds[kind] += double(taskRunNanoseconds(task)) / 1e9;
    });
    return seconds;
}

// The voluntary context switches of each kind of thread so far: each one is a wait that some
// later event ended, so their growth counts the wakes.
inline ThreadCpu threadVoluntarySwitches(pid_t pid)
{
    ThreadCpu switches;
    forEachThread(pid, [&](const std::string& kind, const std::filesystem::path& task) {
        std::ifstream status(task / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:"))
                switches[kind] += std::stod(line.substr(line.find(':') + 1));
    });
    return switches;
}

// The whole process's and each kind's CPU seconds between two readings, less what the process
// uses when idle over the same time (its polled loop runs all the time).
inline ThreadCpu cpuUsed(const ThreadCpu& before, const ThreadCpu& after, const ThreadCpu& idlePerSecond,
                         double seconds)
{
    ThreadCpu used;
    double total = 0;
    for (const auto& [kind, cpu] : after) {
        const auto start = before.find(kind);
        const auto idle = idlePerSecond.find(kind);
        double spent = cpu - (start == before.end() ? 0.0 : start->second);
        if (idle != idlePerSecond.end()) spent -= idle->second * seconds;
        used[kind] = spent;
        total += spent;
    }
    used["total"] = total;
    return used;
}

// The CPU seconds per second of each kind between two readings.
inline ThreadCpu cpuRate(const ThreadCpu& before, const ThreadCpu& after, double seconds)
{
    ThreadCpu rate;
    for (const auto& [kind, cpu] : after) {
        const auto start = before.find(kind);
        rate[kind] = (cpu - (start == before.end() ? 0.0 : start->second)) / seconds;
    }
    return rate;
}
