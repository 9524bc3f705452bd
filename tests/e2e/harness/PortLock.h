#pragma once

namespace e2e {

// The machine-wide lock on the app endpoint's fixed port 127.0.0.1:1989, shared by every checkout
// and build: whoever listens there, a daemon or a test's own server, holds it meanwhile. Taking
// it waits for the holder to let go. A Daemon takes it itself: never hold one around a Daemon.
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

    static constexpr const char* kPath = "/tmp/tessarin-e2e-1989.lock";

private:
    int fd_ = -1;
};

} // namespace e2e
