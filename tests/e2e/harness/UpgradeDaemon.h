#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "harness/Daemon.h"

namespace e2e {

// The adapter-upgrade daemon as the tests play it: a Unix sequenced-packet socket at a path
// of the test's choice that takes one client at a time and sends it packets. Used from the
// test's thread only.
class UpgradeDaemon {
public:
    explicit UpgradeDaemon(std::filesystem::path socketPath);
    ~UpgradeDaemon();
    UpgradeDaemon(const UpgradeDaemon&) = delete;
    UpgradeDaemon& operator=(const UpgradeDaemon&) = delete;

    // Listens at the path (a stale socket file there is replaced).
    [[nodiscard]] bool start();
    // Closes the client and the listener and removes the socket file: nobody answers there.
    void stop();
    // Accepts the next client, waiting for it to connect.
    [[nodiscard]] bool waitForClient(std::chrono::milliseconds timeout = kWait);
    // One packet to the accepted client; false, never a wait, when its queue is full.
    bool send(std::string_view packet);
    // Ends the connection to the accepted client; the listener stays.
    void dropClient();

private:
    std::filesystem::path path_;
    int listener_ = -1;
    int client_ = -1;
};

} // namespace e2e
