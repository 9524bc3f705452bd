#pragma once

#include <cstdio>
#include <sys/types.h>

namespace e2e {

// What becomes of the daemon's n-th fdatasync: it is killed there (SIGKILL), that sync and
// every later one fails with ENOSPC, as on a full disk, while the object lives, or that sync
// alone fails with EIO, as on a worn storage card.
enum class SyncFault { kill, noSpace, ioError };

// strace attached to a running daemon, faulting its n-th fdatasync from then on: a test steps n
// from 1 until the operation it watches goes through, and checks the file after each fault. The
// constructor returns once strace has attached; the end of the object detaches it, so a daemon
// that went through can be stopped in order.
class SyncKiller {
public:
    SyncKiller(pid_t daemon, int n, SyncFault fault = SyncFault::kill);
    ~SyncKiller();
    SyncKiller(const SyncKiller&) = delete;
    SyncKiller& operator=(const SyncKiller&) = delete;

    bool attached() const { return attached_; }
    // Whether strace is on this machine; a test without it is skipped.
    static bool available();

private:
    FILE* pipe_ = nullptr;
    pid_t pid_ = 0;
    bool attached_ = false;
};

} // namespace e2e
