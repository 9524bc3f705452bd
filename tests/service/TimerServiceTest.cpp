// The timer service inside the process's own container, on a scratch database, with a wall
// clock the test sets. Mode timers show the order of their runs through the event hub: each
// run activates its house mode. The context records every look at the climate-control program,
// which a run and a pre-start both make, so pre-starts show in the same record.
#include "data/database/SQLStatement.h"
#include "harness/InProcessContainer.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "eventhub/EventHub.h"
#include "harness/PortLock.h"
#include "tests/support/ScratchRoot.h"
#include "request/Message.h"
#include "service/TimerService.h"
#include "service/service.h"
#include "tests/support/RequestCapture.h"
#include "timers/Timer.h"
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Record = std::vector<std::string>;

std::time_t utc(const char* text)
{
    std::tm time{};
    EXPECT_TRUE(strptime(text, "%Y-%m-%dT%H:%M:%S", &time)) << text;
    return timegm(&time);
}

class TestTimerContext : public TimerContext {
public:
    explicit TestTimerContext(Record& record) : record_(record) {}
    DataStorage& store() override { return e2e::inProcessContainer().dataStorage; }
    std::time_t now() const override { return clock; }
    bool isFireAlarmActive() const override { return false; }
    bool isClimoraInstalled() const override
    {
        record_.push_back("look");
        return false;
    }

    std::time_t clock = utc("2026-03-01T08:00:00");

private:
    Record& record_;
};

class TimerServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(portLock.acquire());
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_TRUE(useScratchRoot());
        setenv("MQTT_URL", "none://", 1); // an address the library refuses: no broker is needed
        ASSERT_TRUE(e2e::inProcessContainer().dataStorage.load());
    }

    void SetUp() override
    {
        RequestCapture::reset();
        ASSERT_TRUE(database().exec("DELETE FROM timer; DELETE FROM macro WHERE macroId > 100;"));
    }

    static DataStorage& store() { return e2e::inProcessContainer().dataStorage; }
    static Database& database() { return *store().getDatabase(); }

    // One-shot mode timers, each with a macro of its own, stored and loaded.
    static void seedModeTimers(const std::vector<std::tuple<int, const char*, const char*>>& timers)
    {
        for (const auto& [id, time, mode] : timers) {
            const std::string macro = std::to_string(100 + id);
            ASSERT_TRUE(database().exec("INSERT INTO macro (macroId) VALUES (" + macro
                                        + "); INSERT INTO timer (timerId, enabled, time, pattern, modeName, macroId) "
                                          "VALUES ("
                                        + std::to_string(id) + ", 1, '" + time + "', NULL, '" + mode + "', " + macro
                                        + ");"));
        }
        ASSERT_TRUE(store().load());
    }

    static Json::Value timerRequest(const char* cmd, Json::Value id, Json::Value param)
    {
        Json::Value data;
        data["cmd"] = cmd;
        data["component"] = "timer";
        data["id"] = id;
        data["param"] = param;
        return data;
    }

    std::shared_ptr<Timer> addModeTimer(const char* time, const char* mode)
    {
        Json::Value param;
        param["time"] = time;
        param["action"] = mode;
        const auto request = RequestCapture::requestOf(timerRequest("add", Json::Value(), param));
        return store().addTimer(request.get(), localTime(context.clock));
    }

    bool edit(int64_t id, const Json::Value& param)
    {
        const auto request = RequestCapture::requestOf(timerRequest("edit", Json::Int64(id), param));
        return store().getTimer(id)->edit(*request, timers);
    }

    static std::string rows(const char* table)
    {
        std::string count;
        SQLStatement select(database(), std::string("SELECT COUNT(*) FROM ") + table + ";");
        if (select.next()) select.getText(0, count);
        return count;
    }

    static inline e2e::PortLock portLock;

    Record record;
    TestTimerContext context{record};
    TimerService timers{context};
    CallbackPromise modeChanges = e2e::inProcessContainer().eventHub.onHouseModeChanged({this, &TimerServiceTest::modeChanged});
    std::function<void(HouseModeCode)> onModeChange;

private:
    void modeChanged(HouseModeCode, HouseModeCode current)
    {
        static const char* const names[] = {"home", "away", "sleep", "vacation", "none"};
        record.push_back(names[static_cast<int>(current)]);
        if (onModeChange) onModeChange(current);
    }
};

// The same trigger time: after a load in ascending id order, whatever order the rows have;
// afterwards in the order they were scheduled.
TEST_F(TimerServiceTest, EqualTriggerTimesFireInIdOrderAfterALoadAndInSchedulingOrderAfterwards)
{
    seedModeTimers({{3, "2026-03-01T07:00:00", "home"}, {1, "2026-03-01T07:00:00", "away"},
                    {2, "2026-03-01T07:00:00", "sleep"}});
    timers.process();
    EXPECT_EQ(record, (Record{"look", "away", "look", "sleep", "look", "home"}));
    EXPECT_TRUE(store().timers().empty());

    record.clear();
    const std::shared_ptr<Timer> first = addModeTimer("2026-03-01T11:00:00", "sleep");
    ASSERT_TRUE(first);
    ASSERT_TRUE(addModeTimer("2026-03-01T11:00:00", "home"));
    ASSERT_TRUE(addModeTimer("2026-03-01T11:00:00", "away"));
    // Moved away and back, the first is scheduled again behind the other two.
    Json::Value time;
    time["time"] = "2026-03-01T12:00:00";
    ASSERT_TRUE(edit(first->id(), time));
    time["time"] = "2026-03-01T11:00:00";
    ASSERT_TRUE(edit(first->id(), time));
    timers.process();
    EXPECT_TRUE(record.empty()) << "nothing is due before 09:00";
    context.clock = utc("2026-03-01T11:00:00");
    timers.process();
    // Each pre-start came due with its trigger and was dropped by it.
    EXPECT_EQ(record, (Record{"look", "home", "look", "away", "look", "sleep"}));
}

// The action of an earlier timer in the step deletes one due timer and moves another: the
// deleted one never fires, the moved one fires at its new time only.
TEST_F(TimerServiceTest, ATimerDeletedOrMovedByAnEarlierActionOfTheStepDoesNotFireInIt)
{
    seedModeTimers({{1, "2026-03-01T07:00:00", "away"}, {2, "2026-03-01T07:00:00", "sleep"},
                    {3, "2026-03-01T07:00:00", "home"}});
    onModeChange = [this](HouseModeCode current) {
        if (current != HouseModeCode::away) return;
        EXPECT_TRUE(store().removeTimer(2, nullptr));
        Json::Value later;
        later["time"] = "2026-03-01T12:00:00";
        EXPECT_TRUE(edit(3, later));
    };
    timers.process();
    onModeChange = nullptr;
    EXPECT_EQ(record, (Record{"look", "away"}));
    EXPECT_EQ(timers.nextWake(), utc("2026-03-01T12:00:00") - TimerService::preheatLead);

    record.clear();
    context.clock = utc("2026-03-01T12:00:00") - 1;
    timers.process(); // the pre-start only
    EXPECT_EQ(record, (Record{"look"}));
    context.clock = utc("2026-03-01T12:00:00");
    timers.process();
    EXPECT_EQ(record, (Record{"look", "look", "home"}));
    EXPECT_TRUE(store().timers().empty());
}

// Both loops in one step: every due run first, then the due pre-starts.
TEST_F(TimerServiceTest, PreStartsRunAfterTheRunsOfTheSameStep)
{
    seedModeTimers({{1, "2026-03-01T09:00:00", "sleep"}, {2, "2026-03-01T07:30:00", "away"}});
    // Timer 1 starts heating at 07:00 and timer 2 runs at 07:30: both are due at 08:00.
    timers.process();
    EXPECT_EQ(record, (Record{"look", "away", "look"}));
    EXPECT_EQ(timers.nextWake(), utc("2026-03-01T09:00:00"));
}

// While the outcome of a change is unknown the runs due wait, and the pre-starts go on; once it
// is known, each run that waited runs once, late, and a one-shot timer ends as usual.
TEST_F(TimerServiceTest, RunsDueWhileTheOutcomeIsUnknownWaitUntilItIsKnown)
{
    seedModeTimers({{1, "2026-03-01T07:30:00", "away"}, {2, "2026-03-01T09:30:00", "sleep"}});
    database().noteOutcomeUnknown("the file cannot be read to tell whether it holds it",
                                  Database::Outcome::unknownCommit, 7);
    timers.process();
    context.clock = utc("2026-03-01T08:30:00");
    timers.process();
    EXPECT_EQ(record, (Record{"look", "look"})) << "the two pre-starts";
    EXPECT_EQ(store().timers().size(), 2u);

    ASSERT_TRUE(store().readFileAgain());
    timers.process();
    timers.process();
    EXPECT_EQ(record, (Record{"look", "look", "look", "away"}));
    EXPECT_EQ(store().getHouseModeCode(), HouseModeCode::away);
    EXPECT_EQ(store().timers().size(), 1u);
    EXPECT_EQ(rows("timer"), "1");
}

// A run whose own write meets an outcome the file cannot tell (here the one-shot's end, after its
// mode was switched) is the hub's own work, which nobody can ask for again: it is due again at its
// time and runs whole once the outcome is known, and the timer ends then, in memory and the file.
TEST_F(TimerServiceTest, ARunThatMeetsAnUnknownOutcomeRunsAgainOnceItIsKnown)
{
    seedModeTimers({{1, "2026-03-01T07:30:00", "away"}});
    onModeChange = [](HouseModeCode) {
        database().noteOutcomeUnknown("the file cannot be read to tell whether it holds it", Database::Outcome::unknownCommit, 7);
    };
    timers.process();
    onModeChange = nullptr;
    EXPECT_EQ(record, (Record{"look", "away"}));
    EXPECT_EQ(store().timers().size(), 1u) << "the file took no end of the timer";
    EXPECT_EQ(timers.nextWake(), utc("2026-03-01T07:30:00"));
    timers.process();
    EXPECT_EQ(record.size(), 2u) << "it waits for the outcome";

    ASSERT_TRUE(store().readFileAgain());
    timers.process();
    EXPECT_EQ(record, (Record{"look", "away", "look", "away"}));
    EXPECT_TRUE(store().timers().empty());
    EXPECT_EQ(rows("timer"), "0");
}

// A database that refuses every write: each request is answered with its text, and neither
// the store nor the schedules change.
TEST_F(TimerServiceTest, RequestsThatMeetARefusingDatabaseAreAnsweredWithTheirTexts)
{
    seedModeTimers({{1, "2026-03-01T10:00:00", "away"}});
    ASSERT_TRUE(database().exec("INSERT INTO macroroomdata (macroId, roomId, setJSON) "
                                "SELECT 101, min(roomId), '{\"heating\":{\"desired\":20}}' FROM room;"));
    ASSERT_TRUE(store().load());
    const std::string macros = rows("macro");
    Json::Value disable;
    disable["enabled"] = false;
    Json::Value toSleep;
    toSleep["action"] = "sleep";
    const struct {
        const char* trigger;
        std::function<bool()> request;
        const char* error;
    } cases[] = {
        {"BEFORE INSERT ON main.timer", [&] { return addModeTimer("2026-03-01T11:00:00", "home") != nullptr; },
         "failed to add timer"},
        {"BEFORE UPDATE ON main.timer", [&] { return edit(1, disable); }, "failed to edit timer"},
        {"BEFORE DELETE ON main.macroroomdata", [&] { return edit(1, toSleep); },
         "unable to clear existing actions during replace"},
    };
    for (const auto& test : cases) {
        RequestCapture::reset();
        ASSERT_TRUE(database().exec(std::string("CREATE TEMP TRIGGER refuse ") + test.trigger
                                    + " BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        EXPECT_FALSE(test.request()) << test.trigger;
        ASSERT_TRUE(database().exec("DROP TRIGGER temp.refuse;"));

        const std::vector<std::string> errors = RequestCapture::errorTexts();
        EXPECT_EQ(errors, std::vector<std::string>{test.error}) << test.trigger;
        EXPECT_EQ(RequestCapture::answers().size(), 1u) << test.trigger;
        EXPECT_EQ(store().timers().size(), 1u) << test.trigger;
        EXPECT_EQ(rows("timer"), "1") << test.trigger;
        EXPECT_EQ(rows("macro"), macros) << test.trigger;
        EXPECT_EQ(rows("macroroomdata WHERE macroId = 101"), "1") << test.trigger;
        EXPECT_TRUE(store().getTimer(1)->enabled()) << test.trigger;
        EXPECT_EQ(store().getTimer(1)->toJson()["action"], "away") << test.trigger;
        EXPECT_EQ(timers.nextWake(), utc("2026-03-01T10:00:00") - TimerService::preheatLead) << test.trigger;
    }
}

} // namespace
