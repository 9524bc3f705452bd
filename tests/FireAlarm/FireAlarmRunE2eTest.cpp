// Test runs and fire runs through their states: the sirens' commands and confirmations, the
// device groups, the reports to the alarm service, and what the rest of the home does
// meanwhile.
#include "ServiceE2eFixture.h"

#include <functional>

namespace e2e {
namespace {

// The tests below play the siren's part: the daemon commands it over the bus, and reportSiren
// sends the confirmation that moves the state on. Counts of bus messages, app frames and log lines
// are taken before an action, and the waits search from there, so that nothing older matches.
class FireAlarmRun : public FireAlarmFixture {};

// Walks one test run through its whole circle: ready, test_triggering, test_triggered,
// test_untriggering, test_untriggered and ready again.
TEST_F(FireAlarmRun, TestRunSoundsAndStopsTheSirens)
{
    const size_t bus0 = bus.count();
    const size_t app0 = app.count();
    const size_t line0 = daemon.lineCount();
    EXPECT_EQ(answer(request("set", {{"alarmState", "test"}}))["success"], true);
    ASSERT_TRUE(waitForState("ready", "test_triggering", line0));
    // The run gets 1800 s, half an hour, while a siren has yet to confirm. Once all have
    // confirmed, the timeout is set anew to 10800 s, three hours.
    EXPECT_TRUE(daemon.waitForLine("FireAlarm: setting timeout for 1800s", kWait, line0));
    EXPECT_TRUE(waitForSirenCommand("fire", bus0));
    EXPECT_TRUE(sentPower(true, bus0)) << "the light group switches its light on";
    // Read only after the state change and the commands were seen. The single notification already
    // carries the new state, the time of the test and the count of sirens.
    const std::vector<json> started = serviceNotifications(app0);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["cmd"], "set");
    EXPECT_EQ(started[0]["param"]["alarmState"], "test");
    EXPECT_TRUE(started[0]["param"]["lastTested"].is_string());
    // Counts the sirens that have yet to confirm. The home has one and it has not reported, so 1
    // is left.
    EXPECT_EQ(started[0]["param"]["_dbg"]["sirens_left"], 1);

    // The command alone does not make the alarm triggered. The state moves on when the siren
    // reports that it sounds.
    reportSiren("fire");
    ASSERT_TRUE(waitForState("test_triggering", "test_triggered", line0));
    EXPECT_TRUE(daemon.waitForLine("FireAlarm: all sirens triggered", kWait, line0));
    EXPECT_TRUE(daemon.waitForLine("FireAlarm: setting timeout for 10800s", kWait, line0));

    // A fresh mark, so that the command to stop is looked for only in what follows the request.
    const size_t bus2 = bus.count();
    EXPECT_EQ(answer(request("set", {{"alarmState", "ready"}}))["success"], true);
    ASSERT_TRUE(waitForState("test_triggered", "test_untriggering", line0));
    EXPECT_TRUE(waitForSirenCommand("off", bus2));
    reportSiren("off");
    // The siren's one report leads through two changes. The alarm passes test_untriggered and
    // reaches ready without further input.
    ASSERT_TRUE(waitForState("test_untriggering", "test_untriggered", line0));
    ASSERT_TRUE(waitForState("test_untriggered", "ready", line0));
    EXPECT_TRUE(daemon.waitForLine("FireAlarm: clearing timeout", kWait, line0));
    // A test is not a fire: nothing went to the alarm service.
    EXPECT_TRUE(reportsSince(bus0).empty());
    EXPECT_EQ(service()["alarmState"], "ready");
    app.expectSingleResponses();
}

// Takes a fire from the smoke report over the area stage to the full alarm and back, and checks at
// each stage what the app, the sirens and the alarm service get to hear.
TEST_F(FireAlarmRun, SmokeReportRaisesTheFireAlarmAfterTheAreaDelay)
{
    // One second keeps the area stage as a state of its own while the test stays quick. With a
    // delay of 0 the report would be a fire at once.
    ASSERT_EQ(answer(request("edit", {{"delay", 1}}))["success"], true);
    const size_t bus0 = bus.count();
    const size_t app0 = app.count();
    const size_t line0 = daemon.lineCount();
    reportSmoke("smoke", "activ");
    ASSERT_TRUE(waitForState("ready", "area_triggered", line0));
    const std::optional<json> area = waitForAlarmState("area", app0);
    ASSERT_TRUE(area);
    EXPECT_EQ((*area)["param"]["areas"]["1"]["state"], "triggered") << area->dump();
    // The app learns both the device and its room, each as a list of ids.
    EXPECT_EQ((*area)["param"]["triggeredDevices"], json::array({detectorId}));
    EXPECT_EQ((*area)["param"]["triggeredRooms"], json::array({firstRoom}));
    // The area's siren sounds at once, before its delay has elapsed.
    EXPECT_TRUE(waitForSirenCommand("fire", bus0));

    // Nothing is sent in between: the area's delay running out is what raises the fire.
    ASSERT_TRUE(waitForState("area_triggered", "fire_triggering", line0));
    EXPECT_TRUE(sentPower(true, bus0));
    reportSiren("fire");
    ASSERT_TRUE(waitForState("fire_triggering", "fire_triggered", line0));
    ASSERT_TRUE(waitForMessage(alarmEventTopic, "evt.alarm.sirens_triggered", bus0));
    // The wait above is for the last of the three reports, so the list is complete when it is
    // read. The order counts as well: smoke in the area, the escalation, and then the sirens once
    // they have confirmed.
    const std::vector<std::string> reports = reportsSince(bus0);
    EXPECT_EQ(reports, (std::vector<std::string>{"evt.alarm.ext_report fire activ",
                                                 "evt.alarm.ext_report fire_escalated activ",
                                                 "evt.alarm.sirens_triggered fire_escalated activ"}));
    // Index 1 is the escalation, the second report in the list above. It still names the detector
    // that started the fire.
    const std::vector<json> escalation = messagesOn(alarmEventTopic, bus0);
    EXPECT_EQ(field(escalation.at(1), "/val/device_id"), "1");
    const json fire = service();
    EXPECT_EQ(fire["alarmState"], "fire");
    // The area reached the fire by its delay, so it reads "elapsed", where a client's word would
    // have made it "confirmed".
    EXPECT_EQ(fire["areas"]["1"]["state"], "elapsed");
    EXPECT_TRUE(fire["lastTriggered"].is_string());

    const size_t bus1 = bus.count();
    EXPECT_EQ(answer(request("set", {{"alarmState", "ready"}}))["success"], true);
    ASSERT_TRUE(waitForState("fire_triggered", "fire_untriggering", line0));
    EXPECT_TRUE(waitForSirenCommand("off", bus1));
    reportSiren("off");
    ASSERT_TRUE(waitForState("fire_untriggered", "ready", line0));
    // The end of the sirens is reported last, so waiting for it keeps the comparison below from
    // reading a list that is still growing.
    ASSERT_TRUE(waitForMessage(alarmEventTopic, "evt.alarm.sirens_triggered", bus1));
    EXPECT_EQ(reportsSince(bus1), (std::vector<std::string>{"evt.alarm.ext_report fire_escalated deactiv",
                                                            "evt.alarm.ext_report fire canceled_by_user",
                                                            "evt.alarm.sirens_triggered fire_escalated deactiv"}));
    // Ready also means that the fire's traces are gone: no area, no device and no confirmation may
    // carry over into the next alarm.
    const json over = service();
    EXPECT_EQ(over["alarmState"], "ready");
    EXPECT_EQ(over["areas"], json::object());
    EXPECT_EQ(over["triggeredDevices"], json::array());
    EXPECT_EQ(over["confirmed"], false);

    // The time of the fire has to be in the file, which can be read only once the daemon has let
    // go of it. In a home without a fire this column is NULL.
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_TRUE(SqliteFile(daemon.databasePath())
                    .scalar("SELECT lastTriggered FROM Service WHERE serviceName = 'fireAlarm';")
                    .has_value());
}

// A client's confirmation replaces both the smoke report and the delay: the alarm goes from ready
// straight to fire_triggering, without the area stage.
TEST_F(FireAlarmRun, ConfirmingAnAreaFromTheAppStartsTheFireAlarm)
{
    const size_t line0 = daemon.lineCount();
    const size_t app0 = app.count();
    EXPECT_EQ(answer(request("set", {{"areas", {{"2", {{"state", "confirmed"}}}}}}))["success"], true);
    ASSERT_TRUE(waitForState("ready", "fire_triggering", line0));
    // No siren stands in area 2, and the siren of area 1 sounds with every other: it is the
    // one left to confirm.
    const std::vector<json> notes = serviceNotifications(app0);
    // Confirming one area sets the confirmation of the whole alarm as well, and a single
    // notification tells both.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["param"]["confirmed"], true);
    EXPECT_EQ(notes[0]["param"]["alarmState"], "fire");
    // Without a countdown there is no time left to show, so delayLeft is null rather than 0.
    EXPECT_EQ(notes[0]["param"]["areas"]["2"], json({{"state", "confirmed"}, {"delayLeft", nullptr}}));
    // Confirming again changes nothing; the alarm is a fire already.
    EXPECT_EQ(answer(request("set", {{"confirmed", true}}))["success"], true);
    reportSiren("fire");
    ASSERT_TRUE(waitForState("fire_triggering", "fire_triggered", line0));
    // A test must not take the place of a running fire, so the request is refused while the fire
    // is triggered.
    EXPECT_EQ(answer(request("set", {{"alarmState", "test"}}))["errors"][0]["msg"],
              "can not test the fire alarm when it is triggered");
}

// While the alarm sounds, a one-shot timer that falls due is taken away without running its
// action, and nothing brings it back once the alarm is over.
TEST_F(FireAlarmRun, DisablingEndsTheAlarmAndARestartComesBackReady)
{
    const size_t line0 = daemon.lineCount();
    ASSERT_EQ(answer(request("set", {{"alarmState", "test"}}))["success"], true);
    ASSERT_TRUE(waitForState("ready", "test_triggering", line0));
    // Taken before the timer is added, since a timer that is already due may be gone soon after
    // its answer.
    const size_t app0 = app.count();
    // The time lies in the past, so the timer is due as soon as it exists. Its action would switch
    // the house to "away", which makes a wrongly run timer visible.
    const json timer = answer({{"cmd", "add"}, {"component", "timer"}, {"param", {{"time", "2020-01-01T00:00:00"}, {"action", "away"}}}});
    ASSERT_EQ(timer["success"], true) << timer.dump();
    const json timerId = timer["param"]["id"];
    // Matches the id as well, so that the removal of another timer would not count.
    const auto isTimerDeleted = [&](const json& frame) {
        return field(frame, "/msg/type") == "notify" && field(frame, "/msg/data/cmd") == "delete" &&
               field(frame, "/msg/data/component") == "timer" && field(frame, "/msg/data/id") == timerId;
    };
    ASSERT_TRUE(app.waitFor(isTimerDeleted, kWait, app0)) << "a due one-shot timer is removed";
    EXPECT_EQ(answer({{"cmd", "get"}, {"component", "house"}})["param"]["mode"], "home");
    EXPECT_EQ(answer({{"cmd", "get"}, {"component", "timer"}, {"id", timerId}})["success"], false);

    const size_t bus0 = bus.count();
    EXPECT_EQ(answer(request("edit", {{"enabled", false}}))["success"], true);
    // Disabling goes straight to ready. It does not wait in test_untriggering for the siren's
    // report, though the siren is still told to stop.
    ASSERT_TRUE(waitForState("test_triggering", "ready", line0));
    EXPECT_TRUE(waitForSirenCommand("off", bus0));
    // Enabling again must bring back neither the alarm nor the timer's action, so the state and
    // the house mode are both read afterwards.
    EXPECT_EQ(answer(request("edit", {{"enabled", true}}))["success"], true);
    EXPECT_EQ(service()["alarmState"], "ready");
    EXPECT_EQ(answer({{"cmd", "get"}, {"component", "house"}})["param"]["mode"], "home");
    // The mode read above shows only the end state. Going through the frames also finds a switch
    // to "away" that was undone in the meantime.
    for (const std::string& text : app.frames()) {
        // With exceptions turned off, a frame that is not JSON gives a discarded value instead of
        // ending the test.
        const json frame = json::parse(text, nullptr, false);
        if (field(frame, "/msg/data/component") == "house") {
            EXPECT_NE(field(frame, "/msg/data/param/mode"), "away") << "the timer's mode was taken: " << text;
        }
    }

    // Stops the daemon in the middle of a test. After the restart the time of the test is still
    // known, but the alarm itself is not resumed.
    ASSERT_EQ(answer(request("set", {{"alarmState", "test"}}))["success"], true);
    ASSERT_EQ(daemon.stop(), 0);
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    const json after = service();
    EXPECT_EQ(after["alarmState"], "ready");
    EXPECT_TRUE(after["lastTested"].is_string());
    EXPECT_EQ(after["_dbg"]["sirens_left"], 0);
}

// The home of the fixture with a heating switch and a temperature sensor in the
// thermostat's room.
class FireAlarmRoomHeating : public FireAlarmRun {
protected:
    // Calls the SetUp of DaemonFixture directly, because the additional devices must be in the
    // database before the daemon starts. Once it runs, it holds the file locked.
    void SetUp() override
    {
        DaemonFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(createDatabase());
        // The group ch_1 in the report is the one named by the device row below, which ties the
        // device to this switch.
        const json heater = zwaveNodeInclusionReport(
            "16", {{"product_hash", "zw_1_2_7"}, {"product_name", "Heater"}, {"manufacturer_id", "1"},
                   {"groups", {"ch_1"}}, {"services", {zwaveNodeService("out_bin_switch", "16", 1)}}});
        const json sensor = zwaveNodeInclusionReport(
            "17", {{"product_hash", "zw_1_2_8"}, {"product_name", "Sensor"}, {"manufacturer_id", "1"},
                   {"groups", {"ch_1"}}, {"services", {zwaveNodeService("sensor_temp", "17", 1, {{"sup_units", {"C"}}})}}});
        // The things are stored first, then the devices that refer to them by thing id: thing 5 is
        // address 16 and thing 6 is address 17. Both devices go into room 102, and only the switch
        // has the function "heating".
        const std::string script = homeScript() + storedZwaveThing(5, "16", heater.dump()) +
                                   storedZwaveThing(6, "17", sensor.dump()) +
                                   "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES "
                                   "(5, 'vesk', 'heating', 102, 5, 'ch_1'), (6, 'vesk', NULL, 102, 6, 'ch_1');";
        ASSERT_TRUE(SqliteFile(daemon.databasePath()).exec(script)) << script;
        ASSERT_NO_FATAL_FAILURE(startDaemon());
    }

    // Waits for a message on the topic that also satisfies the given check. The order of the
    // conditions matters: the check runs only on a payload that was parsed, so it may access
    // members freely.
    bool commanded(const std::string& topic, const std::function<bool(const json&)>& wanted, size_t from)
    {
        return bus
            .waitFor(
                [&](const MqttMessage& m) {
                    const json message = json::parse(m.payload, nullptr, false);
                    return m.topic == topic && !message.is_discarded() && wanted(message);
                },
                kWait, from)
            .has_value();
    }
    // Changes the target of the room as a client would. The room then works out by itself whether
    // to heat and what to send.
    json setDesired(double desired)
    {
        return answer({{"cmd", "set"}, {"component", "room"}, {"id", secondRoom},
                       {"param", {{"heating", {{"desired", desired}}}}}});
    }
};

// The room asks for heat while the alarm sounds: neither its thermostat nor its heating
// switch hears of it, and the room's next change after the alarm reaches both.
TEST_F(FireAlarmRoomHeating, RoomHeatingHoldsStillWhileTheAlarmSounds)
{
    // The alarm's own heater group leaves both alone, so that whatever they get is the room's.
    ASSERT_EQ(answer(request("edit", {{"heaters", {{"4", {{"power", nullptr}}}, {"5", {{"power", nullptr}}}}}}))["success"],
              true);
    // Both marks precede the alarm, so the search for unwanted commands further down covers the
    // alarm from its first moment.
    const size_t line0 = daemon.lineCount();
    const size_t bus0 = bus.count();
    ASSERT_EQ(answer(request("set", {{"alarmState", "test"}}))["success"], true);
    ASSERT_TRUE(waitForState("ready", "test_triggering", line0));
    ASSERT_TRUE(waitForSirenCommand("fire", bus0));

    // Cold, and a higher target: the room would switch its heater on and send the target.
    const size_t app0 = app.count();
    // At 15 degrees and with a target of 24 the room has a clear need for heat.
    ASSERT_TRUE(bus.publish("pt:j1/mt:evt" + zwaveNodeServiceAddress("sensor_temp", "17", 1),
                            serviceReport("sensor_temp", "evt.sensor.report", "float", 15.0, {{"unit", "C"}}).dump()));
    ASSERT_EQ(setDesired(24)["success"], true);
    // Waits for the room's own decision to heat. Without this proof a quiet bus could just mean
    // that the room had not got round to it.
    const auto roomHeats = [&](const json& frame) {
        return field(frame, "/msg/data/component") == "room" && field(frame, "/msg/data/id") == secondRoom &&
               field(frame, "/msg/data/changes/heating/power") == "on";
    };
    ASSERT_TRUE(app.waitFor(roomHeats, kWait, app0)) << "the room wants heat";
    const auto targetIs24 = [&](const json& frame) {
        return field(frame, "/msg/data/component") == "room" && field(frame, "/msg/data/id") == secondRoom &&
               field(frame, "/msg/data/changes/heating/target") == 24;
    };
    ASSERT_TRUE(app.waitFor(targetIs24, kWait, app0)) << "the room's target is 24";

    const size_t bus1 = bus.count();
    ASSERT_EQ(answer(request("set", {{"alarmState", "ready"}}))["success"], true);
    ASSERT_TRUE(waitForSirenCommand("off", bus1));
    ASSERT_NO_FATAL_FAILURE(reportSiren("off"));
    ASSERT_TRUE(waitForState("test_untriggered", "ready", line0));
    // Everything sent while the alarm sounded lies before the siren's "off".
    const std::vector<MqttMessage> all = bus.messages();
    // Finds the first siren command after the request to end the alarm. If there were none, the
    // index would reach the end of the list and the assertion would fail.
    size_t sirenOff = bus1;
    while (sirenOff < all.size() && all[sirenOff].topic != commandTopic("siren_ctrl", "13")) ++sirenOff;
    ASSERT_LT(sirenOff, all.size());
    // Looks at all that was sent from before the alarm up to the siren's "off". What the devices
    // get after that is not judged here.
    for (size_t i = bus0; i < sirenOff; ++i) {
        EXPECT_NE(all[i].topic, commandTopic("thermostat", "15")) << all[i].payload;
        EXPECT_NE(all[i].topic, commandTopic("out_bin_switch", "16")) << all[i].payload;
    }

    // The target moves from 24 to 25, a real change, so the room has something to send again. The
    // mark keeps earlier commands from being taken for its result.
    const size_t bus2 = bus.count();
    ASSERT_EQ(setDesired(25)["success"], true);
    EXPECT_TRUE(commanded(commandTopic("out_bin_switch", "16"),
                          [](const json& m) { return m["type"] == "cmd.binary.set" && m["val"] == true; }, bus2));
    EXPECT_TRUE(commanded(commandTopic("thermostat", "15"),
                          [](const json& m) {
                              // The temperature is sent as text. It is checked to be a string
                              // before it is converted, and compared as a number, so "25" and
                              // "25.0" both pass.
                              return m["type"] == "cmd.setpoint.set" && field(m, "/val/temp").is_string() &&
                                     std::stod(m["val"]["temp"].get<std::string>()) == 25;
                          },
                          bus2));
}

} // namespace
} // namespace e2e
