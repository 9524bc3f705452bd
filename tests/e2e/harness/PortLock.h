#pragma once

#include <string>

namespace e2e {

// The lock on the app endpoint's fixed port 127.0.0.1:1989 of this process's network: whoever
// listens there, a daemon or a test's own server, holds it meanwhile. Taking it waits for the
// holder to let go. A Daemon takes it itself: never hold one around a Daemon. In the machine's
// shared network the lock is shared by every checkout and build; a process with a network of its
// own has a lock of its own.
class PortLock {
public:
    PortLock() = default;
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;
    ~PortLock() { release(); }

    // Waits for the lock; false (and the test fails) when it cannot be had.
    [[nodiscard]] bool acquire();
    void release();
    bool held() const { return fd_ >= 0; }

    // Whether nobody holds it at this moment.
    static bool isFree();

    // The lock file of this process's network.
    static const std::string& path();

private:
    int fd_ = -1;
};

} // namespace e2e
