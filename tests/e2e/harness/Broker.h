#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "harness/Process.h"
#include "harness/Waits.h"
#include "tests/support/ScratchFolder.h"

namespace e2e {

// A mosquitto broker of the test's own on a free port of 127.0.0.1, with anonymous access.
// Its log (every connect, subscription and message when verbose) is kept in a file that
// tests can read. It can be stopped and started again on the same port.
class Broker {
public:
    explicit Broker(bool verbose = true);
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;
    ~Broker();

    // Starts it and waits until it accepts connections; false (with the reason on stderr)
    // when it does not within the time-out.
    [[nodiscard]] bool start(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void stop();
    [[nodiscard]] bool restart();
    bool running();

    uint16_t port() const { return port_; }
    std::string url() const; // tcp://127.0.0.1:PORT
    std::string log() const;
    bool waitForLog(std::string_view text, std::chrono::milliseconds timeout = kWait) const;

private:
    ScratchFolder folder_;
    uint16_t port_;
    Process process_;
};

} // namespace e2e
