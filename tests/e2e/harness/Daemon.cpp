#include "harness/Daemon.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "harness/Broker.h"
#include "util/Paths.h"

namespace e2e {

namespace {

// This process's own prefix, in case TESSARIN_ROOT is set for the test too.
std::string withoutOwnRoot(const std::string& path)
{
    const std::string& ownRoot = HL::Paths::root();
    return path.starts_with(ownRoot) ? path.substr(ownRoot.size()) : path;
}

// The folders that exist on a hub and that the daemon writes into without creating them.
std::vector<std::string> expectedFolders()
{
    namespace Paths = HL::Paths;
    std::vector<std::string> folders{Paths::backupFolder()};
    for (const std::string& file : {Paths::configScratch(), Paths::siteData(), Paths::enoceanDevice(),
                                    Paths::upgradeSocket(), Paths::climoraProgram()})
        folders.push_back(std::filesystem::path(file).parent_path().string());
    return folders;
}

// Whether the process has installed a handler for the signal, from the mask of caught signals
// in /proc: a signal sent before that would end the daemon without its shutdown.
bool catches(pid_t pid, int signal)
{
    std::string status = readFile("/proc/" + std::to_string(pid) + "/status").value_or("");
    size_t at = status.find("SigCgt:");
    if (at == std::string::npos)
        return false;
    unsigned long long caught = std::strtoull(status.c_str() + at + 7, nullptr, 16);
    return (caught >> (signal - 1)) & 1;
}

// The emulator that runs a daemon built for another machine; empty for one built for this one.
const std::vector<std::string> emulator{HL_DAEMON_EMULATOR};

} // namespace

Daemon::Daemon(std::string mqttUrl) : out_("[tessarin] ", stdout), err_("[tessarin stderr] ", stderr)
{
    environment_["MQTT_URL"] = std::move(mqttUrl);
    environment_["TESSARIN_ROOT"] = root_.path().string();
    environment_["TZ"] = "UTC";
    for (const std::string& folder : expectedFolders())
        std::filesystem::create_directories(hostPath(folder));
}

Daemon::Daemon(const Broker& broker) : Daemon(broker.url()) {}

Daemon::~Daemon()
{
    process_.kill();
    released();
}

void Daemon::setEnv(const std::string& name, const std::string& value) { environment_[name] = value; }

std::filesystem::path Daemon::hostPath(const std::string& daemonPath) const
{
    return root_ / withoutOwnRoot(daemonPath);
}

std::filesystem::path Daemon::databasePath() const { return hostPath(HL::Paths::database()); }

bool Daemon::seed(const std::string& daemonPath, std::string_view content) const
{
    return writeFile(hostPath(daemonPath), content);
}

bool Daemon::seedCopy(const std::string& daemonPath, const std::filesystem::path& source) const
{
    std::error_code error;
    std::filesystem::path target = hostPath(daemonPath);
    std::filesystem::create_directories(target.parent_path(), error);
    return std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, error);
}

bool Daemon::start()
{
    if (!portLock_.acquire())
        return false;
    std::vector<std::string> argv = launcher_;
    argv.insert(argv.end(), emulator.begin(), emulator.end());
    argv.push_back(HL_DAEMON_PATH);
    firstLine_ = out_.count();
    if (!out_.open() || !err_.open() ||
        !process_.start(argv, environmentWith(environment_), out_.writeEnd(), err_.writeEnd())) {
        ADD_FAILURE() << "cannot start " << HL_DAEMON_PATH;
        released();
        return false;
    }
    out_.startReading();
    err_.startReading();
    return true;
}

bool Daemon::running() { return process_.running(); }

bool Daemon::waitForLine(std::string_view text, std::chrono::milliseconds timeout, size_t from) const
{
    return waitForLine(containing(text), timeout, from);
}

bool Daemon::waitForLine(const LineMatch& match, std::chrono::milliseconds timeout, size_t from) const
{
    return out_.waitFor(match, timeout, from);
}

size_t Daemon::countLines(std::string_view text, size_t from) const
{
    return lines(containing(text), from).size();
}

int Daemon::stop(int signal, std::chrono::milliseconds timeout)
{
    waitUntilCatching(signal, timeout);
    process_.signal(signal);
    std::optional<int> status = waitForExit(timeout);
    if (status)
        return *status;
    ADD_FAILURE() << "the daemon did not exit within " << timeout.count() << " ms of signal " << signal;
    process_.kill();
    released();
    return -1;
}

bool Daemon::waitUntilCatching(int signal, std::chrono::milliseconds timeout)
{
    // An emulator catches every signal from its start, for the program it runs: the kernel's
    // mask tells nothing of the daemon's handler then. The daemon installs it right after its
    // first line ("starting..."), and every later line comes from the services it builds next.
    if (!emulator.empty())
        return waitForLine([](std::string_view) { return true; }, timeout, firstLine_ + 1) && process_.running();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!catches(process_.pid(), signal)) {
        if (!process_.running() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::optional<int> Daemon::waitForExit(std::chrono::milliseconds timeout)
{
    std::optional<int> status = process_.waitForExit(timeout);
    if (status)
        released();
    return status;
}

void Daemon::released()
{
    out_.finish();
    err_.finish();
    // A sanitizer report fails the test even where the exit status is not looked at.
    std::vector<std::string> errors = err_.lines();
    for (; errorLinesChecked_ < errors.size(); ++errorLinesChecked_) {
        const std::string& line = errors[errorLinesChecked_];
        if (line.find("Sanitizer") != std::string::npos || line.find("runtime error:") != std::string::npos)
            ADD_FAILURE() << "the daemon reported: " << line;
    }
    portLock_.release();
}

} // namespace e2e
