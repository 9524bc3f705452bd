/*
 * Queues the users of one port through flock on a file: acquire() blocks until the lock is had,
 * release() drops it by closing the descriptor, and isFree() tries without waiting.
 */
#include "harness/PortLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "harness/PrivateNetwork.h"

namespace e2e {

namespace {

std::string lockPath()
{
    const std::string shared = "/tmp/tessarin-e2e-1989.lock";
    return hasPrivateNetwork() ? shared + "." + std::to_string(getpid()) : shared;
}

// Close-on-exec keeps a started program from inheriting the descriptor, which would hold the lock
// past release().
int openLockFile() { return open(PortLock::path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666); }

// A private network's lock file is this process's alone: it goes when the process ends.
struct PrivateLockFileRemoval {
    ~PrivateLockFileRemoval()
    {
        // Builds the path anew, since the static inside path() may be destroyed before this
        // object.
        if (hasPrivateNetwork())
            unlink(lockPath().c_str());
    }
} privateLockFileRemoval;

} // namespace

const std::string& PortLock::path()
{
    static const std::string path = lockPath();
    return path;
}

bool PortLock::acquire()
{
    if (held())
        return true;
    fd_ = openLockFile();
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) {
        ADD_FAILURE() << "cannot lock " << path();
        release();
        return false;
    }
    return true;
}

void PortLock::release()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

bool PortLock::isFree()
{
    int fd = openLockFile();
    // A separate open conflicts even with a PortLock of this same process.
    bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0)
        close(fd);
    return free;
}

} // namespace e2e
