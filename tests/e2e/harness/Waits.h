#pragma once

#include <chrono>

namespace e2e {

// What a test waits for at most before it fails. Generous, because a CI machine with two cores
// running a sanitizer build may take seconds over a commit that the full sync forces to disk,
// or over a daemon's start with its migrations; a passing test never waits the whole time.
constexpr std::chrono::milliseconds kWait = std::chrono::seconds(30);
// Stopping may take the MQTT client's whole hand-over time for its worker, plus sanitizer slowness.
constexpr std::chrono::milliseconds kStopWait = std::chrono::seconds(30);

} // namespace e2e
