// A Vesk device stored before the daemon starts: its adapter's reports are filed by
// strategy, written at shutdown, loaded again at the next start; its alarms are marked
// cleared over the bus.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness/AppClient.h"
#include "harness/Harness.h"
#include "harness/SqliteFile.h"
#include "tests/data/DeviceStatesSorted.h"

#include <algorithm>
#include <string>
#include <vector>

namespace e2e {
namespace {

using nlohmann::json;

constexpr const char* commandTopic = "pt:j1/mt:cmd/rt:app/rn:device-states/ad:1";
constexpr const char* clearedTopic = "pt:j1/mt:evt/rt:app/rn:device-states/ad:1";

// Stored rows, inclusion report, report topics and clear commands all take the address from here,
// so they name the same service.
std::string addressOf(const std::string& name)
{
    return "/rt:dev/rn:zw/ad:1/sv:" + name + "/ad:12_0";
}

json inclusionReport()
{
    json services = json::array();
    for (const char* name : {"dev_sys", "out_bin_switch", "meter_elec", "alarm_fire", "thermostat"}) {
        // nlohmann::json reads a list of pairs that start with a string as an object, and {"ch_1"}
        // as an array of one string. The group is the one the device row in SetUp names as its
        // veskGroup.
        services.push_back({{"name", name}, {"address", addressOf(name)}, {"groups", {"ch_1"}}, {"enabled", true},
                            {"props", json::object()}, {"interfaces", json::array()}});
    }
    return {{"serv", "zwave-ad"},
            {"type", "evt.thing.inclusion_report"},
            {"val_t", "object"},
            {"val", {{"address", "12"}, {"product_hash", "zw_1_2_3"}, {"groups", {"ch_1"}}, {"services", services}}}};
}

// members is raw JSON text placed after a comma, so it must hold at least one member and no comma
// at its start. Passing text lets a test leave out props, tags or storage, or give them a wrong
// type.
std::string report(const std::string& service, const std::string& type, const std::string& members)
{
    return R"({"serv":")" + service + R"(","type":")" + type + R"(","ver":"1","src":"zwave-ad",)" + members + "}";
}

// The daemon repeats uid as corid in the event it publishes, which tells the tests which command
// an event answers. device_id is text, although the row's id is a number.
json markCleared(const std::string& event, const std::string& uid)
{
    return {{"serv", "device-states"}, {"type", "cmd.alarm.mark_cleared"}, {"val_t", "str_map"}, {"ver", "1"},
            {"src", "e2e"},          {"uid", uid},
            {"val", {{"device_id", "1"}, {"addr", addressOf("alarm_fire")}, {"event", event}}}};
}

// The report without its time stamps.
json withoutTimes(json devices)
{
    // Works on a copy, so the caller's report keeps its times and can still be compared in full
    // after a restart.
    for (json& device : devices)
        for (json& service : device["services"])
            for (json& attribute : service["attributes"])
                for (json& value : attribute["values"]) {
                    value.erase("ts");
                    // Replaced and not erased: the time differs from run to run, but whether an
                    // alarm is cleared must still be compared.
                    if (value.contains("cleared")) value["cleared"] = "yes";
                }
    // Sorted after the times are gone, so that they have no say in the order.
    return sortedDeviceStates(devices);
}

class ReportedDeviceStates : public DaemonFixture {
protected:
    void SetUp() override
    {
        DaemonFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(createDatabase());
        SqliteFile database(daemon.databasePath());
        // Thing 1 has address 12 and device 1 points to it through thingId. The two INSERTs that
        // end in a SELECT without WHERE add one row each only because the thermostat is the sole
        // service in the new database; another stored service would multiply them.
        ASSERT_TRUE(database.exec(
            storedZwaveThing(1, "12", inclusionReport().dump()) +
            "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) "
            "VALUES (1, 'vesk', NULL, NULL, 1, 'ch_1');"
            // A thermostat setpoint of an older daemon: keyed "type", with no strategy.
            "INSERT INTO DeviceStateService (deviceId, serviceAddr, serviceName) VALUES (1, '" +
            addressOf("thermostat") + "', 'thermostat');"
            "INSERT INTO DeviceStateAttribute (deviceStateServiceId, attributeName) "
            "SELECT deviceStateServiceId, 'setpoint' FROM DeviceStateService;"
            "INSERT INTO DeviceStateValue (deviceStateAttributeId, subAttribute, val, val_t, ts, props, tags) "
            "SELECT deviceStateAttributeId, 'type', '{\"type\":\"heat\",\"temp\":\"20\"}', 'str_map', 1700000000, "
            "'', '' FROM DeviceStateAttribute;"));
    }

    void startDaemon()
    {
        // Tests call this again after stopping the daemon, so the connection to the earlier run is
        // dropped first. On the first call there is none yet.
        app.close();
        ASSERT_NO_FATAL_FAILURE(startSubscribed());
        ASSERT_TRUE(app.connect());
    }

    void publish(const std::string& service, const std::string& type, const std::string& members)
    {
        // The address starts with a slash and so continues the topic:
        // pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:meter_elec/ad:12_0 for the meter.
        ASSERT_TRUE(bus.publish("pt:j1/mt:evt" + addressOf(service), report(service, type, members)));
    }

    // Asks for the states of all devices, times included, and sorts them so that two answers can
    // be compared directly. Without an answer the result is a null value and the test is marked as
    // failed.
    json states()
    {
        json data = {{"cmd", "get"}, {"component", "state"}, {"id", nullptr}};
        const std::optional<json> frame = app.request(data);
        EXPECT_TRUE(frame.has_value());
        return frame ? sortedDeviceStates(field(*frame, "/msg/data/param/devices")) : json();
    }

    std::vector<json> clearedEvents()
    {
        std::vector<json> events;
        // The bus collects messages of other topics too. The events keep the order in which they
        // arrived, which the checks by index need.
        for (const MqttMessage& message : bus.messages())
            if (message.topic == clearedTopic) events.push_back(json::parse(message.payload));
        return events;
    }

    AppClient app;
};

TEST_F(ReportedDeviceStates, AreFiledWrittenAtShutdownAndLoadedAgain)
{
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    // The stored setpoint of the old key form is shown under its type at once.
    const json loaded = states();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(field(loaded, "/0/services/0/attributes/0/values/0/val"), json::parse(R"({"type":"heat","temp":"20"})"));

    // The switch is filed as "single", so the true that follows replaces this false and one value
    // is left.
    publish("out_bin_switch", "evt.binary.report", R"("val_t":"bool","val":false)");
    // Empty props and tags count as none: the report leaves them out and the row holds empty text.
    publish("out_bin_switch", "evt.binary.report", R"("val_t":"bool","val":true,"props":{},"tags":[])");
    // Strategy "skip" keeps this false from being filed, so the switch must still show true.
    publish("out_bin_switch", "evt.binary.report", R"("val_t":"bool","val":false,"storage":{"strategy":"skip"})");
    publish("alarm_fire", "evt.alarm.report", R"("val_t":"str_map","val":{"event":"smoke","status":"activ"})");
    // Alarms are kept per event, so overheat stands beside smoke. The two meter reports below are
    // kept per unit in the same way, W and kWh.
    publish("alarm_fire", "evt.alarm.report", R"("val_t":"str_map","val":{"event":"overheat","status":"activ"})");
    publish("meter_elec", "evt.meter.report", R"("val_t":"float","val":12.5,"props":{"unit":"W"})");
    publish("meter_elec", "evt.meter.report", R"("val_t":"float","val":3.25,"props":{"unit":"kWh"},"tags":["m"])");
    // Filed as "split": each member becomes a value of its own, {"1":"5"} under key 1 and
    // {"2":"7"} under key 2.
    publish("dev_sys", "evt.config.report", R"("val_t":"str_map","val":{"1":"5","2":"7"})");
    // Replaces the stored setpoint of 20 and does not join it: later there is one row, keyed
    // "heat", and none keyed "type".
    publish("thermostat", "evt.setpoint.report", R"("val_t":"str_map","val":{"type":"heat","temp":"22"})");
    // Malformed storage: each is logged and changes nothing.
    const std::pair<const char*, const char*> bad[] = {
        {R"("val_t":"bool","val":false,"storage":5)", "Device states: storage policy is not an object"},
        {R"("val_t":"bool","val":false,"storage":{"strategy":"bogus"})",
         "Device states: storage strategy has unsupported value"},
        {R"("val_t":"bool","val":false,"storage":{"strategy":7})", "Device states: storage strategy is not a string"},
        {R"("val_t":"bool","val":false,"storage":{"sub_value":7})", "Device states: storage sub_value is not a string"},
        {R"("val_t":"bool","val":false,"storage":{"strategy":"aggregate"})",
         "Device states: received message with invalid storage policy: missing required sub_value for policy "
         "'aggregate'"},
    };
    for (const auto& [members, line] : bad) {
        // Taken before publishing, so that the wait considers only lines logged from here on and
        // cannot miss a quick one.
        const std::size_t lines = daemon.lineCount();
        publish("out_bin_switch", "evt.binary.report", members);
        EXPECT_TRUE(daemon.waitForLine(line, kWait, lines)) << members;
    }

    // Clearing: the smoke alarm once, a second time not at all, then the overheat alarm.
    ASSERT_TRUE(bus.publish(commandTopic, markCleared("smoke", "first").dump()));
    ASSERT_TRUE(bus.publish(commandTopic, markCleared("smoke", "again").dump()));
    ASSERT_TRUE(bus.publish(commandTopic, markCleared("overheat", "third").dump()));
    // The third command was sent after "again", so once its event is here, an event for "again"
    // would have come before it. That makes the count of two below meaningful.
    ASSERT_TRUE(bus.waitFor([](const MqttMessage& m) {
        return m.topic == clearedTopic && m.payload.find(R"("corid":"third")") != std::string::npos;
    }));
    const std::vector<json> cleared = clearedEvents();
    ASSERT_EQ(cleared.size(), 2u);
    EXPECT_EQ(cleared[0]["corid"], "first");
    EXPECT_EQ(cleared[0]["type"], "evt.alarm.marked_cleared");
    EXPECT_EQ(cleared[0]["val"]["device_id"], "1");
    EXPECT_EQ(cleared[0]["val"]["addr"], addressOf("alarm_fire"));
    EXPECT_EQ(cleared[0]["val"]["event"], "smoke");
    EXPECT_EQ(cleared[1]["val"]["event"], "overheat");

    const json expected = withoutTimes(json::parse(R"([{"id": 1, "services": [
        {"addr": "/rt:dev/rn:zw/ad:1/sv:out_bin_switch/ad:12_0", "name": "out_bin_switch", "attributes": [
            {"name": "binary", "values": [{"val_t": "bool", "val": true}]}]},
        {"addr": "/rt:dev/rn:zw/ad:1/sv:alarm_fire/ad:12_0", "name": "alarm_fire", "attributes": [
            {"name": "alarm", "values": [
                {"val_t": "str_map", "val": {"event": "smoke", "status": "activ"}, "cleared": "yes"},
                {"val_t": "str_map", "val": {"event": "overheat", "status": "activ"}, "cleared": "yes"}]}]},
        {"addr": "/rt:dev/rn:zw/ad:1/sv:meter_elec/ad:12_0", "name": "meter_elec", "attributes": [
            {"name": "meter", "values": [
                {"val_t": "float", "val": 12.5, "props": {"unit": "W"}},
                {"val_t": "float", "val": 3.25, "props": {"unit": "kWh"}, "tags": ["m"]}]}]},
        {"addr": "/rt:dev/rn:zw/ad:1/sv:dev_sys/ad:12_0", "name": "dev_sys", "attributes": [
            {"name": "config", "values": [{"val_t": "str_map", "val": {"1": "5"}}, {"val_t": "str_map", "val": {"2": "7"}}]}]},
        {"addr": "/rt:dev/rn:zw/ad:1/sv:thermostat/ad:12_0", "name": "thermostat", "attributes": [
            {"name": "setpoint", "values": [{"val_t": "str_map", "val": {"type": "heat", "temp": "22"}}]}]}]}])"));
    // Kept with its times, for the comparison after the restart.
    const json reported = states();
    EXPECT_EQ(withoutTimes(reported), expected);
    app.expectSingleResponses();

    // Nothing is written before the write-back is due; the shutdown writes it.
    ASSERT_EQ(daemon.stop(), 0);
    {
        SqliteFile database(daemon.databasePath());
        // Clear times vary, so only their presence is selected, as 1 or 0. The LEFT JOIN keeps a
        // value whose attribute has no strategy, which a plain join would hide. The setpoint's val
        // has temp before type although the report sent type first: what is stored is written anew
        // from the parsed value, not copied from the message.
        EXPECT_EQ(database.query(
                      "SELECT serviceName, attributeName, deviceStateStrategyName, subAttribute, val, val_t, props, "
                      "tags, clearTs IS NOT NULL FROM DeviceStateService NATURAL JOIN DeviceStateAttribute NATURAL "
                      "JOIN DeviceStateValue LEFT JOIN DeviceStateStrategy USING (deviceStateStrategyId) ORDER BY "
                      "serviceName, subAttribute;"),
                  (std::vector<SqliteFile::Row>{
                      {"alarm_fire", "alarm", "aggregate", "overheat", R"({"event":"overheat","status":"activ"})",
                       "str_map", "", "", "1"},
                      {"alarm_fire", "alarm", "aggregate", "smoke", R"({"event":"smoke","status":"activ"})", "str_map",
                       "", "", "1"},
                      {"dev_sys", "config", "split", "1", R"({"1":"5"})", "str_map", "", "", "0"},
                      {"dev_sys", "config", "split", "2", R"({"2":"7"})", "str_map", "", "", "0"},
                      {"meter_elec", "meter", "aggregate", "W", "12.5", "float", R"({"unit":"W"})", "", "0"},
                      {"meter_elec", "meter", "aggregate", "kWh", "3.25", "float", R"({"unit":"kWh"})", R"(["m"])", "0"},
                      {"out_bin_switch", "binary", "single", "", "true", "bool", "", "", "0"},
                      {"thermostat", "setpoint", "aggregate", "heat", R"({"temp":"22","type":"heat"})", "str_map", "",
                       "", "0"},
                  }));
    }

    ASSERT_NO_FATAL_FAILURE(startDaemon());
    // Compared with the times still in place, so ts and the clear times must survive the write and
    // the load as well.
    EXPECT_EQ(states(), reported);
}

// A relay's "on" whose write-back meets a full disk is kept: the clean stop, with space back,
// writes it, and the restart shows it.
TEST_F(ReportedDeviceStates, AWriteBackThatMetAFullDiskIsWrittenAtTheCleanStop)
{
    if (!StorageFault::available()) GTEST_SKIP() << "no strace";
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    const json on = json::parse(R"({"val_t":"bool","val":true})");
    // Looks the switch up by name, since the stored thermostat is listed too. A switch without a
    // report yet gives false, so the lambda can be polled. It needs states without times, because
    // a ts member would make the comparison with "on" fail.
    const auto relayShows = [&](const json& devices) {
        for (const json& service : field(devices, "/0/services"))
            if (service["name"] == "out_bin_switch") return field(service, "/attributes/0/values/0") == on;
        return false;
    };
    publish("out_bin_switch", "evt.binary.report", R"("val_t":"bool","val":true)");
    // Publishing does not wait for the daemon, so the state is polled. It must be in memory before
    // the disk fault begins, for the fault is meant to meet its write-back.
    ASSERT_TRUE(eventually([&] { return relayShows(withoutTimes(states())); }));
    {
        // The fault lasts as long as this object, so the wait for the log line has to stay inside
        // the block and the stop outside it.
        StorageFault full(daemon, StorageFaultMode::syncsNoSpace, 1);
        // If the fault were not in place, the write would succeed and the wait below would run its
        // full 90 s before failing.
        ASSERT_TRUE(full.attached());
        // The write-back is due 60 s after the report.
        EXPECT_TRUE(
            daemon.waitForLine("Database: deferred writes could not be stored: kept", std::chrono::seconds(90)));
    }
    ASSERT_EQ(daemon.stop(), 0);
    // The daemon has stopped and logs no more, so a wait of zero is enough to search the lines
    // already there.
    EXPECT_FALSE(daemon.waitForLine("deferred writes could not be stored and are lost", std::chrono::milliseconds(0)));
    {
        SqliteFile database(daemon.databasePath());
        EXPECT_EQ(database.scalar("SELECT val FROM DeviceStateService NATURAL JOIN DeviceStateAttribute NATURAL JOIN "
                                  "DeviceStateValue WHERE serviceName = 'out_bin_switch';"),
                  std::optional<std::string>("true"));
    }
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    // The new run has received no report, so the value it shows can only come from the database.
    EXPECT_TRUE(relayShows(withoutTimes(states())));
}

} // namespace
} // namespace e2e
