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
// - the hub lives, a write with space back goes through and the fire alarm keeps running.
//
// The routes come from the handler's own routing table (listRequestRoutes): a test fails when a
// route that an operation answers has neither a sweep case nor a row among the routes listed as
// writing nothing (a get, a set that refuses or changes nothing, the fire alarm's set, the bus
// message of "vesk"). A held radio command's store is not swept: the sweep's module answers.
//
// CI runs a sample (kSample): a case of each route, each fault's cases in one test; a test
// fails when a route has no case in it. HL_WRITE_FAULT_SWEEP=all (scripts/sweep.sh) runs every
// case, each operation and fault a test printing its counts on a line of its own.
#include "tests/FireAlarm/ServiceE2eFixture.h"
#include "tests/driver/RadioFixture.h"

#include "message/RequestRoutes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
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

// The route of the handler that an operation's request takes.
struct SweepRoute {
    Command command;
    Component component; // Component::unknown for a command routed alone
    ListedRoute::Id id = ListedRoute::Id::any;
};

// A write: `prepare` makes what it acts on, with space, and returns the request; the k-th call
// of a test gets k. A request changes what the app is shown each time: to a new name, or to the
// other of two values than the one shown.
struct SweepOperation {
    const char* name;
    std::optional<SweepRoute> route; // none for a request on the bus
    std::function<nlohmann::json(WriteFaultSweep&, int k)> prepare;
    bool exportsKeptWrites = false; // an export follows the request in the step
    bool replacesHome = false;      // done, it ends the fire alarm with the home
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

    // The Z-Wave adapter reports the node included, or excluded, at its next such command.
    void includes(const std::string& node)
    {
        const json val = {{"product_hash", "zw_1_2_9"},
                          {"product_name", "Plug"},
                          {"manufacturer_id", "1"},
                          {"groups", {"ch_1"}},
                          {"services", {zwaveNodeService("out_bin_switch", node, 1)}}};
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

    // A home to reset: the one SetUp found, after a reset before.
    void restoreBaseHomeIfEmpty()
    {
        if (answer(appRequest("get", "room", firstRoom))["success"] == true) return;
        EXPECT_EQ(answer({{"cmd", "edit"}, {"component", "config"}, {"param", baseHome}})["success"], true);
    }

protected:
    void SetUp() override
    {
        operation_ = std::get<0>(GetParam());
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
    const SweepOperation& operation() const { return *operation_; }
    void sweep(const SweepOperation& operation) { operation_ = &operation; }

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

    static json withoutStatesIf(bool without, json shown)
    {
        if (without) shown.erase("state");
        return shown;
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

    // What a step was answered: its request (empty when not answered), and the home that an
    // export of the step answered with success.
    struct StepAnswers {
        std::optional<bool> success;
        std::optional<json> exported;
    };

    // The operation's request, the adapter's answer to it, and the export that follows a kept
    // write.
    StepAnswers runStep(const json& request)
    {
        StepAnswers answers;
        const size_t busFrom = bus.count();
        if (request.value("type", "") == logLevelType) {
            answers.success = send(request);
            return answers;
        }
        const std::optional<json> response = respond(request);
        if (response) answers.success = (*response)["success"] == true;
        if (answers.success == true && isExport(request)) answers.exported = (*response)["param"];
        if (answers.success == true)
            awaitAdapterAnswer(busFrom);
        else
            adapterAnswer_ = {};
        if (operation().exportsKeptWrites) {
            const std::optional<json> exported = respond(appRequest("get", "config", nullptr));
            EXPECT_TRUE(exported) << "the export was not answered";
            if (exported && (*exported)["success"] == true) answers.exported = (*exported)["param"];
        }
        return answers;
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

    // The operation's calls that the fault counts, with nothing failing.
    int countCalls(int k)
    {
        if (fault() == Fault::fullFileSystem) return 1;
        const json request = operation().prepare(*this, k);
        expectRoute(request);
        StorageFault watch(daemon, StorageFaultMode::watch);
        EXPECT_TRUE(watch.attached());
        const StepAnswers answers = runStep(request);
        EXPECT_EQ(answers.success, true) << request.dump();
        EXPECT_TRUE(!operation().exportsKeptWrites || answers.exported) << "the export failed";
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
            answers = runStep(request);
            lived = daemon.running();
            if (lived) {
                answered = view();
                if (answers.success != true || !operation().replacesHome) {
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
            EXPECT_EQ(daemon.stop(), 0);
        }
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
    // The adapter's report on `reportTopic` to the first command of the type on `topic`, of the
    // value `value` unless it is null; a null report is the service's report of the value commanded.
    struct AdapterAnswer {
        std::string topic;
        std::string command;
        std::string reportTopic;
        json report;
        json value = json();
    };

    EnOceanModule module;
    const SweepOperation* operation_ = nullptr; // the one whose cases run
    AdapterAnswer adapterAnswer_;
    std::unique_ptr<FullFileSystem> fullFileSystem_;
    size_t firstLine_ = 0; // of the daemon's run started last
};

std::string numbered(const char* text, int k)
{
    return text + std::to_string(k);
}

// The other of two values: `second` where the app is shown `first`.
json other(const json& shown, json first, json second)
{
    return shown == first ? second : first;
}

std::string nameOf(const SweepRoute& route)
{
    const HL::StringView component = toString(route.component);
    constexpr std::array idForms{"", " (id null)", " (id given)"};
    return commandName(route.command).asString() + " " +
           (route.component == Component::unknown ? std::string("(any component)")
                                                  : std::string(component.data(), component.size())) +
           idForms[size_t(route.id)];
}

constexpr SweepRoute on(Command command, Component component)
{
    return {command, component};
}

const json timerParam = {{"time", "2030-01-01T00:00:00"}, {"action", "away"}};
const json roomAdd = {{"cmd", "add"},
                      {"component", "room"},
                      {"id", nullptr},
                      {"param", {{"type", "kitchen"}}},
                      {"client", {{"name", "K"}}}};

// The heating a room's or a scene's heating of room 102 is not shown with.
json otherHeating(const json& shown)
{
    return {{"desired", other(field(shown, "/param/heating/desired"), 18, 19)}};
}
json otherSceneHeating(const json& scene)
{
    return {{"room",
             {{"102", {{"heating", {{"desired", other(field(scene, "/action/room/102/heating/desired"), 18, 19)}}}}}}}};
}

using Id = ListedRoute::Id;

const std::vector<SweepOperation> operations{
    {"roomAdd", on(Command::add, Component::room), [](WriteFaultSweep&, int) { return roomAdd; }},
    // Several members at once, the room's automations among them: a failure must take back all.
    // The magnet heat moves the room's heating, a write the hub keeps.
    {"roomEdit", on(Command::edit, Component::room),
     [](WriteFaultSweep& sweep, int k) {
         const json room = sweep.shown("room", firstRoom);
         const json all = field(room, "/param/triggers/motionLight/all");
         const json triggers = {{"magnetHeat", other(field(room, "/param/triggers/magnetHeat"), 17.0, 19.0)},
                                {"motionLight",
                                 {{"all",
                                   {{"enabled", other(all["enabled"], false, true)},
                                    {"timeout", other(all["timeout"], 30000, 300000)}}}}}};
         json edit = appRequest("edit", "room", firstRoom,
                                {{"outside", other(room["outside"], false, true)},
                                 {"type", other(room["type"], "bed", "office")},
                                 {"triggers", triggers}});
         edit["client"] = {{"name", numbered("Den ", k)}};
         return edit;
     },
     true},
    {"roomSet", on(Command::set, Component::room),
     [](WriteFaultSweep& sweep, int) {
         return appRequest("set", "room", secondRoom, {{"heating", otherHeating(sweep.shown("room", secondRoom))}});
     },
     true},
    {"roomDelete", on(Command::delete_, Component::room),
     [](WriteFaultSweep& sweep, int) { return appRequest("delete", "room", sweep.added(roomAdd)); }},
    {"areaAdd", on(Command::add, Component::area),
     [](WriteFaultSweep&, int k) {
         return appRequest("add", "area", nullptr,
                           {{"name", numbered("Spare ", k)},
                            {"type", "residential"},
                            {"props", {{"hNumber", numbered("S", k)}, {"transNr", numbered("A", k)}}}});
     }},
    // The name and both properties: a failure must take back all.
    {"areaEdit", on(Command::edit, Component::area),
     [](WriteFaultSweep&, int k) {
         return appRequest("edit", "area", 1,
                           {{"name", numbered("Hall ", k)},
                            {"props", {{"hNumber", numbered("H", k)}, {"transNr", numbered("E", k)}}}});
     }},
    {"areaDelete", on(Command::delete_, Component::area),
     [](WriteFaultSweep& sweep, int k) {
         return appRequest("delete", "area",
                           sweep.added(appRequest("add", "area", nullptr,
                                                  {{"name", numbered("Gone ", k)}, {"type", "residential"}})));
     }},
    {"thingEdit", on(Command::edit, Component::thing),
     [](WriteFaultSweep&, int k) {
         return appRequest("edit", "thing", lightId, {{"name", numbered("Lamp ", k)}});
     }},
    {"thingInclusion", on(Command::add, Component::thing),
     [](WriteFaultSweep& sweep, int k) {
         sweep.includes(std::to_string(60 + k));
         return appRequest("add", "thing", nullptr, {{"adapter", "zwave"}});
     }},
    {"thingExclusion", on(Command::delete_, Component::thing),
     [](WriteFaultSweep& sweep, int k) {
         const std::string node = std::to_string(160 + k);
         sweep.includes(node);
         const json thing = sweep.added(appRequest("add", "thing", nullptr, {{"adapter", "zwave"}}));
         sweep.excludes(node);
         return appRequest("delete", "thing", thing);
     }},
    {"deviceEdit", on(Command::edit, Component::device),
     [](WriteFaultSweep& sweep, int) {
         const json room = sweep.shown("device", lightId)["room"];
         return appRequest("edit", "device", lightId, {{"room", other(room, firstRoom, secondRoom)}});
     }},
    // The light's report of its new power is a device state the hub writes back later.
    {"deviceSet", on(Command::set, Component::device),
     [](WriteFaultSweep& sweep, int) {
         const json power = field(sweep.shown("device", lightId), "/param/power");
         const json commanded = other(power, "on", "off");
         sweep.lightObeys(commanded);
         return appRequest("set", "device", lightId, {{"power", commanded}});
     },
     true},
    {"deviceTeachIn", on(Command::add, Component::device),
     [](WriteFaultSweep& sweep, int k) {
         sweep.blind = 0x01B0F000 + std::uint32_t(k);
         return appRequest("add", "device", nullptr, {{"model", "FSB61"}});
     }},
    {"deviceDelete", on(Command::delete_, Component::device),
     [](WriteFaultSweep& sweep, int k) {
         sweep.blind = 0x01B0E000 + std::uint32_t(k);
         return appRequest("delete", "device", sweep.added(appRequest("add", "device", nullptr, {{"model", "FSB61"}})));
     }},
    {"deviceLearn", on(Command::lrn, Component::unknown),
     [](WriteFaultSweep& sweep, int k) {
         const json device = sweep.added(appRequest("add", "device", nullptr, {{"model", "FSB61"}, {"lrn", false}}));
         sweep.blind = 0x01B0D000 + std::uint32_t(k);
         return json{{"cmd", "lrn"}, {"component", "device"}, {"id", device}, {"param", nullptr}};
     }},
    {"deviceUnlearn", on(Command::unlrn, Component::unknown),
     [](WriteFaultSweep& sweep, int k) {
         sweep.blind = 0x01B0C000 + std::uint32_t(k);
         const json device = sweep.added(appRequest("add", "device", nullptr, {{"model", "FSB61"}}));
         return json{{"cmd", "unlrn"}, {"component", "device"}, {"id", device}, {"param", nullptr}};
     }},
    {"zwaveInclusion", on(Command::add, Component::device),
     [](WriteFaultSweep& sweep, int k) {
         sweep.includes(std::to_string(40 + k));
         return appRequest("add", "device", nullptr, {{"model", "auto"}});
     }},
    {"zwaveExclusion", on(Command::delete_, Component::device),
     [](WriteFaultSweep& sweep, int k) {
         const std::string node = std::to_string(140 + k);
         sweep.includes(node);
         const json device = sweep.added(appRequest("add", "device", nullptr, {{"model", "auto"}}));
         sweep.excludes(node);
         return appRequest("delete", "device", device);
     }},
    {"timerAdd", on(Command::add, Component::timer),
     [](WriteFaultSweep&, int) { return appRequest("add", "timer", nullptr, timerParam); }},
    {"timerEdit", on(Command::edit, Component::timer),
     [](WriteFaultSweep& sweep, int) {
         return appRequest("edit", "timer", sweep.added(appRequest("add", "timer", nullptr, timerParam)),
                           {{"enabled", false}, {"action", {{"room", {{"102", {{"heating", {{"desired", 18}}}}}}}}}});
     }},
    {"timerDelete", on(Command::delete_, Component::timer),
     [](WriteFaultSweep& sweep, int) {
         return appRequest("delete", "timer", sweep.added(appRequest("add", "timer", nullptr, timerParam)));
     }},
    {"shortcutAdd", on(Command::add, Component::shortcut),
     [](WriteFaultSweep&, int k) {
         return appRequest("add", "shortcut", nullptr, {{"name", numbered("Evening ", k)}});
     }},
    {"shortcutEdit", on(Command::edit, Component::shortcut),
     [](WriteFaultSweep& sweep, int k) {
         const json shortcut = {{"name", numbered("Night ", k)}};
         return appRequest("edit", "shortcut", sweep.added(appRequest("add", "shortcut", nullptr, shortcut)),
                           {{"name", numbered("Dusk ", k)}, {"action", otherSceneHeating(shortcut)}});
     }},
    // Running the shortcut sets room 102's heating, a write the hub keeps.
    {"shortcutSet", on(Command::set, Component::shortcut),
     [](WriteFaultSweep& sweep, int k) {
         const json shortcut = {
             {"name", numbered("Run ", k)},
             {"action", {{"room", {{"102", {{"heating", otherHeating(sweep.shown("room", secondRoom))}}}}}}}};
         return appRequest("set", "shortcut", sweep.added(appRequest("add", "shortcut", nullptr, shortcut)));
     },
     true},
    {"shortcutDelete", on(Command::delete_, Component::shortcut),
     [](WriteFaultSweep& sweep, int k) {
         return appRequest("delete", "shortcut",
                           sweep.added(appRequest("add", "shortcut", nullptr, {{"name", numbered("Late ", k)}})));
     }},
    {"modeEdit", on(Command::edit, Component::mode),
     [](WriteFaultSweep& sweep, int) {
         return appRequest("edit", "mode", "sleep", {{"action", otherSceneHeating(sweep.shown("mode", "sleep"))}});
     }},
    // The mode sets the heating of its rooms, writes the hub keeps.
    {"modeSet", on(Command::set, Component::mode),
     [](WriteFaultSweep& sweep, int) {
         return appRequest("set", "mode", other(sweep.shown("house", nullptr)["mode"], "away", "home"));
     },
     true},
    {"serviceEdit", on(Command::edit, Component::service),
     [](WriteFaultSweep& sweep, int) {
         return WriteFaultSweep::request("edit", {{"delay", other(sweep.service()["delay"], 0, 0.5)}});
     }},
    {"hubTransNrEdit", on(Command::edit, Component::hub),
     [](WriteFaultSweep&, int k) {
         return appRequest("edit", "hub", "transNr", {{"sdu", numbered("T", k)}});
     }},
    {"hubSiteEdit", on(Command::edit, Component::hub),
     [](WriteFaultSweep& sweep, int) {
         return appRequest("edit", "hub", "site", {{"type", other(sweep.shown("hub", "site")["type"], "sdu", "mdu")}});
     }},
    {"logLevel", std::nullopt,
     [](WriteFaultSweep& sweep, int) {
         return json{{"type", WriteFaultSweep::logLevelType},           {"serv", "tessarin"}, {"val_t", "string"},
                     {"val", other(sweep.logLevel(), "debug", "info")}, {"src", "e2e"},       {"ver", "1"}};
     }},
    {"configExport", SweepRoute{Command::get, Component::config, Id::null},
     [](WriteFaultSweep&, int) { return appRequest("get", "config", nullptr); }},
    // A room added first, which the restore of the home SetUp found takes away.
    {"configRestore", on(Command::edit, Component::config),
     [](WriteFaultSweep& sweep, int) {
         sweep.added(roomAdd);
         return json{{"cmd", "edit"}, {"component", "config"}, {"param", sweep.baseHome}};
     },
     false, true},
    {"configReset", on(Command::delete_, Component::config),
     [](WriteFaultSweep& sweep, int) {
         sweep.restoreBaseHomeIfEmpty();
         return appRequest("delete", "config", nullptr);
     },
     false, true},
};

// The routes that an operation answers and that write nothing, with why.
struct UnsweptRoute {
    SweepRoute route;
    const char* why;
};

const std::vector<UnsweptRoute> unsweptRoutes{
    {{Command::get, Component::device, Id::given}, "reads"},
    {{Command::get, Component::room, Id::given}, "reads"},
    {{Command::get, Component::area, Id::given}, "reads"},
    {{Command::get, Component::thing, Id::given}, "reads"},
    {{Command::get, Component::state, Id::null}, "reads"},
    {{Command::get, Component::mode, Id::given}, "reads"},
    {{Command::get, Component::timer, Id::given}, "reads"},
    {{Command::get, Component::shortcut, Id::given}, "reads"},
    {{Command::get, Component::house, Id::null}, "reads"},
    {{Command::get, Component::service, Id::null}, "reads"},
    {{Command::get, Component::service, Id::given}, "reads"},
    {{Command::get, Component::hub, Id::null}, "reads"},
    {{Command::get, Component::hub, Id::given}, "reads"},
    {{Command::get, Component::null, Id::null}, "reads"},
    {{Command::get, Component::null, Id::given}, "reads"},
    {on(Command::set, Component::area), "refuses once it found the area"},
    {on(Command::set, Component::hub), "refuses once it found the hub object"},
    {on(Command::set, Component::thing), "a thing takes no settings: an empty set changes nothing"},
    {on(Command::set, Component::service),
     "moves the fire alarm, writing nothing then; a device state it changes is written back later, as deviceSet's"},
    {on(Command::vesk, Component::unknown), "sends the device's message on the bus, storing nothing"},
};

bool sameRoute(const SweepRoute& route, const ListedRoute& listed)
{
    return route.command == listed.command && route.component == listed.component && route.id == listed.id;
}

// A route that an operation answers and that writes has a case of the sweep; one that writes
// nothing is listed as such; the sweep's operations and that list name only such routes.
TEST(WriteFaultSweepRoutes, EveryRouteThatWritesIsSwept)
{
    const std::vector<ListedRoute> routes = listRequestRoutes();
    for (const ListedRoute& listed : routes) {
        if (listed.refusal) continue;
        const SweepRoute route{listed.command, listed.component, listed.id};
        const bool swept = std::any_of(operations.begin(), operations.end(), [&](const SweepOperation& operation) {
            return operation.route && sameRoute(*operation.route, listed);
        });
        const bool unswept = std::any_of(unsweptRoutes.begin(), unsweptRoutes.end(),
                                         [&](const UnsweptRoute& row) { return sameRoute(row.route, listed); });
        EXPECT_FALSE(swept && unswept) << nameOf(route) << ": swept and listed as writing nothing";
        EXPECT_TRUE(swept || unswept) << nameOf(route)
                                      << ": no sweep case, nor listed as writing nothing (unsweptRoutes)";
    }
    const auto answered = [&](const SweepRoute& route) {
        return std::any_of(routes.begin(), routes.end(),
                           [&](const ListedRoute& listed) { return !listed.refusal && sameRoute(route, listed); });
    };
    for (const SweepOperation& operation : operations)
        EXPECT_TRUE(!operation.route || answered(*operation.route))
            << operation.name << ": " << nameOf(*operation.route) << " is no route an operation answers";
    for (const UnsweptRoute& row : unsweptRoutes)
        EXPECT_TRUE(answered(row.route)) << nameOf(row.route) << " is no route an operation answers";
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

const SweepOperation* operationNamed(std::string_view name)
{
    for (const SweepOperation& operation : operations)
        if (operation.name == name) return &operation;
    return nullptr;
}

// Each route an operation sweeps has a case in the sample, and each sample names an operation.
TEST(WriteFaultSweepRoutes, TheSampleTakesEveryRoute)
{
    for (const SampleRow& row : kSample) EXPECT_TRUE(operationNamed(row.operation)) << row.operation;
    for (const SweepOperation& operation : operations) {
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
    for (const SweepOperation& operation : operations)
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
