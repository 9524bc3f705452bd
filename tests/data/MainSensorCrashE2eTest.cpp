// The first start of a home whose things have no main sensor stored yet, killed at each of its
// disk syncs: the file holds the main sensor of every thing or of none, never of a part of
// them; a start that stores them one commit at a time leaves a part behind some kill.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <signal.h>
#include <sys/types.h>

#include "harness/Harness.h"
#include "harness/SqliteFile.h"
#include "harness/ZwaveNode.h"
#include "util/Paths.h"

namespace e2e {
namespace {

constexpr int things = 20;

// Things 1 to 20, each a node with a temperature sensor and a switch, with a device per group.
std::string homeWithoutMainSensors()
{
    std::string script = "BEGIN;";
    for (int thing = 1; thing <= things; ++thing) {
        const std::string node = std::to_string(100 + thing);
        const nlohmann::json report = zwaveNodeInclusionReport(
            node, {{"product_hash", "zw_1_2_3"},
                   {"product_name", "Plug"},
                   {"manufacturer_id", "1"},
                   {"groups", {"ch_0", "ch_1"}},
                   {"services", {zwaveNodeService("sensor_temp", node, 0), zwaveNodeService("out_bin_switch", node, 1)}}});
        const std::string id = std::to_string(thing);
        script += storedZwaveThing(thing, node, report.dump(), 1) +
                  "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES (" +
                  std::to_string(2 * thing - 1) + ", 'vesk', NULL, 1, " + id + ", 'ch_0'), (" +
                  std::to_string(2 * thing) + ", 'vesk', NULL, 1, " + id + ", 'ch_1');";
    }
    return script + "COMMIT;";
}

class MainSensorCrash : public DaemonFixture {};

TEST_F(MainSensorCrash, StoresTheMainSensorsOfAllThingsOrOfNone)
{
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
    ASSERT_NO_FATAL_FAILURE(seedDatabase(homeWithoutMainSensors()));
    const std::filesystem::path seeded = daemon.databasePath();
    bool completed = false;
    for (int n = 1; n <= 200 && !completed; ++n) {
        SCOPED_TRACE(n);
        // A daemon of its own each round, on a fresh copy; ending it ends strace, which kills
        // the daemon it started.
        auto run = std::make_unique<Daemon>(broker);
        ASSERT_TRUE(run->seedCopy(HL::Paths::database(), seeded));
        run->setEnv("ASAN_OPTIONS", "detect_leaks=0");
        run->runUnder({"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "trace=fdatasync",
                       "-e", "inject=fdatasync:signal=KILL:when=" + std::to_string(n)});
        const size_t from = bus.count();
        ASSERT_TRUE(run->start());
        // Either the kill ends it, or it loads the home and enters its loop, which answers a
        // question about its log level (asked again until it has subscribed).
        const std::string marker = "loaded-" + std::to_string(n);
        const nlohmann::json question = {{"type", "cmd.log.get_level"}, {"serv", "tessarin"}, {"val_t", "null"},
                                         {"val", nullptr},             {"src", "e2e"},      {"ver", "1"},
                                         {"uid", marker}};
        const auto answered = [&](const MqttMessage& m) {
            return m.topic == "pt:j1/mt:evt/rt:app/rn:tessarin/ad:1" && m.payload.find(marker) != std::string::npos;
        };
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        bool ended = false;
        while (!completed && !ended && std::chrono::steady_clock::now() < deadline) {
            ended = run->waitForExit(std::chrono::milliseconds(50)).has_value();
            ASSERT_TRUE(bus.publish("pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1", question.dump()));
            completed = !ended && bus.waitFor(answered, std::chrono::milliseconds(100), from);
        }
        ASSERT_TRUE(completed || ended) << "the start neither went through nor ended by the kill";
        // A daemon that went through stored them before its loop: it is killed too, so that
        // no write of its own holds the file while it is read.
        if (completed) {
            const pid_t traced = childOf(run->pid());
            ASSERT_GT(traced, 0);
            ASSERT_EQ(::kill(traced, SIGKILL), 0);
            ASSERT_TRUE(run->waitForExit().has_value());
        }
        const std::string stored = SqliteFile(run->databasePath())
                                       .scalar("SELECT count(*) FROM ThingMainSensor WHERE serviceAddr != '';")
                                       .value_or("?");
        run.reset();
        ASSERT_TRUE(stored == "0" || stored == std::to_string(things)) << stored << " of " << things;
        if (completed) {
            EXPECT_EQ(stored, std::to_string(things));
        }
    }
    EXPECT_TRUE(completed) << "the start never went through";
}

} // namespace
} // namespace e2e
