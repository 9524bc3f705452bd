// Every route of the app's requests that writes, and the log level set on the bus (the storage
// sweeps' operations, tests/data/SweptOperations.h), as a change whose outcome the file cannot
// tell: a sync of its commit (of its copy, for a restore or a factory reset) fails with EIO and
// every read of the file fails while the fault lasts, once at the database's sync before the
// commit point, so that the file does not hold the change, and once at the journal's sync after
// it, so that the file holds it. Beside the change run a fire alarm (the detector triggered, the
// sirens on), a kept write (a sensor's temperature reported and not yet stored), a switching held
// for the hung radio module, a teach-in (but beside the learn handler's own routes, which it would
// keep busy) and a motion light whose switch-off timer runs. Each case checks:
// - while the file cannot be read the app is refused, and the change's answer says its outcome
//   is unknown;
// - once the file reads, the app is shown the home from before the change: a change answered
//   before its kept writes met the fault stays, and a restore or reset the file holds is whole
//   (as the same change shows it when nothing fails);
// - what ran goes on: the alarm runs with its detector, and its end from the app reports
//   "canceled_by_user" for it; the teach-in runs and ends with the blind's answer; the held
//   switching goes out once the module answers again; the motion light switches off on time;
//   the kept write is stored;
// - after a room deleted and one added through the app, the file the daemon leaves has every
//   row's parent and every page sound (SweptFile.h);
// - a restart shows the home the app was shown.
//
// The reads fail from the first after the failing sync on, a count that a run from the same file
// makes the same: each operation first runs with nothing failing on a copy of the file, strace
// counting its calls, and each of its cases then starts on that copy again.
//
// CI runs a sample: a case of each route, the file holding the change and not in turn, shared
// out among a few tests that run side by side. HL_UNKNOWN_OUTCOME_SWEEP=all runs both cases of
// every operation, each operation a test.
#include "tests/data/DeviceStatesSorted.h"
#include "tests/data/SweptFile.h"
#include "tests/data/SweptOperations.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace e2e {
namespace {

constexpr const char* unknownOutcome = "the outcome of the change is unknown: the file cannot be read";

// Beside the fire alarm's home: relay 101, taught in from the offset 1, and a hall (room 103 of
// the first area) whose sensor (device 5, node 16) reports presence and temperature and whose
// motion light switches its lamp (device 6, node 17).
constexpr std::int64_t relayId = 101;
constexpr std::uint32_t relayAddress = 0x0199AC01;
constexpr std::uint32_t relaySender = 0xFF800001;
constexpr std::int64_t hall = 103;
constexpr std::int64_t hallSensorId = 5;
constexpr const char* hallSensorNode = "16";
constexpr const char* hallLampNode = "17";
constexpr std::chrono::milliseconds motionTimeout{5000};
// How late a switch-off may reach the bus on a loaded machine.
constexpr std::chrono::milliseconds motionLateness{3000};

std::string besideHomeScript()
{
    const json sensor = zwaveNodeInclusionReport(
        hallSensorNode, {{"product_hash", "zw_1_2_7"},
                         {"product_name", "Multisensor"},
                         {"manufacturer_id", "1"},
                         {"groups", {"ch_1"}},
                         {"services",
                          {zwaveNodeService("sensor_presence", hallSensorNode, 1),
                           zwaveNodeService("sensor_temp", hallSensorNode, 1, {{"sup_units", {"C"}}})}}});
    const json lamp =
        zwaveNodeInclusionReport(hallLampNode, {{"product_hash", "zw_1_2_8"},
                                                {"product_name", "Plug"},
                                                {"manufacturer_id", "1"},
                                                {"groups", {"ch_1"}},
                                                {"services", {zwaveNodeService("out_bin_switch", hallLampNode, 1)}}});
    return "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (103, 'hall', 0, 1);" +
           storedZwaveThing(5, hallSensorNode, sensor.dump()) + storedZwaveThing(6, hallLampNode, lamp.dump()) +
           "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES "
           "(5, 'vesk', NULL, 103, 5, 'ch_1'), (6, 'vesk', 'lighting', 103, 6, 'ch_1');" +
           radioActuatorsScript(1, relayAddress - 1, "FSR61", "'lighting'", "NULL", 1);
}

// The learn handler runs one operation at a time: beside its own routes a teach-in would keep the
// change busy.
bool takesTheLearnHandler(const SweepOperation& operation)
{
    if (!operation.route) return false;
    const SweepRoute& route = *operation.route;
    const bool ofADeviceOrThing = route.component == Component::device || route.component == Component::thing;
    return route.command == Command::lrn || route.command == Command::unlrn ||
           ((route.command == Command::add || route.command == Command::delete_) && ofADeviceOrThing);
}

// A case: the operation, with the file holding its change or not.
struct SweptCase {
    const SweepOperation* operation;
    bool held;
};

std::string nameOf(const SweptCase& swept)
{
    return std::string(swept.operation->name) + (swept.held ? " held" : " not held");
}

// What the run of an operation with nothing failing tells its cases: for each, the sync that fails
// and the reads of the file before it, and the home that the change, whole, shows.
struct CountedRun {
    int heldSync = 0;
    int notHeldSync = 0;
    int readsBeforeHeld = 0;
    int readsBeforeNotHeld = 0;
    json whole;
};

bool wholeSweep()
{
    const char* value = std::getenv("HL_UNKNOWN_OUTCOME_SWEEP");
    return value && std::string_view(value) == "all";
}

class UnknownOutcomeSweepBase : public SweptHome {
protected:
    void SetUp() override
    {
        if (!StorageFault::available()) GTEST_SKIP() << "no strace";
        ASSERT_NO_FATAL_FAILURE(SweptHome::SetUp());
        ASSERT_EQ(daemon.stop(), 0);
        ASSERT_TRUE(SqliteFile(daemon.databasePath()).exec(besideHomeScript()));
        ASSERT_NO_FATAL_FAILURE(startHub());
        const json motionLight = {{"motionLight", {{"all", {{"enabled", true}, {"timeout", motionTimeout.count()}}}}}};
        ASSERT_EQ(answer(appRequest("edit", "room", hall, {{"triggers", motionLight}}))["success"], true);
        baseHome = answer(appRequest("get", "config", nullptr))["param"];
        ASSERT_NO_FATAL_FAILURE(keepTheCaseStart());
    }

    void TearDown() override
    {
        module.recover();
        if (daemon.running()) {
            EXPECT_EQ(daemon.stop(), 0);
        }
        expectNoCommitOutsideATransaction();
    }

    // Both cases of the operation, or one, from the file the daemon last started on; each prints
    // a line with its outcome. After a failed case the next operation starts on the file that the
    // operation's cases started on.
    void sweep(const SweepOperation& operation, const std::vector<bool>& helds)
    {
        ++k_;
        const int failuresBefore = failedParts();
        CountedRun counted;
        EXPECT_NO_FATAL_FAILURE(countRun(operation, counted));
        if (failedParts() != failuresBefore) {
            std::printf("unknown outcome sweep: %s: the run with nothing failing failed\n", operation.name);
            return startAfresh();
        }
        for (size_t i = 0; i < helds.size(); ++i) {
            const SweptCase swept{&operation, helds[i]};
            SCOPED_TRACE(nameOf(swept));
            const int failuresBeforeCase = failedParts();
            const auto began = std::chrono::steady_clock::now();
            EXPECT_NO_FATAL_FAILURE(startOnTheCaseStart());
            EXPECT_NO_FATAL_FAILURE(runCase(swept, counted, i + 1 == helds.size()));
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
            std::printf("unknown outcome sweep: %s %s in %.1f s\n", nameOf(swept).c_str(),
                        failedParts() == failuresBeforeCase ? "passed" : "failed", took.count());
        }
        if (failedParts() != failuresBefore) startAfresh();
    }

private:
    std::filesystem::path caseStart() const { return daemon.root() / "case-start.sqlite"; }

    // Stops the daemon, keeps its file for the next operation's runs, and starts it on that file.
    void keepTheCaseStart()
    {
        ASSERT_EQ(daemon.stop(), 0);
        std::filesystem::copy_file(daemon.databasePath(), caseStart(),
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_NO_FATAL_FAILURE(startShown());
    }

    // After a failed case: the daemon on the file the case started on, with the home SetUp made.
    void startAfresh()
    {
        teachIn_ = json();
        module.recover();
        ASSERT_NO_FATAL_FAILURE(startOnTheCaseStart());
        if (answer(appRequest("get", "room", firstRoom))["success"] == true) return;
        restoreBaseHomeIfEmpty();
        ASSERT_NO_FATAL_FAILURE(keepTheCaseStart());
    }

    void startOnTheCaseStart()
    {
        putFileInPlace(caseStart());
        ASSERT_NO_FATAL_FAILURE(startShown());
    }

    // Every start of a run is followed by the same reads, so that the runs from one file read it
    // alike.
    json startShown()
    {
        module.recover();
        EXPECT_NO_FATAL_FAILURE(startHub());
        return shownHome();
    }

    // What the app is shown, but for the time the running teach-in has left, with the device
    // states in an order of their own.
    json shownHome()
    {
        json shown = view();
        if (shown["house"]["learning"].is_object()) shown["house"]["learning"].erase("timeoutIn");
        shown["state"]["devices"] = sortedDeviceStates(shown["state"]["devices"]);
        return shown;
    }

    // The operation's request, and what runs beside it: the alarm, the kept write, the teach-in,
    // the held switching and the motion light's timer, in that order.
    json begin(const SweepOperation& operation)
    {
        const json request = operation.prepare(*this, k_);
        EXPECT_NO_FATAL_FAILURE(keepFire());
        EXPECT_NO_FATAL_FAILURE(reportTemperature());
        teachIn_ = takesTheLearnHandler(operation) ? json() : json(startTeachIn());
        EXPECT_NO_FATAL_FAILURE(holdASwitching());
        EXPECT_NO_FATAL_FAILURE(startMotionTimer());
        return request;
    }

    double keptTemperature() const { return 20.0 + k_ / 10.0; }

    void reportTemperature()
    {
        ASSERT_TRUE(bus.publish(
            eventTopic("sensor_temp", hallSensorNode),
            serviceReport("sensor_temp", "evt.sensor.report", "float", keptTemperature(), {{"unit", "C"}}).dump()));
        ASSERT_NO_FATAL_FAILURE(settleBus());
    }

    std::uint32_t teachInBlind() const { return 0x01B0B000 + std::uint32_t(k_); }

    // A blind's teach-in, under way once its first answer came: the request id, whose final answer
    // is still to come.
    json startTeachIn()
    {
        const size_t frames = app.count();
        json teachIn = appRequest("add", "device", nullptr, {{"model", "FSB61"}});
        EXPECT_TRUE(app.submit(teachIn));
        const json id = teachIn["requestId"];
        EXPECT_TRUE(
            app.waitFor([&](const json& frame) { return field(frame, "/msg/data/requestId") == id; }, kWait, frames))
            << "the teach-in was not taken";
        return id;
    }

    // The module hangs and three switchings of the relay find it silent: the last is held. Each
    // case ends on the other power than the case before, as the relay reported it.
    void holdASwitching()
    {
        module.hang(EnOceanModule::Hang::LosesFrames);
        heldPower_ = field(shown("device", relayId), "/param/power") != "on";
        const size_t line = daemon.lineCount();
        const std::string topic = "pt:j1/mt:cmd/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:" + hex(relayAddress);
        for (const bool on : {heldPower_, !heldPower_, heldPower_})
            ASSERT_TRUE(bus.publish(topic, busCommand("out_bin_switch", "cmd.binary.set", "bool", on)));
        ASSERT_TRUE(
            daemon.waitForLine("RetryService: holding switching of device 101 until its link is back", kWait, line));
    }

    void reportPresence(bool present)
    {
        ASSERT_TRUE(bus.publish(eventTopic("sensor_presence", hallSensorNode),
                                serviceReport("sensor_presence", "evt.presence.report", "bool", present).dump()));
    }

    // Someone walks through the hall and leaves: its lamp is to switch off a time-out later.
    void startMotionTimer()
    {
        ASSERT_NO_FATAL_FAILURE(reportPresence(true));
        ASSERT_NO_FATAL_FAILURE(settleBus());
        motionFrom_ = bus.count();
        leftAt_ = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(reportPresence(false));
        ASSERT_NO_FATAL_FAILURE(settleBus());
    }

    // The request, and where it leaves a write to the hub's keeping, the export that stores it,
    // after the home it shows (`between`) is read.
    StepAnswers step(const SweepOperation& operation, const json& request, json& between)
    {
        StepAnswers answers = runRequest(request);
        if (answers.success == true && operation.exportsKeptWrites) {
            between = shownHome();
            exportKeptWrites(answers);
        }
        return answers;
    }

    // The operation with nothing failing, strace counting the calls, from the file its cases
    // start on; the daemon is stopped at its end.
    void countRun(const SweepOperation& operation, CountedRun& counted)
    {
        SCOPED_TRACE(std::string(operation.name) + " with nothing failing");
        const json request = begin(operation);
        shownHome(); // as a case reads the home before its change
        StorageFault watch(daemon, StorageFaultMode::watch);
        ASSERT_TRUE(watch.attached());
        json between;
        const StepAnswers answers = step(operation, request, between);
        ASSERT_NO_FATAL_FAILURE(settleBus());
        watch.lift();
        ASSERT_EQ(answers.success, true) << request.dump();
        counted.whole = shownHome();
        // A replacement stores the kept writes before its copy: the change is its second commit.
        const size_t change = operation.replacesHome ? 1 : 0;
        const std::vector<int> commitPoints = watch.commitPointSyncs();
        ASSERT_GT(commitPoints.size(), change) << "the change makes no commit of its own";
        counted.heldSync = commitPoints[change];
        counted.notHeldSync = counted.heldSync - 1;
        counted.readsBeforeHeld = watch.readsBeforeSync(counted.heldSync);
        counted.readsBeforeNotHeld = watch.readsBeforeSync(counted.notHeldSync);
        ASSERT_EQ(daemon.stop(), 0);
    }

    // The home as the app is shown it once the file reads again: the app is refused until then.
    json viewOnceReadable() { return awaitReadable() ? shownHome() : json(); }

    void runCase(const SweptCase& swept, const CountedRun& counted, bool lastOfTheOperation)
    {
        const SweepOperation& operation = *swept.operation;
        const json request = begin(operation);
        const json before = shownHome();
        StepAnswers answers;
        json between;
        json refused;
        {
            StorageFault unreadable(daemon, StorageFaultMode::syncFailsUnreadable,
                                    swept.held ? counted.heldSync : counted.notHeldSync,
                                    (swept.held ? counted.readsBeforeHeld : counted.readsBeforeNotHeld) + 1);
            ASSERT_TRUE(unreadable.attached());
            answers = step(operation, request, between);
            refused = answer(appRequest("get", "house", nullptr));
        }
        EXPECT_TRUE(says(refused, refusedMeanwhile)) << "the outcome did not become unknown: " << refused.dump();
        if (operation.route) {
            const bool answeredUnknown =
                std::any_of(answers.responses.begin(), answers.responses.end(),
                            [](const json& response) { return says(response, unknownOutcome); });
            EXPECT_TRUE(answeredUnknown) << json(answers.responses).dump();
        }
        const json shown = viewOnceReadable();
        const bool whole = operation.replacesHome && swept.held;
        if (answers.success != true && operation.thingsTheReportAdds != 0) {
            // The adapter's report is taken again once the outcome is known: its thing is there once
            // (or gone), whatever the file did with the commit that first took it.
            EXPECT_EQ(shown["thing"].size(), before["thing"].size() + operation.thingsTheReportAdds)
                << "the adapter's report was not done once: " << changes(before, shown);
        } else {
            const json expected = answers.success == true ? between : whole ? counted.whole : before;
            EXPECT_TRUE(shown == expected) << "the app is shown: " << changes(expected, shown);
        }
        if (!whole) {
            EXPECT_NO_FATAL_FAILURE(expectTheWorkRunsOn());
        }
        module.recover();
        EXPECT_NO_FATAL_FAILURE(deleteAndAddARoom(*this));
        const json shownLast = shownHome();
        ASSERT_EQ(daemon.stop(), 0);
        EXPECT_NO_FATAL_FAILURE(expectFileSound(daemon.databasePath()));
        if (!whole) {
            EXPECT_EQ(storedTemperature(), keptTemperature()) << "the kept write was lost";
        }
        if (lastOfTheOperation) {
            std::filesystem::copy_file(daemon.databasePath(), caseStart(),
                                       std::filesystem::copy_options::overwrite_existing);
        }
        const json restarted = startShown();
        EXPECT_TRUE(restarted == shownLast) << "a restart changed the view: " << changes(shownLast, restarted);
        if (lastOfTheOperation && answer(appRequest("get", "room", firstRoom))["success"] != true) {
            // A reset the file held: the next operation starts on the home SetUp made.
            restoreBaseHomeIfEmpty();
            ASSERT_NO_FATAL_FAILURE(keepTheCaseStart());
        }
    }

    std::optional<double> storedTemperature() const
    {
        const std::optional<std::string> value =
            SqliteFile(daemon.databasePath())
                .scalar("SELECT v.val FROM DeviceStateValue v JOIN DeviceStateAttribute a USING "
                        "(deviceStateAttributeId) JOIN DeviceStateService s USING (deviceStateServiceId) "
                        "WHERE s.deviceId = " +
                        std::to_string(hallSensorId) + " AND s.serviceName = 'sensor_temp';");
        return value ? std::optional<double>(std::stod(*value)) : std::nullopt;
    }

    // Once the file reads again.
    void expectTheWorkRunsOn()
    {
        const json fire = service();
        EXPECT_EQ(fire["alarmState"], "fire") << fire.dump();
        EXPECT_EQ(fire["triggeredDevices"], json::array({detectorId})) << fire.dump();
        if (!teachIn_.is_null()) {
            EXPECT_NO_FATAL_FAILURE(expectTheTeachInRunsOn());
        }
        EXPECT_NO_FATAL_FAILURE(expectTheHeldSwitchingOnTheModulesReturn());
        EXPECT_NO_FATAL_FAILURE(expectTheLampOffOnTime());
        EXPECT_NO_FATAL_FAILURE(endTheAlarm());
        EXPECT_EQ(answer(appRequest("get", "config", nullptr))["success"], true) << "the kept write is not stored";
    }

    void expectTheTeachInRunsOn()
    {
        ASSERT_FALSE(shown("house", nullptr)["learning"].is_null()) << "the teach-in ended";
        module.injectTelegram(rps, {0x02}, teachInBlind());
        const std::optional<json> ended = app.waitForResponse(teachIn_);
        ASSERT_TRUE(ended) << "the teach-in was not answered";
        EXPECT_EQ(field(*ended, "/msg/data/success"), true) << ended->dump();
    }

    void expectTheHeldSwitchingOnTheModulesReturn()
    {
        const size_t frames = module.frameCount();
        module.recover();
        ASSERT_GE(module.waitForFrame([](const Bytes& frame) { return senderOf(frame) == relaySender; }, frames), 0)
            << "the held switching did not go out";
        module.injectTelegram(rps, {std::uint8_t(heldPower_ ? 0x70 : 0x50)}, relayAddress);
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (field(shown("device", relayId), "/param/power") != (heldPower_ ? "on" : "off"))
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the relay's report was not taken";
    }

    void expectTheLampOffOnTime()
    {
        const std::optional<MqttMessage> off = bus.waitFor(
            [](const MqttMessage& m) {
                return m.topic == commandTopic("out_bin_switch", hallLampNode) &&
                       json::parse(m.payload, nullptr, false).value("val", json()) == false;
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(leftAt_ + motionTimeout + motionLateness -
                                                                  std::chrono::steady_clock::now()),
            motionFrom_);
        ASSERT_TRUE(off) << "the hall's lamp was not switched off on time";
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(off->receivedAt - leftAt_);
        EXPECT_GE(after, motionTimeout) << "switched off " << after.count() << " ms after the hall was left";
        EXPECT_LE(after, motionTimeout + motionLateness)
            << "switched off " << after.count() << " ms after the hall was left";
    }

    // The app ends the alarm: the detector's fire is reported canceled by the user.
    void endTheAlarm()
    {
        const size_t from = bus.count();
        const size_t line = daemon.lineCount();
        ASSERT_EQ(answer(request("set", {{"alarmState", "ready"}}))["success"], true);
        ASSERT_TRUE(waitForSirenCommand("off", from));
        ASSERT_NO_FATAL_FAILURE(reportSiren("off"));
        ASSERT_TRUE(waitForState("fire_untriggered", "ready", line));
        const auto canceled = bus.waitFor(
            [](const MqttMessage& m) {
                const json report = json::parse(m.payload, nullptr, false);
                return m.topic == alarmEventTopic && field(report, "/val/status") == "canceled_by_user" &&
                       field(report, "/val/device_id") == std::to_string(detectorId);
            },
            kWait, from);
        EXPECT_TRUE(canceled) << "no end of the detector's fire canceled by the user";
    }

    int k_ = 0;
    json teachIn_;
    bool heldPower_ = false;
    size_t motionFrom_ = 0;
    std::chrono::steady_clock::time_point leftAt_;
};

// The sample: the first operation of each route, the file holding the change and not in turn.
std::vector<SweptCase> sampleCases()
{
    std::vector<SweptCase> cases;
    std::vector<std::string> routes;
    for (const SweepOperation& operation : sweptOperations) {
        const std::string route = operation.route ? nameOf(*operation.route) : operation.name;
        if (std::find(routes.begin(), routes.end(), route) != routes.end()) continue;
        routes.push_back(route);
        cases.push_back({&operation, cases.size() % 2 == 0});
    }
    return cases;
}

// How many tests share the sample out, each a daemon of its own.
constexpr int sampleShares = 6;

class UnknownOutcomeSweepSample : public UnknownOutcomeSweepBase, public testing::WithParamInterface<int> {};

TEST_P(UnknownOutcomeSweepSample, TheChangeIsWholeOrAbsentAndWhatRanGoesOn)
{
    const std::vector<SweptCase> cases = sampleCases();
    for (size_t i = size_t(GetParam()); i < cases.size(); i += sampleShares)
        EXPECT_NO_FATAL_FAILURE(sweep(*cases[i].operation, {cases[i].held}));
}

class UnknownOutcomeSweep : public UnknownOutcomeSweepBase,
                            public testing::WithParamInterface<const SweepOperation*> {};

TEST_P(UnknownOutcomeSweep, TheChangeIsWholeOrAbsentAndWhatRanGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(sweep(*GetParam(), {true, false}));
}

TEST(UnknownOutcomeSweepRoutes, EveryRouteThatWritesIsSwept)
{
    expectEveryWritingRouteSwept();
}

std::vector<int> sampleShareNumbers()
{
    std::vector<int> shares;
    for (int share = 0; share < sampleShares && !wholeSweep(); ++share) shares.push_back(share);
    return shares;
}

std::vector<const SweepOperation*> everyOperation()
{
    std::vector<const SweepOperation*> swept;
    if (!wholeSweep()) return swept;
    for (const SweepOperation& operation : sweptOperations) swept.push_back(&operation);
    return swept;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UnknownOutcomeSweepSample);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UnknownOutcomeSweep);

INSTANTIATE_TEST_SUITE_P(, UnknownOutcomeSweepSample, testing::ValuesIn(sampleShareNumbers()),
                         [](const testing::TestParamInfo<int>& info) { return "Share" + std::to_string(info.param); });
INSTANTIATE_TEST_SUITE_P(, UnknownOutcomeSweep, testing::ValuesIn(everyOperation()),
                         [](const testing::TestParamInfo<const SweepOperation*>& info) {
                             return std::string(info.param->name);
                         });

} // namespace
} // namespace e2e
