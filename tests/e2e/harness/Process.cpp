#include "harness/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace e2e {

namespace {

std::vector<char*> pointersTo(const std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (const std::string& text : texts)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

int exitStatusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    return 128 + WTERMSIG(waitStatus);
}

} // namespace

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        if (!overrides.contains(text.substr(0, text.find('='))))
            result.push_back(std::move(text));
    }
    for (const auto& [name, value] : overrides)
        result.push_back(name + "=" + value);
    return result;
}

Process::~Process() { kill(); }

bool Process::start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                    int stdoutFd, int stderrFd)
{
    // Everything the child needs is prepared before fork: between fork and exec a child of a
    // threaded process may only make plain system calls.
    std::vector<char*> args = pointersTo(argv);
    std::vector<char*> env = pointersTo(environment);
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The child's errno when its program cannot be run; a successful exec closes the pipe
    // unwritten. Without it such a child would end silently with 127, and a test would wait
    // its whole time for a process that never ran: a program file that a build is rewriting
    // at that moment cannot be run ("Text file busy").
    int execError[2];
    if (pipe2(execError, O_CLOEXEC) != 0)
        return false;
    pid_t parent = getpid();
    status_.reset();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        dup2(devNull, STDIN_FILENO);
        dup2(stdoutFd, STDOUT_FILENO);
        dup2(stderrFd, STDERR_FILENO);
        execve(args[0], args.data(), env.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t written = write(execError[1], &error, sizeof error);
        _exit(127);
    }
    close(execError[1]);
    if (devNull >= 0)
        close(devNull);
    int error = 0;
    ssize_t got;
    while ((got = read(execError[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(execError[0]);
    if (pid_ > 0 && got == sizeof error) {
        std::cerr << "cannot run " << argv.front() << ": " << std::strerror(error) << std::endl;
        reap(0);
        return false;
    }
    return pid_ > 0;
}

bool Process::reap(int options)
{
    if (pid_ <= 0)
        return true;
    int waitStatus = 0;
    pid_t result = waitpid(pid_, &waitStatus, options);
    if (result == 0)
        return false;
    if (result == pid_)
        status_ = exitStatusOf(waitStatus);
    pid_ = -1;
    return true;
}

bool Process::running() { return !reap(WNOHANG); }

void Process::signal(int number) const
{
    if (pid_ > 0)
        ::kill(pid_, number);
}

std::optional<int> Process::waitForExit(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

void Process::kill()
{
    if (pid_ <= 0)
        return;
    signal(SIGKILL);
    reap(0);
}

pid_t childOf(pid_t launcher)
{
    const std::string id = std::to_string(launcher);
    std::ifstream children("/proc/" + id + "/task/" + id + "/children");
    pid_t child = 0;
    children >> child;
    return child;
}

} // namespace e2e
