#include "harness/PortLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace e2e {

namespace {

int openLockFile() { return open(PortLock::kPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666); }

} // namespace

bool PortLock::acquire()
{
    if (held())
        return true;
    fd_ = openLockFile();
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) {
        ADD_FAILURE() << "cannot lock " << kPath;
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
    bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0)
        close(fd);
    return free;
}

} // namespace e2e
