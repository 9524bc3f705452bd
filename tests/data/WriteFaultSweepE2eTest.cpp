// Every write the app can make, under each storage fault at each of its own writes or syncs in
// turn, on a home whose fire alarm runs: the answer agrees with what the app is shown (a failure
// leaves the view as it was), a clean restart with space back shows the view from before it, the
// hub lives, a write with space back goes through and the fire alarm keeps running.
//
// CI runs a sample of the cases (kSample); HL_WRITE_FAULT_SWEEP=all (scripts/sweep.sh) runs
// every case, each test printing its counts on a line of its own.
#include "tests/FireAlarm/ServiceE2eFixture.h"
#include "tests/driver/RadioFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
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

class WriteFaultSweep;

json appRequest(const char* cmd, const char* component, json id, json param = nullptr)
{
    return {{"cmd", cmd}, {"component", component}, {"id", id}, {"param", param}};
}

// A write of the app: `prepare` makes what it acts on, with space, and returns the request; the
// k-th call of a test gets k, so that an edit changes something each time.
struct SweepOperation {
    const char* name;
    std::function<nlohmann::json(WriteFaultSweep&, int k)> prepare;
    bool replacesHome = false; // done, it ends the fire alarm with the home
};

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

class WriteFaultSweep : public FireAlarmFixture,
                        public testing::WithParamInterface<std::tuple<const SweepOperation*, Fault>> {
public:
    static constexpr const char* logLevelType = "cmd.log.set_level";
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
        if (!app.submit(request)) return std::nullopt;
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::optional<json> frame = app.waitForResponse(request["requestId"], std::chrono::milliseconds(20));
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

    // The Z-Wave adapter reports the node included, or excluded, at its next such command.
    void includes(const std::string& node)
    {
        const json val = {{"product_hash", "zw_1_2_9"},
                          {"product_name", "Plug"},
                          {"manufacturer_id", "1"},
                          {"groups", {"ch_1"}},
                          {"services", {zwaveNodeService("out_bin_switch", node, 1)}}};
        adapterAnswer_ = {"cmd.thing.inclusion", zwaveNodeInclusionReport(node, val)};
    }
    void excludes(const std::string& node)
    {
        adapterAnswer_ = {"cmd.thing.exclusion",
                          {{"serv", "zwave-ad"},
                           {"type", "evt.thing.exclusion_report"},
                           {"val_t", "str_map"},
                           {"val", {{"address", node}}},
                           {"props", nullptr},
                           {"tags", nullptr}}};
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
        if (!StorageFault::available()) GTEST_SKIP() << "no strace";
        if (fault() == Fault::fullFileSystem && !FullFileSystem::available())
            GTEST_SKIP() << "no mount namespace of the test's own";
        ASSERT_TRUE(module.plugInto(daemon));
        ASSERT_NO_FATAL_FAILURE(FireAlarmFixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(waitForBaseId());
        ASSERT_EQ(answer(request("edit", {{"delay", 0}}))["success"], true);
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
        }
        fullFileSystem_.reset();
    }

    Fault fault() const { return std::get<1>(GetParam()); }
    // The n of the cases CI runs of this operation and fault.
    std::vector<int> samples() const;
    const SweepOperation& operation() const { return *std::get<0>(GetParam()); }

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

    // A fire, unless one runs.
    void keepFire()
    {
        if (service()["alarmState"] == "fire") return;
        ASSERT_NO_FATAL_FAILURE(startFire());
    }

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

    // What the app is shown of the home, and the log level.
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

    // The Z-Wave adapter reports what it was asked to at the first command of the kind after
    // the first `from` messages.
    void adapterAnswers(size_t from)
    {
        if (adapterAnswer_.command.empty()) return;
        const std::vector<MqttMessage> messages = bus.messages();
        for (size_t i = from; i < messages.size(); ++i) {
            if (messages[i].topic != zwaveCommands ||
                json::parse(messages[i].payload, nullptr, false).value("type", "") != adapterAnswer_.command)
                continue;
            EXPECT_TRUE(bus.publish(zwaveEvents, adapterAnswer_.report.dump()));
            adapterAnswer_ = {};
            return;
        }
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

    // The operation's calls that the fault counts, with nothing failing.
    int countCalls(int k)
    {
        if (fault() == Fault::fullFileSystem) return 1;
        const json request = operation().prepare(*this, k);
        StorageFault watch(daemon, StorageFaultMode::watch);
        EXPECT_TRUE(watch.attached());
        EXPECT_EQ(send(request), true) << request.dump();
        EXPECT_NO_FATAL_FAILURE(settleBus());
        watch.lift();
        // The first case, like every later one, starts from a home whose fire alarm runs.
        if (operation().replacesHome) {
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
        const json before = view();
        std::optional<bool> success;
        {
            std::optional<StorageFault> storageFault;
            if (fault() == Fault::fullFileSystem) {
                EXPECT_TRUE(fullFileSystem_->fill());
            } else {
                storageFault.emplace(daemon, faultRowOf(fault()).mode, n);
                EXPECT_TRUE(storageFault->attached());
            }
            success = send(request);
            if (fullFileSystem_) fullFileSystem_->free();
        }
        EXPECT_TRUE(success.has_value()) << "not answered: " << request.dump();
        EXPECT_TRUE(daemon.running()) << "the hub ended";
        if (!daemon.running()) return recover();
        const json answered = view();
        if (success == false) {
            EXPECT_TRUE(answered == before) << "a failure answered changed the view: " << changes(before, answered);
        }
        if (success != true || !operation().replacesHome) {
            EXPECT_EQ(service()["alarmState"], "fire") << "the fire alarm ended";
        }

        EXPECT_EQ(daemon.stop(), 0);
        EXPECT_NO_FATAL_FAILURE(startHub());
        if (!daemon.running()) return recover();
        const json restarted = view();
        EXPECT_TRUE(restarted == answered) << "a clean restart changed the view: " << changes(answered, restarted);
        // The next case starts from a home with its fire alarm again.
        if (operation().replacesHome) restoreBaseHomeIfEmpty();
        EXPECT_EQ(send({{"cmd", "edit"},
                        {"component", "area"},
                        {"id", 2},
                        {"param", {{"name", "Flat " + std::to_string(k)}}}}),
                  true)
            << "a write with space back failed";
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

    static int failedParts()
    {
        const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
        int failed = 0;
        for (int i = 0; i < result.total_part_count(); ++i) failed += result.GetTestPartResult(i).failed();
        return failed;
    }

private:
    static constexpr const char* zwaveCommands = "pt:j1/mt:cmd/rt:ad/rn:zw/ad:1";
    static constexpr const char* zwaveEvents = "pt:j1/mt:evt/rt:ad/rn:zw/ad:1";
    struct AdapterAnswer {
        std::string command;
        json report;
    };

    EnOceanModule module;
    AdapterAnswer adapterAnswer_;
    std::unique_ptr<FullFileSystem> fullFileSystem_;
    size_t firstLine_ = 0; // of the daemon's run started last
};

std::string numbered(const char* text, int k)
{
    return text + std::to_string(k);
}

const json timerParam = {{"time", "2030-01-01T00:00:00"}, {"action", "away"}};
const json roomAdd = {{"cmd", "add"},
                      {"component", "room"},
                      {"id", nullptr},
                      {"param", {{"type", "kitchen"}}},
                      {"client", {{"name", "K"}}}};

const std::vector<SweepOperation> operations{
    {"roomAdd", [](WriteFaultSweep&, int) { return roomAdd; }},
    {"roomEdit",
     [](WriteFaultSweep&, int k) {
         return appRequest("edit", "room", firstRoom, {{"outside", k % 2 == 1}});
     }},
    {"roomSet",
     [](WriteFaultSweep&, int k) {
         return appRequest("set", "room", secondRoom, {{"heating", {{"desired", 18 + k % 5}}}});
     }},
    {"roomDelete", [](WriteFaultSweep& sweep, int) { return appRequest("delete", "room", sweep.added(roomAdd)); }},
    {"areaAdd",
     [](WriteFaultSweep&, int k) {
         return appRequest("add", "area", nullptr, {{"name", numbered("Spare ", k)}, {"type", "residential"}});
     }},
    {"areaEdit",
     [](WriteFaultSweep&, int k) {
         return appRequest("edit", "area", 1, {{"name", numbered("Hall ", k)}});
     }},
    {"areaDelete",
     [](WriteFaultSweep& sweep, int k) {
         return appRequest("delete", "area",
                           sweep.added(appRequest("add", "area", nullptr,
                                                  {{"name", numbered("Gone ", k)}, {"type", "residential"}})));
     }},
    {"thingEdit",
     [](WriteFaultSweep&, int k) {
         return appRequest("edit", "thing", lightId, {{"name", numbered("Lamp ", k)}});
     }},
    {"deviceEdit",
     [](WriteFaultSweep&, int k) {
         return appRequest("edit", "device", lightId, {{"room", k % 2 ? firstRoom : secondRoom}});
     }},
    {"deviceTeachIn",
     [](WriteFaultSweep& sweep, int k) {
         sweep.blind = 0x01B0F000 + std::uint32_t(k);
         return appRequest("add", "device", nullptr, {{"model", "FSB61"}});
     }},
    {"deviceDelete",
     [](WriteFaultSweep& sweep, int k) {
         sweep.blind = 0x01B0E000 + std::uint32_t(k);
         return appRequest("delete", "device", sweep.added(appRequest("add", "device", nullptr, {{"model", "FSB61"}})));
     }},
    {"zwaveInclusion",
     [](WriteFaultSweep& sweep, int k) {
         sweep.includes(std::to_string(40 + k));
         return appRequest("add", "device", nullptr, {{"model", "auto"}});
     }},
    {"zwaveExclusion",
     [](WriteFaultSweep& sweep, int k) {
         const std::string node = std::to_string(140 + k);
         sweep.includes(node);
         const json device = sweep.added(appRequest("add", "device", nullptr, {{"model", "auto"}}));
         sweep.excludes(node);
         return appRequest("delete", "device", device);
     }},
    {"timerAdd", [](WriteFaultSweep&, int) { return appRequest("add", "timer", nullptr, timerParam); }},
    {"timerEdit",
     [](WriteFaultSweep& sweep, int) {
         return appRequest("edit", "timer", sweep.added(appRequest("add", "timer", nullptr, timerParam)),
                           {{"enabled", false}});
     }},
    {"timerDelete",
     [](WriteFaultSweep& sweep, int) {
         return appRequest("delete", "timer", sweep.added(appRequest("add", "timer", nullptr, timerParam)));
     }},
    {"shortcutAdd",
     [](WriteFaultSweep&, int k) {
         return appRequest("add", "shortcut", nullptr, {{"name", numbered("Evening ", k)}});
     }},
    {"shortcutEdit",
     [](WriteFaultSweep& sweep, int k) {
         return appRequest("edit", "shortcut",
                           sweep.added(appRequest("add", "shortcut", nullptr, {{"name", numbered("Night ", k)}})),
                           {{"action", {{"room", {{"102", {{"heating", {{"desired", 17 + k % 5}}}}}}}}}});
     }},
    {"shortcutSet",
     [](WriteFaultSweep& sweep, int k) {
         const json shortcut = {{"name", numbered("Run ", k)},
                                {"action", {{"room", {{"102", {{"heating", {{"desired", 17 + k % 5}}}}}}}}}};
         return appRequest("set", "shortcut", sweep.added(appRequest("add", "shortcut", nullptr, shortcut)));
     }},
    {"shortcutDelete",
     [](WriteFaultSweep& sweep, int k) {
         return appRequest("delete", "shortcut",
                           sweep.added(appRequest("add", "shortcut", nullptr, {{"name", numbered("Late ", k)}})));
     }},
    {"modeEdit",
     [](WriteFaultSweep&, int k) {
         return appRequest("edit", "mode", "sleep",
                           {{"action", {{"room", {{"102", {{"heating", {{"desired", 16 + k % 5}}}}}}}}}});
     }},
    {"modeSet", [](WriteFaultSweep&, int k) { return appRequest("set", "mode", k % 2 ? "away" : "home"); }},
    {"serviceEdit",
     [](WriteFaultSweep&, int k) {
         return WriteFaultSweep::request("edit", {{"delay", k % 2 ? 0.5 : 0}});
     }},
    {"logLevel",
     [](WriteFaultSweep&, int k) {
         return json{{"type", WriteFaultSweep::logLevelType}, {"serv", "tessarin"}, {"val_t", "string"},
                     {"val", k % 2 ? "debug" : "info"},       {"src", "e2e"},       {"ver", "1"}};
     }},
    {"configExport", [](WriteFaultSweep&, int) { return appRequest("get", "config", nullptr); }},
    {"configRestore",
     [](WriteFaultSweep& sweep, int) {
         return json{{"cmd", "edit"}, {"component", "config"}, {"param", sweep.baseHome}};
     },
     true},
    {"configReset",
     [](WriteFaultSweep& sweep, int) {
         sweep.restoreBaseHomeIfEmpty();
         return appRequest("delete", "config", nullptr);
     },
     true},
};

// What CI runs: a few cases of each fault, the sync after the commit point among them, within
// about two minutes of CPU; scripts/sweep.sh runs every case.
const std::vector<SampleRow> kSample{
    {"roomAdd", Fault::writesNoSpace, {1, 12}},     {"roomAdd", Fault::syncFailsAlone, {1, 3, 4}},
    {"modeSet", Fault::syncFailsAlone, {4}},        {"logLevel", Fault::databaseWritesNoSpace, {1}},
    {"configRestore", Fault::syncFailsAlone, {8}},
    {"roomEdit", Fault::syncFailsAlone, {1, 4}},    {"timerAdd", Fault::syncFailsAlone, {3}},
    {"zwaveInclusion", Fault::syncFailsAlone, {2}}, {"configExport", Fault::syncFailsAlone, {1}},
    {"roomAdd", Fault::fullFileSystem, {1}},        {"deviceTeachIn", Fault::fullFileSystem, {1}},
};

std::vector<int> sampleOf(std::string_view operation, Fault fault)
{
    for (const SampleRow& row : kSample)
        if (row.operation == operation && row.fault == fault) return row.ns;
    return {};
}

std::vector<int> WriteFaultSweep::samples() const
{
    return sampleOf(operation().name, fault());
}

// Every operation under every fault for the whole sweep; only those with samples for CI.
std::vector<std::tuple<const SweepOperation*, Fault>> sweptCases()
{
    std::vector<std::tuple<const SweepOperation*, Fault>> cases;
    for (const SweepOperation& operation : operations)
        for (const FaultRow& row : faultRows)
            if (wholeSweep() || !sampleOf(operation.name, row.fault).empty()) cases.emplace_back(&operation, row.fault);
    return cases;
}

TEST_P(WriteFaultSweep, AnswerViewAndFileAgree)
{
    std::vector<int> ns;
    int k = 0;
    const int count = countCalls(++k);
    ASSERT_FALSE(HasFailure()) << "the operation fails with nothing failing";
    if (const std::optional<SweptRange> range = wholeSweep()) {
        for (int n = range->first; n <= std::min(count, range->last); ++n) ns.push_back(n);
    } else {
        ns = samples();
    }
    int passed = 0;
    std::vector<int> failed;
    for (int n : ns) {
        if (runCase(n, ++k))
            ++passed;
        else
            failed.push_back(n);
    }
    std::string failedList;
    for (int n : failed) failedList += " " + std::to_string(n);
    std::printf("write fault sweep: %s %s calls %d cases %zu passed %d failed %zu%s%s\n", operation().name,
                faultRowOf(fault()).name, count, ns.size(), passed, failed.size(),
                failed.empty() ? "" : " at n =", failedList.c_str());
}

INSTANTIATE_TEST_SUITE_P(, WriteFaultSweep, testing::ValuesIn(sweptCases()),
                         [](const testing::TestParamInfo<std::tuple<const SweepOperation*, Fault>>& info) {
                             return std::string(std::get<0>(info.param)->name) +
                                    faultRowOf(std::get<1>(info.param)).name;
                         });

} // namespace
} // namespace e2e
