// The fire alarm driven by the home: a detector's alarm, silence and test reports, the alarm
// service's remote commands, the areas' states and the changes of the home model.
#include "ServiceE2eFixture.h"

namespace e2e {
namespace {

// Drives a running daemon from outside, with commands and device reports on the bus and requests
// from an app, and judges it by its log lines, its bus messages and the service's JSON. Counts
// taken before an action (bus0, line0) limit the later waits and lists to what came after it, so
// they have to be taken before the action is sent.
class FireAlarmInputs : public FireAlarmFixture {
protected:
    // The value type is a parameter apart from the value, so a test can send a good value under a
    // wrong type.
    void remoteCommand(const std::string& type, json val, const std::string& valueType = "object")
    {
        const json command = {{"serv", "alarm_service"}, {"type", type},  {"val_t", valueType}, {"val", val},
                              {"props", json::object()}, {"tags", json::array()}, {"ver", "1"}, {"src", "as"}};
        ASSERT_TRUE(bus.publish(alarmCommandTopic, command.dump()));
    }
    // A null timeout leaves the key out of the command, which is not the same as 0: without it the
    // daemon chooses the wait, while 0 ends the wait at once.
    void activation(const std::string& status, const std::string& site, json timeout = nullptr,
                    const std::string& valueType = "object")
    {
        json val = {{"event", "fire_escalated"}, {"status", status}, {"origin_site_id", site}};
        if (!timeout.is_null()) val["timeout"] = timeout;
        remoteCommand("cmd.alarm.remote_activation", val, valueType);
    }
    // Sent as "str_map", unlike the activation: the same command sent as "object" is ignored.
    void triggerSirens(const std::string& status, const std::string& site)
    {
        remoteCommand("cmd.alarm.trigger_sirens",
                      {{"event", "fire_escalated"}, {"status", status}, {"origin_site_id", site}}, "str_map");
    }
    // Settles first, so the state returned includes the effect of what was sent before. This is
    // the inner state, finer than the "alarmState" property, which already reads "fire" while this
    // one is "remote_wait_trigger".
    std::string alarmState()
    {
        settle();
        return service()["_dbg"]["alrm_state"];
    }
    // Filters by type because siren and detector reports arrive on the same topic. The default in
    // value() lets a message without a type be skipped instead of throwing.
    std::vector<json> remoteReports(size_t from) const
    {
        std::vector<json> found;
        for (const json& message : messagesOn(alarmEventTopic, from)) {
            if (message.value("type", "") == "evt.alarm.remote_activation") found.push_back(message["val"]);
        }
        return found;
    }
    // The adapter reports the node gone; returns once its device's deletion was notified.
    void exclude(const std::string& node)
    {
        // Counted before publishing, so the deletion of an earlier node cannot satisfy the wait.
        const size_t from = app.count();
        const json exclusion = {{"serv", "zwave-ad"}, {"type", "evt.thing.exclusion_report"}, {"val_t", "object"},
                                {"val", {{"address", node}}}};
        ASSERT_TRUE(bus.publish("pt:j1/mt:evt/rt:ad/rn:zw/ad:1", exclusion.dump()));
        ASSERT_TRUE(app.waitFor([](const json& f) { return isNotify(f, "delete", "device"); }, kWait, from));
    }
    // The exact value of a report. Comparisons with it also prove that neither the command's
    // timeout nor the site's name is passed on.
    static json remoteReport(const std::string& status, const std::string& site)
    {
        return {{"event", "fire_escalated"}, {"status", status}, {"origin_site_id", site}};
    }
};

TEST_F(FireAlarmInputs, InvalidRemoteCommandsChangeNothing)
{
    const size_t bus0 = bus.count();
    const size_t line0 = daemon.lineCount();
    const json good = {{"event", "fire_escalated"}, {"status", "activ"}, {"origin_site_id", "S"}};
    // From here on each command is spoilt in one point: an unknown type, a wrong value type for
    // either command, a value that is no object, a wrong event, a wrong status, then an empty and
    // an absent site id.
    remoteCommand("cmd.alarm.other", good);
    remoteCommand("cmd.alarm.remote_activation", good, "string");
    remoteCommand("cmd.alarm.trigger_sirens", good, "object");
    remoteCommand("cmd.alarm.remote_activation", "x");
    remoteCommand("cmd.alarm.remote_activation", {{"event", "fire"}, {"status", "activ"}, {"origin_site_id", "S"}});
    // A status that the fire reports use, but one that neither starts nor ends a remote
    // activation.
    remoteCommand("cmd.alarm.remote_activation",
                  {{"event", "fire_escalated"}, {"status", "canceled_by_user"}, {"origin_site_id", "S"}});
    remoteCommand("cmd.alarm.remote_activation", {{"event", "fire_escalated"}, {"status", "activ"}, {"origin_site_id", ""}});
    remoteCommand("cmd.alarm.remote_activation", {{"event", "fire_escalated"}, {"status", "activ"}});
    // The right command on another topic.
    const json other = {{"serv", "alarm_service"}, {"type", "cmd.alarm.remote_activation"}, {"val_t", "object"},
                        {"val", good}, {"ver", "1"}, {"src", "as"}};
    ASSERT_TRUE(bus.publish("pt:j1/mt:cmd/rt:app/rn:alarm_service/ad:2", other.dump()));
    // A command on the topic where the daemon sends its own events. remoteReports() does not count
    // this message, since its type is the command's.
    ASSERT_TRUE(bus.publish(alarmEventTopic, other.dump()));
    // alarmState() settles, so the two checks after it look at the outcome of all the commands
    // above.
    EXPECT_EQ(alarmState(), "ready");
    EXPECT_TRUE(remoteReports(bus0).empty());
    // These commands are dropped without a log line, whereas one that passes a bound is refused
    // with a line.
    EXPECT_EQ(daemon.lines(startingWith("FireAlarm: "), line0), std::vector<std::string>{});
}

// The sites in force are bounded in number, and in the lengths of their ids and names: what
// passes a bound is refused with a line, without a report or a change.
TEST_F(FireAlarmInputs, RemoteActivationsBeyondTheirBoundsAreRefused)
{
    // The long timeout keeps the wait from running out while hundreds of sites are being
    // activated.
    const auto activate = [&](const std::string& site, const std::string& name) {
        remoteCommand("cmd.alarm.remote_activation", {{"event", "fire_escalated"}, {"status", "activ"},
                                                      {"origin_site_id", site}, {"origin_site_name", name},
                                                      {"timeout", 900}});
    };
    const size_t bus0 = bus.count();
    const size_t line0 = daemon.lineCount();
    // One byte over each bound: 65 against 64 for the id, 257 against 256 for the name.
    activate(std::string(65, 's'), "far");
    activate("A", std::string(257, 'n'));
    EXPECT_EQ(alarmState(), "ready");
    EXPECT_TRUE(remoteReports(bus0).empty());
    EXPECT_TRUE(daemon.waitForLine(
        "FireAlarm: refusing a remote activation: origin_site_id of 65 bytes (at most 64)", kWait, line0));
    EXPECT_TRUE(daemon.waitForLine(
        "FireAlarm: refusing a remote activation: site 'A': origin_site_name of 257 bytes (at most 256)", kWait,
        line0));

    // Exactly at both bounds, so accepted. With site-1 to site-255 from the loop, that makes the
    // 256 sites that may be in force together.
    activate(std::string(64, 's'), std::string(256, 'n'));
    for (int site = 1; site < 256; ++site) activate("site-" + std::to_string(site), "Flat");
    EXPECT_EQ(alarmState(), "remote_wait_trigger");
    EXPECT_EQ(remoteReports(bus0).size(), 256u);
    const size_t bus1 = bus.count();
    activate("one-more", "Flat");
    // The full table does not stop this one, because a site in force needs no new place. It is
    // reported again, so one report is expected from the two commands.
    activate("site-7", "Flat 7"); // in force already: its name changes
    EXPECT_EQ(alarmState(), "remote_wait_trigger");
    EXPECT_EQ(remoteReports(bus1), std::vector<json>{remoteReport("activ", "site-7")});
    EXPECT_TRUE(daemon.waitForLine(
        "FireAlarm: refusing a remote activation: site 'one-more': 256 sites are in force already", kWait, line0));
}

// Two sites in force: the first one's activation starts the wait; the last one's end starts
// the wait for the end; the command's time-out chooses how long each wait is.
TEST_F(FireAlarmInputs, RemoteActivationRunsThroughTheRemoteStates)
{
    const size_t bus0 = bus.count();
    const size_t line0 = daemon.lineCount();
    activation("activ", "A", 900);
    ASSERT_TRUE(waitForState("ready", "remote_wait_trigger", line0));
    EXPECT_TRUE(daemon.waitForLine("FireAlarm: setting timeout for 900s", kWait, line0));
    // B joins while the wait of A is running; its timeout of 1 s must not replace the 900 s
    // already set.
    activation("activ", "B", 1);
    EXPECT_EQ(alarmState(), "remote_wait_trigger");
    EXPECT_EQ(service()["alarmState"], "fire");
    // Only an "activ" sets off the sirens, so the wait goes on.
    triggerSirens("deactiv", "A");
    EXPECT_EQ(alarmState(), "remote_wait_trigger");
    triggerSirens("activ", "Z"); // the site is not compared
    ASSERT_TRUE(waitForState("remote_wait_trigger", "remote_triggering", line0));
    EXPECT_TRUE(waitForSirenCommand("fire", bus0));
    // The state stays at remote_triggering until a siren reports that it sounds, so the test has
    // to answer in the siren's place.
    reportSiren("fire");
    ASSERT_TRUE(waitForState("remote_triggering", "remote_triggered", line0));
    const std::optional<json> sounding = waitForMessage(alarmEventTopic, "evt.alarm.sirens_triggered", bus0);
    ASSERT_TRUE(sounding);
    // The report names A, the first site in force, and not the Z of the command that set off the
    // sirens.
    EXPECT_EQ((*sounding)["val"], remoteReport("activ", "A"));
    // A client cannot start a test over a remote alarm: the request fails with this message.
    EXPECT_EQ(answer(request("set", {{"alarmState", "test"}}))["errors"][0]["msg"],
              "can not test the fire alarm when it is triggered remotely");

    // B is still in force, so the end of A is reported but does not begin the wait for the end.
    activation("deactiv", "A");
    activation("deactiv", "C"); // not in force: no report
    EXPECT_EQ(alarmState(), "remote_triggered");
    // A new mark, so that the "off" command and the second siren report cannot be mistaken for
    // those of the start.
    const size_t bus1 = bus.count();
    activation("deactiv", "B", 1);
    ASSERT_TRUE(waitForState("remote_triggered", "remote_wait_untrigger", line0));
    EXPECT_TRUE(daemon.waitForLine("FireAlarm: setting timeout for 1s", kWait, line0));
    // Its time-out ends the wait.
    ASSERT_TRUE(waitForState("remote_wait_untrigger", "remote_untriggering", line0));
    EXPECT_TRUE(waitForSirenCommand("off", bus1));
    reportSiren("off");
    ASSERT_TRUE(waitForState("remote_untriggered", "ready", line0));
    const std::optional<json> stopped = waitForMessage(alarmEventTopic, "evt.alarm.sirens_triggered", bus1);
    ASSERT_TRUE(stopped);
    // Still A, although A was withdrawn before B: the site named at the start is kept until the
    // alarm is over.
    EXPECT_EQ((*stopped)["val"], remoteReport("deactiv", "A"));
    EXPECT_EQ(remoteReports(bus0), (std::vector<json>{remoteReport("activ", "A"), remoteReport("activ", "B"),
                                                      remoteReport("deactiv", "A"), remoteReport("deactiv", "B")}));
}

TEST_F(FireAlarmInputs, RemoteTimeoutsAreTheCommandsOwn)
{
    // A number above 900 is cut to 900, and a fraction is kept. A timeout that arrives as a string
    // is not used, and the wait is 120 s: "300" is sent as one, and the 5 becomes "5" below.
    const struct {
        json timeout;
        const char* valueType;
        const char* line;
    } cases[] = {
        {901, "object", "FireAlarm: setting timeout for 900s"},
        {"300", "object", "FireAlarm: setting timeout for 120s"},
        {5, "str_map", "FireAlarm: setting timeout for 120s"},
        {1.5, "object", "FireAlarm: setting timeout for 1.5s"},
    };
    for (const auto& row : cases) {
        // Taken anew in each round: two rows expect the same 120 s line, and the first one's would
        // otherwise satisfy the second.
        const size_t line0 = daemon.lineCount();
        // The values of a "str_map" are strings, so the number is turned into one here. get<int>()
        // runs for that row alone and never meets the string "300".
        activation("activ", "T", row.valueType == std::string("str_map") ? json(std::to_string(row.timeout.get<int>())) : row.timeout,
                   row.valueType);
        EXPECT_TRUE(daemon.waitForLine(row.line, kWait, line0)) << row.timeout.dump();
        // A client's "ready" ends the wait at once.
        EXPECT_EQ(answer(request("set", {{"alarmState", "ready"}}))["success"], true);
        EXPECT_TRUE(waitForState("remote_wait_trigger", "ready", line0)) << row.timeout.dump();
    }
    // A wait of 0 s ends at the next pass: the sirens sound.
    const size_t line1 = daemon.lineCount();
    // 0 is a valid timeout and does not fall back to 120 s.
    activation("activ", "T", 0);
    EXPECT_TRUE(waitForState("remote_wait_trigger", "remote_triggering", line1));
    // Even a wait of 0 s ends through the ordinary time-out, not by a shortcut straight to the
    // sirens.
    EXPECT_TRUE(daemon.waitForLine("FireAlarm: timeout elapsed", kWait, line1));
}

TEST_F(FireAlarmInputs, DetectorAlarmSilenceAndTest)
{
    // A delay of 300 s keeps the area from becoming a fire by itself while the steps below run.
    ASSERT_EQ(answer(request("edit", {{"delay", 300}}))["success"], true);
    const size_t bus0 = bus.count();
    const size_t line0 = daemon.lineCount();
    reportSmoke("smoke", "activ");
    ASSERT_TRUE(waitForState("ready", "area_triggered", line0));
    // A repeat from the same detector is reported once more, but tagged "duplicate", and does not
    // list the detector twice.
    reportSmoke("smoke", "activ");
    settle();
    EXPECT_EQ(reportsSince(bus0), (std::vector<std::string>{"evt.alarm.ext_report fire activ",
                                                            "evt.alarm.ext_report fire activ"}));
    const std::vector<json> fires = messagesOn(alarmEventTopic, bus0);
    EXPECT_EQ(fires.at(0)["tags"], json::array());
    EXPECT_EQ(fires.at(1)["tags"], json::array({"duplicate"}));
    EXPECT_EQ(service()["triggeredDevices"], json::array({detectorId}));

    // Silenced at the detector: its area goes back to ready, and with it the alarm.
    const size_t bus1 = bus.count();
    reportSmoke("silenced", "activ", {{"silenced_by", "button"}});
    ASSERT_TRUE(waitForState("area_triggered", "ready", line0));
    EXPECT_TRUE(waitForSirenCommand("off", bus1));
    ASSERT_TRUE(waitForMessage(alarmEventTopic, "evt.alarm.ext_report", bus1));
    // Silencing by the button counts as a person's decision: the report says "canceled_by_user",
    // where silencing by a command further down gives "deactiv".
    EXPECT_EQ(reportsSince(bus1), (std::vector<std::string>{"evt.alarm.ext_report fire canceled_by_user"}));

    // A test report resets the area too, and never starts a test.
    reportSmoke("smoke", "activ");
    ASSERT_TRUE(waitForState("ready", "area_triggered", line0));
    // The log already holds a change from area_triggered to ready, from the silencing above; the
    // new mark makes the wait look for a second one.
    const size_t line1 = daemon.lineCount();
    reportSmoke("smoke_test", "activ");
    ASSERT_TRUE(waitForState("area_triggered", "ready", line1));
    // Counts over the whole log, without a starting line, so no earlier step may have started a
    // test either.
    EXPECT_EQ(daemon.countLines("FireAlarm: changing state 'ready' --> 'test_triggering'"), 0u);

    // Silenced by a command: the detector's entry goes with a "deactiv".
    reportSmoke("smoke", "activ");
    // Lets the "activ" report go out before bus2 is taken, so that the "deactiv" is the one report
    // counted after it.
    settle();
    const size_t bus2 = bus.count();
    reportSmoke("silenced", "activ", {{"silenced_by", "command"}});
    ASSERT_TRUE(waitForMessage(alarmEventTopic, "evt.alarm.ext_report", bus2));
    EXPECT_EQ(reportsSince(bus2), (std::vector<std::string>{"evt.alarm.ext_report fire deactiv"}));
    EXPECT_EQ(alarmState(), "ready");

    // A detector in the blacklist is not heard.
    ASSERT_EQ(answer(request("edit", {{"blacklist", {{"1", {{"events", "all"}}}}}}))["success"], true);
    const size_t bus3 = bus.count();
    reportSmoke("smoke", "activ");
    // Settling here also gives an unwanted report the time to appear before the next line looks
    // for it.
    EXPECT_EQ(alarmState(), "ready");
    EXPECT_TRUE(reportsSince(bus3).empty());
}

TEST_F(FireAlarmInputs, RemoteActivationIsIgnoredDuringAFire)
{
    // Without a delay the detector's report leads straight to a fire, the state in which remote
    // activations have to be ignored.
    ASSERT_EQ(answer(request("edit", {{"delay", 0}}))["success"], true);
    const size_t line0 = daemon.lineCount();
    reportSmoke("smoke", "activ");
    // A delay of 0 elapses at once.
    ASSERT_TRUE(waitForState("ready", "fire_triggering", line0));
    const size_t bus0 = bus.count();
    activation("activ", "A", 5);
    // The end is sent as well: A never came into force, so neither command may be reported.
    activation("deactiv", "A");
    EXPECT_EQ(alarmState(), "fire_triggering");
    EXPECT_TRUE(remoteReports(bus0).empty());
}

TEST_F(FireAlarmInputs, AreasDismissedConfirmedAndMoved)
{
    ASSERT_EQ(answer(request("edit", {{"delay", 300}}))["success"], true);
    const size_t line0 = daemon.lineCount();
    reportSmoke("smoke", "activ");
    ASSERT_TRUE(waitForState("ready", "area_triggered", line0));
    // The room moves to the other area during its delay: the sensor follows it.
    ASSERT_EQ(answer({{"cmd", "edit"}, {"component", "room"}, {"id", firstRoom}, {"param", {{"area", 2}}}})["success"],
              true);
    settle();
    json areas = service()["areas"];
    // A single entry shows that area 1 was dropped when the room moved, and not left behind as
    // triggered.
    EXPECT_EQ(areas.size(), 1u) << areas.dump();
    EXPECT_EQ(areas["2"]["state"], "triggered") << areas.dump();
    // Dismissed, the alarm is over.
    const size_t bus0 = bus.count();
    // Area 2 is the one to dismiss, since the alarm moved there with the room.
    EXPECT_EQ(answer(request("set", {{"areas", {{"2", {{"state", "dismissed"}}}}}}))["success"], true);
    ASSERT_TRUE(waitForState("area_triggered", "ready", line0));
    ASSERT_TRUE(waitForMessage(alarmEventTopic, "evt.alarm.ext_report", bus0));
    EXPECT_EQ(reportsSince(bus0), (std::vector<std::string>{"evt.alarm.ext_report fire canceled_by_user"}));
    // Confirmed, it is a fire.
    EXPECT_EQ(answer(request("set", {{"areas", {{"1", {{"state", "confirmed"}}}}}}))["success"], true);
    ASSERT_TRUE(waitForState("ready", "fire_triggering", line0));
    const json fire = service();
    EXPECT_EQ(fire["confirmed"], true);
    EXPECT_EQ(fire["areas"]["1"]["state"], "confirmed");
}

TEST_F(FireAlarmInputs, DeletingTheDetectorOrTheOnlySirenDuringAnAlarm)
{
    ASSERT_EQ(answer(request("edit", {{"delay", 0}}))["success"], true);
    const size_t line0 = daemon.lineCount();
    reportSmoke("smoke", "activ");
    // A delay of 0 elapses at once.
    ASSERT_TRUE(waitForState("ready", "fire_triggering", line0));
    // The only siren goes while the alarm waits for it: the alarm moves on.
    const size_t bus0 = bus.count();
    // The assertions inside exclude() leave just that function, so the wrapper is needed to stop
    // the test when one fails.
    ASSERT_NO_FATAL_FAILURE(exclude("13"));
    ASSERT_TRUE(waitForState("fire_triggering", "fire_triggered", line0));
    // The report is sent although no siren is left to sound; whoever waits for it is not left
    // hanging.
    ASSERT_TRUE(waitForMessage(alarmEventTopic, "evt.alarm.sirens_triggered", bus0));
    // The detector goes: it leaves the triggered devices; the area it escalated stays a fire.
    ASSERT_NO_FATAL_FAILURE(exclude("12"));
    // The alarm's state does not change when the detector goes, so there is no state line to wait
    // for.
    settle();
    const json after = service();
    EXPECT_EQ(after["triggeredDevices"], json::array());
    EXPECT_EQ(after["alarmState"], "fire");
    // The area keeps the state it reached when its delay ran out, so losing the detector does not
    // end the fire.
    EXPECT_EQ(after["areas"]["1"]["state"], "elapsed");
}

} // namespace
} // namespace e2e
