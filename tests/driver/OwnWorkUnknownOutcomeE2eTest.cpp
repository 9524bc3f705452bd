// The hub's own work (what nobody asked for and nobody can ask for again: a timer's run, an
// adapter's report, a device's reported state) as the change whose
// outcome the file cannot tell: a sync of its commit fails with EIO and every read of the file
// fails while the fault lasts, once at the database's sync before the commit point, so that the
// file does not hold the work, and once at the journal's sync after it, so that the file holds it
// and the work is taken back out of it. Beside it run a fire alarm (the detector triggered, the
// sirens on; not beside a timer, whose run an alarm holds back) and a kept write (the light's
// reported state, not yet stored). The fire alarm's own times are stored by statements of their
// own or with the deferred writes (tests/triggers/ScalarPropertiesTest.cpp). Each case checks:
// - while the file cannot be read the app is refused;
// - once the file reads, the work is done, once: a timer's mode switched once and the timer gone,
//   the node included or excluded, the state in the file;
// - the alarm runs on, and the kept write is stored;
// - a restart shows the home the app was shown.
//
// The sync that fails and the reads before it are counted as in the sweep of the app's routes
// (UnknownOutcomeSweepE2eTest.cpp): each writer first runs with nothing failing, strace counting
// its calls, from the file its cases then start on. One daemon's run takes a writer's cases.
//
// CI runs a sample: the timer's run held and the inclusion report not held.
// HL_UNKNOWN_OUTCOME_SWEEP=all runs both cases of every writer, each writer a test.
#include "tests/data/SweptHome.h"

#include "harness/DaemonTime.h"
#include "harness/StorageFault.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace e2e {
namespace {

constexpr const char* adapterEvents = "pt:j1/mt:evt/rt:ad/rn:zw/ad:1";
// The node an inclusion report adds, and the one an exclusion report takes out (stored before).
constexpr const char* includedNode = "501";
constexpr const char* excludedNode = "502";
// A timer's time is whole seconds: it is added this far ahead, its run watched once it is due.
constexpr std::time_t timerLead = 3;

bool wholeSweep()
{
    const char* value = std::getenv("HL_UNKNOWN_OUTCOME_SWEEP");
    return value && std::string_view(value) == "all";
}

std::string inclusionReport(const std::string& node)
{
    return zwaveNodeInclusionReport(node, {{"product_hash", "zw_9_9_" + node},
                                           {"product_name", "Relay " + node},
                                           {"manufacturer_id", "9"},
                                           {"services", {zwaveNodeService("out_bin_switch", node, 0)}}})
        .dump();
}

std::string exclusionReport(const std::string& node)
{
    return json{
        {"serv", "zwave-ad"}, {"type", "evt.thing.exclusion_report"}, {"val_t", "object"}, {"val", {{"address", node}}}}
        .dump();
}

class OwnWorkSweep;

// A writer that is not a request: what it needs before, the work, and what shows it done once.
struct OwnWriter {
    const char* name;
    // Whether the fire alarm runs beside it: a running alarm holds a timer's run back.
    bool alarmBeside;
    void (OwnWorkSweep::*prepare)();
    void (OwnWorkSweep::*work)();
    void (OwnWorkSweep::*expectDoneOnce)();
};

class OwnWorkSweep : public SweptHome {
public:
    // The timer service's run of a one-shot timer switching the house mode.
    void addAwayTimer()
    {
        modeSwitchesFrom_ = app.count();
        due_ = std::time(nullptr) + timerLead;
        const json answered =
            answer(appRequest("add", "timer", nullptr, {{"time", daemonLocalText(due_)}, {"action", "away"}}));
        ASSERT_EQ(answered["success"], true) << answered.dump();
        timer_ = answered["param"]["id"];
    }
    void awaitTheTimer()
    {
        while (std::time(nullptr) <= due_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A main loop's pass runs it.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    void expectTheTimerRanOnce()
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (answer(appRequest("get", "timer", timer_))["success"] == true &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(answer(appRequest("get", "timer", timer_))["success"], false) << "the timer is still listed";
        EXPECT_EQ(shown("house", nullptr)["mode"], "away");
        int switches = 0;
        const std::vector<std::string> frames = app.frames();
        for (size_t i = modeSwitchesFrom_; i < frames.size(); ++i) {
            const json frame = json::parse(frames[i], nullptr, false);
            switches += isNotify(frame, "set", "hub") && field(frame, "/msg/data/id") == "mode";
        }
        EXPECT_EQ(switches, 1) << "the house mode was switched " << switches << " times";
    }

    // An adapter's inclusion report of a node the hub does not know.
    void nothing() {}
    void includeANode() { report(inclusionReport(includedNode)); }
    void expectTheNodeIncludedOnce() { EXPECT_EQ(thingsOfNode(includedNode), 1); }

    // An adapter's exclusion report of a node the hub holds.
    void excludeANode() { report(exclusionReport(excludedNode)); }
    void expectTheNodeExcluded() { EXPECT_EQ(thingsOfNode(excludedNode), 0); }

    // A device's reported state, stored by the deferred writes, which an export stores first.
    void storeTheKeptWrite()
    {
        const std::optional<json> exported = respond(appRequest("get", "config", nullptr));
        ASSERT_TRUE(exported) << "the export was not answered";
    }
    void expectTheStateStored() {} // the kept write's check, after every case

protected:
    void SetUp() override
    {
        if (!StorageFault::available()) GTEST_SKIP() << "no strace";
        ASSERT_NO_FATAL_FAILURE(SweptHome::SetUp());
        ASSERT_EQ(daemon.stop(), 0);
        ASSERT_TRUE(SqliteFile(daemon.databasePath())
                        .exec(storedZwaveThing(5, excludedNode, json::parse(inclusionReport(excludedNode)).dump()) +
                              "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES "
                              "(5, 'vesk', 'lighting', 102, 5, NULL);"));
        std::filesystem::copy_file(daemon.databasePath(), caseStart(),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    void TearDown() override
    {
        if (daemon.running()) {
            EXPECT_EQ(daemon.stop(), 0);
        }
    }

    // The writer with nothing failing, counted, then a case of each held in turn, each from the
    // file the writer's runs start on.
    void sweep(const OwnWriter& writer, const std::vector<bool>& helds)
    {
        Counted counted;
        ASSERT_NO_FATAL_FAILURE(countRun(writer, counted));
        for (const bool held : helds) {
            const std::string name = std::string(writer.name) + (held ? " held" : " not held");
            SCOPED_TRACE(name);
            const auto began = std::chrono::steady_clock::now();
            const int failuresBefore = failed();
            EXPECT_NO_FATAL_FAILURE(runCase(writer, counted, held));
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
            std::printf("own work sweep: %s %s in %.1f s\n", name.c_str(),
                        failed() == failuresBefore ? "passed" : "failed", took.count());
        }
    }

private:
    struct Counted {
        int heldSync = 0;
        int readsBeforeHeld = 0;
        int readsBeforeNotHeld = 0;
    };

    std::filesystem::path caseStart() const { return daemon.root() / "own-work-start.sqlite"; }

    static int failed()
    {
        const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
        int count = 0;
        for (int i = 0; i < result.total_part_count(); ++i) count += result.GetTestPartResult(i).failed();
        return count;
    }

    void startOnTheCaseStart()
    {
        putFileInPlace(caseStart());
        ASSERT_NO_FATAL_FAILURE(startHub());
        ASSERT_FALSE(view().is_null());
    }

    // The bus cannot be settled while the outcome is unknown: the log says the report was taken.
    void report(const std::string& payload)
    {
        const size_t line = daemon.lineCount();
        ASSERT_TRUE(bus.publish(adapterEvents, payload));
        const std::string type = json::parse(payload)["type"];
        ASSERT_TRUE(daemon.waitForLine("LearnHandler: Processing " + type, kWait, line));
    }

    int thingsOfNode(const std::string& node)
    {
        const json answered = answer({{"cmd", "get"}, {"component", nullptr}, {"param", {{"components", {"thing"}}}}});
        int count = 0;
        for (const json& thing : answered["param"]["thing"]) count += field(thing, "/vesk/address") == node;
        return count;
    }

    // The light reports a power of its own: a write the hub keeps and stores later.
    void keepAWrite()
    {
        keptPower_ = !keptPower_;
        ASSERT_TRUE(bus.publish(eventTopic("out_bin_switch", "14"),
                                serviceReport("out_bin_switch", "evt.binary.report", "bool", keptPower_).dump()));
        ASSERT_NO_FATAL_FAILURE(settleBus());
    }

    std::optional<std::string> storedLightPower() const
    {
        return SqliteFile(daemon.databasePath())
            .scalar("SELECT v.val FROM DeviceStateValue v JOIN DeviceStateAttribute a USING "
                    "(deviceStateAttributeId) JOIN DeviceStateService s USING (deviceStateServiceId) "
                    "WHERE s.deviceId = 3 AND s.serviceName = 'out_bin_switch';");
    }

    // What runs beside the work, and what the work needs before it.
    void begin(const OwnWriter& writer)
    {
        if (writer.alarmBeside) {
            ASSERT_NO_FATAL_FAILURE(keepFire());
        }
        ASSERT_NO_FATAL_FAILURE(keepAWrite());
        ASSERT_NO_FATAL_FAILURE((this->*writer.prepare)());
    }

    void countRun(const OwnWriter& writer, Counted& counted)
    {
        SCOPED_TRACE(std::string(writer.name) + " with nothing failing");
        ASSERT_NO_FATAL_FAILURE(startOnTheCaseStart());
        ASSERT_NO_FATAL_FAILURE(begin(writer));
        StorageFault watch(daemon, StorageFaultMode::watch);
        ASSERT_TRUE(watch.attached());
        ASSERT_NO_FATAL_FAILURE((this->*writer.work)());
        ASSERT_NO_FATAL_FAILURE(settleBus());
        watch.lift();
        const std::vector<int> commitPoints = watch.commitPointSyncs();
        ASSERT_FALSE(commitPoints.empty()) << "the work makes no commit";
        counted.heldSync = commitPoints.front();
        counted.readsBeforeHeld = watch.readsBeforeSync(counted.heldSync);
        counted.readsBeforeNotHeld = watch.readsBeforeSync(counted.heldSync - 1);
        ASSERT_NO_FATAL_FAILURE((this->*writer.expectDoneOnce)());
        ASSERT_EQ(daemon.stop(), 0);
    }

    // The home as the app is shown it once the file reads again: the app is refused until then.
    json viewOnceReadable()
    {
        if (!awaitReadable()) return json();
        // What waited for the outcome to be known runs on the pass that learns it.
        EXPECT_NO_FATAL_FAILURE(settleBus());
        return view();
    }

    void runCase(const OwnWriter& writer, const Counted& counted, bool held)
    {
        ASSERT_NO_FATAL_FAILURE(startOnTheCaseStart());
        ASSERT_NO_FATAL_FAILURE(begin(writer));
        json refused;
        {
            const int sync = held ? counted.heldSync : counted.heldSync - 1;
            StorageFault unreadable(daemon, StorageFaultMode::syncFailsUnreadable, sync,
                                    (held ? counted.readsBeforeHeld : counted.readsBeforeNotHeld) + 1);
            ASSERT_TRUE(unreadable.attached());
            ASSERT_NO_FATAL_FAILURE((this->*writer.work)());
            refused = answer(appRequest("get", "house", nullptr));
        }
        EXPECT_TRUE(says(refused, refusedMeanwhile)) << "the outcome did not become unknown: " << refused.dump();
        ASSERT_FALSE(viewOnceReadable().is_null());
        EXPECT_NO_FATAL_FAILURE((this->*writer.expectDoneOnce)());
        if (writer.alarmBeside) {
            EXPECT_EQ(service()["alarmState"], "fire") << "the alarm beside ended";
        }
        const json shownLast = view();
        ASSERT_EQ(daemon.stop(), 0);
        EXPECT_EQ(storedLightPower(), keptPower_ ? "true" : "false") << "the kept write was lost";
        ASSERT_NO_FATAL_FAILURE(startHub());
        const json restarted = view();
        EXPECT_TRUE(restarted == shownLast) << "a restart changed the view: " << changes(shownLast, restarted);
        ASSERT_EQ(daemon.stop(), 0);
    }

    std::time_t due_ = 0;
    json timer_;
    size_t modeSwitchesFrom_ = 0;
    bool keptPower_ = false;
};

// Each writer whose work stores a change of the home and is nobody's request: the timer service's
// run (a one-shot that switches the house mode, whose scene sets the rooms' heating), the learn
// handler's reports that change the home (its report table's inclusion and exclusion reports), the
// deferred writes of a device's reported states.
const std::vector<OwnWriter> ownWriters = {
    {"timerRun", false, &OwnWorkSweep::addAwayTimer, &OwnWorkSweep::awaitTheTimer,
     &OwnWorkSweep::expectTheTimerRanOnce},
    {"inclusionReport", true, &OwnWorkSweep::nothing, &OwnWorkSweep::includeANode,
     &OwnWorkSweep::expectTheNodeIncludedOnce},
    {"exclusionReport", true, &OwnWorkSweep::nothing, &OwnWorkSweep::excludeANode,
     &OwnWorkSweep::expectTheNodeExcluded},
    {"deviceStates", true, &OwnWorkSweep::nothing, &OwnWorkSweep::storeTheKeptWrite,
     &OwnWorkSweep::expectTheStateStored},
};

const OwnWriter& writerNamed(std::string_view name)
{
    for (const OwnWriter& writer : ownWriters)
        if (name == writer.name) return writer;
    return ownWriters.front();
}

class OwnWorkSample : public OwnWorkSweep {
protected:
    void SetUp() override
    {
        if (wholeSweep()) GTEST_SKIP() << "the whole sweep runs instead";
        OwnWorkSweep::SetUp();
    }
};

// The timer's run held and the inclusion report not held: the two faults that lost work.
TEST_F(OwnWorkSample, TheTimersRunAndTheAdaptersReportAreDoneOnce)
{
    EXPECT_NO_FATAL_FAILURE(sweep(writerNamed("timerRun"), {true}));
    EXPECT_NO_FATAL_FAILURE(sweep(writerNamed("inclusionReport"), {false}));
}

class OwnWorkAll : public OwnWorkSweep, public testing::WithParamInterface<const OwnWriter*> {};

TEST_P(OwnWorkAll, TheWorkIsDoneOnceWhateverTheFileDid)
{
    ASSERT_NO_FATAL_FAILURE(sweep(*GetParam(), {true, false}));
}

std::vector<const OwnWriter*> everyWriter()
{
    std::vector<const OwnWriter*> writers;
    if (!wholeSweep()) return writers;
    for (const OwnWriter& writer : ownWriters) writers.push_back(&writer);
    return writers;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OwnWorkAll);
INSTANTIATE_TEST_SUITE_P(, OwnWorkAll, testing::ValuesIn(everyWriter()),
                         [](const testing::TestParamInfo<const OwnWriter*>& info) {
                             return std::string(info.param->name);
                         });

} // namespace
} // namespace e2e
