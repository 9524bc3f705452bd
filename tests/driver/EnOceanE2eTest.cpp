// Radio sensors and switches through the daemon: a module on a pseudo-terminal plays the
// gateway and its devices, the app teaches devices in over the WebSocket, the bus shows the
// devices' events and the database file what stayed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "RadioFixture.h"

namespace e2e {
namespace {

using nlohmann::json;

std::string eventTopic(const char* service, std::uint32_t address)
{
    return std::string("pt:j1/mt:evt/rt:dev/rn:enocean/ad:1/sv:") + service + "/ad:" + hex(address);
}

struct Telegram {
    std::uint8_t rorg;
    Bytes payload;
};

class EnOceanE2eTest : public RadioFixture {
protected:
    void TearDown() override { app.expectSingleResponses(); }

    void restart()
    {
        ASSERT_EQ(daemon.stop(), 0);
        ASSERT_NO_FATAL_FAILURE(start());
    }

    void send(const Telegram& telegram, std::uint32_t sender) { module.injectTelegram(telegram.rorg, telegram.payload, sender); }

    // Teaches a device of the model in with the telegrams; the new device's id.
    std::int64_t teachIn(const char* model, std::uint32_t sender, const std::vector<Telegram>& telegrams)
    {
        json requestId;
        const std::int64_t id = startAdd(model, requestId);
        for (const Telegram& telegram : telegrams) send(telegram, sender);
        const json answer = finalAnswer(requestId);
        EXPECT_EQ(answer["success"], true) << model << ": " << answer.dump();
        EXPECT_EQ(answer["param"]["id"], id) << model;
        return id;
    }

    // The first event on the topic with the value, at index `from` or later, parsed; null when
    // none came. The value picks a telegram's event out of any late one of an earlier telegram.
    json eventWith(const std::string& topic, const json& value, size_t from)
    {
        const std::optional<MqttMessage> message = event(topic, value, from);
        return message ? json::parse(message->payload) : json();
    }
};

// One device of each kind taught in through the app: the thing, its services, the stored
// address and the site's base ID.
TEST_F(EnOceanE2eTest, TeachInOfEachKind)
{
    struct Case {
        const char* model;
        std::uint32_t sender;
        std::vector<Telegram> telegrams;
        std::vector<std::string> services;
    };
    const std::vector<Case> cases = {
        {"STM250", 0x01A0B001, {{oneBs, {0x00}}}, {"sensor_contact"}},
        {"FTF55", 0x01A0B002, {{fourBs, {0x08, 0x28, 0x00, 0x80}}}, {"sensor_temp"}},
        {"SR-MDS", 0x01A0B003, {{fourBs, {0x1C, 0x08, 0x00, 0x80}}}, {"sensor_presence", "sensor_lumin"}},
        {"SR-MOW", 0x01A0B004, {{fourBs, {0x1C, 0x08, 0xFF, 0x80}}}, {"sensor_presence"}},
        {"EO-R2", 0x01A0B005, {{rps, {0x30}}}, {}},
        {"FRW-WS", 0x01A0B006, {{rps, {0x10}}}, {"alarm_fire", "battery"}},
    };
    for (const Case& c : cases) {
        const std::int64_t id = teachIn(c.model, c.sender, c.telegrams);
        const json shown = device(id);
        EXPECT_EQ(shown["lrn"], true) << c.model;
        std::vector<std::string> services;
        for (const auto& [name, service] : shown["services"].items()) services.push_back(name);
        std::vector<std::string> expected = c.services;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(services, expected) << c.model << ": " << shown.dump();
    }
    ASSERT_EQ(daemon.stop(), 0);
    SqliteFile database(daemon.databasePath());
    EXPECT_EQ(database.scalar("SELECT settingValue FROM setting WHERE settingName = 'eoBaseAddr';"), "FF800000");
    for (const Case& c : cases)
        EXPECT_EQ(database.scalar("SELECT propertyValue FROM deviceproperty JOIN device USING (deviceId) WHERE "
                                  "propertyName = 'deviceAddr' AND model = '" +
                                  std::string(c.model) + "';"),
                  hex(c.sender))
            << c.model;
}

// The window handle learns in two steps: open, then closed, and reports the first.
TEST_F(EnOceanE2eTest, WindowHandleTeachInTakesTwoSteps)
{
    json requestId;
    const std::int64_t id = startAdd("HLW-QT", requestId);
    send({rps, {0xF0}}, 0x01A0C001); // closed first: ignored
    send({rps, {0xC0}}, 0x01A0C001);
    EXPECT_TRUE(app.waitFor([&](const json& frame) { return isProgress(frame, requestId, 1); }));
    send({rps, {0xF0}}, 0x01A0C002); // another handle is no longer heard
    send({rps, {0xD0}}, 0x01A0C001);
    send({rps, {0xF0}}, 0x01A0C001);
    EXPECT_EQ(finalAnswer(requestId)["success"], true);
    EXPECT_EQ(device(id)["param"]["openState"], "closed");
    const size_t from = bus.count();
    send({rps, {0xD0}}, 0x01A0C001);
    EXPECT_FALSE(eventWith(eventTopic("sensor_contact", 0x01A0C001), true, from).is_null());
    EXPECT_EQ(device(id)["param"]["openState"], "open");
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(id, "deviceAddr"), "01A0C001");
    EXPECT_EQ(stored(id, "state"), "2");
}

// A switch that another device owns is not taken; the teach-in goes on until cancelled.
TEST_F(EnOceanE2eTest, SecondTeachInOfAnOwnedSwitchWaitsAndCanBeCancelled)
{
    teachIn("EO-R1", 0x01A0D001, {{rps, {0x10}}});
    json requestId;
    const std::int64_t second = startAdd("EO-R1", requestId);
    send({rps, {0x10}}, 0x01A0D001);
    send({rps, {0x00}}, 0x01A0D001);
    const json cancel = answer({{"cmd", "lrn"}, {"component", "device"}, {"id", nullptr}, {"param", nullptr}});
    EXPECT_EQ(cancel["success"], true);
    const json refused = finalAnswer(requestId);
    EXPECT_EQ(refused["success"], false);
    EXPECT_EQ(refused["errors"][0]["msg"], "Cancelled by client");
    EXPECT_EQ(answer({{"cmd", "get"}, {"component", "device"}, {"id", second}, {"param", nullptr}})["success"], false);
}

// 0 and FFFFFFFF are no device's ID: a teach-in never takes them, a learn request is not
// answered before a device is taught in, and a stored FFFFFFFF (from an older version) loads
// the device as not taught in, so a neighbour's telegram does not set off its alarm.
TEST_F(EnOceanE2eTest, TheReservedIdsAreNeverADevicesAddress)
{
    // The smoke alarm from FFFFFFFF exactly as the module passed it on.
    const Bytes smokeFromAllSenders{0x55, 0x00, 0x07, 0x07, 0x01, 0x7A, 0xF6, 0x10, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x55};
    struct Case {
        const char* model;
        Telegram teachIn;
        std::uint32_t sender;
    };
    const std::vector<Case> cases = {{"FRW-WS", {rps, {0x10}}, 0x01A0F001}, {"STM250", {oneBs, {0x00}}, 0x01A0F002}};
    std::vector<std::int64_t> ids;
    for (const Case& c : cases) {
        json requestId;
        ids.push_back(startAdd(c.model, requestId));
        module.inject(smokeFromAllSenders);
        send(c.teachIn, 0xFFFFFFFF);
        send(c.teachIn, 0x00000000);
        send(c.teachIn, c.sender);
        const json answer = finalAnswer(requestId);
        EXPECT_EQ(answer["success"], true) << c.model;
        EXPECT_EQ(device(ids.back())["lrn"], true) << c.model;
    }
    ASSERT_EQ(daemon.stop(), 0);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(stored(ids[i], "deviceAddr"), hex(cases[i].sender));

    ASSERT_TRUE(SqliteFile(daemon.databasePath())
                    .exec("UPDATE deviceproperty SET propertyValue = 'FFFFFFFF' WHERE propertyName = 'deviceAddr' "
                          "AND deviceId = " + std::to_string(ids[0]) + ";"));
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(daemon.waitForLine("EnOcean: device " + std::to_string(ids[0]) +
                                   ": stored deviceAddr FFFFFFFF is not a device ID; the device is not learned."));
    EXPECT_EQ(device(ids[0])["lrn"], false);
    const size_t from = bus.count();
    send({rps, {0x10}}, 0x01020304);
    send({oneBs, {0x08}}, cases[1].sender);
    ASSERT_FALSE(eventWith(eventTopic("sensor_contact", cases[1].sender), true, from).is_null());
    const std::vector<MqttMessage> messages = bus.messages();
    for (std::size_t i = from; i < messages.size(); ++i)
        EXPECT_EQ(messages[i].topic.find("/sv:alarm_fire/"), std::string::npos) << messages[i].topic;
}

// Readings of taught-in sensors: the exact events, the device JSON, and what a restart shows.
TEST_F(EnOceanE2eTest, TelegramsBecomeEventsAndStoredState)
{
    const std::uint32_t temperature = 0x01A0E001, risingTemperature = 0x01A0E002, contact = 0x01A0E003,
                        light = 0x01A0E005;
    const std::int64_t temperatureId = teachIn("FTF55", temperature, {{fourBs, {0, 0, 0, 0x80}}});
    const std::int64_t risingId = teachIn("LC-SR04-RH", risingTemperature, {{fourBs, {0, 0, 0, 0x80}}});
    const std::int64_t contactId = teachIn("STM250", contact, {{oneBs, {0x01}}});
    const std::int64_t lightId = teachIn("SR-MDS", light, {{fourBs, {0, 0x10, 0, 0x82}}});

    struct Expected {
        const char* service;
        json value;
        const char* type;
        const char* valueType;
        json props;
    };
    struct Row {
        std::uint32_t sender;
        Telegram telegram;
        std::vector<Expected> events;
    };
    const json noProps = json::object();
    const std::vector<Row> rows = {
        {temperature,
         {fourBs, {0, 0, 0x80, 0x08}},
         {{"sensor_temp", 5080 / 255.0, "evt.sensor.report", "float", {{"unit", "C"}}}}},
        {risingTemperature,
         {fourBs, {0, 0, 0x80, 0x08}},
         {{"sensor_temp", 5120 / 255.0, "evt.sensor.report", "float", {{"unit", "C"}}}}},
        {contact, {oneBs, {0x08}}, {{"sensor_contact", true, "evt.open.report", "bool", noProps}}},
        {contact, {oneBs, {0x09}}, {{"sensor_contact", false, "evt.open.report", "bool", noProps}}},
        {light,
         {fourBs, {0, 0x64, 0, 0x08}},
         {{"sensor_presence", true, "evt.presence.report", "bool", noProps},
          {"sensor_lumin", 200.0, "evt.sensor.report", "float", {{"unit", "lux"}}}}},
    };
    for (const Row& row : rows) {
        const size_t from = bus.count();
        send(row.telegram, row.sender);
        for (const Expected& expected : row.events) {
            const json event = eventWith(eventTopic(expected.service, row.sender), expected.value, from);
            ASSERT_FALSE(event.is_null()) << expected.service << " " << expected.value;
            EXPECT_EQ(event["serv"], expected.service);
            EXPECT_EQ(event["type"], expected.type);
            EXPECT_EQ(event["val_t"], expected.valueType);
            EXPECT_EQ(event["props"], expected.props);
            EXPECT_EQ(event["src"], "tessarin");
            EXPECT_EQ(event["ver"], "1");
            EXPECT_EQ(event["corid"], "");
            EXPECT_EQ(event["tags"], json::array());
            EXPECT_EQ(event["uid"].get<std::string>().size(), 36u);
        }
    }
    // Telegrams from the hub's own senders and from unknown senders change nothing: the event
    // of a telegram sent after them is the first device event since.
    const size_t before = bus.count();
    send({oneBs, {0x08}}, 0xFF800005);
    send({oneBs, {0x08}}, 0x01A0EEEE);
    send({oneBs, {0x09}}, contact);
    const std::optional<MqttMessage> first = bus.waitFor(
        [](const MqttMessage& candidate) { return candidate.topic.starts_with("pt:j1/mt:evt/rt:dev/rn:enocean/"); },
        kWait, before);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->topic, eventTopic("sensor_contact", contact));
    EXPECT_EQ(json::parse(first->payload)["val"], false);
    EXPECT_EQ(device(contactId)["param"]["openState"], "closed");

    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_DOUBLE_EQ(device(temperatureId)["param"]["temperature"].get<double>(), 5080 / 255.0);
    EXPECT_DOUBLE_EQ(device(risingId)["param"]["temperature"].get<double>(), 5120 / 255.0);
    EXPECT_EQ(device(contactId)["param"]["openState"], "closed");
    EXPECT_EQ(device(lightId)["param"]["presence"], true);
    EXPECT_EQ(device(lightId)["param"]["illuminance"], 200.0);
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(temperatureId, "temperature"), "19.921568627450981");
    EXPECT_EQ(stored(contactId, "contact"), "false");
    EXPECT_EQ(stored(lightId, "illuminance"), "200");
}

} // namespace
} // namespace e2e
