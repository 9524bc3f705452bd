// Test runs and fire runs through their states: the sirens' commands and confirmations, the
// device groups, the reports to the alarm service, and what the rest of the home does
// meanwhile.
#include "ServiceE2eFixture.h"

namespace e2e {
namespace {

class FireAlarmRun : public FireAlarmFixture {
protected:
    bool sentPower(bool on, size_t from)
    {
        return bus
            .waitFor(
                [&](const MqttMessage& m) {
                    const json message = json::parse(m.payload, nullptr, false);
                    return m.topic == commandTopic("out_bin_switch", "14") &&
                           message.value("type", "") == "cmd.binary.set" && message.value("val", json()) == on;
                },
                kWait, from)
            .has_value();
    }
};

TEST_F(FireAlarmRun, TestRunSoundsAndStopsTheSirens)
{
    const size_t bus0 = bus.count();
    const size_t app0 = app.count();
    const size_t line0 = daemon.lineCount();
    EXPECT_EQ(answer(request("set", {{"alarmState", "test"}}))["success"], true);
    ASSERT_TRUE(waitForState("ready", "test_triggering", line0));
    EXPECT_TRUE(daemon.waitForLine("FireAlarm: setting timeout for 1800s", kWait, line0));
    EXPECT_TRUE(waitForSirenCommand("fire", bus0));
    EXPECT_TRUE(sentPower(true, bus0)) << "the light group switches its light on";
    const std::vector<json> started = serviceNotifications(app0);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["cmd"], "set");
    EXPECT_EQ(started[0]["param"]["alarmState"], "test");
    EXPECT_TRUE(started[0]["param"]["lastTested"].is_string());
    EXPECT_EQ(started[0]["param"]["_dbg"]["sirens_left"], 1);
    const size_t bus1 = bus.count();

    reportSiren("fire");
    ASSERT_TRUE(waitForState("test_triggering", "test_triggered", line0));
    EXPECT_TRUE(daemon.waitForLine("FireAlarm: all sirens triggered", kWait, line0));
    EXPECT_TRUE(daemon.waitForLine("FireAlarm: setting timeout for 10800s", kWait, line0));
    for (const json& message : messagesOn(commandTopic("thermostat", "15"), bus1))
        EXPECT_NE(message.value("type", ""), "cmd.setpoint.set") << message.dump();

    const size_t bus2 = bus.count();
    EXPECT_EQ(answer(request("set", {{"alarmState", "ready"}}))["success"], true);
    ASSERT_TRUE(waitForState("test_triggered", "test_untriggering", line0));
    EXPECT_TRUE(waitForSirenCommand("off", bus2));
    reportSiren("off");
    ASSERT_TRUE(waitForState("test_untriggering", "test_untriggered", line0));
    ASSERT_TRUE(waitForState("test_untriggered", "ready", line0));
    EXPECT_TRUE(daemon.waitForLine("FireAlarm: clearing timeout", kWait, line0));
    // A test is not a fire: nothing went to the alarm service.
    EXPECT_TRUE(reportsSince(bus0).empty());
    EXPECT_EQ(service()["alarmState"], "ready");
    app.expectSingleResponses();
}

TEST_F(FireAlarmRun, SmokeReportRaisesTheFireAlarmAfterTheAreaDelay)
{
    ASSERT_EQ(answer(request("edit", {{"delay", 1}}))["success"], true);
    const size_t bus0 = bus.count();
    const size_t app0 = app.count();
    const size_t line0 = daemon.lineCount();
    reportSmoke("smoke", "activ");
    ASSERT_TRUE(waitForState("ready", "area_triggered", line0));
    const std::optional<json> area = waitForAlarmState("area", app0);
    ASSERT_TRUE(area);
    EXPECT_EQ((*area)["param"]["areas"]["1"]["state"], "triggered") << area->dump();
    EXPECT_EQ((*area)["param"]["triggeredDevices"], json::array({detectorId}));
    EXPECT_EQ((*area)["param"]["triggeredRooms"], json::array({firstRoom}));
    // The area's siren sounds at once, before its delay has elapsed.
    EXPECT_TRUE(waitForSirenCommand("fire", bus0));

    ASSERT_TRUE(waitForState("area_triggered", "fire_triggering", line0));
    EXPECT_TRUE(sentPower(true, bus0));
    reportSiren("fire");
    ASSERT_TRUE(waitForState("fire_triggering", "fire_triggered", line0));
    ASSERT_TRUE(waitForMessage(alarmEventTopic, "evt.alarm.sirens_triggered", bus0));
    const std::vector<std::string> reports = reportsSince(bus0);
    EXPECT_EQ(reports, (std::vector<std::string>{"evt.alarm.ext_report fire activ",
                                                 "evt.alarm.ext_report fire_escalated activ",
                                                 "evt.alarm.sirens_triggered fire_escalated activ"}));
    const std::vector<json> escalation = messagesOn(alarmEventTopic, bus0);
    EXPECT_EQ(field(escalation.at(1), "/val/device_id"), "1");
    const json fire = service();
    EXPECT_EQ(fire["alarmState"], "fire");
    EXPECT_EQ(fire["areas"]["1"]["state"], "elapsed");
    EXPECT_TRUE(fire["lastTriggered"].is_string());

    const size_t bus1 = bus.count();
    EXPECT_EQ(answer(request("set", {{"alarmState", "ready"}}))["success"], true);
    ASSERT_TRUE(waitForState("fire_triggered", "fire_untriggering", line0));
    EXPECT_TRUE(waitForSirenCommand("off", bus1));
    reportSiren("off");
    ASSERT_TRUE(waitForState("fire_untriggered", "ready", line0));
    ASSERT_TRUE(waitForMessage(alarmEventTopic, "evt.alarm.sirens_triggered", bus1));
    EXPECT_EQ(reportsSince(bus1), (std::vector<std::string>{"evt.alarm.ext_report fire_escalated deactiv",
                                                            "evt.alarm.ext_report fire canceled_by_user",
                                                            "evt.alarm.sirens_triggered fire_escalated deactiv"}));
    const json over = service();
    EXPECT_EQ(over["alarmState"], "ready");
    EXPECT_EQ(over["areas"], json::object());
    EXPECT_EQ(over["triggeredDevices"], json::array());
    EXPECT_EQ(over["confirmed"], false);

    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_TRUE(SqliteFile(daemon.databasePath())
                    .scalar("SELECT lastTriggered FROM Service WHERE serviceName = 'fireAlarm';")
                    .has_value());
}

TEST_F(FireAlarmRun, ConfirmingAnAreaFromTheAppStartsTheFireAlarm)
{
    const size_t line0 = daemon.lineCount();
    const size_t app0 = app.count();
    EXPECT_EQ(answer(request("set", {{"areas", {{"2", {{"state", "confirmed"}}}}}}))["success"], true);
    ASSERT_TRUE(waitForState("ready", "fire_triggering", line0));
    // No siren stands in area 2, and the siren of area 1 sounds with every other: it is the
    // one left to confirm.
    const std::vector<json> notes = serviceNotifications(app0);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["param"]["confirmed"], true);
    EXPECT_EQ(notes[0]["param"]["alarmState"], "fire");
    EXPECT_EQ(notes[0]["param"]["areas"]["2"], json({{"state", "confirmed"}, {"delayLeft", nullptr}}));
    // Confirming again changes nothing; the alarm is a fire already.
    EXPECT_EQ(answer(request("set", {{"confirmed", true}}))["success"], true);
    reportSiren("fire");
    ASSERT_TRUE(waitForState("fire_triggering", "fire_triggered", line0));
    EXPECT_EQ(answer(request("set", {{"alarmState", "test"}}))["errors"][0]["msg"],
              "can not test the fire alarm when it is triggered");
}

TEST_F(FireAlarmRun, DisablingEndsTheAlarmAndARestartComesBackReady)
{
    const size_t line0 = daemon.lineCount();
    ASSERT_EQ(answer(request("set", {{"alarmState", "test"}}))["success"], true);
    ASSERT_TRUE(waitForState("ready", "test_triggering", line0));
    // A due timer waits while the alarm sounds.
    const json timer = answer({{"cmd", "add"}, {"component", "timer"}, {"param", {{"time", "2020-01-01T00:00:00"}, {"action", "away"}}}});
    ASSERT_EQ(timer["success"], true) << timer.dump();
    EXPECT_EQ(answer({{"cmd", "get"}, {"component", "house"}})["param"]["mode"], "home");

    const size_t bus0 = bus.count();
    EXPECT_EQ(answer(request("edit", {{"enabled", false}}))["success"], true);
    ASSERT_TRUE(waitForState("test_triggering", "ready", line0));
    EXPECT_TRUE(waitForSirenCommand("off", bus0));
    EXPECT_EQ(answer(request("edit", {{"enabled", true}}))["success"], true);
    EXPECT_EQ(service()["alarmState"], "ready");

    ASSERT_EQ(answer(request("set", {{"alarmState", "test"}}))["success"], true);
    ASSERT_EQ(daemon.stop(), 0);
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    const json after = service();
    EXPECT_EQ(after["alarmState"], "ready");
    EXPECT_TRUE(after["lastTested"].is_string());
    EXPECT_EQ(after["_dbg"]["sirens_left"], 0);
}

} // namespace
} // namespace e2e
