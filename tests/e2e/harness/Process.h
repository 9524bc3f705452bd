#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

// The environment of this process with some variables replaced or added, as "NAME=value" texts.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides);

// A child process. It dies with the test process (parent-death signal), so a crashed test
// never leaves a broker or a daemon holding a port behind.
class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process(); // kills and reaps a child that still runs

    // argv[0] is the program's path. stdin reads /dev/null; stdout and stderr go to the given
    // descriptors. False, with the reason on standard error, when the child could not be
    // created or its program could not be run.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               int stdoutFd, int stderrFd);

    bool running();
    pid_t pid() const { return pid_; }
    void signal(int number) const;

    // The exit status once the child has ended within the time-out: its exit code, or 128 plus
    // the number of the signal that ended it. Empty when it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    // Kills the child if it still runs and reaps it.
    void kill();

private:
    bool reap(int options);

    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The only child of a process that launched another (strace, for one); 0 while it has none.
pid_t childOf(pid_t launcher);

} // namespace e2e
