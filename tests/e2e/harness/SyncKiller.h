#pragma once

#include <cstdio>
#include <sys/types.h>

namespace e2e {

// strace attached to a running daemon, killing it (SIGKILL) at its n-th fdatasync from then on:
// a test steps n from 1 until the operation it watches ends without a kill, and checks the file
// after each kill. The constructor returns once strace has attached; the end of the object
// detaches it, so a daemon that went through can be stopped in order.
class SyncKiller {
public:
    SyncKiller(pid_t daemon, int n);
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
