// Command retries in the daemon: a switch and a dimmer behind the Z-Wave adapter, stored
// before the daemon starts, commanded by the app; the adapter's side is played on the bus.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "harness/Harness.h"

namespace e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Devices 1 (a switch) and 2 (a dimmer), each on a thing of its own.
const std::string switchService = "/rt:dev/rn:zw/ad:1/sv:out_bin_switch/ad:21_0";
const std::string dimmerService = "/rt:dev/rn:zw/ad:1/sv:out_lvl_switch/ad:22_0";

json inclusionReport(const std::string& address, const std::string& serviceName, const std::string& serviceAddress)
{
    const json service = {{"name", serviceName}, {"address", serviceAddress}, {"groups", {"ch_0"}},
                          {"enabled", true}, {"props", json::object()}, {"interfaces", json::array()}};
    return {{"serv", "zwave-ad"},
            {"type", "evt.thing.inclusion_report"},
            {"val_t", "object"},
            {"val", {{"address", address}, {"product_hash", "zw_" + address}, {"groups", {"ch_0"}},
                     {"services", {service}}}}};
}

json event(const std::string& serviceName, const std::string& type, const std::string& valueType, json value)
{
    return {{"serv", serviceName}, {"type", type}, {"val_t", valueType}, {"val", value}, {"props", nullptr},
            {"tags", nullptr}};
}

bool isCommand(const MqttMessage& message, const std::string& service, const char* type)
{
    if (message.topic != "pt:j1/mt:cmd" + service) return false;
    const json payload = json::parse(message.payload, nullptr, false);
    return payload.is_object() && payload.value("type", "") == type && payload.value("src", "") == "tessarin";
}

class RetryE2eTest : public DaemonFixture {
protected:
    void SetUp() override
    {
        DaemonFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(createDatabase());
        {
            SqliteFile database(daemon.databasePath());
            ASSERT_TRUE(database.exec(storedZwaveThing(1, "21", inclusionReport("21", "out_bin_switch", switchService).dump())));
            ASSERT_TRUE(database.exec(storedZwaveThing(2, "22", inclusionReport("22", "out_lvl_switch", dimmerService).dump())));
            ASSERT_TRUE(database.exec("INSERT INTO device (deviceId, model, thingId, veskGroup) VALUES "
                                      "(1, 'vesk', 1, 'ch_0'), (2, 'vesk', 2, 'ch_0');"));
        }
        ASSERT_NO_FATAL_FAILURE(startSubscribed());
        ASSERT_TRUE(app.connect());
    }

    void set(int device, json param)
    {
        json request = {{"cmd", "set"}, {"component", "device"}, {"id", device}, {"param", param}};
        const std::optional<json> response = app.request(request);
        ASSERT_TRUE(response) << request.dump();
        EXPECT_EQ(field(*response, "/msg/data/success"), true) << response->dump();
    }

    void publish(const std::string& service, const json& message)
    {
        ASSERT_TRUE(bus.publish("pt:j1/mt:evt" + service, message.dump()));
    }

    // The number of the commands of the type on the service so far.
    size_t commandCount(const std::string& service, const char* type)
    {
        const std::vector<MqttMessage> messages = bus.messages();
        return std::count_if(messages.begin(), messages.end(),
                             [&](const MqttMessage& message) { return isCommand(message, service, type); });
    }

    // Waits until the bus has carried that many commands of the type on the service.
    bool waitForCommands(const std::string& service, const char* type, size_t count)
    {
        size_t from = 0;
        for (size_t seen = 0; seen < count; ++seen) {
            const auto match = [&](const MqttMessage& message) { return isCommand(message, service, type); };
            if (!bus.waitFor(match, kWait, from)) return false;
            const std::vector<MqttMessage> messages = bus.messages();
            from = std::find_if(messages.begin() + from, messages.end(), match) - messages.begin() + 1;
        }
        return true;
    }

    // The seconds of the last log line that begins with the text and ends with " in <s>s".
    double scheduledIn(const std::string& start)
    {
        const std::vector<std::string> lines = daemon.lines(startingWith(start));
        if (lines.empty()) {
            ADD_FAILURE() << "no line " << start;
            return -1;
        }
        return std::stod(lines.back().substr(lines.back().rfind(' ') + 1));
    }

    bool waitForLineFrom(size_t from, const std::string& start, std::chrono::milliseconds timeout = kWait)
    {
        return daemon.waitForLine(startingWith(start), timeout, from);
    }

    AppClient app;
};

TEST_F(RetryE2eTest, AnUnconfirmedPowerIsResentThenFlaggedUntilItsReportClearsIt)
{
    const size_t lines = daemon.lineCount();
    set(1, {{"power", "on"}});
    ASSERT_TRUE(daemon.waitForLine("RetryService: desired switching of device 1", kWait, lines));
    ASSERT_TRUE(waitForLineFrom(lines, "RetryService: scheduling to retry switching of device 1 in "));
    // Written with the time left then: 2.1 s to 2.5 s, the 2.5 s of an adapter's device and
    // 0.25 s for the one entry, less the moment it took to write the line.
    const double first = scheduledIn("RetryService: scheduling to retry switching of device 1 in ");
    EXPECT_GE(first, 4.8);
    EXPECT_LE(first, 5.25);

    // The first re-send: the same command again. The next is due a back-off of 3 s to 5 s and the
    // surcharges after this one was due; the main loop's delay in handling it is not known here.
    const size_t resent = daemon.lineCount();
    ASSERT_TRUE(daemon.waitForLine("RetryService: retrying switching of device 1", 30s, lines));
    ASSERT_TRUE(waitForLineFrom(resent, "RetryService: scheduling to retry switching of device 1 in "));
    const double second = scheduledIn("RetryService: scheduling to retry switching of device 1 in ");
    EXPECT_GT(second, 0);
    EXPECT_LE(second, 5 + 2.75);
    EXPECT_TRUE(waitForCommands(switchService, "cmd.binary.set", 2));

    // Three seconds after the fifth re-send the device is flagged not responding.
    ASSERT_TRUE(waitForLineFrom(lines, "RetryService: scheduling to check switching of device 1 in ", 90s));
    const std::optional<json> flagged = app.waitFor(
        [](const json& f) { return field(f, "/msg/data/id") == 1 && field(f, "/msg/data/param/problem") == true; },
        30s);
    ASSERT_TRUE(flagged);
    EXPECT_TRUE(waitForCommands(switchService, "cmd.binary.set", 6));
    EXPECT_EQ(commandCount(switchService, "cmd.binary.set"), 6u);

    // The report of the wanted state ends the re-sends and clears the flag.
    const size_t reported = daemon.lineCount();
    publish(switchService, event("out_bin_switch", "evt.binary.report", "bool", true));
    EXPECT_TRUE(daemon.waitForLine("RetryService: desired switching of device 1 considered fulfilled.", kWait, reported));
    EXPECT_TRUE(waitForLineFrom(reported, "RetryService: removed scheduled retry/check of device 1 in "));
    EXPECT_TRUE(app.waitFor(
        [](const json& f) { return field(f, "/msg/data/id") == 1 && field(f, "/msg/data/param/problem") == false; }));
}

TEST_F(RetryE2eTest, ADimmerReportEndsTheExpectationOnlyWithinTheTolerance)
{
    const size_t lines = daemon.lineCount();
    set(2, {{"dimValue", 50}});
    ASSERT_TRUE(waitForLineFrom(lines, "RetryService: scheduling to retry dimming of device 2 in "));

    // 60 is 10 away from 50: not the level asked for. Its notification shows it was handled.
    publish(dimmerService, event("out_lvl_switch", "evt.lvl.report", "int", 60));
    ASSERT_TRUE(app.waitFor(
        [](const json& f) { return field(f, "/msg/data/id") == 2 && field(f, "/msg/data/changes/dimValue") == 60; }));
    EXPECT_EQ(daemon.countLines("considered fulfilled."), 0u);

    publish(dimmerService, event("out_lvl_switch", "evt.lvl.report", "int", 59));
    EXPECT_TRUE(daemon.waitForLine("RetryService: desired dimming of device 2 considered fulfilled.", kWait, lines));
    EXPECT_TRUE(waitForLineFrom(lines, "RetryService: removed scheduled retry/check of device 2 in "));
}

TEST_F(RetryE2eTest, AnotherPartysContradictingCommandCancelsTheRetries)
{
    const size_t lines = daemon.lineCount();
    set(1, {{"power", "on"}});
    ASSERT_TRUE(waitForLineFrom(lines, "RetryService: scheduling to retry switching of device 1 in "));
    const json command = {{"serv", "out_bin_switch"}, {"type", "cmd.binary.set"}, {"val_t", "bool"}, {"val", false},
                          {"ver", "1"}, {"src", "app"}, {"props", nullptr}, {"tags", nullptr}};
    ASSERT_TRUE(bus.publish("pt:j1/mt:cmd" + switchService, command.dump()));
    EXPECT_TRUE(daemon.waitForLine("RetryService: cancelling scheduled retry/check of device 1", kWait, lines));
    EXPECT_TRUE(waitForLineFrom(lines, "RetryService: removed scheduled retry/check of device 1 in "));

    // A dimming waits at least 5 s longer than a switching: once its re-send is logged, the
    // switch's would have been too.
    set(2, {{"dimValue", 30}});
    EXPECT_TRUE(daemon.waitForLine("RetryService: retrying dimming of device 2", 30s, lines));
    EXPECT_EQ(daemon.countLines("RetryService: retrying switching of device 1"), 0u);
    EXPECT_EQ(commandCount(switchService, "cmd.binary.set"), 1u);
}

TEST_F(RetryE2eTest, ADeviceRemovedDuringItsResendsGetsNoLaterCommand)
{
    const size_t lines = daemon.lineCount();
    set(1, {{"power", "on"}});
    ASSERT_TRUE(daemon.waitForLine("RetryService: retrying switching of device 1", 30s, lines));

    // The adapter reports the node gone: its thing and the device go with it.
    const size_t excluded = daemon.lineCount();
    const json exclusion = {{"serv", "zwave-ad"}, {"type", "evt.thing.exclusion_report"}, {"val_t", "object"},
                            {"val", {{"address", "21"}}}, {"props", nullptr}, {"tags", nullptr}};
    ASSERT_TRUE(bus.publish("pt:j1/mt:evt/rt:ad/rn:zw/ad:1", exclusion.dump()));
    EXPECT_TRUE(waitForLineFrom(excluded, "RetryService: removed scheduled retry/check of device 1 in "));

    // The switch's next re-send was due sooner than the dimmer's first.
    set(2, {{"dimValue", 30}});
    EXPECT_TRUE(daemon.waitForLine("RetryService: retrying dimming of device 2", 30s, excluded));
    EXPECT_EQ(daemon.countLines("RetryService: retrying switching of device 1"), 1u);
    EXPECT_EQ(commandCount(switchService, "cmd.binary.set"), 2u);
}

TEST_F(RetryE2eTest, AFactoryResetDropsEveryPendingRetry)
{
    const size_t lines = daemon.lineCount();
    set(1, {{"power", "on"}});
    set(2, {{"dimValue", 30}});
    ASSERT_TRUE(waitForLineFrom(lines, "RetryService: scheduling to retry dimming of device 2 in "));
    json reset = {{"cmd", "delete"}, {"component", "config"}, {"id", nullptr}};
    const std::optional<json> response = app.request(reset);
    ASSERT_TRUE(response);
    EXPECT_EQ(field(*response, "/msg/data/success"), true) << response->dump();
    EXPECT_TRUE(daemon.waitForLine("RetryService: removing all scheduled retries/checks", kWait, lines));
}

} // namespace
} // namespace e2e
