#pragma once

// The home the storage-fault sweeps act on (tests/data/WriteFaultSweepE2eTest.cpp,
// tests/driver/UnknownOutcomeSweepE2eTest.cpp): the fire alarm's home (ServiceE2eFixture.h) with
// its alarm's delay 0 and a radio module whose base ID the hub has read, and what the sweeps'
// operations (SweptOperations.h) do on it: requests answered as the Z-Wave adapter and a blind
// being taught in would answer them, and what the app is shown.
#include "tests/FireAlarm/ServiceE2eFixture.h"
#include "tests/driver/RadioFixture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace e2e {

inline json appRequest(const char* cmd, const char* component, json id, json param = nullptr)
{
    return {{"cmd", cmd}, {"component", component}, {"id", id}, {"param", param}};
}

class SweptHome : public FireAlarmFixture {
public:
    static constexpr const char* logLevelType = "cmd.log.set_level";
    // The radio mode switch (device 6) that the own-work tests add, and its button of the house
    // mode "away".
    static constexpr std::uint32_t modeSwitch = 0x0180A800;
    static constexpr std::uint8_t awayButton = 0x70;
    using FireAlarmFixture::request; // of the fire alarm service

    // Sends the request, which must succeed, with space: the id it answers.
    json added(const json& request)
    {
        const std::optional<json> response = respond(request);
        EXPECT_TRUE(response && (*response)["success"] == true) << request.dump() << " " << response.value_or(nullptr);
        return response ? field(*response, "/param/id") : json();
    }

    // The "data" of the final answer to the request (empty when none came), a blind answering
    // the teach-in telegram when one is asked for.
    std::optional<json> respond(json request)
    {
        const size_t from = module.frameCount();
        const size_t busFrom = bus.count();
        const size_t framesFrom = app.count();
        if (!app.submit(request)) return std::nullopt;
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::optional<json> frame =
                app.waitForResponse(request["requestId"], std::chrono::milliseconds(20), framesFrom);
            if (frame) return (*frame)["msg"]["data"];
            blindAnswersATeachIn(from);
            adapterAnswers(busFrom);
        }
        return std::nullopt;
    }

    // The home as SetUp found it, to restore.
    json baseHome;
    // The radio ID of the blind that answers the next teach-in telegram; 0 for none.
    std::uint32_t blind = 0;

    // The Z-Wave adapter reports the node included, or excluded, at its next such command: a plug,
    // or a node of another service.
    void includes(const std::string& node, const char* service = "out_bin_switch")
    {
        const json val = {{"product_hash", "zw_1_2_9"},
                          {"product_name", "Plug"},
                          {"manufacturer_id", "1"},
                          {"groups", {"ch_1"}},
                          {"services", {zwaveNodeService(service, node, 1)}}};
        adapterAnswer_ = {zwaveCommands, "cmd.thing.inclusion", zwaveEvents, zwaveNodeInclusionReport(node, val)};
    }
    void excludes(const std::string& node)
    {
        adapterAnswer_ = {zwaveCommands,
                          "cmd.thing.exclusion",
                          zwaveEvents,
                          {{"serv", "zwave-ad"},
                           {"type", "evt.thing.exclusion_report"},
                           {"val_t", "str_map"},
                           {"val", {{"address", node}}},
                           {"props", nullptr},
                           {"tags", nullptr}}};
    }

    // The light reports the power it was commanded to at the next command of that power: the fire
    // alarm's own command to it, which may come at any time, goes unanswered.
    void lightObeys(const json& power)
    {
        adapterAnswer_ = {commandTopic("out_bin_switch", "14"), "cmd.binary.set", eventTopic("out_bin_switch", "14"),
                          json(), power == "on"};
    }

    // The "param" of a get of the component's object; null when the get failed.
    json shown(const char* component, json id)
    {
        const json got = answer(appRequest("get", component, id));
        EXPECT_EQ(got["success"], true) << component << " " << id.dump() << " " << got.dump();
        return got["param"];
    }
    using FireAlarmFixture::service;

    std::string logLevel()
    {
        const size_t from = bus.count();
        EXPECT_NO_FATAL_FAILURE(settleBus());
        const std::vector<MqttMessage> messages = bus.messages();
        for (size_t i = from; i < messages.size(); ++i) {
            const json message = json::parse(messages[i].payload, nullptr, false);
            if (message.value("type", "") == "evt.log.level_report") return message.value("val", "");
        }
        return "";
    }

    // The daemon stopped, and the file `start` put in its place with no journal, for the next start.
    // The daemon stopped, its file given the rows of `sql` and the radio mode switch, and kept as
    // `start`, which each case begins from (putFileInPlace).
    void keepStartWithModeSwitch(const std::string& sql, const std::filesystem::path& start)
    {
        ASSERT_EQ(daemon.stop(), 0);
        ASSERT_TRUE(SqliteFile(daemon.databasePath())
                        .exec(sql +
                              "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES "
                              "(6, 'HL-MODE', NULL, NULL, NULL, NULL);"
                              "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES "
                              "(6, 'deviceAddr', '" +
                              hex(modeSwitch) + "');"));
        std::filesystem::copy_file(daemon.databasePath(), start, std::filesystem::copy_options::overwrite_existing);
    }

    void putFileInPlace(const std::filesystem::path& start)
    {
        if (daemon.running()) {
            EXPECT_EQ(daemon.stop(), 0);
        }
        std::filesystem::remove(daemon.databasePath().string() + "-journal");
        std::filesystem::copy_file(start, daemon.databasePath(), std::filesystem::copy_options::overwrite_existing);
    }

    static constexpr const char* refusedMeanwhile =
        "refused: the outcome of an earlier change is unknown until the file can be read again";

    static bool says(const json& response, const char* text)
    {
        return field(response, "/errors").dump().find(text) != std::string::npos;
    }

    // Returns once the app is no longer refused for an outcome still unknown: true, or false with
    // a failure when it still is after the harness's wait.
    bool awaitReadable()
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (says(answer(appRequest("get", "house", nullptr)), refusedMeanwhile)) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the app is still refused";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    // Each write of the home commits in a transaction, whose commit alone tells an outcome the
    // file leaves unknown: the daemon logs every commit that none made, over all of a test's starts.
    void expectNoCommitOutsideATransaction() const
    {
        EXPECT_EQ(daemon.countLines("a write committed outside a transaction"), 0u)
            << "the daemon wrote the home outside a transaction";
    }

    // A home to reset: the one SetUp found, after a reset before.
    void restoreBaseHomeIfEmpty()
    {
        if (answer(appRequest("get", "room", firstRoom))["success"] == true) return;
        EXPECT_EQ(answer({{"cmd", "edit"}, {"component", "config"}, {"param", baseHome}})["success"], true);
    }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(module.plugInto(daemon));
        ASSERT_NO_FATAL_FAILURE(FireAlarmFixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(waitForBaseId());
        ASSERT_EQ(answer(request("edit", {{"delay", 0}}))["success"], true);
    }

    // The hub asks the module for its base ID once it starts; a module's answer that misses the
    // hub's wait on a starved core has it ask again only minutes later: it is started once more.
    void waitForBaseId()
    {
        constexpr std::string_view taken = "EnOcean: Base address = 0xFF800000.";
        constexpr std::string_view askedLater = "EnOcean: Timed out while waiting for base address.";
        for (int attempt = 1;; ++attempt) {
            ASSERT_TRUE(daemon.waitForLine(
                [&](std::string_view line) {
                    return line.find(taken) != std::string_view::npos ||
                           line.find(askedLater) != std::string_view::npos;
                },
                kWait, firstLine_));
            if (daemon.waitForLine(taken, std::chrono::milliseconds(0), firstLine_)) return;
            ASSERT_LT(attempt, 3) << "the hub never took the module's base ID";
            ASSERT_EQ(daemon.stop(), 0);
            firstLine_ = daemon.lineCount();
            ASSERT_NO_FATAL_FAILURE(startDaemon());
        }
    }

    void startHub()
    {
        firstLine_ = daemon.lineCount();
        ASSERT_NO_FATAL_FAILURE(startDaemon());
        ASSERT_NO_FATAL_FAILURE(waitForBaseId());
    }

    // A fire, unless one runs; the alarm switched on first where a step switched it off.
    void keepFire()
    {
        json alarm = service();
        if (alarm["alarmState"] == "fire") return;
        if (alarm["enabled"] != true) {
            ASSERT_EQ(answer(request("edit", {{"enabled", true}}))["success"], true);
        }
        ASSERT_NO_FATAL_FAILURE(startFire());
    }

    // What the app is shown of the home, the fire alarm and the log level.
    json view()
    {
        const json components = {"area",    "device",   "hub",   "house", "mode", "room",
                                 "service", "shortcut", "state", "thing", "timer"};
        const json all =
            answer({{"cmd", "get"}, {"component", nullptr}, {"id", nullptr}, {"param", {{"components", components}}}});
        EXPECT_EQ(all["success"], true) << all.dump();
        json shown = all["param"];
        withoutClockReadings(shown);
        for (const char* clock : {"/house/time", "/house/uptime", "/hub/time"})
            if (shown.contains(json::json_pointer(clock)))
                shown.at(json::json_pointer(clock).parent_pointer()).erase(json::json_pointer(clock).back());
        shown["logLevel"] = logLevel();
        // The home's list of services is empty objects: the fire alarm's own get shows its edits.
        // What a running alarm is doing is the running hub's, which a restart begins anew.
        json fireAlarm = service();
        for (const char* running : {"_dbg", "areas", "alarmState", "confirmed", "triggeredDevices", "triggeredRooms",
                                    "lastTriggered", "lastTested"})
            fireAlarm.erase(running);
        shown["fireAlarm"] = std::move(fireAlarm);
        return shown;
    }

    // The times of the reports a device made, which a restart makes anew, and the travel of a
    // blind, which the hub learns anew from the blind.
    static void withoutClockReadings(json& value)
    {
        if (value.is_object()) {
            value.erase("timestamp");
            value.erase("ts");
            value.erase("moveState");
        }
        if (value.is_structured())
            for (json& member : value) withoutClockReadings(member);
    }

    // What differs from `from` to `to`, as a JSON patch.
    static std::string changes(const json& from, const json& to) { return json::diff(from, to).dump(); }

    // Sends the request; whether it was answered with success (empty when not answered).
    std::optional<bool> send(json request)
    {
        if (request.value("type", "") == logLevelType) {
            const std::string level = request["val"];
            return logLevelAfter(request) == level;
        }
        const std::optional<json> response = respond(request);
        if (!response) return std::nullopt;
        return (*response)["success"] == true;
    }

    // (The log level's request, on the bus, has neither member.)
    static bool isExport(const json& request)
    {
        return field(request, "/cmd") == "get" && field(request, "/component") == "config";
    }

    // What a step was answered: whether its request succeeded (empty when not answered), the home
    // that an export of the step answered with success, and the "data" of each answer.
    struct StepAnswers {
        std::optional<bool> success;
        std::optional<json> exported;
        std::vector<json> responses;
    };

    // The operation's request, and the adapter's answer to it.
    StepAnswers runRequest(const json& request)
    {
        StepAnswers answers;
        const size_t busFrom = bus.count();
        if (request.value("type", "") == logLevelType) {
            answers.success = send(request);
            return answers;
        }
        const std::optional<json> response = respond(request);
        if (response) answers.responses.push_back(*response);
        if (response) answers.success = (*response)["success"] == true;
        if (answers.success == true && isExport(request)) answers.exported = (*response)["param"];
        if (answers.success == true)
            awaitAdapterAnswer(busFrom);
        else
            adapterAnswer_ = {};
        return answers;
    }

    // The export that follows a kept write in a step.
    void exportKeptWrites(StepAnswers& answers)
    {
        const std::optional<json> exported = respond(appRequest("get", "config", nullptr));
        EXPECT_TRUE(exported) << "the export was not answered";
        if (exported) answers.responses.push_back(*exported);
        if (exported && (*exported)["success"] == true) answers.exported = (*exported)["param"];
    }

    // The operation's request, the adapter's answer to it, and the export that follows a kept
    // write.
    StepAnswers runStep(const json& request, bool exportsKeptWrites)
    {
        StepAnswers answers = runRequest(request);
        if (exportsKeptWrites) exportKeptWrites(answers);
        return answers;
    }

    // The Z-Wave adapter reports what it was asked to at the first command of the kind after
    // the first `from` messages.
    void adapterAnswers(size_t from)
    {
        if (adapterAnswer_.command.empty()) return;
        const std::vector<MqttMessage> messages = bus.messages();
        for (size_t i = from; i < messages.size(); ++i) {
            if (!isAnsweredCommand(messages[i])) continue;
            const json command = json::parse(messages[i].payload, nullptr, false);
            const json report =
                adapterAnswer_.report.is_null()
                    ? serviceReport(command.value("serv", ""), "evt.binary.report", "bool", command["val"])
                    : adapterAnswer_.report;
            EXPECT_TRUE(bus.publish(adapterAnswer_.reportTopic, report.dump()));
            adapterAnswer_ = {};
            return;
        }
    }

    // A command the adapter's answer waits for: of its type on its topic, of its value if it has one.
    bool isAnsweredCommand(const MqttMessage& message) const
    {
        if (message.topic != adapterAnswer_.topic) return false;
        const json command = json::parse(message.payload, nullptr, false);
        return command.value("type", "") == adapterAnswer_.command &&
               (adapterAnswer_.value.is_null() || command.value("val", json()) == adapterAnswer_.value);
    }

    // An adapter's answer still to come once the request was answered: its command may reach
    // the bus after the answer. Returns once the hub has handled the report.
    void awaitAdapterAnswer(size_t from)
    {
        if (adapterAnswer_.command.empty()) return;
        const std::optional<MqttMessage> command =
            bus.waitFor([&](const MqttMessage& m) { return isAnsweredCommand(m); }, kWait, from);
        EXPECT_TRUE(command) << "no " << adapterAnswer_.command << " on " << adapterAnswer_.topic;
        adapterAnswers(from);
        adapterAnswer_ = {};
        EXPECT_NO_FATAL_FAILURE(settleBus());
    }

    // The blind answers the first radio telegram that the hub writes after the first `from`
    // frames, once, as it learns the telegram's sender.
    void blindAnswersATeachIn(size_t from)
    {
        if (blind == 0) return;
        const std::vector<Bytes> frames = module.frames();
        for (size_t i = from; i < frames.size(); ++i) {
            if (senderOf(frames[i]) == 0) continue;
            module.injectTelegram(rps, {0x02}, blind);
            blind = 0;
            return;
        }
    }

    std::string logLevelAfter(const json& setLevel)
    {
        const size_t from = bus.count();
        EXPECT_TRUE(bus.publish("pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1", setLevel.dump()));
        const std::optional<MqttMessage> report = bus.waitFor(
            [](const MqttMessage& m) {
                return json::parse(m.payload, nullptr, false).value("type", "") == "evt.log.level_report";
            },
            kWait, from);
        return report ? json::parse(report->payload).value("val", "") : "";
    }

    // The failures the running test has had so far: a sweep that goes on after a failed case
    // tells its cases apart by them.
    static int failedParts()
    {
        const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
        int failed = 0;
        for (int i = 0; i < result.total_part_count(); ++i) failed += result.GetTestPartResult(i).failed();
        return failed;
    }

    EnOceanModule module;
    size_t firstLine_ = 0; // of the daemon's run started last

private:
    static constexpr const char* zwaveCommands = "pt:j1/mt:cmd/rt:ad/rn:zw/ad:1";
    static constexpr const char* zwaveEvents = "pt:j1/mt:evt/rt:ad/rn:zw/ad:1";
    // The adapter's report on `reportTopic` to the first command of the type on `topic`, of the
    // value `value` unless it is null; a null report is the service's report of the value commanded.
    struct AdapterAnswer {
        std::string topic;
        std::string command;
        std::string reportTopic;
        json report;
        json value = json();
    };

    AdapterAnswer adapterAnswer_;
};

} // namespace e2e
