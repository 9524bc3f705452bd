// A start while the home's file fails its reads, every read from one of the start's on: the daemon
// never runs on the part it read, nor answers it as the home. It ends with the status that asks
// its supervisor to start it again, after a line saying why, and the next start on a file that
// reads loads the whole home, its fire alarm with its detector among it.
#include "harness/Harness.h"
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sysexits.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {
namespace {

using nlohmann::json;

constexpr const char* unreadLine =
    "Tessarin: the home could not be read whole from its file: the process ends, for its supervisor to start it "
    "again";
constexpr const char* detectorTopic = "pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:alarm_fire/ad:12_1";

// Two residential areas, a room in each, a smoke detector in the first, and in the second a light
// and a radio relay taught in from the offset 1.
std::string homeScript()
{
    const json detector = zwaveNodeInclusionReport(
        "12", {{"product_hash", "zw_1_2_3"},
               {"product_name", "Smoke"},
               {"manufacturer_id", "1"},
               {"groups", {"ch_1"}},
               {"services", {zwaveNodeService("alarm_fire", "12", 1, {{"sup_events", {"smoke"}}})}}});
    const json light = zwaveNodeInclusionReport("14", {{"product_hash", "zw_1_2_5"},
                                                       {"product_name", "Plug"},
                                                       {"manufacturer_id", "1"},
                                                       {"groups", {"ch_1"}},
                                                       {"services", {zwaveNodeService("out_bin_switch", "14", 1)}}});
    return "INSERT INTO Area (areaId, areaTypeId, areaName) VALUES "
           "(1, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'Flat 1'), "
           "(2, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'Flat 2');"
           "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (101, 'living', 0, 1), "
           "(102, 'kitchen', 0, 2);" +
           storedZwaveThing(1, "12", detector.dump()) + storedZwaveThing(2, "14", light.dump()) +
           "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES "
           "(1, 'vesk', NULL, 101, 1, 'ch_1'), (2, 'vesk', 'lighting', 102, 2, 'ch_1'), "
           "(3, 'FSR61', 'lighting', 102, NULL, NULL);"
           "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES "
           "(3, 'deviceAddr', '0199AC01'), (3, 'offset', '1');"
           "INSERT INTO setting VALUES ('eoBaseAddr', 'FF800000');";
}

// Which of the start's reads of the file fail: every one from the n-th on, as on a card that
// stopped answering, or the n-th alone, as on a card that fails a read now and then.
enum class ReadsFailing { fromTheNth, theNthAlone };

// strace's options that make the reads of the file fail from the n-th; without n, the reads are
// only recorded in `record`.
std::vector<std::string> straceOf(const std::filesystem::path& database, int n, const std::filesystem::path& record,
                                  ReadsFailing failing)
{
    std::vector<std::string> launcher{
        "/usr/bin/strace", "-f", "--seccomp-bpf",  "-o", n > 0 ? "/dev/null" : record.string(), "-e",
        "trace=pread64",   "-P", database.string()};
    const std::string when = std::to_string(n) + (failing == ReadsFailing::fromTheNth ? "+" : "");
    if (n > 0) launcher.insert(launcher.end(), {"-e", "inject=pread64:error=EIO:when=" + when});
    return launcher;
}

std::string bytesOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file descriptor of each read in the record, in order: the live connection's first, then
// those of the start's check of the whole file, on a connection of its own.
std::vector<int> readsIn(const std::filesystem::path& record)
{
    std::ifstream in(record);
    std::vector<int> reads;
    for (std::string line; std::getline(in, line);) {
        const size_t call = line.find("pread64(");
        if (call != std::string::npos && line.find("resumed>") == std::string::npos)
            reads.push_back(std::stoi(line.substr(call + std::string_view("pread64(").size())));
    }
    return reads;
}

// The reads (numbered from 1) to fail one at a time: every read of the live connection, each of
// a query of its own, and the first, middle and last of any other connection's, which reads
// page after page through one statement alike.
std::vector<int> readsToFailAlone(const std::vector<int>& reads)
{
    std::vector<int> chosen;
    std::vector<int> others;
    for (size_t i = 0; i < reads.size(); ++i) (reads[i] == reads.front() ? chosen : others).push_back(int(i) + 1);
    if (!others.empty()) chosen.insert(chosen.end(), {others.front(), others[others.size() / 2], others.back()});
    return chosen;
}

class UnreadableStart : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(seedDatabase(homeScript()));
        seeded_ = daemon.root() / "seeded.sqlite";
        std::filesystem::copy_file(daemon.databasePath(), seeded_);
    }

    // A run of its own on a copy of the seeded home, under strace; its file is its database path.
    std::unique_ptr<Daemon> tracedRun(int n, const std::filesystem::path& record = {},
                                      ReadsFailing failing = ReadsFailing::fromTheNth)
    {
        auto run = std::make_unique<Daemon>(broker);
        EXPECT_TRUE(run->seedCopy(HL::Paths::database(), seeded_));
        run->setEnv("ASAN_OPTIONS", "detect_leaks=0");
        run->runUnder(straceOf(std::filesystem::weakly_canonical(run->databasePath()), n, record, failing));
        return run;
    }

    // Whether the run answers a question on the bus, asked until it does or it ends.
    bool answersUnlessEnded(Daemon& run)
    {
        const std::string marker = "started-" + std::to_string(++questions_);
        const json question = {{"type", "cmd.log.get_level"},
                               {"serv", "tessarin"},
                               {"val_t", "null"},
                               {"val", nullptr},
                               {"src", "e2e"},
                               {"ver", "1"},
                               {"uid", marker}};
        const auto answered = [&](const MqttMessage& m) {
            return m.topic == "pt:j1/mt:evt/rt:app/rn:tessarin/ad:1" && m.payload.find(marker) != std::string::npos;
        };
        const size_t from = bus.count();
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (run.waitForExit(std::chrono::milliseconds(50))) return false;
            EXPECT_TRUE(bus.publish("pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1", question.dump()));
            if (bus.waitFor(answered, std::chrono::milliseconds(100), from)) return true;
        }
        ADD_FAILURE() << "the start neither went through nor ended";
        return false;
    }

    // The reads of the file that a start makes before it answers on the bus (see readsIn).
    std::vector<int> readsOfAStart()
    {
        const std::filesystem::path record = daemon.root() / "reads.txt";
        std::unique_ptr<Daemon> run = tracedRun(0, record);
        EXPECT_TRUE(run->start());
        EXPECT_TRUE(answersUnlessEnded(*run));
        // Killed before it does anything more: what it read after its start is not counted.
        end(*run);
        return readsIn(record);
    }

    // Kills the traced daemon, should it still run, and waits for strace to end with it.
    static void end(Daemon& run)
    {
        if (!run.running()) return;
        const pid_t traced = childOf(run.pid());
        EXPECT_GT(traced, 0);
        if (traced > 0) ::kill(traced, SIGKILL);
        EXPECT_TRUE(run.waitForExit().has_value());
    }

    // What the app is shown of the home, its fire alarm with it.
    json home()
    {
        json shown = answer(
            {{"cmd", "get"}, {"component", nullptr}, {"param", {{"components", {"area", "room", "device"}}}}})["param"];
        shown["fireAlarm"] = answer({{"cmd", "get"}, {"component", "service"}, {"id", "fireAlarm"}})["param"];
        return shown;
    }

    // The detector's smoke starts the fire alarm: the service is enabled and knows its detector.
    void expectSmokeStartsTheAlarm()
    {
        const size_t from = daemon.lineCount();
        ASSERT_TRUE(bus.publish(detectorTopic, serviceReport("alarm_fire", "evt.alarm.report", "str_map",
                                                             {{"event", "smoke"}, {"status", "activ"}})
                                                   .dump()));
        EXPECT_TRUE(daemon.waitForLine(
            [](std::string_view line) { return line.starts_with("FireAlarm: changing state 'ready' --> "); }, kWait,
            from));
    }

    std::filesystem::path seeded_;
    int questions_ = 0;
};

TEST_F(UnreadableStart, EndsForItsSupervisorAndTheNextStartLoadsTheWholeHome)
{
    if (!StorageFault::available()) GTEST_SKIP() << "no strace";
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    const json whole = home();
    // The first start's own rooms beside the two stored.
    ASSERT_EQ(whole["room"].size(), 7u) << whole.dump();
    ASSERT_EQ(whole["device"].size(), 3u) << whole.dump();
    ASSERT_EQ(whole["fireAlarm"]["enabled"], true) << whole.dump();
    ASSERT_EQ(daemon.stop(), 0);

    const int reads = int(readsOfAStart().size());
    ASSERT_GE(reads, 8) << "the count of the start's reads looks wrong";
    // The first read (the open's), the last, and some between: the migration's look at the
    // version, the load's tables, the fire alarm's own rows.
    for (const int n : {1, reads / 4, reads / 2, 3 * reads / 4, reads}) {
        SCOPED_TRACE("reads failing from the " + std::to_string(n) + "th of " + std::to_string(reads));
        std::unique_ptr<Daemon> run = tracedRun(n);
        ASSERT_TRUE(run->start());
        EXPECT_FALSE(answersUnlessEnded(*run)) << "a start on part of the home runs";
        EXPECT_EQ(run->waitForExit(std::chrono::milliseconds(0)), EX_TEMPFAIL);
        EXPECT_EQ(run->countLines(unreadLine), 1u);

        end(*run);
        // The file reads again: the next start loads all of it.
        ASSERT_TRUE(daemon.seedCopy(HL::Paths::database(), run->databasePath()));
        run.reset();
        ASSERT_NO_FATAL_FAILURE(startDaemon());
        EXPECT_EQ(home(), whole);
        EXPECT_NO_FATAL_FAILURE(expectSmokeStartsTheAlarm());
        EXPECT_EQ(daemon.stop(), 0);
        if (HasFailure()) break;
    }
}

// One read of the start failing alone, each of them in turn: a start that ends for its supervisor
// has written nothing into the file, not even what it worked out from the part it read (the
// site's type from the areas it saw, a thing's main sensors, the end of a teach-in), so the next
// start finds the file as it was.
TEST_F(UnreadableStart, AStartThatEndsHasWrittenNothingWhicheverReadFails)
{
    if (!StorageFault::available()) GTEST_SKIP() << "no strace";
    const std::vector<int> reads = readsOfAStart();
    ASSERT_GE(reads.size(), 8u) << "the count of the start's reads looks wrong";
    const std::string before = bytesOf(seeded_);
    int ended = 0;
    for (const int n : readsToFailAlone(reads)) {
        SCOPED_TRACE("the " + std::to_string(n) + "th read of " + std::to_string(reads.size()) + " failing alone");
        std::unique_ptr<Daemon> run = tracedRun(n, {}, ReadsFailing::theNthAlone);
        ASSERT_TRUE(run->start());
        if (!answersUnlessEnded(*run)) {
            ++ended;
            EXPECT_EQ(run->waitForExit(std::chrono::milliseconds(0)), EX_TEMPFAIL);
            EXPECT_EQ(bytesOf(run->databasePath()), before) << "a start that ended wrote into the file";
        }
        end(*run);
        if (HasFailure()) break;
    }
    EXPECT_GT(ended, 0);
}

} // namespace
} // namespace e2e
