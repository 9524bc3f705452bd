// Every route of the app's requests that writes, and the log level set on the bus, under each
// storage fault at each of the step's own writes or syncs in turn, on a home whose fire alarm
// runs. A step is the route's request; where its change is one the hub keeps to write later (a
// room's set, and its edit, whose magnet heat moves its heating; a shortcut's or a house mode's
// run, a device's set with the device state it reports), an export follows the request in the
// step, so that the flush of the kept writes meets the fault too. Before each step an export
// with space puts what the hub keeps into the file. Each case checks:
// - the answer agrees with what the app is shown: a failure leaves the view as it was, a
//   success changes it (an export's own request excepted);
// - the file holds what the app was shown: the hub, killed while the fault lasts, shows the
//   same view after a restart with space back (but for the device states the step's teach-in
//   or inclusion reports, written back later); a step with a kept write whose export failed is
//   stopped cleanly instead, once there is space, and must then show it;
// - an export the step answered with success, restored, shows the home as the app saw it;
// - the hub lives, a write with space back goes through and the fire alarm keeps running;
// - the file the stopped or killed hub left has every row's parent and every page sound, also
//   after a room deleted and one added through the app by the hub that met the fault (where it
//   is stopped cleanly) and by the restarted one (checked at the next case's end) (SweptFile.h).
//
// The operations and their home are the storage sweeps' own (SweptOperations.h, SweptHome.h):
// a test fails when a route that an operation answers has neither an operation nor a row among
// the routes listed as writing nothing (a get, a set that refuses or changes nothing, the fire
// alarm's set, the bus message of "vesk"). A held radio command's store is not swept: the
// sweep's module answers.
//
// CI runs a sample (kSample): a case of each route, each fault's cases in one test; a test
// fails when a route has no case in it. HL_WRITE_FAULT_SWEEP=all (scripts/sweep.sh) runs every
// case, each operation and fault a test printing its counts on a line of its own.
#include "tests/FireAlarm/ServiceE2eFixture.h"
#include "tests/driver/RadioFixture.h"

#include "tests/data/SweptFile.h"
#include "tests/data/SweptOperations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace e2e {
namespace {

enum class Fault { writesNoSpace, databaseWritesNoSpace, syncFailsAlone, fullFileSystem };

// How a fault is made, and which of an operation's calls its n counts; a full file system is
// one case an operation.
struct FaultRow {
    Fault fault;
    const char* name;
    StorageFaultMode mode;
    StorageFault::Calls counted;
};

constexpr std::array faultRows{
    FaultRow{Fault::writesNoSpace, "WritesNoSpace", StorageFaultMode::writesNoSpace, StorageFault::Calls::writes},
    FaultRow{Fault::databaseWritesNoSpace, "DatabaseWritesNoSpace", StorageFaultMode::databaseWritesNoSpace,
             StorageFault::Calls::databaseWrites},
    FaultRow{Fault::syncFailsAlone, "SyncFailsAlone", StorageFaultMode::syncFailsAlone, StorageFault::Calls::syncs},
    FaultRow{Fault::fullFileSystem, "FullFileSystem", StorageFaultMode::watch, StorageFault::Calls::writes},
};
static_assert(faultRows.size() == size_t(Fault::fullFileSystem) + 1, "a fault has no row");

const FaultRow& faultRowOf(Fault fault)
{
    return faultRows[size_t(fault)];
}

// The cases CI runs: an operation, a fault and the n of each case.
struct SampleRow {
    std::string_view operation;
    Fault fault;
    std::vector<int> ns;
};

// The n of the whole sweep's cases: HL_WRITE_FAULT_SWEEP=all runs every one, =FIRST-LAST those
// of a range, to go on from a sweep cut short or to share a long test out among processes.
struct SweptRange {
    int first;
    int last;
};

std::optional<SweptRange> readSweptRange()
{
    const char* value = std::getenv("HL_WRITE_FAULT_SWEEP");
    if (!value) return std::nullopt;
    const std::string_view text(value);
    if (text == "all") return SweptRange{1, std::numeric_limits<int>::max()};
    SweptRange range{};
    char dash = 0;
    char rest = 0;
    if (std::sscanf(value, "%d%c%d%c", &range.first, &dash, &range.last, &rest) == 3 && dash == '-' &&
        range.first >= 1 && range.first <= range.last)
        return range;
    std::fprintf(stderr, "HL_WRITE_FAULT_SWEEP is \"all\" or FIRST-LAST, not \"%s\": running the sample\n", value);
    return std::nullopt;
}

std::optional<SweptRange> wholeSweep()
{
    static const std::optional<SweptRange> range = readSweptRange();
    return range;
}

class WriteFaultSweep : public SweptHome, public testing::WithParamInterface<std::tuple<const SweepOperation*, Fault>> {
protected:
    void SetUp() override
    {
        operation_ = std::get<0>(GetParam());
        if (!StorageFault::available()) GTEST_SKIP() << "no strace";
        if (fault() == Fault::fullFileSystem && !FullFileSystem::available())
            GTEST_SKIP() << "no mount namespace of the test's own";
        ASSERT_NO_FATAL_FAILURE(SweptHome::SetUp());
        baseHome = answer({{"cmd", "get"}, {"component", "config"}, {"id", nullptr}})["param"];
        if (fault() == Fault::fullFileSystem) {
            ASSERT_EQ(daemon.stop(), 0);
            fullFileSystem_ = std::make_unique<FullFileSystem>(daemon);
            ASSERT_TRUE(fullFileSystem_->mounted());
            ASSERT_NO_FATAL_FAILURE(startHub());
        }
        ASSERT_NO_FATAL_FAILURE(keepFire());
    }

    void TearDown() override
    {
        if (daemon.running()) {
            EXPECT_EQ(daemon.stop(), 0);
            EXPECT_NO_FATAL_FAILURE(expectFileSound(daemon.databasePath()));
        }
        fullFileSystem_.reset();
        expectNoCommitOutsideATransaction();
    }

    // The hub that met the fault lives on, with space back: once its outcome is known, it deletes
    // and adds on the connection the fault left.
    void goOnAfterTheFault()
    {
        ASSERT_TRUE(awaitReadable());
        EXPECT_NO_FATAL_FAILURE(deleteAndAddARoom(*this));
    }

    Fault fault() const { return std::get<1>(GetParam()); }
    const SweepOperation& operation() const { return *operation_; }
    void sweep(const SweepOperation& operation) { operation_ = &operation; }

    static json withoutStatesIf(bool without, json shown)
    {
        if (without) shown.erase("state");
        return shown;
    }

    // Restored, the exported home shows the home as the app was shown it at the export.
    void expectExportHolds(const json& exported, const json& shownAtExport)
    {
        EXPECT_EQ(send({{"cmd", "edit"}, {"component", "config"}, {"param", exported}}), true)
            << "the export does not restore";
        const json restored = view();
        for (const char* member : {"area", "device", "mode", "room", "shortcut", "state", "thing", "timer"}) {
            EXPECT_TRUE(restored[member] == shownAtExport[member])
                << "the export lacks what the app was shown of " << member << ": "
                << changes(shownAtExport[member], restored[member]);
        }
    }

    // The request takes the route its operation names.
    void expectRoute(const json& request)
    {
        const std::optional<SweepRoute> route = operation().route;
        if (!route) return;
        EXPECT_EQ(request["cmd"], commandName(route->command).asString()) << request.dump();
        const HL::StringView component = toString(route->component);
        if (route->component != Component::unknown) {
            EXPECT_EQ(request["component"], std::string(component.data(), component.size())) << request.dump();
        }
        if (route->id != ListedRoute::Id::any) {
            EXPECT_EQ(request["id"].is_null(), route->id == ListedRoute::Id::null) << request.dump();
        }
    }

    // The operation's calls that the fault counts, with nothing failing.
    int countCalls(int k)
    {
        if (fault() == Fault::fullFileSystem) return 1;
        const json request = operation().prepare(*this, k);
        expectRoute(request);
        StorageFault watch(daemon, StorageFaultMode::watch);
        EXPECT_TRUE(watch.attached());
        const StepAnswers answers = runStep(request, operation().exportsKeptWrites);
        EXPECT_EQ(answers.success, true) << request.dump();
        EXPECT_TRUE(!operation().exportsKeptWrites || answers.exported) << "the export failed";
        EXPECT_NO_FATAL_FAILURE(settleBus());
        watch.lift();
        // The first case, like every later one, starts from a home whose fire alarm runs.
        if (operation().replacesHome || operation().switchesTheAlarmOff) {
            restoreBaseHomeIfEmpty();
            EXPECT_NO_FATAL_FAILURE(keepFire());
        }
        return watch.count(faultRowOf(fault()).counted);
    }

    // One case: the operation under the fault at its n-th counted call. False when it failed.
    bool runCase(int n, int k)
    {
        const int failuresBefore = failedParts();
        SCOPED_TRACE(std::string(operation().name) + " " + faultRowOf(fault()).name + " n=" + std::to_string(n));
        const json request = operation().prepare(*this, k);
        // What the hub keeps to write later (the fire's device states) goes into the file now, so
        // that the kill below loses none of it.
        EXPECT_EQ(send(appRequest("get", "config", nullptr)), true) << "an export with space failed";
        const json before = view();
        StepAnswers answers;
        json answered;
        bool lived = false;
        bool killed = false;
        {
            std::optional<StorageFault> storageFault;
            if (fault() == Fault::fullFileSystem) {
                EXPECT_TRUE(fullFileSystem_->fill());
            } else {
                storageFault.emplace(daemon, faultRowOf(fault()).mode, n);
                EXPECT_TRUE(storageFault->attached());
            }
            answers = runStep(request, operation().exportsKeptWrites);
            lived = daemon.running();
            if (lived) {
                answered = view();
                if (answers.success != true || !(operation().replacesHome || operation().switchesTheAlarmOff)) {
                    EXPECT_EQ(service()["alarmState"], "fire") << "the fire alarm ended";
                }
                // Killed while the fault lasts, the hub leaves the file as the answer found it. A
                // write it keeps for later may reach the file only at a flush: a step whose export
                // failed stops cleanly once there is space again.
                killed = !operation().exportsKeptWrites || answers.exported;
                if (killed) {
                    EXPECT_EQ(::kill(daemon.pid(), SIGKILL), 0);
                    EXPECT_TRUE(daemon.waitForExit());
                }
            }
            if (fullFileSystem_) fullFileSystem_->free();
        }
        const std::optional<bool> success = answers.success;
        EXPECT_TRUE(success.has_value()) << "not answered: " << request.dump();
        EXPECT_TRUE(lived) << "the hub ended";
        if (!lived) return recover();
        if (success == false) {
            EXPECT_TRUE(answered == before) << "a failure answered changed the view: " << changes(before, answered);
        }
        if (success == true && !isExport(request)) {
            EXPECT_TRUE(answered != before) << "a success answered changed nothing of the view";
        }

        if (!killed) {
            EXPECT_NO_FATAL_FAILURE(goOnAfterTheFault());
            EXPECT_EQ(daemon.stop(), 0);
        }
        EXPECT_NO_FATAL_FAILURE(expectFileSound(daemon.databasePath()));
        EXPECT_NO_FATAL_FAILURE(startHub());
        if (!daemon.running()) return recover();
        // The device states are written back later: a kill before a flush may lose them.
        const bool statesKept = killed && !operation().exportsKeptWrites;
        const json restarted = withoutStatesIf(statesKept, view());
        const json shown = withoutStatesIf(statesKept, answered);
        EXPECT_TRUE(restarted == shown) << (killed ? "a restart after a kill" : "a clean restart")
                                        << " changed the view: " << changes(shown, restarted);
        if (answers.exported) expectExportHolds(*answers.exported, answered);
        // The next case starts from a home with its fire alarm again.
        if (operation().replacesHome) restoreBaseHomeIfEmpty();
        EXPECT_EQ(send({{"cmd", "edit"},
                        {"component", "area"},
                        {"id", 2},
                        {"param", {{"name", "Flat " + std::to_string(k)}}}}),
                  true)
            << "a write with space back failed";
        EXPECT_NO_FATAL_FAILURE(deleteAndAddARoom(*this));
        EXPECT_NO_FATAL_FAILURE(keepFire());
        return failedParts() == failuresBefore;
    }

    // A case that ended the hub: the next starts from the home SetUp found.
    bool recover()
    {
        if (!daemon.running()) {
            daemon.waitForExit();
            EXPECT_NO_FATAL_FAILURE(startHub());
            EXPECT_EQ(send({{"cmd", "edit"}, {"component", "config"}, {"param", baseHome}}), true);
            EXPECT_NO_FATAL_FAILURE(keepFire());
        }
        return false;
    }

private:
    const SweepOperation* operation_ = nullptr; // the one whose cases run
    std::unique_ptr<FullFileSystem> fullFileSystem_;
};

TEST(WriteFaultSweepRoutes, EveryRouteThatWritesIsSwept)
{
    expectEveryWritingRouteSwept();
}

// What CI runs: a case of each route, under each fault, the sync after the commit point
// among them, and the export after a kept write at its first sync, each fault's cases one test;
// scripts/sweep.sh runs every case.
const std::vector<SampleRow> kSample{
    {"roomAdd", Fault::writesNoSpace, {1}},
    {"roomDelete", Fault::writesNoSpace, {1}},
    {"areaAdd", Fault::writesNoSpace, {1}},
    {"thingInclusion", Fault::writesNoSpace, {1}},
    {"deviceUnlearn", Fault::writesNoSpace, {1}},
    {"timerDelete", Fault::writesNoSpace, {1}},
    {"shortcutAdd", Fault::writesNoSpace, {1}},
    {"hubTransNrEdit", Fault::writesNoSpace, {1}},
    {"configReset", Fault::writesNoSpace, {1}},
    {"logLevel", Fault::databaseWritesNoSpace, {1}},
    {"areaDelete", Fault::databaseWritesNoSpace, {1}},
    {"thingEdit", Fault::databaseWritesNoSpace, {1}},
    {"deviceEdit", Fault::databaseWritesNoSpace, {1}},
    {"deviceLearn", Fault::databaseWritesNoSpace, {1}},
    {"shortcutDelete", Fault::databaseWritesNoSpace, {1}},
    {"modeEdit", Fault::databaseWritesNoSpace, {1}},
    {"serviceEdit", Fault::databaseWritesNoSpace, {1}},
    {"roomAdd", Fault::syncFailsAlone, {3, 4}},
    {"roomEdit", Fault::syncFailsAlone, {1}},
    {"roomSet", Fault::syncFailsAlone, {1}},
    {"areaEdit", Fault::syncFailsAlone, {2, 4}},
    {"thingExclusion", Fault::syncFailsAlone, {2}},
    {"deviceSet", Fault::syncFailsAlone, {4}},
    {"deviceDelete", Fault::syncFailsAlone, {2}},
    {"deviceLearn", Fault::syncFailsAlone, {5}},
    {"zwaveInclusion", Fault::syncFailsAlone, {2}},
    {"timerAdd", Fault::syncFailsAlone, {3}},
    {"timerEdit", Fault::syncFailsAlone, {2}},
    {"shortcutEdit", Fault::syncFailsAlone, {2}},
    {"shortcutSet", Fault::syncFailsAlone, {4}},
    {"modeSet", Fault::syncFailsAlone, {4}},
    {"configExport", Fault::syncFailsAlone, {1}},
    {"configRestore", Fault::syncFailsAlone, {8}},
    {"roomAdd", Fault::fullFileSystem, {1}},
    {"deviceTeachIn", Fault::fullFileSystem, {1}},
};

// Each route an operation sweeps has a case in the sample, and each sample names an operation.
TEST(WriteFaultSweepRoutes, TheSampleTakesEveryRoute)
{
    for (const SampleRow& row : kSample) EXPECT_TRUE(operationNamed(row.operation)) << row.operation;
    for (const SweepOperation& operation : sweptOperations) {
        const bool sampled = std::any_of(kSample.begin(), kSample.end(), [&](const SampleRow& row) {
            const SweepOperation* taken = operationNamed(row.operation);
            return taken && (operation.route ? taken->route && nameOf(*taken->route) == nameOf(*operation.route)
                                             : !taken->route);
        });
        EXPECT_TRUE(sampled) << operation.name << ": its route has no case in the sample";
    }
}

// Every operation under every fault for the whole sweep, none for the sample.
std::vector<std::tuple<const SweepOperation*, Fault>> sweptCases()
{
    std::vector<std::tuple<const SweepOperation*, Fault>> cases;
    if (!wholeSweep()) return cases;
    for (const SweepOperation& operation : sweptOperations)
        for (const FaultRow& row : faultRows) cases.emplace_back(&operation, row.fault);
    return cases;
}

// The faults of the sample, none for the whole sweep.
std::vector<std::tuple<const SweepOperation*, Fault>> sampledFaults()
{
    std::vector<std::tuple<const SweepOperation*, Fault>> faults;
    if (wholeSweep()) return faults;
    for (const FaultRow& row : faultRows) {
        if (std::any_of(kSample.begin(), kSample.end(),
                        [&](const SampleRow& sample) { return sample.fault == row.fault; }))
            faults.emplace_back(nullptr, row.fault);
    }
    return faults;
}

void printCounts(const char* operation, Fault fault, const std::string& calls, size_t cases, int passed,
                 const std::vector<int>& failed)
{
    std::string failedList;
    for (int n : failed) failedList += " " + std::to_string(n);
    std::printf("write fault sweep: %s %s%s cases %zu passed %d failed %zu%s%s\n", operation, faultRowOf(fault).name,
                calls.c_str(), cases, passed, failed.size(), failed.empty() ? "" : " at n =", failedList.c_str());
}

TEST_P(WriteFaultSweep, AnswerViewAndFileAgree)
{
    int k = 0;
    const int count = countCalls(++k);
    ASSERT_FALSE(HasFailure()) << "the operation fails with nothing failing";
    const SweptRange range = *wholeSweep();
    std::vector<int> ns;
    for (int n = range.first; n <= std::min(count, range.last); ++n) ns.push_back(n);
    int passed = 0;
    std::vector<int> failed;
    for (int n : ns) {
        if (runCase(n, ++k))
            ++passed;
        else
            failed.push_back(n);
    }
    printCounts(operation().name, fault(), " calls " + std::to_string(count), ns.size(), passed, failed);
}

// The sample's cases of one fault, one daemon for all.
class WriteFaultSweepSample : public WriteFaultSweep {};

TEST_P(WriteFaultSweepSample, AnswerViewAndFileAgree)
{
    int k = 0;
    for (const SampleRow& row : kSample) {
        if (row.fault != fault()) continue;
        sweep(*operationNamed(row.operation));
        int passed = 0;
        std::vector<int> failed;
        for (int n : row.ns) {
            if (runCase(n, ++k))
                ++passed;
            else
                failed.push_back(n);
        }
        printCounts(operation().name, fault(), "", row.ns.size(), passed, failed);
    }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WriteFaultSweep);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WriteFaultSweepSample);

INSTANTIATE_TEST_SUITE_P(, WriteFaultSweep, testing::ValuesIn(sweptCases()),
                         [](const testing::TestParamInfo<std::tuple<const SweepOperation*, Fault>>& info) {
                             return std::string(std::get<0>(info.param)->name) +
                                    faultRowOf(std::get<1>(info.param)).name;
                         });
INSTANTIATE_TEST_SUITE_P(, WriteFaultSweepSample, testing::ValuesIn(sampledFaults()),
                         [](const testing::TestParamInfo<std::tuple<const SweepOperation*, Fault>>& info) {
                             return std::string(faultRowOf(std::get<1>(info.param)).name);
                         });

} // namespace
} // namespace e2e
