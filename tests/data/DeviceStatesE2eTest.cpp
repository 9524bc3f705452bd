/*
 * Starts the daemon on a database that already holds states and checks what an app client is told
 * about them, that a clear command for a service the device lacks has no effect, and that the rows
 * are unchanged afterwards. SetUp fills the database by SQL while no daemon runs. The test then
 * starts the daemon, asks over the app connection, publishes the command on the bus, and stops the
 * daemon before it looks at the collected messages and the file.
 */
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

constexpr const char* alarmAddress = "/rt:dev/rn:zw/ad:1/sv:alarm_fire/ad:3_0";
constexpr const char* thermostatAddress = "/rt:dev/rn:zw/ad:1/sv:thermostat/ad:4_0";
constexpr const char* meterAddress = "/rt:dev/rn:zw/ad:1/sv:meter_elec/ad:5_0";
constexpr const char* commandTopic = "pt:j1/mt:cmd/rt:app/rn:device-states/ad:1";
constexpr const char* clearedTopic = "pt:j1/mt:evt/rt:app/rn:device-states/ad:1";

// Finds the attribute by service address and attribute name, so both rows must be inserted before;
// otherwise the SELECT is empty and nothing is inserted, without an error. The texts are put
// between single quotes as they are and must contain none. clearTs stands bare: NULL or a number
// of seconds.
std::string valueRow(const std::string& address, const std::string& attribute, const std::string& key,
                     const std::string& val, const std::string& props, const std::string& tags,
                     const std::string& clearTs)
{
    // Each row gets val_t str_map, the meter's 12.5 too, which is why the expected report pairs
    // that type with a number. The time 1700000000 is 2023-11-14 22:13:20 UTC, and the clear time
    // 1700000100 is 100 s later, 22:15:00.
    return "INSERT INTO DeviceStateValue (deviceStateAttributeId, subAttribute, val, val_t, ts, props, tags, clearTs) "
           "SELECT deviceStateAttributeId, '" + key + "', '" + val + "', 'str_map', 1700000000, '" + props + "', '" +
           tags + "', " + clearTs +
           " FROM DeviceStateAttribute NATURAL JOIN DeviceStateService WHERE serviceAddr = '" + address +
           "' AND attributeName = '" + attribute + "';";
}

// Device 5 stored by an earlier run with an active and a cleared alarm, a meter value,
// and a thermostat setpoint in the old form: keyed "type", with no strategy. Device 9 has
// no stored states.
class StoredDeviceStates : public DaemonFixture {
protected:
    void SetUp() override
    {
        DaemonFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(createDatabase());
        SqliteFile database(daemon.databasePath());
        // The order matters, as each later INSERT selects from the rows before it: services, then
        // one attribute per service, then values. The CASE expressions leave only the thermostat's
        // strategy NULL.
        ASSERT_TRUE(database.exec(
            "INSERT INTO device (deviceId, model) VALUES (5, 'HL-RETIRED'), (9, 'HL-RETIRED');"
            "INSERT INTO DeviceStateService (deviceId, serviceAddr, serviceName) VALUES "
            "(5, '" + std::string(alarmAddress) + "', 'alarm_fire'), (5, '" + thermostatAddress + "', 'thermostat'), "
            "(5, '" + meterAddress + "', 'meter_elec');"
            "INSERT INTO DeviceStateAttribute (deviceStateServiceId, attributeName, deviceStateStrategyId) "
            "SELECT deviceStateServiceId, CASE serviceName WHEN 'alarm_fire' THEN 'alarm' WHEN 'thermostat' THEN "
            "'setpoint' ELSE 'meter' END, CASE serviceName WHEN 'thermostat' THEN NULL ELSE 1 END "
            "FROM DeviceStateService;" +
            valueRow(alarmAddress, "alarm", "smoke", R"({"event":"smoke","status":"activ"})", "", "", "NULL") +
            valueRow(alarmAddress, "alarm", "heat", R"({"event":"heat","status":"activ"})", "", "", "1700000100") +
            valueRow(meterAddress, "meter", "W", "12.5", R"({"unit":"W"})", R"(["main"])", "NULL") +
            valueRow(thermostatAddress, "setpoint", "type", R"({"type":"heat","temp":"21"})", "", "", "NULL")));
    }

    // EXPECT_TRUE rather than ASSERT_TRUE, because the latter returns without a value and cannot
    // be used in a function that has a result. The request's text goes into the failure message.
    json answer(json data)
    {
        const std::optional<json> frame = app.request(data);
        EXPECT_TRUE(frame.has_value()) << data.dump();
        return frame ? (*frame)["msg"]["data"] : json();
    }

    AppClient app;
};

TEST_F(StoredDeviceStates, AreLoadedReportedAndLeftAsTheyWereWhenNothingIsReported)
{
    ASSERT_NO_FATAL_FAILURE(startSubscribed());
    ASSERT_TRUE(app.connect());
    // Both sides are sorted, so the order of services and values does not count. "cleared",
    // "props" and "tags" appear only where the row had them, and device 9 is listed although it
    // has no services.
    const json expected = sortedDeviceStates(json::parse(R"([
        {"id": 5, "services": [
            {"addr": "/rt:dev/rn:zw/ad:1/sv:alarm_fire/ad:3_0", "name": "alarm_fire", "attributes": [
                {"name": "alarm", "values": [
                    {"val_t": "str_map", "val": {"event": "smoke", "status": "activ"}, "ts": "2023-11-14 22:13:20 +0000"},
                    {"val_t": "str_map", "val": {"event": "heat", "status": "activ"}, "ts": "2023-11-14 22:13:20 +0000",
                     "cleared": "2023-11-14 22:15:00 +0000"}]}]},
            {"addr": "/rt:dev/rn:zw/ad:1/sv:meter_elec/ad:5_0", "name": "meter_elec", "attributes": [
                {"name": "meter", "values": [
                    {"val_t": "str_map", "val": 12.5, "ts": "2023-11-14 22:13:20 +0000", "props": {"unit": "W"},
                     "tags": ["main"]}]}]},
            {"addr": "/rt:dev/rn:zw/ad:1/sv:thermostat/ad:4_0", "name": "thermostat", "attributes": [
                {"name": "setpoint", "values": [
                    {"val_t": "str_map", "val": {"type": "heat", "temp": "21"}, "ts": "2023-11-14 22:13:20 +0000"}]}]}]},
        {"id": 9, "services": []}])"));

    const json states = answer({{"cmd", "get"}, {"component", "state"}, {"id", nullptr}});
    EXPECT_EQ(states["success"], true);
    EXPECT_EQ(sortedDeviceStates(states["param"]["devices"]), expected);
    // The same states asked for by a list of components: the answer then nests them under the
    // component's name, "state".
    const json components =
        answer({{"cmd", "get"}, {"component", nullptr}, {"id", nullptr}, {"param", {{"components", {"state"}}}}});
    EXPECT_EQ(sortedDeviceStates(components["param"]["state"]["devices"]), expected);
    const json one = answer({{"cmd", "get"}, {"component", "state"}, {"id", 5}});
    EXPECT_EQ(one["errors"][0]["msg"], "getting this component is not supported");
    app.expectSingleResponses();

    // The device has no service of that address: nothing is cleared or announced.
    const std::size_t from = bus.count();
    // The address and event match a stored alarm that is active and not cleared, so the refusal
    // rests on the device's own services and not on the stored rows.
    ASSERT_TRUE(bus.publish(commandTopic, json{{"serv", "device-states"}, {"type", "cmd.alarm.mark_cleared"},
                                               {"val_t", "str_map"}, {"ver", "1"}, {"src", "e2e"},
                                               {"val", {{"device_id", "5"}, {"addr", alarmAddress}, {"event", "smoke"}}}}
                                              .dump()));
    // Waiting for this line proves the command was handled; without it, the search for events
    // below could pass just because the daemon had not read the command yet.
    EXPECT_TRUE(daemon.waitForLine(std::string("VESK Device States Service: Got command cmd.alarm.mark_cleared with "
                                               "addr=\"") + alarmAddress +
                                   "\", but device with id=5 does not have any service with that address"));

    ASSERT_EQ(daemon.stop(), 0);
    const std::vector<MqttMessage> messages = bus.messages();
    for (std::size_t index = from; index < messages.size(); ++index) EXPECT_NE(messages[index].topic, clearedTopic);
    SqliteFile database(daemon.databasePath());
    // Loading writes nothing: the old setpoint row and its missing strategy wait for a report.
    EXPECT_EQ(database.query("SELECT subAttribute, IFNULL(deviceStateStrategyId, 'none'), IFNULL(clearTs, '-') FROM "
                             "DeviceStateValue NATURAL JOIN DeviceStateAttribute ORDER BY subAttribute;"),
              (std::vector<SqliteFile::Row>{{"W", "1", "-"}, {"heat", "1", "1700000100"}, {"smoke", "1", "-"},
                                            {"type", "none", "-"}}));
}

} // namespace
} // namespace e2e
