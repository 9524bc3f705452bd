// The answers to gets are written as text straight from the model; each must be, byte for
// byte, the text of the tree that the answer used to be built as and written from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "data/rooms/area.h"
#include "harness/InProcessContainer.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "data/scenes/housemode.h"
#include "data/room.h"
#include "data/scenes/shortcut.h"
#include "enocean/BaseAddressHandler.h"
#include "enums/ErrorList.h"
#include "harness/Harness.h"
#include "tests/support/ScratchRoot.h"
#include "harness/PortLock.h"
#include "request/AnswerSink.h"
#include "message/MessageHandler.h"
#include "request/Response.h"
#include "service/service.h"
#include "thing/Thing.h"
#include "timers/Timer.h"
#include "util/Json.h"
#include "util/Paths.h"

namespace {

using nlohmann::json;

// Keeps the texts of the last answer as the app and the bus get them.
class TextSink final : public AnswerSink {
public:
    // Copies both texts out during the call, so that they can be compared after the response is
    // gone.
    void respond(Response& response, const RequestMetadata&) override
    {
        envelope = response.envelopeText();
        data = std::string(response.dataText());
        ++answers;
    }

    std::string envelope;
    std::string data;
    // Counts the answers so that a request left without one is noticed; the texts alone would
    // still show the answer before it.
    int answers = 0;
};

// The answer as it was built before: the param copied into the envelope's tree, the tree
// written whole.
std::string oldEnvelopeText(const Json::Value& requestId, const std::string& dst, const Json::Value& param)
{
    // JsonCpp writes the members of an object in key order, so the order of these assignments has
    // no effect on the text.
    Json::Value envelope(Json::objectValue);
    envelope["ver"] = "amberQuay";
    Json::Value& msg = envelope["msg"];
    msg["type"] = "response";
    msg["dst"] = dst;
    Json::Value& data = msg["data"];
    data["requestId"] = requestId;
    data["success"] = true;
    data["param"] = param;
    // The null is set on purpose: a successful answer still writes an errors member, and without
    // this line the texts would differ.
    data["errors"] = Json::Value();
    return HL::toJsonText(envelope);
}

template <typename Map, typename ToJson>
Json::Value oldArray(const Map& map, ToJson toJson)
{
    Json::Value array(Json::arrayValue);
    // The array takes the map's own order, so the text under test has to list the objects in that
    // order as well. The map holds pointers, and toJson gets the object behind each.
    for (const auto& [key, object] : map) array.append(toJson(*object));
    return array;
}

Json::Value oldStates()
{
    Json::Value states(Json::objectValue);
    states["devices"] = oldArray(e2e::inProcessContainer().dataStorage.devices(), [](Device& device) { return device.states().toJson(); });
    return states;
}

Json::Value oldHouse()
{
    Json::Value house;
    e2e::inProcessContainer().dataStorage.houseToJson(house);
    return house;
}

// One member of a components answer, as its tree was built.
Json::Value oldComponent(const std::string& name)
{
    DataStorage& store = e2e::inProcessContainer().dataStorage;
    // One generic lambda serves each type whose toJson takes no argument; devices need a lambda of
    // their own to pass true.
    auto plain = [](const auto& object) { return object.toJson(); };
    if (name == "device") return oldArray(store.devices(), [](const Device& device) { return device.toJson(true); });
    if (name == "room") return oldArray(store.rooms(), plain);
    if (name == "area") return oldArray(store.areas(), plain);
    if (name == "thing") return oldArray(store.things(), plain);
    if (name == "mode") return oldArray(store.houseModes(), plain);
    if (name == "timer") return oldArray(store.timers(), plain);
    if (name == "shortcut") return oldArray(store.shortcuts(), plain);
    if (name == "state") return oldStates();
    if (name == "house") return oldHouse();
    // A service answer is an empty object and not null, which keeps it apart from an unknown name.
    if (name == "service") return Json::Value(Json::objectValue);
    if (name == "hub") {
        Json::Value hub;
        e2e::inProcessContainer().hubService.toJson(hub);
        return hub;
    }
    if (name == "error") {
        ErrorList errors; // of the one provider there is
        e2e::inProcessContainer().baseAddressHandler.getErrors(errors);
        return errors.json();
    }
    // A name that is no component, such as zz or the empty text, is still a member of the answer,
    // with null as its value.
    return Json::Value();
}

// The clock members move between two writings of a tree: the house's "time" and "uptime", the
// hub's "local" and "utc" times (a second may turn between the two).
std::string withoutClock(std::string text)
{
    // The uptime is a number and becomes 0, so that "uptime":57 and "uptime":58 give the same
    // text.
    text = std::regex_replace(text, std::regex(R"("uptime":\d+)"), R"("uptime":0)");
    // Matches text values alone, so the hub's time, which is an object, keeps its other members
    // while the local and utc inside it are blanked. The raw string needs the re delimiter because
    // the pattern itself contains a bracket followed by a quote.
    return std::regex_replace(text, std::regex(R"re("(time|local|utc)":"[^"]*")re"), R"("$1":"")");
}

// A home of two areas, three rooms (one in no area, names that need escapes), and Vesk
// nodes of several kinds: a smoke detector, a siren, a metering plug with a temperature
// sensor, a thermostat, a dimmer, a multi-sensor, a colour light and a device in no room.
std::string homeScript()
{
    using e2e::zwaveNodeInclusionReport;
    using e2e::zwaveNodeService;
    // Builds the inclusion report of one node as JSON text. The address also goes into the product
    // hash, so address 12 gives zw_1_2_12 and no two nodes share a hash.
    auto node = [](const std::string& address, const char* product, json services) {
        return zwaveNodeInclusionReport(address, {{"product_hash", "zw_1_2_" + address},
                                                  {"product_name", product},
                                                  {"manufacturer_id", "1"},
                                                  {"groups", {"ch_1"}},
                                                  {"services", services}})
            .dump();
    };
    const std::vector<std::string> things = {
        node("12", "Smoke", {zwaveNodeService("alarm_fire", "12", 1, {{"sup_events", {"smoke"}}})}),
        node("13", "Siren", {zwaveNodeService("siren_ctrl", "13", 1, {{"sup_modes", {"fire", "off"}}})}),
        node("14", "Plug \"Ä\"",
             {zwaveNodeService("out_bin_switch", "14", 1), zwaveNodeService("meter_elec", "14", 1),
              zwaveNodeService("sensor_temp", "14", 1)}),
        node("15", "Thermostat",
             {zwaveNodeService("thermostat", "15", 1, {{"sup_modes", {"heat", "off"}}, {"sup_setpoints", {"heat"}}}),
              zwaveNodeService("sensor_temp", "15", 1)}),
        node("16", "Dimmer", {zwaveNodeService("out_lvl_switch", "16", 1, {{"min_lvl", 0}, {"max_lvl", 99}})}),
        node("17", "Multi",
             {zwaveNodeService("sensor_presence", "17", 1), zwaveNodeService("sensor_humid", "17", 1),
              zwaveNodeService("sensor_lumin", "17", 1), zwaveNodeService("battery", "17", 1)}),
        node("18", "Colour",
             {zwaveNodeService("color_ctrl", "18", 1, {{"sup_components", {"red", "green", "blue", "warm_w"}}}),
              zwaveNodeService("out_lvl_switch", "18", 1, {{"min_lvl", 0}, {"max_lvl", 255}})}),
        node("19", "Lonely", {zwaveNodeService("out_bin_switch", "19", 1)}),
    };
    // Runs parallel to things, one room for each node in the same order, where 0 stands for no
    // room. A node added above needs an entry here, or the loop below reads past the end.
    const int rooms[] = {101, 101, 102, 102, 103, 103, 101, 0};
    // Names are stored as JSON texts inside SQL strings inside C++ literals, hence the layers of
    // escapes: the first room's value reaches the database as "Küche \"1\"" with its quotes and
    // backslashes.
    std::string script = "INSERT INTO Area (areaId, areaTypeId, areaName) VALUES "
                         "(1, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'Flat 1'), "
                         "(2, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'Flat \"2\"');"
                         "INSERT INTO room (roomId, roomType, outside, areaId) VALUES "
                         "(101, 'living', 0, 1), (102, 'kitchen', 0, 2), (103, 'bathroom', 1, NULL);"
                         "INSERT INTO clientroomdata (roomId, dataName, dataValue) VALUES "
                         "(101, 'name', '\"Küche \\\"1\\\"\"'), (102, 'name', '\"Bad\\tWC\"');";
    for (size_t i = 0; i < things.size(); ++i) {
        // Ids start at 1 and addresses at 12, so the first node is thing 1 at address 12 and the
        // last is thing 8 at address 19. The address has to be the one in the node's report above.
        const int id = static_cast<int>(i) + 1;
        // The missing room must be the bare word NULL in the SQL.
        const std::string room = rooms[i] ? std::to_string(rooms[i]) : "NULL";
        script += e2e::storedZwaveThing(id, std::to_string(11 + id), things[i]) +
                  "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES (" +
                  std::to_string(id) + ", 'vesk', NULL, " + room + ", " + std::to_string(id) + ", 'ch_1');" +
                  "INSERT INTO clientdevicedata (deviceId, dataName, dataValue) VALUES (" + std::to_string(id) +
                  ", 'name', '\"Gerät " + std::to_string(id) + "\"');";
    }
    return script;
}

// The service container's home, seeded before the container is built, against a broker of
// the test's own with its files in a scratch folder. The container is built once per
// process, so the suite shares it.
class AnswerText : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(portLock.acquire());
        ASSERT_TRUE(broker.start());
        ASSERT_TRUE(useScratchRoot());
        // Must come before the first use of the container, which is built then and has to find the
        // test's broker.
        setenv("MQTT_URL", broker.url().c_str(), 1);
        {
            // The block creates the tables and closes the database again before the script is run
            // on the same file through another connection.
            Database database(HL::Paths::database());
            ASSERT_TRUE(DataStorage::migrate(database));
        }
        ASSERT_TRUE(e2e::SqliteFile(HL::Paths::database()).exec(homeScript()));
        ASSERT_TRUE(e2e::inProcessContainer().dataStorage.load());
        // Eight devices, one for each node of the script; a seed that failed in part would
        // otherwise leave less to compare without a word.
        ASSERT_EQ(e2e::inProcessContainer().dataStorage.devices().size(), 8u);
    }

    // Answers the request through the handler's operation and gives the text it sent.
    std::string answer(MessageHandler::Handler operation, const Json::Value& data)
    {
        // The sender's name holds quotes on purpose: it comes back as the answer's dst, where they
        // have to be escaped.
        auto request = Message::build({"app \"1\"", RequestMetadata::Websocket{0}}, data, Json::Value(), &sink);
        EXPECT_TRUE(request->isValid()) << HL::toJsonText(data);
        const int before = sink.answers;
        (e2e::inProcessContainer().messageHandler.*operation)(request);
        // Exactly one answer must have come by the time the operation returns; otherwise the text
        // given back would be that of an earlier request.
        EXPECT_EQ(sink.answers, before + 1) << HL::toJsonText(data);
        return sink.envelope;
    }

    static Json::Value get(const char* component, const Json::Value& id, const Json::Value& requestId)
    {
        Json::Value data(Json::objectValue);
        data["cmd"] = "get";
        data["component"] = component;
        data["id"] = id;
        data["requestId"] = requestId;
        return data;
    }

    // Static because the container lives as long as the process and the suite shares it. The lock
    // is declared first, so at exit the broker is destroyed before the lock is released.
    static inline e2e::PortLock portLock;
    static inline e2e::Broker broker{false};
    TextSink sink;
};

TEST_F(AnswerText, GetsOfOneObjectAreTheTextsOfTheirTrees)
{
    DataStorage& store = e2e::inProcessContainer().dataStorage;
    // One request and the tree its param must equal. The trees are all built before the first
    // request is sent, so nothing may change the model in between.
    struct Case {
        const char* component;
        Json::Value id;
        MessageHandler::Handler operation;
        Json::Value param;
    };
    std::vector<Case> cases;
    for (const auto& [id, device] : store.devices())
        cases.push_back({"device", Json::Int64(id), &MessageHandler::getDevice, device->toJson(true)});
    for (const auto& [id, room] : store.rooms())
        cases.push_back({"room", Json::Int64(id), &MessageHandler::getRoom, room->toJson()});
    for (const auto& [id, area] : store.areas())
        cases.push_back({"area", Json::Int64(id), &MessageHandler::getArea, area->toJson()});
    for (const auto& [id, thing] : store.things())
        cases.push_back({"thing", Json::Int64(id), &MessageHandler::getThing, thing->toJson()});
    // House modes are found by name, while the objects above are found by number.
    for (const auto& [name, mode] : store.houseModes())
        cases.push_back({"mode", name, &MessageHandler::getHouseMode, mode->toJson()});
    cases.push_back({"house", Json::Value(), &MessageHandler::getHouse, oldHouse()});
    cases.push_back({"state", Json::Value(), &MessageHandler::getStates, oldStates()});
    // Makes sure the loops above found objects to add, since an empty store would pass without a
    // comparison.
    ASSERT_GE(store.rooms().size(), 3u);
    ASSERT_EQ(store.areas().size(), 2u);
    ASSERT_EQ(store.things().size(), 8u);

    // The request id is given back as it came, so null, a number and a text with quotes are each
    // tried on every object.
    const Json::Value requestIds[] = {Json::Value(), 7, "r-\"1\""};
    for (const Case& test : cases) {
        for (const Json::Value& requestId : requestIds) {
            const std::string text = answer(test.operation, get(test.component, test.id, requestId));
            EXPECT_EQ(withoutClock(text), withoutClock(oldEnvelopeText(requestId, "app \"1\"", test.param)))
                << test.component << " " << HL::toJsonText(test.id);
        }
    }
}

TEST_F(AnswerText, ComponentsAnswerIsTheTextOfItsTree)
{
    // The second list has the odd cases: a repeated name, a wrong capital, an empty name, an
    // unknown one, a letter outside ASCII and a quote that must be escaped in a member's name. The
    // last list asks for nothing.
    const std::vector<std::vector<std::string>> lists = {
        {"device", "room", "area", "thing", "state", "mode", "timer", "shortcut", "house", "service", "hub", "error"},
        {"thing", "device", "device", "Device", "", "zz", "\xc3\xa4", "a\"b", "house"},
        {"state"},
        {},
    };
    for (const std::vector<std::string>& names : lists) {
        Json::Value data(Json::objectValue);
        data["cmd"] = "get";
        data["component"] = Json::Value();
        data["requestId"] = 3;
        // The reference points into data, so the names appended in the loop become part of the
        // request.
        Json::Value& components = data["param"]["components"] = Json::Value(Json::arrayValue);
        // Starts as an object and not as null because an empty list must be answered with an empty
        // object.
        Json::Value expected(Json::objectValue);
        for (const std::string& name : names) {
            components.append(name);
            // A repeated name assigns the same member again, so device asked for twice appears
            // once in the answer.
            expected[name] = oldComponent(name);
        }
        const std::string text = answer(&MessageHandler::getComponents, data);
        EXPECT_EQ(withoutClock(text), withoutClock(oldEnvelopeText(3, "app \"1\"", expected))) << HL::toJsonText(components);
    }
}

} // namespace
