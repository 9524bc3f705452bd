#include "harness/SyncKiller.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <signal.h>

namespace e2e {

namespace {

// strace's trace and injection options of the fault at the n-th call.
std::string injection(SyncFault fault, int n)
{
    const std::string at = std::to_string(n);
    switch (fault) {
    case SyncFault::kill:
        return "-e trace=fdatasync -e inject=fdatasync:signal=KILL:when=" + at;
    case SyncFault::noSpace:
        return "-e trace=fdatasync -e inject=fdatasync:error=ENOSPC:when=" + at + "+";
    case SyncFault::ioErrorOnce:
        return "-e trace=fdatasync -e inject=fdatasync:error=EIO:when=" + at;
    case SyncFault::noSpaceAtWrites:
        return "-e trace=pwrite64 -e inject=pwrite64:error=ENOSPC:when=" + at + "+";
    }
    return {};
}

} // namespace

SyncKiller::SyncKiller(pid_t daemon, int n, SyncFault fault)
{
    const std::string command =
        "echo $$; exec strace -f -o /dev/null " + injection(fault, n) + " -p " + std::to_string(daemon) + " 2>&1";
    pipe_ = ::popen(command.c_str(), "r");
    char line[256];
    if (pipe_ && std::fgets(line, sizeof line, pipe_)) pid_ = std::atoi(line);
    // "strace: Process N attached ..."
    attached_ = pipe_ && std::fgets(line, sizeof line, pipe_) && std::strstr(line, "attached");
}

SyncKiller::~SyncKiller()
{
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (pipe_) ::pclose(pipe_);
}

bool SyncKiller::available()
{
    return std::system("strace -V >/dev/null 2>&1") == 0;
}

} // namespace e2e
