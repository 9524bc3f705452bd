/*
 * Runs the daemon as a real process against a real broker and checks it from outside, through the
 * lines it prints, the broker's log and the messages a probe on the bus has seen. A test prepares
 * the environment, files or broker first, starts the daemon, waits for a sign of progress, and
 * stops it before counting, so that nothing more can be sent while it counts. Tests that restart
 * the broker note the length of the log or of the output beforehand and look only past that point.
 */
#include "harness/Eventually.h"
#include "harness/Harness.h"
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using e2e::kWait;

constexpr const char* zwaveTopic = "pt:j1/mt:cmd/rt:ad/rn:zw/ad:1";
// Compared as text, so the order of the keys and the explicit nulls count too.
constexpr const char* adapterStatesRequest =
    R"({"serv":"zwave-ad","type":"cmd.adapter.get_states","val_t":"null","val":null,"props":null,"tags":null})";
constexpr const char* cloudBridgeTopic = "pt:j1/mt:cmd/rt:app/rn:clbridge/ad:1";

// The order matters: the log is searched for the filters one after another. Two tests also wait
// for the last entry as the sign that the whole table has been granted, so a new last entry means
// changing those waits.
const char* const subscriptions[] = {
    "pt:j1/mt:evt/rt:ad/#",
    "pt:j1/mt:evt/rt:dev/#",
    "pt:j1/mt:evt/rt:app/#",
    "pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1",
    "pt:j1/mt:cmd/rt:app/rn:device-states/ad:1",
    "pt:j1/mt:cmd/rt:dev/#",
    "pt:j1/mt:cmd/rt:loc/rn:room/#",
    "pt:j1/mt:cmd/rt:app/rn:alarm_service/ad:1",
    "pt:j1/mt:cmd/rt:ad/rn:gateway/ad:1",
};

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The piece must not be empty,
// or the search would never move on.
std::size_t countOf(const std::string& text, const std::string& piece, std::size_t from = 0)
{
    std::size_t count = 0;
    for (auto at = text.find(piece, from); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++count;
    return count;
}

// The nine filters, each granted with QoS 0, in table order, after `from` in the broker's log.
void expectSubscriptionsInOrder(const std::string& log, std::size_t from)
{
    std::size_t at = from;
    for (const char* filter : subscriptions) {
        // The newline keeps a filter from matching the start of a longer one. Other log lines may
        // lie between two grants.
        const auto next = log.find(std::string("tessarin 0 ") + filter + "\n", at);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_NE(next, std::string::npos) << filter << "\n" << log.substr(from);
        at = next;
    }
}

using e2e::eventually;

std::size_t messagesOn(const e2e::MqttProbe& bus, const std::string& topic)
{
    const std::vector<e2e::MqttMessage> messages = bus.messages();
    return std::count_if(messages.begin(), messages.end(), [&](const e2e::MqttMessage& m) { return m.topic == topic; });
}

// Gives lines.size() for a line that is absent, which the order checks below rely on. The whole
// line must match.
std::size_t indexOf(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
}

using ProcessTest = e2e::DaemonFixture;

TEST_F(ProcessTest, StartsConnectsSubscribesAndAsksTheZWaveAdapterOnce)
{
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLine("Tessarin: starting..."));
    ASSERT_TRUE(daemon.waitForLine("MQTT client: broker is \"" + broker.url() + "\""));
    const auto request = bus.waitForTopic(zwaveTopic);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->payload, adapterStatesRequest);
    // The last filter of the table; once it is logged, the copy of the log taken next holds all
    // the grants.
    ASSERT_TRUE(broker.waitForLog("tessarin 0 pt:j1/mt:cmd/rt:ad/rn:gateway/ad:1"));

    const std::string log = broker.log();
    EXPECT_NE(log.find(" as tessarin (p2, c1, k20)"), std::string::npos) << log;
    expectSubscriptionsInOrder(log, 0);

    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(messagesOn(bus, zwaveTopic), 1u);
    EXPECT_FALSE(bus.waitForTopic(cloudBridgeTopic, 0ms).has_value());
}

TEST_F(ProcessTest, AdapterRequestWaitsForABrokerThatStartsLate)
{
    broker.stop();
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLine("MQTT client: broker is \"" + broker.url() + "\""));
    std::this_thread::sleep_for(2s);
    // Taken while the broker is down, so the count at the end covers only what the restarted
    // broker logs.
    const std::size_t before = broker.log().size();
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(daemon.waitForLine("MQTT client: connected to broker", 30s));
    // Ends at the quote after the topic, so what the broker logs behind it does not matter.
    const std::string published = "Received PUBLISH from tessarin (d0, q0, r0, m0, '" + std::string(zwaveTopic) + "'";
    ASSERT_TRUE(broker.waitForLog(published));
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(countOf(broker.log(), published, before), 1u);
}

TEST_F(ProcessTest, MarkerFileAsksForOneSiteSyncAndGoes)
{
    ASSERT_TRUE(daemon.seed(HL::Paths::syncOnStartupMarker(), ""));
    ASSERT_TRUE(daemon.start());
    const auto request = bus.waitForTopic(cloudBridgeTopic);
    ASSERT_TRUE(request.has_value());
    const auto sync = nlohmann::json::parse(request->payload);
    EXPECT_EQ(sync["type"], "cmd.site.sync");
    EXPECT_EQ(sync["serv"], "clbridge");
    EXPECT_EQ(sync["val_t"], "string");
    EXPECT_EQ(sync["val"], "full");
    EXPECT_EQ(sync["src"], "tessarin");
    EXPECT_EQ(sync["ver"], "1");
    EXPECT_EQ(sync["props"], nlohmann::json::object());
    EXPECT_EQ(sync["tags"], nlohmann::json::array());
    EXPECT_TRUE(sync["corid"].is_null());
    EXPECT_EQ(sync["uid"].get<std::string>().size(), 36u);
    // The lookups above name ten keys, so exactly one more is expected, whatever it is called.
    EXPECT_EQ(sync.size(), 11u);

    EXPECT_EQ(daemon.stop(), 0);
    // Checked after the process has ended, so the check cannot run ahead of the removal.
    EXPECT_FALSE(std::filesystem::exists(daemon.hostPath(HL::Paths::syncOnStartupMarker())));
    EXPECT_EQ(messagesOn(bus, cloudBridgeTopic), 1u);
}

TEST_F(ProcessTest, ReconnectsAndResubscribesAfterTheBrokerComesBack)
{
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(broker.waitForLog("tessarin 0 pt:j1/mt:cmd/rt:ad/rn:gateway/ad:1"));
    // Both marks are taken after the first round of grants. Without them, the lines of the first
    // connection would satisfy the waits below at once.
    const std::size_t before = broker.log().size();
    const std::size_t linesBefore = daemon.lineCount();

    broker.stop();
    ASSERT_TRUE(daemon.waitForLine("MQTT client: connection lost: (no cause received)", kWait, linesBefore));
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(daemon.waitForLine("MQTT client: reconnecting to broker", kWait, linesBefore));
    ASSERT_TRUE(daemon.waitForLine("MQTT client: connected to broker", 30s, linesBefore));
    std::string log;
    // Polls from the mark on and keeps the copy of the log that met the condition, so the order
    // check reads that same text.
    ASSERT_TRUE(eventually([&] {
        log = broker.log();
        return log.find("tessarin 0 pt:j1/mt:cmd/rt:ad/rn:gateway/ad:1", before) != std::string::npos;
    }));
    expectSubscriptionsInOrder(log, before);
    EXPECT_EQ(daemon.stop(), 0);
}

class ProcessSignalTest : public e2e::DaemonFixture, public ::testing::WithParamInterface<int> {};

TEST_P(ProcessSignalTest, TwoSignalsInARowEndTheProcessOnceAndInOrderEvenWithoutBroker)
{
    broker.stop();
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLine("MQTT client: broker is \"" + broker.url() + "\""));
    // The first signal goes straight to the process; stop() then brings the second.
    ASSERT_EQ(::kill(daemon.pid(), GetParam()), 0);
    EXPECT_EQ(daemon.stop(GetParam()), 0);

    const std::vector<std::string> lines = daemon.lines();
    const std::size_t shuttingDown = indexOf(lines, "Tessarin: shutting down...");
    const std::size_t complete = indexOf(lines, "Tessarin: shutdown complete");
    EXPECT_EQ(indexOf(lines, "Tessarin: starting..."), 0u);
    // These two checks also prove that both lines exist. Were "shutting down" missing from 5
    // lines, its index would be 5, and complete is never above 5.
    EXPECT_LT(shuttingDown, complete);
    EXPECT_LT(complete, lines.size());
    EXPECT_EQ(daemon.countLines("Tessarin: shutting down..."), 1u);
    EXPECT_EQ(daemon.countLines("timed out"), 0u);
}

// The lambda names anything but SIGTERM "SIGINT", so a third signal needs a name of its own: test
// names must be unique.
INSTANTIATE_TEST_SUITE_P(Signals, ProcessSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

// Ctrl-C: the client leaves the broker before the process says it is done, on its last line.
TEST_F(ProcessTest, ShutdownCompleteIsTheLastLineAfterTheBrokerIsLeft)
{
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLine("MQTT client: connected to broker"));
    EXPECT_EQ(daemon.stop(SIGINT), 0);

    const std::vector<std::string> lines = daemon.lines();
    // Guards both back() and the size() - 1 below, which would wrap around on an empty list.
    ASSERT_FALSE(lines.empty());
    EXPECT_LT(indexOf(lines, "MQTT client: disconnecting from broker"), lines.size() - 1);
    EXPECT_EQ(lines.back(), "Tessarin: shutdown complete");
}

TEST_F(ProcessTest, EmptyBrokerAddressMeansTheLocalBroker)
{
    daemon.setEnv("MQTT_URL", "");
    ASSERT_TRUE(daemon.start());
    // Only the announced address is checked, so nothing has to listen on that port.
    EXPECT_TRUE(daemon.waitForLine("MQTT client: broker is \"tcp://127.0.0.1:1883\""));
    EXPECT_EQ(daemon.stop(), 0);
}

TEST_F(ProcessTest, BrokerAddressTheLibraryRefusesLeavesTheDaemonRunningWithoutABroker)
{
    daemon.setEnv("MQTT_URL", "nonsense://127.0.0.1:1");
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLine("MQTT client: broker is \"nonsense://127.0.0.1:1\""));
    EXPECT_EQ(daemon.countLines("MQTT client: the MQTT library refused broker \"nonsense://127.0.0.1:1\""), 1u);
    // A refused address does not end the process: it runs until it is stopped, and then exits with
    // 0.
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(daemon.countLines("timed out"), 0u);
}

} // namespace
