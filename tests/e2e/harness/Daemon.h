#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/LineCollector.h"
#include "harness/PortLock.h"
#include "harness/Process.h"
#include "harness/Waits.h"
#include "tests/support/ScratchFolder.h"

namespace e2e {

class Broker;

// The built daemon, run with its own scratch root (TESSARIN_ROOT, holding every folder the
// daemon expects to exist), MQTT_URL pointing at the test's broker and TZ=UTC.
//
// Only one daemon at a time may run on this machine, since the app endpoint's port is fixed:
// start() takes the PortLock, and releases it once the daemon has exited.
//
// Paths are given as the daemon sees them without a root, best through util/Paths.h, for
// example `daemon.seed(HL::Paths::syncOnStartupMarker(), "")`.
class Daemon {
public:
    explicit Daemon(std::string mqttUrl);
    explicit Daemon(const Broker& broker);
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    ~Daemon(); // kills a daemon that still runs

    // Before start(): extra environment, and files put in place.
    void setEnv(const std::string& name, const std::string& value);
    // A program that runs the daemon, such as a profiler, with its arguments before the daemon's path.
    void runUnder(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }
    bool seed(const std::string& daemonPath, std::string_view content) const;
    bool seedCopy(const std::string& daemonPath, const std::filesystem::path& source) const;

    // Where a daemon path lies in this run's root.
    std::filesystem::path hostPath(const std::string& daemonPath) const;
    std::filesystem::path databasePath() const;
    const std::filesystem::path& root() const { return root_.path(); }

    [[nodiscard]] bool start();
    bool running();
    pid_t pid() const { return process_.pid(); }

    // Standard output, line by line, without the line ends.
    bool waitForLine(std::string_view text, std::chrono::milliseconds timeout = kWait, size_t from = 0) const;
    bool waitForLine(const LineMatch& match, std::chrono::milliseconds timeout = kWait, size_t from = 0) const;
    std::vector<std::string> lines() const { return out_.lines(); }
    // The lines from the index `from` on that match. The daemon's threads log as they go (the
    // broker's connection, for one, whenever it is made): a test reads the lines it is about,
    // such as those of one log tag, not every line after a mark.
    std::vector<std::string> lines(const LineMatch& match, size_t from = 0) const { return out_.lines(match, from); }
    size_t lineCount() const { return out_.count(); }
    size_t countLines(std::string_view text, size_t from = 0) const;
    // Standard error, line by line.
    std::vector<std::string> errorLines() const { return err_.lines(); }

    // True once the daemon has installed its handler for the signal (false when it has ended or
    // time is up). A signal sent earlier ends it without its shutdown.
    bool waitUntilCatching(int signal, std::chrono::milliseconds timeout = kWait);

    // Waits until the daemon handles the signal, sends it and waits for the exit; returns the exit status (exit code, or 128 plus
    // the number of the signal that ended it). A daemon that has not exited by the time-out is
    // killed, the test fails, and the result is -1.
    int stop(int signal = SIGTERM, std::chrono::milliseconds timeout = kStopWait);
    // For a daemon expected to end by itself: its exit status, or empty when it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = kWait);

private:
    void released();

    ScratchFolder root_;
    std::map<std::string, std::string> environment_;
    std::vector<std::string> launcher_;
    PortLock portLock_;
    size_t errorLinesChecked_ = 0;
    size_t firstLine_ = 0; // of the run started last
    LineCollector out_;
    LineCollector err_;
    Process process_; // declared last: the child is gone before the collectors wait for its pipes
};

} // namespace e2e
