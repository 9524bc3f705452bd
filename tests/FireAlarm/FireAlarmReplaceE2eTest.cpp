// A restore or a factory reset while an alarm runs: the alarm ends as a client's "ready"
// ends it before the home goes, the end of a fire's sirens reported too, and the alarm of the
// home loaded after it reaches its sirens again.
#include "ServiceE2eFixture.h"
#include "harness/StorageFault.h"

#include <set>
#include <string>

namespace e2e {
namespace {

enum class Replacement { restore, factoryReset };
enum class Alarm { test, fire };

class FireAlarmReplace : public FireAlarmFixture, public testing::WithParamInterface<std::tuple<Replacement, Alarm>> {
protected:
    void reportLight(bool on)
    {
        ASSERT_TRUE(bus.publish(eventTopic("out_bin_switch", "14"),
                                serviceReport("out_bin_switch", "evt.binary.report", "bool", on).dump()));
    }
    json exportHome()
    {
        const json exported = answer({{"cmd", "get"}, {"component", "config"}, {"id", nullptr}});
        EXPECT_EQ(exported["success"], true);
        return exported["param"];
    }
    json restore(const json& home) { return answer({{"cmd", "edit"}, {"component", "config"}, {"param", home}}); }
};

TEST_P(FireAlarmReplace, EndsTheAlarmAndTheNextAlarmReachesTheSirens)
{
    const auto [replacement, alarm] = GetParam();
    // No delay: a smoke report is a fire at once.
    ASSERT_EQ(answer(request("edit", {{"delay", 0}}))["success"], true);
    const json home = exportHome();
    ASSERT_NO_FATAL_FAILURE(reportLight(false));
    ASSERT_NO_FATAL_FAILURE(settle());

    const size_t line0 = daemon.lineCount();
    const size_t bus0 = bus.count();
    if (alarm == Alarm::test) {
        ASSERT_EQ(answer(request("set", {{"alarmState", "test"}}))["success"], true);
        ASSERT_TRUE(waitForState("ready", "test_triggering", line0));
    } else {
        ASSERT_NO_FATAL_FAILURE(reportSmoke("smoke", "activ"));
        ASSERT_TRUE(daemon.waitForLine("--> 'fire_triggering'", kWait, line0));
    }
    ASSERT_TRUE(waitForSirenCommand("fire", bus0));
    ASSERT_TRUE(sentPower(true, bus0));
    EXPECT_EQ(service()["_dbg"]["sirens_left"], 1);

    const size_t bus1 = bus.count();
    if (replacement == Replacement::restore) {
        ASSERT_EQ(restore(home)["success"], true);
    } else {
        ASSERT_EQ(answer({{"cmd", "delete"}, {"component", "config"}, {"id", nullptr}})["success"], true);
    }
    // Silenced before the home went. No siren of that home can report that it stopped: the
    // alarm service hears it from the daemon at once, as after a client's "ready".
    EXPECT_TRUE(waitForSirenCommand("off", bus1));
    if (alarm == Alarm::fire) {
        EXPECT_TRUE(waitForMessage(alarmEventTopic, "evt.alarm.sirens_triggered", bus1));
        EXPECT_EQ(reportsSince(bus1), (std::vector<std::string>{"evt.alarm.ext_report fire_escalated deactiv",
                                                                "evt.alarm.ext_report fire canceled_by_user",
                                                                "evt.alarm.sirens_triggered fire_escalated deactiv"}));
    } else {
        EXPECT_TRUE(reportsSince(bus1).empty());
    }
    const json after = service();
    EXPECT_EQ(after["alarmState"], "ready");
    EXPECT_EQ(after["_dbg"]["sirens_left"], 0);
    if (replacement == Replacement::factoryReset) {
        ASSERT_EQ(restore(home)["success"], true);
    }

    // The home loaded now has the same siren as a new device: a fire sounds it and "ready"
    // silences it.
    ASSERT_NO_FATAL_FAILURE(reportSiren("off"));
    ASSERT_NO_FATAL_FAILURE(settle());
    const size_t line2 = daemon.lineCount();
    const size_t bus2 = bus.count();
    ASSERT_NO_FATAL_FAILURE(reportSmoke("smoke", "activ"));
    ASSERT_TRUE(daemon.waitForLine("--> 'fire_triggering'", kWait, line2));
    EXPECT_TRUE(waitForSirenCommand("fire", bus2));
    EXPECT_EQ(service()["_dbg"]["sirens_left"], 1);
    ASSERT_NO_FATAL_FAILURE(reportSiren("fire"));
    ASSERT_TRUE(waitForState("fire_triggering", "fire_triggered", line2));
    const size_t bus3 = bus.count();
    ASSERT_EQ(answer(request("set", {{"alarmState", "ready"}}))["success"], true);
    EXPECT_TRUE(waitForSirenCommand("off", bus3));
    ASSERT_NO_FATAL_FAILURE(reportSiren("off"));
    EXPECT_TRUE(waitForState("fire_untriggered", "ready", line2));
    app.expectSingleResponses();
}

std::string replaceCaseName(const testing::TestParamInfo<std::tuple<Replacement, Alarm>>& info)
{
    return std::string(std::get<0>(info.param) == Replacement::restore ? "Restore" : "FactoryReset") +
           (std::get<1>(info.param) == Alarm::test ? "DuringATest" : "DuringAFire");
}

INSTANTIATE_TEST_SUITE_P(, FireAlarmReplace,
                         testing::Combine(testing::Values(Replacement::restore, Replacement::factoryReset),
                                          testing::Values(Alarm::test, Alarm::fire)),
                         replaceCaseName);

// A replacement that cannot be written (every sync fails, as on a full disk) is refused and
// changes nothing: the home stays, with its fire, and neither the sirens nor the alarm service
// hear of an end. Either may fail already at the copy of the home it would replace, which the
// replaced home's listeners end their work on.
struct RefusedReplacement {
    Replacement replacement;
    std::set<std::string> errors;
};

class FireAlarmRefusedReplace : public FireAlarmFixture, public testing::WithParamInterface<RefusedReplacement> {};

TEST_P(FireAlarmRefusedReplace, KeepsTheFire)
{
    if (!StorageFault::available()) GTEST_SKIP() << "no strace";
    const json home = answer({{"cmd", "get"}, {"component", "config"}, {"id", nullptr}})["param"];
    ASSERT_EQ(answer(request("edit", {{"delay", 0}}))["success"], true);
    ASSERT_NO_FATAL_FAILURE(startFire());

    const json before = service();
    const size_t bus1 = bus.count();
    {
        StorageFault diskFull(daemon, StorageFaultMode::syncsNoSpace, 1);
        ASSERT_TRUE(diskFull.attached());
        const json refused = GetParam().replacement == Replacement::restore
            ? answer({{"cmd", "edit"}, {"component", "config"}, {"param", home}})
            : answer({{"cmd", "delete"}, {"component", "config"}, {"id", nullptr}});
        EXPECT_EQ(refused["success"], false);
        EXPECT_TRUE(GetParam().errors.contains(errorOf(refused))) << refused.dump();
    }
    ASSERT_NO_FATAL_FAILURE(settle());
    const json after = service();
    EXPECT_NE(before["alarmState"], "ready");
    EXPECT_EQ(after["alarmState"], before["alarmState"]);
    EXPECT_EQ(after["_dbg"]["sirens_left"], before["_dbg"]["sirens_left"]);
    EXPECT_TRUE(reportsSince(bus1).empty()) << testing::PrintToString(reportsSince(bus1));
    EXPECT_TRUE(messagesOn(commandTopic("siren_ctrl", "13"), bus1).empty());
    app.expectSingleResponses();
}

INSTANTIATE_TEST_SUITE_P(
    , FireAlarmRefusedReplace,
    testing::Values(RefusedReplacement{Replacement::restore,
                                       {"failed to keep current db", "failed to replace current db"}},
                    RefusedReplacement{Replacement::factoryReset,
                                       {"failed to keep current db", "unable to replace current db with empty one"}}),
    [](const testing::TestParamInfo<RefusedReplacement>& info) {
        return std::string(info.param.replacement == Replacement::restore ? "Restore" : "FactoryReset");
    });

} // namespace
} // namespace e2e
