// The hub's own work (what nobody asked for and nobody can ask for again: a timer's run, a mode
// switch's press, an adapter's report, the fire alarm's trigger, a device's reported state) as the
// change whose outcome the file cannot tell: a sync of its commit fails with EIO and every read of
// the file fails while the fault lasts, once at the database's sync before the commit point, so
// that the file does not hold the work, and once at the journal's sync after it, so that the file
// holds it and the work is taken back out of it (a press's and a timer's end stay in it, as the
// work made again writes the same rows). A work that commits more than once is faulted at
// its first commit, or at its last where that is a row of its own. Beside it run a fire alarm (the
// detector triggered, the sirens on; not beside a timer, whose run an alarm holds back, nor beside
// the alarm's own trigger) and a kept write (the light's reported state, not yet stored). Each case
// checks:
// - while the file cannot be read the app is refused (the fire alarm's time too, which its own
//   transaction commits, and which then waits with the deferred writes);
// - once the file reads, the work is done, once: a timer's mode switched once and the timer gone
//   (a recurring one's run recorded), a press's mode switched once, the node included, renamed or
//   excluded, the state, the heating target and the alarm's time in the file;
// - the alarm runs on, and the kept write is stored;
// - after a room deleted and one added through the app, the file the daemon leaves has every
//   row's parent and every page sound (SweptFile.h);
// - a restart shows the home the app was shown.
//
// The sync that fails and the reads before it are counted as in the sweep of the app's routes
// (UnknownOutcomeSweepE2eTest.cpp): each writer first runs with nothing failing, strace counting
// its calls, from the file its cases then start on. One daemon's run takes a writer's cases.
//
// CI runs a sample: the timer's run held, at its action and at its end, and the inclusion report
// not held.
// HL_UNKNOWN_OUTCOME_SWEEP=all runs both cases of every writer, each writer a test.
#include "tests/data/SweptFile.h"
#include "tests/data/SweptHome.h"

#include "harness/DaemonTime.h"
#include "harness/StorageFault.h"

#include "service/LearnHandler.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {
namespace {

constexpr const char* adapterEvents = "pt:j1/mt:evt/rt:ad/rn:zw/ad:1";
// The node an inclusion report adds, and the one an exclusion report takes out (stored before).
constexpr const char* includedNode = "501";
constexpr const char* excludedNode = "502";
// A timer's time is whole seconds: it is added this far ahead, its run watched once it is due.
constexpr std::time_t timerLead = 3;
// The kitchen's heating targets: a timer's macro sets the one, the app keeps the other.
constexpr int timerHeating = 21;
constexpr int keptHeating = 22;
// The blind that a teach-in learns.
constexpr std::uint32_t taughtBlind = 0x01B0A001;
constexpr const char* unknownOutcome = "the outcome of the change is unknown: the file cannot be read";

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

// The light's node (14) as the home stores it, under another product name.
std::string inclusionReportOfTheLight(const std::string& name)
{
    return zwaveNodeInclusionReport("14", {{"product_hash", "zw_1_2_5"},
                                           {"product_name", name},
                                           {"manufacturer_id", "1"},
                                           {"groups", {"ch_1"}},
                                           {"services", {zwaveNodeService("out_bin_switch", "14", 1)}}})
        .dump();
}

std::string exclusionReport(const std::string& node)
{
    return json{
        {"serv", "zwave-ad"}, {"type", "evt.thing.exclusion_report"}, {"val_t", "object"}, {"val", {{"address", node}}}}
        .dump();
}

class OwnWorkSweep;

// Which of the work's commits meets the outcome the file cannot tell: a work that commits more
// than once (a timer's action, then its end) must be done once whichever it is.
enum class Commit { first, last };

// A writer that is not a request: what it needs before, the work, and what shows it done once.
struct OwnWriter {
    const char* name;
    // Whether the fire alarm runs beside it: a running alarm holds a timer's run back.
    bool alarmBeside;
    void (OwnWorkSweep::*prepare)();
    void (OwnWorkSweep::*work)();
    void (OwnWorkSweep::*expectDoneOnce)();
    Commit commit = Commit::first;
    // What the file shows of the work once the daemon stopped; none when the view shows it all.
    void (OwnWorkSweep::*expectStored)() = nullptr;
};

class OwnWorkSweep : public SweptHome {
public:
    // The timer service's run of a one-shot timer switching the house mode.
    void addAwayTimer() { addTimer(false, "away"); }
    // The run of a timer switching the house mode every day: it stays, its last run stored.
    void addRecurringAwayTimer() { addTimer(true, "away"); }
    // The run of a one-shot timer running its own macro: the kitchen's heating target.
    void addHeatingTimer()
    {
        addTimer(false, {{"room", {{std::to_string(secondRoom), {{"heating", {{"desired", timerHeating}}}}}}}});
    }
    void awaitTheTimer()
    {
        while (std::time(nullptr) <= due_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A main loop's pass runs it.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    void expectTheTimerRanOnce()
    {
        ASSERT_NO_FATAL_FAILURE(awaitTheTimerGone());
        EXPECT_NO_FATAL_FAILURE(expectTheModeSwitchedOnce());
    }
    void expectTheRecurringTimerRanOnce()
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (shown("timer", timer_)["prev"].is_null() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const json timer = shown("timer", timer_);
        EXPECT_FALSE(timer["prev"].is_null()) << "the run is not recorded: " << timer.dump();
        EXPECT_NE(timer["next"], json(daemonLocalText(due_) + "Z")) << "the timer is due again at the same time";
        EXPECT_NO_FATAL_FAILURE(expectTheModeSwitchedOnce());
    }
    void expectTheHeatingTimerRanOnce()
    {
        ASSERT_NO_FATAL_FAILURE(awaitTheTimerGone());
        EXPECT_EQ(field(shown("room", secondRoom), "/param/heating/desired"), timerHeating);
    }

    // A press of the radio mode switch's "away" button.
    void pressAway()
    {
        modeSwitchesFrom_ = app.count();
        const size_t line = daemon.lineCount();
        module.injectTelegram(rps, {awayButton}, modeSwitch);
        module.injectTelegram(rps, {0x00}, modeSwitch);
        // Taken once the app is told of the switch, or the log says the press waits.
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (modeSwitches() == 0 && !daemon.waitForLine("ModeSwitch: ", std::chrono::milliseconds(0), line))
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the press was not taken";
    }
    void expectTheModeSwitchedOnce()
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (modeSwitches() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(shown("house", nullptr)["mode"], "away");
        EXPECT_EQ(modeSwitches(), 1) << "the house mode was switched " << modeSwitches() << " times";
    }

    // The fire alarm's trigger, whose time the alarm stores.
    void triggerTheAlarm()
    {
        workBegan_ = std::time(nullptr);
        ASSERT_NO_FATAL_FAILURE(startFire());
    }
    void expectTheAlarmTriggered()
    {
        const json fire = service();
        EXPECT_EQ(fire["alarmState"], "fire") << fire.dump();
        EXPECT_FALSE(fire["lastTriggered"].is_null()) << fire.dump();
    }
    void expectTheTriggerTimeStored()
    {
        const std::optional<std::string> stored = SqliteFile(daemon.databasePath())
                                                      .scalar("SELECT lastTriggered FROM Service WHERE "
                                                              "serviceName = 'fireAlarm';");
        ASSERT_TRUE(stored) << "the alarm's row is gone";
        EXPECT_GE(std::atoll(stored->c_str()), workBegan_) << "the trigger's time is not stored: " << *stored;
    }

    // A blind's teach-in, completed by the blind's answer: its address and the device stored.
    void startATeachIn()
    {
        teachInFrom_ = app.count();
        ASSERT_NO_FATAL_FAILURE(teachInFrom(teachIn_, teachInSender_));
    }
    void blindAnswers()
    {
        const size_t line = daemon.lineCount();
        module.injectTelegram(rps, {0x02}, taughtBlind);
        // Taken once the teach-in is answered, or the log says its completion waits.
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!app.waitForResponse(teachIn_, std::chrono::milliseconds(0), teachInFrom_) &&
               !daemon.waitForLine("LearnHandler: the teach-in of device", std::chrono::milliseconds(0), line))
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the blind's answer was not taken";
    }
    // The teach-in is the app's request: one whose completion's commit meets the unknown outcome is
    // answered so, and taken back, as any request's change; the blind is stored when it succeeded.
    void expectTheBlindTaughtInOnce()
    {
        const std::optional<json> answered = app.waitForResponse(teachIn_, kWait, teachInFrom_);
        ASSERT_TRUE(answered) << "the teach-in was not answered";
        const bool taught = field(*answered, "/msg/data/success") == true;
        EXPECT_TRUE(taught || says(field(*answered, "/msg/data"), unknownOutcome)) << answered->dump();
        int answers = 0;
        const std::vector<std::string> frames = app.frames();
        for (size_t i = teachInFrom_; i < frames.size(); ++i)
            answers += AppClient::isFinalResponseTo(json::parse(frames[i], nullptr, false), teachIn_);
        EXPECT_EQ(answers, 1) << "the teach-in was answered " << answers << " times";
        const json devices = answer(
            {{"cmd", "get"}, {"component", nullptr}, {"param", {{"components", {"device"}}}}})["param"]["device"];
        int blinds = 0;
        for (const json& device : devices) blinds += field(device, "/model") == "FSB61";
        EXPECT_EQ(blinds, taught ? 1 : 0) << "the blind is stored " << blinds << " times";
        // The blind obeys the sender it learned, whatever became of its device: the offset books
        // hand the next teach-in another.
        const size_t from = app.count();
        json next;
        std::uint32_t nextSender = 0;
        ASSERT_NO_FATAL_FAILURE(teachInFrom(next, nextSender));
        EXPECT_NE(nextSender, teachInSender_) << "the next teach-in comes from the sender the blind obeys";
        module.injectTelegram(rps, {0x02}, taughtBlind + 1);
        const std::optional<json> nextAnswered = app.waitForResponse(next, kWait, from);
        ASSERT_TRUE(nextAnswered && field(*nextAnswered, "/msg/data/success") == true) << "the next teach-in failed";
    }

    // A room's heating target, kept and stored by the deferred writes, which an export stores first.
    void keepAHeatingTarget()
    {
        ASSERT_EQ(answer(appRequest("set", "room", secondRoom, {{"heating", {{"desired", keptHeating}}}}))["success"],
                  true);
    }
    void expectTheHeatingTargetKept()
    {
        EXPECT_EQ(field(shown("room", secondRoom), "/param/heating/desired"), keptHeating);
    }

    // An adapter's inclusion report of a node the hub does not know.
    void nothing() {}
    void includeANode() { report(inclusionReport(includedNode)); }
    void expectTheNodeIncludedOnce() { EXPECT_EQ(thingsOfNode(includedNode), 1); }

    // An adapter's newer inclusion report of a node the hub holds (the light's): its thing takes
    // the new name.
    void reportTheLightRenamed() { report(inclusionReportOfTheLight("Renamed 14")); }
    void expectTheLightRenamed() { EXPECT_EQ(shown("thing", lightId)["name"], "Renamed 14"); }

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
        ASSERT_NO_FATAL_FAILURE(keepStartWithModeSwitch(
            storedZwaveThing(5, excludedNode, json::parse(inclusionReport(excludedNode)).dump()) +
                "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES "
                "(5, 'vesk', 'lighting', 102, 5, NULL);",
            caseStart()));
    }

    void TearDown() override
    {
        if (daemon.running()) {
            EXPECT_EQ(daemon.stop(), 0);
        }
        expectNoCommitOutsideATransaction();
    }

    // The writer with nothing failing, counted, then a case of each held in turn, each from the
    // file the writer's runs start on.
    void sweep(const OwnWriter& writer, const std::vector<bool>& helds)
    {
        std::vector<Case> cases;
        for (const bool held : helds) cases.push_back({writer.commit, held});
        sweepCases(writer, cases);
    }

    // A case: which of the work's commits meets the fault, and whether the file holds it.
    struct Case {
        Commit commit;
        bool held;
    };

    // The cases of a writer share its run with nothing failing, whichever commit each faults.
    void sweepCases(const OwnWriter& writer, const std::vector<Case>& cases)
    {
        Counted counted;
        ASSERT_NO_FATAL_FAILURE(countRun(writer, counted));
        for (const Case& faulted : cases) {
            const std::string name = std::string(writer.name) +
                                     (faulted.commit == writer.commit  ? ""
                                      : faulted.commit == Commit::last ? " at its last commit"
                                                                       : " at its first commit") +
                                     (faulted.held ? " held" : " not held");
            SCOPED_TRACE(name);
            const auto began = std::chrono::steady_clock::now();
            const int failuresBefore = failed();
            EXPECT_NO_FATAL_FAILURE(runCase(writer, counted, faulted));
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
            std::printf("own work sweep: %s %s in %.1f s\n", name.c_str(),
                        failed() == failuresBefore ? "passed" : "failed", took.count());
        }
    }

private:
    void addTimer(bool recurring, const json& action)
    {
        modeSwitchesFrom_ = app.count();
        due_ = std::time(nullptr) + timerLead;
        const std::string at = daemonLocalText(due_);
        const json everyDay = {"su", "mo", "tu", "we", "th", "fr", "sa"};
        const json time = recurring ? json{{"recurring", {{"days", everyDay}, {"skipHolidays", false}}},
                                           {"when", at.substr(at.find('T') + 1)}}
                                    : json(at);
        const json answered = answer(appRequest("add", "timer", nullptr, {{"time", time}, {"action", action}}));
        ASSERT_EQ(answered["success"], true) << answered.dump();
        timer_ = answered["param"]["id"];
    }

    // Starts a blind's teach-in: its request id, and the sender of the hub's teach-in telegram.
    void teachInFrom(json& requestId, std::uint32_t& sender)
    {
        const size_t frames = app.count();
        const size_t radioFrames = module.frameCount();
        json teachIn = appRequest("add", "device", nullptr, {{"model", "FSB61"}});
        ASSERT_TRUE(app.submit(teachIn));
        requestId = teachIn["requestId"];
        ASSERT_TRUE(app.waitFor([&](const json& frame) { return field(frame, "/msg/data/requestId") == requestId; },
                                kWait, frames))
            << "the teach-in was not taken";
        const int telegram = module.waitForFrame([](const Bytes& frame) { return senderOf(frame) != 0; }, radioFrames);
        ASSERT_GE(telegram, 0) << "the hub sent no teach-in telegram";
        sender = senderOf(module.frames()[std::size_t(telegram)]);
    }

    void awaitTheTimerGone()
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (answer(appRequest("get", "timer", timer_))["success"] == true &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(answer(appRequest("get", "timer", timer_))["success"], false) << "the timer is still listed";
    }

    // The switches of the house mode the app was told of since the work was prepared.
    int modeSwitches() const
    {
        int switches = 0;
        const std::vector<std::string> frames = app.frames();
        for (size_t i = modeSwitchesFrom_; i < frames.size(); ++i) {
            const json frame = json::parse(frames[i], nullptr, false);
            switches += isNotify(frame, "set", "hub") && field(frame, "/msg/data/id") == "mode";
        }
        return switches;
    }

    // By Commit: the sync that ends the commit, the reads before it, and those before the sync
    // ahead of it.
    struct Counted {
        std::array<int, 2> heldSync{};
        std::array<int, 2> readsBeforeHeld{};
        std::array<int, 2> readsBeforeNotHeld{};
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
        for (const Commit commit : {Commit::first, Commit::last}) {
            const auto at = std::size_t(commit);
            counted.heldSync[at] = commit == Commit::first ? commitPoints.front() : commitPoints.back();
            counted.readsBeforeHeld[at] = watch.readsBeforeSync(counted.heldSync[at]);
            counted.readsBeforeNotHeld[at] = watch.readsBeforeSync(counted.heldSync[at] - 1);
        }
        ASSERT_NO_FATAL_FAILURE((this->*writer.expectDoneOnce)());
        ASSERT_EQ(daemon.stop(), 0);
        if (writer.expectStored) {
            ASSERT_NO_FATAL_FAILURE((this->*writer.expectStored)());
        }
    }

    // The home as the app is shown it once the file reads again: the app is refused until then.
    json viewOnceReadable()
    {
        if (!awaitReadable()) return json();
        // What waited for the outcome to be known runs on the pass that learns it.
        EXPECT_NO_FATAL_FAILURE(settleBus());
        return view();
    }

    void runCase(const OwnWriter& writer, const Counted& counted, const Case& faulted)
    {
        const bool held = faulted.held;
        const auto at = std::size_t(faulted.commit);
        ASSERT_NO_FATAL_FAILURE(startOnTheCaseStart());
        ASSERT_NO_FATAL_FAILURE(begin(writer));
        json refused;
        {
            const int sync = held ? counted.heldSync[at] : counted.heldSync[at] - 1;
            StorageFault unreadable(daemon, StorageFaultMode::syncFailsUnreadable, sync,
                                    (held ? counted.readsBeforeHeld[at] : counted.readsBeforeNotHeld[at]) + 1);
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
        EXPECT_NO_FATAL_FAILURE(deleteAndAddARoom(*this));
        const json shownLast = view();
        ASSERT_EQ(daemon.stop(), 0);
        EXPECT_NO_FATAL_FAILURE(expectFileSound(daemon.databasePath()));
        EXPECT_EQ(storedLightPower(), keptPower_ ? "true" : "false") << "the kept write was lost";
        if (writer.expectStored) {
            EXPECT_NO_FATAL_FAILURE((this->*writer.expectStored)());
        }
        ASSERT_NO_FATAL_FAILURE(startHub());
        const json restarted = view();
        EXPECT_TRUE(restarted == shownLast) << "a restart changed the view: " << changes(shownLast, restarted);
        ASSERT_EQ(daemon.stop(), 0);
    }

    std::time_t due_ = 0;
    std::time_t workBegan_ = 0;
    json timer_;
    json teachIn_;
    size_t teachInFrom_ = 0;
    std::uint32_t teachInSender_ = 0;
    size_t modeSwitchesFrom_ = 0;
    bool keptPower_ = false;
};

// Each writer whose work stores a change of the home and is nobody's request:
// - the timer service's runs: a one-shot that switches the house mode (whose scene sets the rooms'
//   heating), at its first commit (the mode) and its last (the timer's end); a recurring one, at
//   its mode and at its stored last run; a one-shot running its own macro (a room's heating);
// - the radio mode switch's press, which switches the house mode;
// - the fire alarm's trigger, which stores its time;
// - a blind's answer to its teach-in, which stores its address and completes the device;
// - the learn handler's reports that change the home (its report table's inclusion and exclusion
//   reports; an inclusion report of a node the hub holds renames its thing; an exclusion deletes
//   the node's things and devices);
// - the deferred writes, a batch of a device's reported state and a room's heating target.
const std::vector<OwnWriter> ownWriters = {
    {"timerRun", false, &OwnWorkSweep::addAwayTimer, &OwnWorkSweep::awaitTheTimer,
     &OwnWorkSweep::expectTheTimerRanOnce},
    {"timerRunsEnd", false, &OwnWorkSweep::addAwayTimer, &OwnWorkSweep::awaitTheTimer,
     &OwnWorkSweep::expectTheTimerRanOnce, Commit::last},
    {"recurringTimerRun", false, &OwnWorkSweep::addRecurringAwayTimer, &OwnWorkSweep::awaitTheTimer,
     &OwnWorkSweep::expectTheRecurringTimerRanOnce},
    {"recurringTimersLastRun", false, &OwnWorkSweep::addRecurringAwayTimer, &OwnWorkSweep::awaitTheTimer,
     &OwnWorkSweep::expectTheRecurringTimerRanOnce, Commit::last},
    {"macroTimerRun", false, &OwnWorkSweep::addHeatingTimer, &OwnWorkSweep::awaitTheTimer,
     &OwnWorkSweep::expectTheHeatingTimerRanOnce},
    {"modeSwitchPress", true, &OwnWorkSweep::nothing, &OwnWorkSweep::pressAway,
     &OwnWorkSweep::expectTheModeSwitchedOnce},
    {"fireAlarmTrigger", false, &OwnWorkSweep::nothing, &OwnWorkSweep::triggerTheAlarm,
     &OwnWorkSweep::expectTheAlarmTriggered, Commit::first, &OwnWorkSweep::expectTheTriggerTimeStored},
    {"teachInAnswer", true, &OwnWorkSweep::startATeachIn, &OwnWorkSweep::blindAnswers,
     &OwnWorkSweep::expectTheBlindTaughtInOnce},
    {"inclusionReport", true, &OwnWorkSweep::nothing, &OwnWorkSweep::includeANode,
     &OwnWorkSweep::expectTheNodeIncludedOnce},
    {"knownNodeReport", true, &OwnWorkSweep::nothing, &OwnWorkSweep::reportTheLightRenamed,
     &OwnWorkSweep::expectTheLightRenamed},
    {"exclusionReport", true, &OwnWorkSweep::nothing, &OwnWorkSweep::excludeANode,
     &OwnWorkSweep::expectTheNodeExcluded},
    {"deviceStates", true, &OwnWorkSweep::nothing, &OwnWorkSweep::storeTheKeptWrite,
     &OwnWorkSweep::expectTheStateStored},
    {"heatingTarget", true, &OwnWorkSweep::keepAHeatingTarget, &OwnWorkSweep::storeTheKeptWrite,
     &OwnWorkSweep::expectTheHeatingTargetKept},
};

// The rows of the learn handler's reports that change the home, by the report's type: an inclusion
// report adds a thing, or takes a newer report into the thing of a node the hub holds.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> reportRows = {{
    {"evt.thing.inclusion_report", "inclusionReport"},
    {"evt.thing.inclusion_report", "knownNodeReport"},
    {"evt.thing.exclusion_report", "exclusionReport"},
}};

const OwnWriter* findWriter(std::string_view name)
{
    for (const OwnWriter& writer : ownWriters)
        if (name == writer.name) return &writer;
    return nullptr;
}

const OwnWriter& writerNamed(std::string_view name)
{
    const OwnWriter* writer = findWriter(name);
    return writer ? *writer : ownWriters.front();
}

class OwnWorkSample : public OwnWorkSweep {
protected:
    void SetUp() override
    {
        if (wholeSweep()) GTEST_SKIP() << "the whole sweep runs instead";
        OwnWorkSweep::SetUp();
    }
};

// The timer's run held, at its action's commit and at its end's, and the inclusion report not
// held: the faults that lost or doubled work.
// A report type that the learn handler's table adds as changing the home has a row to sweep it.
TEST(OwnWorkRows, EveryReportThatChangesTheHomeIsSwept)
{
    const std::vector<std::string> types = LearnHandler::homeChangingReportTypes();
    EXPECT_FALSE(types.empty());
    for (const std::string& type : types) {
        const auto row = std::ranges::find(reportRows, std::string_view(type), [](const auto& r) { return r.first; });
        EXPECT_NE(row, reportRows.end()) << type << " changes the home and has no row of the sweep";
    }
    for (const auto& [type, writer] : reportRows)
        EXPECT_NE(findWriter(writer), nullptr) << type << ": no writer " << writer;
}

TEST_F(OwnWorkSample, TheTimersRunAndTheAdaptersReportAreDoneOnce)
{
    EXPECT_NO_FATAL_FAILURE(sweepCases(writerNamed("timerRun"), {{Commit::first, true}, {Commit::last, true}}));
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
