// The MQTT library's thread begins late here: the test runs with the library LateLibraryThread
// preloaded (see CMakeLists.txt), and so does every daemon it starts.
#include "harness/Broker.h"
#include "harness/Daemon.h"
#include "harness/Eventually.h"
#include "harness/MqttProbe.h"
#include "mqtt/LibraryThread.h"
#include "tests/mqtt/ClientTestAccess.h"
#include "util/Memory.h"
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/syscall.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr HL::CStringView filters[] = {HL::CStringLiteralView("test/in/#")};
constexpr HL::View<HL::CStringView> topicFilters(filters, std::size(filters));

constexpr std::string_view workerName = "mqtt-publish";

using e2e::eventually;

// How many threads of the process carry each name.
using ThreadNames = std::map<std::string, int, std::less<>>;

ThreadNames threadNames(const std::filesystem::path& tasks)
{
    ThreadNames names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name))
            ++names[name];
    }
    return names;
}

int count(const ThreadNames& names, std::string_view name)
{
    const auto found = names.find(name);
    return found == names.end() ? 0 : found->second;
}

int libraryThreads(const ThreadNames& names)
{
    return count(names, mqtt::library_thread::library_thread_name);
}

// A thread the library started and that has not run yet carries its creator's name.
bool threadStillToBegin(const ThreadNames& names)
{
    return count(names, mqtt::library_thread::connecting_thread_name) > 0 || count(names, workerName) > 1;
}

// Its connect returned, and every library thread that came of it has begun.
bool settled(const ThreadNames& names)
{
    return count(names, workerName) == 1 && !threadStillToBegin(names) && libraryThreads(names) >= 1;
}

ThreadNames ownThreads() { return threadNames("/proc/self/task"); }

class LibraryThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(dlsym(RTLD_DEFAULT, "late_library_thread_loaded"), nullptr)
            << "run through ctest: the library that starts the MQTT library's threads late is not loaded";
        ASSERT_TRUE(broker.start());
    }

    static void beginLate(const char* milliseconds) { setenv("LATE_THREAD_MS", milliseconds, 1); }

    e2e::Broker broker;
};

TEST_F(LibraryThreadTest, AClientConnectsThroughOneLibraryThreadWhichItsStopEnds)
{
    {
        Client client(broker.url(), "late-test", topicFilters);
        client.connect();
        ASSERT_TRUE(eventually([&] { return ClientTestAccess::connected(client); }));
        ASSERT_TRUE(eventually([] { return settled(ownThreads()); })) << "a library thread never began";
        EXPECT_EQ(libraryThreads(ownThreads()), 1);
    }
    EXPECT_TRUE(eventually([] { return libraryThreads(ownThreads()) == 0; }));
}

// The library keeps the client whose thread has not begun by the time it stops, rather than
// let that thread begin on freed state; the next client of the process connects through it.
TEST_F(LibraryThreadTest, AClientStoppedBeforeTheLibraryThreadBeginsLeavesItToTheNextClient)
{
    beginLate("5000");
    testing::internal::CaptureStdout();
    {
        Client client(broker.url(), "late-test", topicFilters);
        client.connect();
        ASSERT_TRUE(eventually([] {
            const ThreadNames names = ownThreads();
            return count(names, workerName) == 1 && threadStillToBegin(names);
        })) << "the first connect neither failed nor left a thread to begin";
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("MQTT client: the MQTT library's thread has not begun; leaving the client to it\n"),
              std::string::npos)
        << out;
    beginLate("0");
    Client next(broker.url(), "late-test-next", topicFilters);
    next.connect();
    ASSERT_TRUE(eventually([&] { return ClientTestAccess::connected(next); }));
    ASSERT_TRUE(eventually([] { return settled(ownThreads()); }));
    EXPECT_EQ(libraryThreads(ownThreads()), 1);
}

// The test probes share the process's library thread with the client: a second one would
// read their connections too, and hand a probe a length read from the middle of a message.
TEST_F(LibraryThreadTest, ProbesAndAClientOfOneProcessConnectThroughOneLibraryThread)
{
    e2e::MqttProbe first(broker.url()), second(broker.url()), third(broker.url());
    ASSERT_TRUE(first.connect("test/#"));
    Client client(broker.url(), "late-test", topicFilters);
    client.connect();
    ASSERT_TRUE(second.connect("test/#"));
    ASSERT_TRUE(third.connect("test/#"));
    ASSERT_TRUE(eventually([&] { return ClientTestAccess::connected(client); }));
    ASSERT_TRUE(eventually([] { return settled(ownThreads()); }));
    EXPECT_EQ(libraryThreads(ownThreads()), 1);
    ASSERT_TRUE(first.publish("test/in/x", "through one thread"));
    EXPECT_TRUE(third.waitForTopic("test/in/x").has_value());
}

// Stopped once connected, or while the library's thread is still to begin.
TEST_F(LibraryThreadTest, TheDaemonRunsOneLibraryThreadAndStopsCleanlyEachTime)
{
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        e2e::Daemon daemon(broker);
        ASSERT_TRUE(daemon.start());
        const bool stopWhileStarting = run % 2 == 1;
        if (!stopWhileStarting) {
            ASSERT_TRUE(daemon.waitForLine("MQTT client: connected to broker"));
            const std::filesystem::path tasks = "/proc/" + std::to_string(daemon.pid()) + "/task";
            ASSERT_TRUE(eventually([&] { return settled(threadNames(tasks)); }));
            EXPECT_EQ(libraryThreads(threadNames(tasks)), 1);
        }
        EXPECT_EQ(daemon.stop(), 0);
    }
}

// The stop may come while the worker, begun after the whole container was built, still waits
// for a library thread that a failed connect left to begin: the exit handlers then run
// beside the waiting worker.
TEST_F(LibraryThreadTest, TheDaemonStopsCleanlyWhileALateWorkerWaitsForTheLibraryThread)
{
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        e2e::Daemon daemon(broker);
        daemon.setEnv("LATE_THREAD_MS", "5000");
        daemon.setEnv("OTHER_THREAD_LATE_MS", "20");
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(daemon.waitForLine("Tessarin: starting..."));
        // The first connect gives up on the late thread after half a second; the next one
        // comes a second later and waits for it.
        std::this_thread::sleep_for(3500ms);
        EXPECT_EQ(daemon.stop(), 0);
    }
}

class UntoldLibraryThreadTest : public LibraryThreadTest, public testing::WithParamInterface<const char*> {};

// Where the library's thread cannot be told to have begun, the gate waits for it a bounded
// time, says so once, and the bus comes back after an outage.
TEST_P(UntoldLibraryThreadTest, TheDaemonReconnectsAfterAnOutageAndSaysOnceThatItCouldNotTell)
{
    e2e::Daemon daemon(broker);
    daemon.setEnv("UNTOLD_LIBRARY_THREAD", GetParam());
    daemon.setEnv("LATE_THREAD_MS", "0");
    // Read once at the start: missing, it would be the one line on standard error.
    ASSERT_TRUE(daemon.seed(HL::Paths::siteData(), "site-1\n"));
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLine("MQTT client: connected to broker"));
    broker.stop();
    ASSERT_TRUE(daemon.waitForLine("MQTT client: connection lost"));
    std::this_thread::sleep_for(5s);
    ASSERT_TRUE(broker.start());
    EXPECT_TRUE(eventually([&] { return daemon.countLines("MQTT client: connected to broker") == 2; }));
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(daemon.countLines("MQTT client: could not tell whether the MQTT library's thread has begun"), 1u);
    const std::vector<std::string> errors = daemon.errorLines();
    EXPECT_TRUE(errors.empty()) << errors.size() << " lines on standard error, the first: " << errors.front();
}

INSTANTIATE_TEST_SUITE_P(NoSyscallFile, UntoldLibraryThreadTest, testing::Values("no-syscall-file"));
INSTANTIATE_TEST_SUITE_P(SyscallFileDenied, UntoldLibraryThreadTest, testing::Values("syscall-file-denied"));
INSTANTIATE_TEST_SUITE_P(Unnamed, UntoldLibraryThreadTest, testing::Values("unnamed"));

// In the build's own call numbers: they differ between machines.
std::string blockedIn(long call, const char* arguments = " 0x1 0x0")
{
    return std::to_string(call) + arguments;
}

TEST(LibraryThreadBegun, IsToldByTheNameAndTheCallTheThreadBlocksIn)
{
    struct Case {
        const char* name;
        std::string syscall;
        bool begun;
    };
    const Case cases[] = {
        {"mqtt-connect", blockedIn(SYS_clock_nanosleep), false}, // still the start routine of its creator
        {"MQTTClient_run", "running", false},
        {"MQTTClient_run", blockedIn(SYS_futex, " 0x7f 0x80"), false}, // may wait for the lock before it marks itself
#ifdef SYS_futex_time64
        {"MQTTClient_run", blockedIn(SYS_futex_time64, " 0x7f 0x80"), false},
#endif
        {"MQTTClient_run", "-1 0x7ffc 0x7f00", false},
        {"MQTTClient_run", "", false},
        {"MQTTClient_run", blockedIn(SYS_read, " 0x5 0x1 0x3e8"), true}, // in its loop's wait for the socket
        {"MQTTClient_run", blockedIn(SYS_clock_nanosleep), true},
        {"MQTTClient_run", "2020 0x1", true},
        {"mqtt-publish", "", true}, // no thread of the library's
    };
    for (const Case& c : cases)
        EXPECT_EQ(mqtt::library_thread::has_begun(c.name, c.syscall), c.begun) << c.name << " / " << c.syscall;
}

} // namespace
