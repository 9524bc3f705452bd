#pragma once

#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

// A thread of the benchmark that does nothing but what an idle pass of the daemon's main loop
// does (the same sleep of 2500 µs, the same timer slack), from its construction until stop():
// the passes a second that the loop's pacing alone gives on this machine, and what its wakes
// cost. The floor of the daemon's idle main thread, and the ceiling of its intake at 32
// messages a pass.
class SleepOnlyLoop {
public:
    struct Figures {
        double passesPerSecond = 0;
        double cpuPercent = 0;
    };

    SleepOnlyLoop() : thread_([this] { run(); }) {}
    SleepOnlyLoop(const SleepOnlyLoop&) = delete;
    SleepOnlyLoop& operator=(const SleepOnlyLoop&) = delete;
    ~SleepOnlyLoop() { stop(); }

    Figures stop()
    {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        return figures_;
    }

private:
    static double threadCpuNow()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }

    void run()
    {
        prctl(PR_SET_TIMERSLACK, 1000); // the main loop's timer slack
        const double cpuStart = threadCpuNow();
        const auto start = std::chrono::steady_clock::now();
        long passes = 0;
        while (!stopping_) {
            usleep(2500);
            ++passes;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        figures_ = {static_cast<double>(passes) / seconds, (threadCpuNow() - cpuStart) / seconds * 100};
    }

    std::atomic<bool> stopping_{false};
    Figures figures_;
    std::thread thread_;
};
