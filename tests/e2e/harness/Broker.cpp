/*
 * Runs a mosquitto process for a test, with its configuration, log and output in a scratch folder.
 * The constructor picks the port and writes the configuration once; start() launches the program
 * and polls the port until it accepts a connection. Both outlast the process, so restart() brings
 * the broker back at the same URL. The log is read from its file anew at each call.
 */
#include "harness/Broker.h"

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <pwd.h>
#include <thread>
#include <unistd.h>

#include "harness/Network.h"

namespace e2e {

namespace {

constexpr const char* kConfig = "mosquitto.conf";
constexpr const char* kLog = "mosquitto.log";
constexpr const char* kOutput = "mosquitto.out";

std::string program()
{
    for (const char* candidate : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto", "/usr/local/sbin/mosquitto"})
        if (access(candidate, X_OK) == 0)
            return candidate;
    return "mosquitto";
}

std::string currentUser()
{
    // The effective user is the one whose rights count for the folder; a user id without a passwd
    // entry falls back to "root".
    const passwd* entry = getpwuid(geteuid());
    return entry ? entry->pw_name : "root";
}

std::string config(uint16_t port, const std::string& logPath, bool verbose)
{
    // Started as root, mosquitto would switch to its own user and lose access to our folder.
    return "listener " + std::to_string(port) + " 127.0.0.1\n" +
           "allow_anonymous true\n"
           "persistence false\n"
           "user " + currentUser() + "\n" +
           "log_dest file " + logPath + "\n" +
           (verbose ? "log_type all\n" : "log_type error\nlog_type warning\n") +
           "connection_messages true\n";
}

} // namespace

Broker::Broker(bool verbose) : port_(freeLoopbackPort())
{
    folder_.write(kConfig, config(port_, (folder_ / kLog).string(), verbose));
}

Broker::~Broker() { stop(); }

bool Broker::start(std::chrono::milliseconds timeout)
{
    // Appending keeps the output of earlier runs when the broker is started again.
    int output = open((folder_ / kOutput).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    bool started = process_.start({program(), "-c", (folder_ / kConfig).string()},
                                  environmentWith({}), output, output);
    close(output);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Checking the process too ends the wait as soon as mosquitto exits, for example over a
    // configuration it rejects, and not only at the deadline.
    while (started && process_.running()) {
        if (acceptsConnections(port_))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::cerr << "mosquitto did not start on port " << port_ << ":\n"
              << folder_.read(kOutput).value_or("") << log() << std::endl;
    process_.kill();
    return false;
}

void Broker::stop()
{
    process_.signal(SIGTERM);
    // SIGTERM leaves mosquitto up to 10 seconds to end in its own way before it is killed.
    if (!process_.waitForExit(std::chrono::seconds(10)))
        process_.kill();
}

bool Broker::restart()
{
    stop();
    return start();
}

bool Broker::running() { return process_.running(); }

std::string Broker::url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

std::string Broker::log() const { return folder_.read(kLog).value_or(""); }

bool Broker::waitForLog(std::string_view text, std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The whole log is searched each time, so text written before the call matches at once, even
    // with a zero time-out. To wait for a repeated message, a test needs text that tells the new
    // one apart.
    while (log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace e2e
