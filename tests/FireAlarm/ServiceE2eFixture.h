#pragma once

// A home with two residential areas, a smoke detector and a siren in the first area's room
// and a light and a thermostat in the second's, all Z-Wave devices stored before the daemon starts; the app
// and the bus as the alarm service and the adapter see them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "harness/Harness.h"

namespace e2e {

using nlohmann::json;

inline constexpr const char* alarmEventTopic = "pt:j1/mt:evt/rt:app/rn:alarm_service/ad:1";
inline constexpr const char* alarmCommandTopic = "pt:j1/mt:cmd/rt:app/rn:alarm_service/ad:1";
inline constexpr int64_t detectorId = 1;
inline constexpr int64_t sirenId = 2;
inline constexpr int64_t lightId = 3;
inline constexpr int64_t thermostatId = 4;
inline constexpr int64_t firstRoom = 101;
inline constexpr int64_t secondRoom = 102;

class FireAlarmFixture : public AppFixture {
protected:
    // Whether the light (node 14) is commanded on or off on the bus after message `from`.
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

    void SetUp() override
    {
        DaemonFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(createDatabase());
        ASSERT_TRUE(SqliteFile(daemon.databasePath()).exec(homeScript())) << homeScript();
        ASSERT_NO_FATAL_FAILURE(startDaemon());
    }

    static std::string homeScript()
    {
        const json detector = zwaveNodeInclusionReport(
            "12", {{"product_hash", "zw_1_2_3"}, {"product_name", "Smoke"}, {"manufacturer_id", "1"},
                   {"groups", {"ch_1"}},
                   {"services", {zwaveNodeService("alarm_fire", "12", 1, {{"sup_events", {"smoke"}}})}}});
        const json siren = zwaveNodeInclusionReport(
            "13", {{"product_hash", "zw_1_2_4"}, {"product_name", "Siren"}, {"manufacturer_id", "1"},
                   {"groups", {"ch_1"}},
                   {"services", {zwaveNodeService("siren_ctrl", "13", 1, {{"sup_modes", {"fire", "off"}}})}}});
        const json light = zwaveNodeInclusionReport(
            "14", {{"product_hash", "zw_1_2_5"}, {"product_name", "Plug"}, {"manufacturer_id", "1"},
                   {"groups", {"ch_1"}}, {"services", {zwaveNodeService("out_bin_switch", "14", 1)}}});
        const json thermostat = zwaveNodeInclusionReport(
            "15", {{"product_hash", "zw_1_2_6"}, {"product_name", "Thermostat"}, {"manufacturer_id", "1"},
                   {"groups", {"ch_1"}},
                   {"services", {zwaveNodeService("thermostat", "15", 1,
                                                  {{"sup_modes", {"heat", "off"}}, {"sup_setpoints", {"heat"}}})}}});
        return "INSERT INTO Area (areaId, areaTypeId, areaName) VALUES "
               "(1, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'Flat 1'), "
               "(2, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'Flat 2');"
               "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (101, 'living', 0, 1), (102, 'kitchen', 0, 2);" +
               storedZwaveThing(1, "12", detector.dump()) + storedZwaveThing(2, "13", siren.dump()) +
               storedZwaveThing(3, "14", light.dump()) + storedZwaveThing(4, "15", thermostat.dump()) +
               "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES "
               "(1, 'vesk', NULL, 101, 1, 'ch_1'), (2, 'vesk', NULL, 101, 2, 'ch_1'), "
               "(3, 'vesk', 'lighting', 102, 3, 'ch_1'), (4, 'vesk', NULL, 102, 4, 'ch_1');";
    }

    static std::string eventTopic(const std::string& service, const std::string& node)
    {
        return "pt:j1/mt:evt" + zwaveNodeServiceAddress(service, node, 1);
    }
    static std::string commandTopic(const std::string& service, const std::string& node)
    {
        return "pt:j1/mt:cmd" + zwaveNodeServiceAddress(service, node, 1);
    }

    // The detector's alarm report; extra props for silencing.
    void reportSmoke(const std::string& event, const std::string& status, json props = json::object())
    {
        ASSERT_TRUE(bus.publish(eventTopic("alarm_fire", "12"),
                                serviceReport("alarm_fire", "evt.alarm.report", "str_map",
                                              {{"event", event}, {"status", status}}, props)
                                    .dump()));
    }
    void reportSiren(const std::string& mode)
    {
        ASSERT_TRUE(bus.publish(eventTopic("siren_ctrl", "13"),
                                serviceReport("siren_ctrl", "evt.mode.report", "string", mode).dump()));
    }

    static json request(const std::string& cmd, json param, json id = "fireAlarm")
    {
        return {{"cmd", cmd}, {"component", "service"}, {"id", id}, {"param", param}};
    }
    static std::string errorOf(const json& response)
    {
        const json errors = field(response, "/errors");
        return errors.is_array() && !errors.empty() ? errors[0].value("msg", "") : std::string();
    }
    json service() { return answer(request("get", nullptr))["param"]; }

    static bool isServiceNotify(const json& frame)
    {
        return field(frame, "/msg/type") == "notify" && field(frame, "/msg/data/component") == "service";
    }
    // The app frames from `from` on that are notifications of the service.
    std::vector<json> serviceNotifications(size_t from = 0) const
    {
        std::vector<json> found;
        const std::vector<std::string> frames = app.frames();
        for (size_t i = from; i < frames.size(); ++i) {
            const json frame = json::parse(frames[i], nullptr, false);
            if (!frame.is_discarded() && isServiceNotify(frame)) found.push_back(frame["msg"]["data"]);
        }
        return found;
    }
    // The next notification of the service whose alarm state is `state`.
    std::optional<json> waitForAlarmState(const std::string& state, size_t from = 0)
    {
        const auto frame = app.waitFor(
            [&](const json& f) { return isServiceNotify(f) && field(f, "/msg/data/param/alarmState") == state; },
            kWait, from);
        if (!frame) return std::nullopt;
        return (*frame)["msg"]["data"];
    }
    bool waitForState(const std::string& from, const std::string& to, size_t line = 0)
    {
        return daemon.waitForLine("FireAlarm: changing state '" + from + "' --> '" + to + "'", kWait, line);
    }
    // A fire with no delay set: the detector reports smoke, the siren the mode it was commanded;
    // returns once the alarm has triggered.
    void startFire()
    {
        const size_t line0 = daemon.lineCount();
        const size_t bus0 = bus.count();
        ASSERT_NO_FATAL_FAILURE(reportSmoke("smoke", "activ"));
        ASSERT_TRUE(waitForSirenCommand("fire", bus0));
        ASSERT_NO_FATAL_FAILURE(reportSiren("fire"));
        ASSERT_TRUE(waitForState("fire_triggering", "fire_triggered", line0));
        // The alarm service hears of the sounding sirens after the state's log line: a test that
        // counts the reports from here on must not count this one.
        ASSERT_TRUE(waitForMessage(alarmEventTopic, "evt.alarm.sirens_triggered", bus0));
    }

    // The payloads of the messages on a topic from `from` on.
    std::vector<json> messagesOn(const std::string& topic, size_t from = 0) const
    {
        std::vector<json> found;
        const std::vector<MqttMessage> all = bus.messages();
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].topic == topic) found.push_back(json::parse(all[i].payload, nullptr, false));
        }
        return found;
    }
    std::optional<json> waitForMessage(const std::string& topic, const std::string& type, size_t from = 0)
    {
        const auto message = bus.waitFor(
            [&](const MqttMessage& m) {
                return m.topic == topic && json::parse(m.payload, nullptr, false).value("type", "") == type;
            },
            kWait, from);
        if (!message) return std::nullopt;
        return json::parse(message->payload);
    }
    // A siren command with the given mode after `from`.
    bool waitForSirenCommand(const std::string& mode, size_t from)
    {
        return bus
            .waitFor(
                [&](const MqttMessage& m) {
                    if (m.topic != commandTopic("siren_ctrl", "13")) return false;
                    const json message = json::parse(m.payload, nullptr, false);
                    return message.value("type", "") == "cmd.mode.set" && message.value("val", json()) == mode;
                },
                kWait, from)
            .has_value();
    }

    void settle() { ASSERT_NO_FATAL_FAILURE(settleBus()); }

    // The "evt.alarm.*" reports to the alarm service from `from` on, as "type event status".
    std::vector<std::string> reportsSince(size_t from) const
    {
        std::vector<std::string> found;
        for (const json& message : messagesOn(alarmEventTopic, from)) {
            found.push_back(message.value("type", "") + " " + field(message, "/val/event").get<std::string>() + " " +
                            field(message, "/val/status").get<std::string>());
        }
        return found;
    }

    std::string dumpTable(const std::string& sql)
    {
        SqliteFile database(daemon.databasePath());
        std::string out;
        for (const auto& row : database.query(sql)) {
            for (const auto& cell : row) out += cell.value_or("NULL") + "|";
            out += "\n";
        }
        return out;
    }
};

} // namespace e2e
