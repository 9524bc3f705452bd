// The hub's own work whose commit meets an outcome the file cannot tell while the file holds it,
// and the process killed (SIGKILL) as that outcome is settled and the work made again: the sync
// that ends the work's commit fails with EIO and the reads after it fail for a while, so that the
// commit is in the file and the hub cannot tell; once the file reads again, the process is killed
// at its n-th write of the database or its journal, n stepped from the first write after that sync
// until the daemon goes through the settling alive. After each run, killed or not:
// - the file is sound (`PRAGMA integrity_check`, `PRAGMA foreign_key_check`);
// - the next start shows the work done once: the house switched by a mode switch's press; a
//   one-shot timer whose macro commands the light gone, the light commanded on once over every run.
//
// The sync, the reads and the writes before it are counted as in the own work's sweep
// (OwnWorkUnknownOutcomeE2eTest.cpp): the writer first runs with nothing failing, strace counting
// its calls, from the file each run then starts on.
#include "tests/data/SweptHome.h"

#include "harness/DaemonTime.h"
#include "harness/StorageFault.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

// A timer's time is whole seconds: it is added this far ahead, its run watched once it is due.
constexpr std::time_t timerLead = 3;
// The reads that fail after the failed sync: the hub's reads of its commit marker right after it,
// and its first asks of the file after that.
constexpr int failingReads = 4;
// Far more writes than settling a work and making it again takes.
constexpr int writesLimit = 80;

class OwnWorkKilled;

// A work of the hub's own, which commit of it meets the fault, and what shows it done once.
struct KilledWriter {
    const char* name;
    void (OwnWorkKilled::*prepare)();
    void (OwnWorkKilled::*work)();
    void (OwnWorkKilled::*expectDoneOnce)();
    bool lastCommit;
};

class OwnWorkKilled : public SweptHome {
public:
    void nothing() {}

    // A press of the radio mode switch's "away" button, taken once the app is told of the switch
    // or the log says the press is made again.
    void pressAway()
    {
        const size_t frames = app.count();
        const size_t line = daemon.lineCount();
        module.injectTelegram(rps, {awayButton}, modeSwitch);
        module.injectTelegram(rps, {0x00}, modeSwitch);
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!modeSwitchShown(frames) && !daemon.waitForLine("ModeSwitch: ", std::chrono::milliseconds(0), line))
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the press was not taken";
    }
    void expectTheHouseAway() { EXPECT_EQ(shown("house", nullptr)["mode"], "away"); }

    // A one-shot timer whose own macro commands the light on.
    void addLightTimer()
    {
        due_ = std::time(nullptr) + timerLead;
        const json action = {{"device", {{std::to_string(lightId), {{"power", "on"}}}}}};
        const json answered =
            answer(appRequest("add", "timer", nullptr, {{"time", daemonLocalText(due_)}, {"action", action}}));
        ASSERT_EQ(answered["success"], true) << answered.dump();
        timer_ = answered["param"]["id"];
        commandsFrom_ = bus.count();
    }
    void awaitTheTimer()
    {
        while (std::time(nullptr) <= due_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A main loop's pass runs it.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    void expectTheLightCommandedOnce()
    {
        EXPECT_EQ(answer(appRequest("get", "timer", timer_))["success"], false) << "the timer is still listed";
        int commands = 0;
        const std::vector<MqttMessage> messages = bus.messages();
        for (size_t i = commandsFrom_; i < messages.size(); ++i) {
            const json message = json::parse(messages[i].payload, nullptr, false);
            commands += messages[i].topic == commandTopic("out_bin_switch", "14") &&
                        message.value("type", "") == "cmd.binary.set" && message.value("val", json()) == true;
        }
        EXPECT_EQ(commands, 1) << "the light was commanded on " << commands << " times";
    }

protected:
    void SetUp() override
    {
        if (!StorageFault::available()) GTEST_SKIP() << "no strace";
        ASSERT_NO_FATAL_FAILURE(SweptHome::SetUp());
        ASSERT_NO_FATAL_FAILURE(keepStartWithModeSwitch("", caseStart()));
    }

    void TearDown() override
    {
        if (daemon.running()) {
            EXPECT_EQ(daemon.stop(), 0);
        }
    }

    // The writer with nothing failing, counted, then a run killed at each write from the first
    // after the failed sync, until one goes through alive.
    void sweep(const KilledWriter& writer)
    {
        Counted counted;
        ASSERT_NO_FATAL_FAILURE(countRun(writer, counted));
        bool alive = false;
        for (int write = counted.writesBefore + 1; !alive && write <= writesLimit; ++write) {
            SCOPED_TRACE(std::string(writer.name) + " killed at write " + std::to_string(write));
            ASSERT_NO_FATAL_FAILURE(killedRun(writer, counted, write, alive));
        }
        EXPECT_TRUE(alive) << "no run went through alive";
    }

private:
    struct Counted {
        int sync = 0;
        int readsBefore = 0;
        int writesBefore = 0;
    };

    std::filesystem::path caseStart() const { return daemon.root() / "own-work-killed-start.sqlite"; }

    void startOnTheCaseStart(const KilledWriter& writer)
    {
        putFileInPlace(caseStart());
        ASSERT_NO_FATAL_FAILURE(startHub());
        ASSERT_NO_FATAL_FAILURE((this->*writer.prepare)());
    }

    void countRun(const KilledWriter& writer, Counted& counted)
    {
        SCOPED_TRACE(std::string(writer.name) + " with nothing failing");
        ASSERT_NO_FATAL_FAILURE(startOnTheCaseStart(writer));
        StorageFault watch(daemon, StorageFaultMode::watch);
        ASSERT_TRUE(watch.attached());
        ASSERT_NO_FATAL_FAILURE((this->*writer.work)());
        ASSERT_NO_FATAL_FAILURE(settleBus());
        watch.lift();
        const std::vector<int> commitPoints = watch.commitPointSyncs();
        ASSERT_FALSE(commitPoints.empty()) << "the work makes no commit";
        counted.sync = writer.lastCommit ? commitPoints.back() : commitPoints.front();
        counted.readsBefore = watch.readsBeforeSync(counted.sync);
        counted.writesBefore = watch.writesBeforeSync(counted.sync);
        ASSERT_NO_FATAL_FAILURE((this->*writer.expectDoneOnce)());
        ASSERT_EQ(daemon.stop(), 0);
        ASSERT_NO_FATAL_FAILURE(expectTheFileSound());
    }

    void killedRun(const KilledWriter& writer, const Counted& counted, int write, bool& alive)
    {
        ASSERT_NO_FATAL_FAILURE(startOnTheCaseStart(writer));
        const size_t line = daemon.lineCount();
        {
            StorageFault fault(daemon, {counted.sync, counted.readsBefore + 1, failingReads, write});
            ASSERT_TRUE(fault.attached());
            ASSERT_NO_FATAL_FAILURE((this->*writer.work)());
            ASSERT_TRUE(daemon.waitForLine("(known -> unknown", kWait, line)) << "the outcome never became unknown";
            // Settled: the kill ended the daemon, or the outcome is known and the work made again.
            const auto deadline = std::chrono::steady_clock::now() + kWait;
            bool ended = false;
            bool settled = false;
            while (!ended && !settled) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the outcome was never settled";
                ended = daemon.waitForExit(std::chrono::milliseconds(50)).has_value();
                settled = !ended && daemon.waitForLine("-> known)", std::chrono::milliseconds(0), line);
            }
            // Two answers: a whole pass of the main loop, which makes a timer's end again, lies
            // between them. A kill meanwhile leaves them unanswered.
            for (int answers = 0; settled && answers < 2; ++answers) respond(appRequest("get", "house", nullptr));
        }
        alive = daemon.running();
        if (alive) {
            ASSERT_NO_FATAL_FAILURE((this->*writer.expectDoneOnce)());
            ASSERT_EQ(daemon.stop(), 0);
        } else {
            ASSERT_TRUE(daemon.waitForExit());
        }
        ASSERT_NO_FATAL_FAILURE(expectTheFileSound());
        ASSERT_NO_FATAL_FAILURE(startHub());
        EXPECT_NO_FATAL_FAILURE((this->*writer.expectDoneOnce)());
        ASSERT_EQ(daemon.stop(), 0);
        ASSERT_NO_FATAL_FAILURE(expectTheFileSound());
    }

    void expectTheFileSound()
    {
        SqliteFile file(daemon.databasePath());
        EXPECT_EQ(file.scalar("PRAGMA integrity_check;"), "ok");
        EXPECT_TRUE(file.query("PRAGMA foreign_key_check;").empty()) << "rows whose parent is gone";
    }

    bool modeSwitchShown(size_t from) const
    {
        const std::vector<std::string> frames = app.frames();
        for (size_t i = from; i < frames.size(); ++i) {
            const json frame = json::parse(frames[i], nullptr, false);
            if (isNotify(frame, "set", "hub") && field(frame, "/msg/data/id") == "mode") return true;
        }
        return false;
    }

    std::time_t due_ = 0;
    json timer_;
    size_t commandsFrom_ = 0;
};

const KilledWriter modeSwitchPress = {"modeSwitchPress", &OwnWorkKilled::nothing, &OwnWorkKilled::pressAway,
                                      &OwnWorkKilled::expectTheHouseAway, false};
const KilledWriter macroTimersEnd = {"macroTimersEnd", &OwnWorkKilled::addLightTimer, &OwnWorkKilled::awaitTheTimer,
                                     &OwnWorkKilled::expectTheLightCommandedOnce, true};

TEST_F(OwnWorkKilled, AModeSwitchsPressHeldIsInTheFileAfterEveryKill)
{
    sweep(modeSwitchPress);
}

TEST_F(OwnWorkKilled, AMacroTimersRunHeldAtItsEndRunsOnceAfterEveryKill)
{
    sweep(macroTimersEnd);
}

} // namespace
} // namespace e2e
