/*
 * Has strace kill the daemon at its n-th fdatasync or make that sync fail, whatever the file. The
 * constructor takes the fault's row from a table, starts strace through a shell pipe and reads two
 * lines from it: the process number, then the attach message. The destructor needs that number to
 * stop strace.
 */
#include "harness/SyncKiller.h"

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <signal.h>

namespace e2e {

namespace {

// strace's injection of each fault: what it does, and whether every later call gets it too.
struct Injection {
    SyncFault fault;
    const char* action;
    const char* later;
};

constexpr std::array<Injection, 3> injections{{
    {SyncFault::kill, "signal=KILL", ""},
    {SyncFault::noSpace, "error=ENOSPC", "+"},
    {SyncFault::ioError, "error=EIO", ""},
}};
// The table is indexed by the fault's value, so a row out of order stops the build.
static_assert(injections[std::size_t(SyncFault::kill)].fault == SyncFault::kill &&
              injections[std::size_t(SyncFault::noSpace)].fault == SyncFault::noSpace &&
              injections[std::size_t(SyncFault::ioError)].fault == SyncFault::ioError);

// strace's injection of the fault at the n-th call.
std::string injection(SyncFault fault, int n)
{
    const Injection& row = injections[std::size_t(fault)];
    // For n = 3, noSpace gives "error=ENOSPC:when=3+" and ioError "error=EIO:when=3".
    return std::string(row.action) + ":when=" + std::to_string(n) + row.later;
}

} // namespace

SyncKiller::SyncKiller(pid_t daemon, int n, SyncFault fault)
{
    const std::string command = "echo $$; exec strace -f -o /dev/null -e trace=fdatasync -e inject=fdatasync:" +
                                injection(fault, n) + " -p " + std::to_string(daemon) + " 2>&1";
    pipe_ = ::popen(command.c_str(), "r");
    char line[256];
    if (pipe_ && std::fgets(line, sizeof line, pipe_)) pid_ = std::atoi(line);
    // "strace: Process N attached ..."
    attached_ = pipe_ && std::fgets(line, sizeof line, pipe_) && std::strstr(line, "attached");
}

SyncKiller::~SyncKiller()
{
    // The signal comes first, since pclose() waits for strace, which otherwise runs as long as the
    // daemon.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (pipe_) ::pclose(pipe_);
}

bool SyncKiller::available()
{
    return std::system("strace -V >/dev/null 2>&1") == 0;
}

} // namespace e2e
