// The home data store seen from outside: the daemon's start, the app's reads and changes of
// the model over the WebSocket and the bus, and the export, restore and reset of its database.
#include "harness/Harness.h"
#include "migration/SchemaMigration.h"
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace e2e {
namespace {

using nlohmann::json;

// busNotification compares topics for equality with this one, so a message on a topic differing in
// a single segment is passed over. It parts from requestTopic only in mt:evt against mt:cmd.
constexpr std::string_view notifyTopic = "pt:j1/mt:evt/rt:app/rn:tessarin/ad:1";
constexpr std::string_view requestTopic = "pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1";

// The four keys are there even when a caller has nothing to give: nullptr becomes an explicit JSON
// null. The request id is not set here, because app.request adds it when the request goes out.
json request(std::string_view cmd, json component, json id, json param)
{
    return {{"cmd", cmd}, {"component", component}, {"id", id}, {"param", param}};
}

// A missing component reads as null, which never equals the text asked for, so a notification
// without a component is not matched.
bool isNotification(const json& frame, std::string_view cmd, std::string_view component)
{
    // nlohmann's value() throws on JSON that is not an object. A frame that is an array or a
    // scalar is therefore replaced by an empty object before its fields are looked up.
    const json msg = frame.is_object() ? frame.value("msg", json::object()) : json::object();
    const json data = msg.is_object() ? msg.value("data", json::object()) : json::object();
    return msg.value("type", "") == "notify" && data.is_object() && data.value("cmd", "") == cmd
        && data.value("component", json()) == component;
}

// Decoding ends at the first character outside the alphabet, and '=' is one, so padding needs no
// case of its own and the bits left over are dropped. "TWE=" gives the values 19, 22 and 4: the
// first byte (0x4D) is complete after 12 bits, the second (0x61) after 4 + 6 bits, and the last 2
// bits are discarded at '='.
std::string base64Decode(std::string_view text)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::string bytes;
    int bits = 0;
    unsigned buffer = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0) break;
        // The buffer is never cleared. Bytes already taken move up and fall off the top, which is
        // well defined for an unsigned, and the mask below picks just the 8 bits wanted. At most
        // 12 bits are pending at a time.
        buffer = (buffer << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(char((buffer >> bits) & 0xFF));
        }
    }
    return bytes;
}

// The counterpart of base64Decode, used to put a database changed by a test back into a restore
// request. Unlike the decoder it keeps to the full form, with '=' filling up the last group of
// four.
std::string base64OfFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The uint8_t casts keep bytes above 0x7F from becoming negative indexes into the
        // alphabet. Bytes past the end count as zero: a last lone byte 0x4D gives 77 >> 2 = 19,
        // 'T', then (77 & 3) << 4 = 16, 'Q', and the size tests below make the rest "==".
        const unsigned b0 = uint8_t(bytes[i]), b1 = i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) : 0,
                       b2 = i + 2 < bytes.size() ? uint8_t(bytes[i + 2]) : 0;
        text += alphabet[b0 >> 2];
        text += alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        text += i + 1 < bytes.size() ? alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        text += i + 2 < bytes.size() ? alphabet[b2 & 63] : '=';
    }
    return text;
}

// Tests here watch the daemon from two sides, through the app's frames and through the bus
// messages. Helpers that wait take a start index into one of these lists, so that a test can tell
// what its own request caused from what came before.
class StoreTest : public DaemonFixture {
protected:
    // Used for the first start and again after daemon.stop(), when a test wants to see what the
    // database kept. The daemon has to be running before the app can connect to it.
    void startDaemon()
    {
        app.close(); // the connection to an earlier run of the daemon
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(app.connect());
    }

    // The response's data; the request id is put into data.
    json send(json data) { return sendKeepingId(data); }

    // Takes the data by reference because app.request writes the request id into it, and
    // responseIndex needs that id later. If no answer comes, the test is marked as failed but goes
    // on with a null value.
    json sendKeepingId(json& data)
    {
        std::optional<json> response = app.request(data);
        EXPECT_TRUE(response.has_value()) << data.dump();
        return response ? (*response)["msg"]["data"] : json();
    }

    json get(std::string_view component, json param = nullptr) { return send(request("get", component, nullptr, param)); }

    // A null component selects the form of get that reads several components at once. The result
    // is an object with the component names as keys.
    json components(json names)
    {
        return send(request("get", nullptr, nullptr, {{"components", names}}))["param"];
    }

    // Gives the first error's text, or an empty string if the request succeeded, has no success
    // field, or failed without listing errors. A request that is wrongly accepted therefore fails
    // the comparison with the expected text. The success field is tested first, so "errors" is
    // looked up only in a refusal.
    static std::string errorOf(const json& response)
    {
        if (response.value("success", true) || !response["errors"].is_array() || response["errors"].empty()) return {};
        return response["errors"][0]["msg"].get<std::string>();
    }

    // The index of the first app frame, at `from` or later, of a notification with this cmd and component.
    std::optional<size_t> notificationIndex(std::string_view cmd, std::string_view component, size_t from = 0)
    {
        // The same test serves twice: waitFor tells that a matching frame has come, and the scan
        // below finds its position, which the ordering checks need.
        auto matches = [&](const json& frame) { return isNotification(frame, cmd, component); };
        if (!app.waitFor(matches, kWait, from)) return std::nullopt;
        const std::vector<std::string> frames = app.frames();
        for (size_t i = from; i < frames.size(); ++i) {
            // With exceptions switched off, text that is not JSON parses to a discarded value,
            // which is skipped instead of ending the test.
            json frame = json::parse(frames[i], nullptr, false);
            if (!frame.is_discarded() && matches(frame)) return i;
        }
        return std::nullopt;
    }

    // Counts what has arrived so far and does not wait. A count of zero says something only after
    // a later request has been answered, which is how the restore tests use it.
    size_t notificationCount(std::string_view cmd, std::string_view component) const
    {
        size_t count = 0;
        for (const std::string& text : app.frames()) {
            const json frame = json::parse(text, nullptr, false);
            count += !frame.is_discarded() && isNotification(frame, cmd, component);
        }
        return count;
    }

    // The index of the final response to the request id.
    size_t responseIndex(const json& requestId)
    {
        // Without a matching answer the result is the number of frames, which is one past the last
        // valid index.
        const std::vector<std::string> frames = app.frames();
        for (size_t i = 0; i < frames.size(); ++i) {
            json frame = json::parse(frames[i], nullptr, false);
            if (!frame.is_discarded() && AppClient::isFinalResponseTo(frame, requestId)) return i;
        }
        return frames.size();
    }

    // The bus form of a notification with this cmd and component, published on the program's event topic.
    std::optional<json> busNotification(std::string_view cmd, std::string_view component, size_t from = 0)
    {
        // On the bus a notification is wrapped in an envelope: the type is at the top, and cmd and
        // component lie in "val". On the WebSocket the same fields lie under msg.data, which is
        // why isNotification cannot be reused here.
        auto message = bus.waitFor(
            [&](const MqttMessage& m) {
                if (m.topic != notifyTopic) return false;
                json payload = json::parse(m.payload, nullptr, false);
                // The order of these tests matters: value() may be called only once the payload is
                // known to be an object.
                if (payload.is_discarded() || !payload.is_object() || payload.value("type", "") != "evt.ls7.notify")
                    return false;
                const json val = payload.value("val", json::object());
                return val.is_object() && val.value("cmd", "") == cmd && val.value("component", json()) == component;
            },
            kWait, from);
        if (!message) return std::nullopt;
        // The predicate has already parsed this payload, so it can be parsed again here without
        // the flag that suppresses exceptions.
        return json::parse(message->payload)["val"];
    }

    // Sends the request, expects a notification before its answer, and returns both.
    std::pair<json, json> sendExpectingNotification(json data, std::string_view cmd, std::string_view component)
    {
        // Both positions are taken before the request is sent. Taken later, they could skip the
        // notification the request causes; left at zero, an earlier one of the same kind would be
        // matched.
        const size_t from = app.count();
        const size_t busFrom = bus.count();
        json response = sendKeepingId(data);
        const std::optional<size_t> notified = notificationIndex(cmd, component, from);
        EXPECT_TRUE(notified.has_value()) << cmd << " " << component;
        if (notified) {
            // Both indexes refer to the app's one list of frames, so the smaller index is the
            // frame that arrived first. This order lets an app rely on having seen a change by the
            // time its request is answered.
            EXPECT_LT(*notified, responseIndex(data["requestId"])) << "notification after the answer";
        }
        // For the bus only the arrival is checked. Its messages are in a list of their own, so
        // their position says nothing about the order against the answer over the WebSocket.
        EXPECT_TRUE(busNotification(cmd, component, busFrom).has_value()) << "no bus notification";
        json notification = notified ? json::parse(app.frames()[*notified])["msg"]["data"] : json();
        return {notification, response};
    }

    // Keeps the order of the array, so a comparison with the result also checks the order in which
    // the daemon lists its objects.
    std::vector<int64_t> ids(const json& array)
    {
        std::vector<int64_t> result;
        for (const json& object : array) result.push_back(object["id"].get<int64_t>());
        return result;
    }

    // Connected only by startDaemon. A test that calls daemon.start() itself has no app connection
    // and can look only at the log and the database.
    AppClient app;
};

TEST_F(StoreTest, FreshStartCreatesTheDefaultHomeAndASecondStartMigratesNothing)
{
    // The serial number has to be in place before the start; it is expected back below as the
    // house's hubId.
    ASSERT_TRUE(daemon.seed(HL::Paths::cpuInfo(), "processor\t: 0\nSerial\t\t: 00000000feedbeef\n"));
    ASSERT_TRUE(daemon.seed(HL::Paths::siteData(), "site-17 rest\n"));
    startDaemon();
    EXPECT_EQ(daemon.countLines("DataStorage: Creating tables and default rooms... Done."), 1u);
    EXPECT_EQ(daemon.countLines("DataStorage: Adding inclusion topic and inclusion time... Done."), 1u);
    // The level is 'debug' until the settings have been read. The second start logs the same
    // change from 'debug', so the level is applied anew at each start rather than carried over.
    EXPECT_TRUE(daemon.waitForLine("LogLevel: setting loglevel 'info' (was 'debug')"));

    const json model = components({"room", "mode", "house", "area", "device", "thing", "timer", "shortcut"});
    std::vector<std::string> types;
    for (const json& room : model["room"]) types.push_back(room["type"]);
    EXPECT_EQ(types, (std::vector<std::string>{"living", "kitchen", "bath", "bed", "entrance"}));
    std::vector<std::string> modes;
    for (const json& mode : model["mode"]) modes.push_back(mode["id"]);
    EXPECT_EQ(modes, (std::vector<std::string>{"away", "home", "sleep", "vacation"}));
    EXPECT_EQ(model["house"]["mode"], "home");
    EXPECT_EQ(model["house"]["hubId"], "00000000feedbeef");
    for (const char* empty : {"area", "device", "thing", "timer", "shortcut"}) EXPECT_EQ(model[empty], json::array()) << empty;
    EXPECT_EQ(daemon.stop(), 0);

    // The captured log goes on growing over several runs. Remembering its length keeps the lines
    // of the first start, which did create tables, out of the checks on the second.
    const size_t from = daemon.lineCount();
    startDaemon();
    EXPECT_TRUE(daemon.waitForLine("LogLevel: setting loglevel 'info' (was 'debug')", kWait, from));
    EXPECT_EQ(components({"room"})["room"].size(), 5u);
    EXPECT_EQ(daemon.stop(), 0);
    // Creating and changing tables is logged with this prefix, as the two lines checked at the
    // first start show, so an empty list means the second start found nothing to do. It is read
    // after the stop, when the run can add no more lines.
    EXPECT_EQ(daemon.lines(startingWith("DataStorage: "), from), std::vector<std::string>{});

    SqliteFile db(daemon.databasePath());
    EXPECT_EQ(db.scalar("PRAGMA user_version;"), std::to_string(Migration::CURRENT_VERSION));
    EXPECT_EQ(db.scalar("SELECT settingValue FROM setting WHERE settingName = 'houseMode';"), "home");
}

// A fresh database gives 'info'. The setting is then changed in the file between two runs, so the
// 'warn' at the second start can only have come from the database.
TEST_F(StoreTest, LogLevelComesFromTheSettings)
{
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLine("LogLevel: setting loglevel 'info' (was 'debug')"));
    EXPECT_EQ(daemon.stop(), 0);
    {
        SqliteFile db(daemon.databasePath());
        // OR REPLACE makes this work whether or not the first start already stored a row for the
        // setting.
        ASSERT_TRUE(db.exec("INSERT OR REPLACE INTO setting VALUES ('loglevel', 'warn');"));
    }
    const size_t from = daemon.lineCount();
    ASSERT_TRUE(daemon.start());
    EXPECT_TRUE(daemon.waitForLine("LogLevel: setting loglevel 'warn' (was 'debug')", kWait, from));
    EXPECT_EQ(daemon.stop(), 0);
}

TEST_F(StoreTest, MultiComponentGet)
{
    startDaemon();
    // Six names give five keys, since the repeated "device" collapses into one. Names are compared
    // by case, and an unknown one is answered with null instead of failing the whole request:
    // "Device" and "" are null while "device" is an empty array.
    const json answer = send(request("get", nullptr, nullptr, {{"components", {"device", "device", "Device", "", "error", "house"}}}));
    ASSERT_TRUE(answer["success"].get<bool>()) << answer.dump();
    const json& param = answer["param"];
    EXPECT_EQ(param.size(), 5u) << param.dump();
    EXPECT_EQ(param["device"], json::array());
    EXPECT_EQ(param["Device"], nullptr);
    EXPECT_EQ(param[""], nullptr);
    EXPECT_TRUE(param["error"].is_array());
    EXPECT_EQ(param["house"]["vesk"], true);
    // An empty list of names is a valid request and gives an empty object, not null and not an
    // error.
    EXPECT_EQ(send(request("get", nullptr, nullptr, {{"components", json::array()}}))["param"], json::object());

    // 128 is the last accepted value both for the number of names and for the length of one;
    // MultiComponentGetRefusals shows 129 refused for each. Repeated names count towards the
    // limit, although they would end up as a single key.
    const json many = json(std::vector<std::string>(128, "room"));
    EXPECT_TRUE(send(request("get", nullptr, nullptr, {{"components", many}}))["success"].get<bool>());
    EXPECT_TRUE(send(request("get", nullptr, nullptr, {{"components", {std::string(128, 'x')}}}))["success"].get<bool>());
}

TEST_F(StoreTest, MultiComponentGetRefusals)
{
    startDaemon();
    // The id 0 is refused, so it is not taken for an absent one. {"components"} is a JSON array
    // holding one string, not an object, and so counts as lacking the key. In the last case
    // "config" comes before the 5, yet the answer is about the 5: the types of the whole list are
    // checked before the ban on 'config'.
    const struct {
        json id;
        json param;
        const char* error;
    } cases[] = {
        {0, {{"components", {"room"}}}, "id must =null when component=null"},
        {nullptr, nullptr, "param.components is required when 'component'=null"},
        {nullptr, json::object(), "param.components is required when 'component'=null"},
        {nullptr, 5, "param.components is required when 'component'=null"},
        {nullptr, {"components"}, "param.components is required when 'component'=null"},
        {nullptr, {{"components", nullptr}}, "param.components must be an array"},
        {nullptr, {{"components", "room"}}, "param.components must be an array"},
        {nullptr, {{"components", json(std::vector<std::string>(129, "room"))}}, "too many components in param.components"},
        {nullptr, {{"components", {"room", 5}}}, "param.components may only contain strings"},
        {nullptr, {{"components", {std::string(129, 'x')}}}, "component name too long"},
        {nullptr, {{"components", {"config"}}}, "it is forbidden to ask for 'config' as part of param.components"},
        {nullptr, {{"components", {"config", 5}}}, "param.components may only contain strings"},
    };
    for (const auto& c : cases) {
        const json answer = send(request("get", nullptr, c.id, c.param));
        EXPECT_EQ(errorOf(answer), c.error) << c.param.dump();
        EXPECT_EQ(answer["param"], nullptr);
    }
    app.expectSingleResponses();
}

TEST_F(StoreTest, RoomAddAndDeleteAreAnnouncedBeforeTheirAnswers)
{
    startDaemon();
    // An empty param is enough to add a room. The notification carries the new id inside param,
    // while its own id stays null, and the fields not given show their defaults: no type, not
    // outside, no area.
    auto [added, response] = sendExpectingNotification(request("add", "room", nullptr, json::object()), "add", "room");
    ASSERT_TRUE(response["success"].get<bool>()) << response.dump();
    const int64_t id = response["param"]["id"];
    EXPECT_EQ(added["id"], nullptr);
    EXPECT_EQ(added["param"]["id"], id);
    EXPECT_EQ(added["param"]["type"], nullptr);
    EXPECT_EQ(added["param"]["outside"], false);
    EXPECT_EQ(added["param"]["area"], nullptr);
    // A new room is listed last; other tests rely on this when they take back() for the room they
    // added.
    EXPECT_EQ(ids(components({"room"})["room"]).back(), id);

    auto [deleted, removal] = sendExpectingNotification(request("delete", "room", id, nullptr), "delete", "room");
    EXPECT_TRUE(removal["success"].get<bool>()) << removal.dump();
    EXPECT_EQ(removal["param"], nullptr);
    EXPECT_EQ(deleted["id"], id);
    // Deleting is not repeatable: the second request for the same id is refused, and the count
    // below shows that it took no other room with it.
    EXPECT_EQ(errorOf(send(request("delete", "room", id, nullptr))), "not found");
    EXPECT_EQ(ids(components({"room"})["room"]).size(), 5u);
    app.expectSingleResponses();
}

TEST_F(StoreTest, RoomAddStoresItsRowAndClientData)
{
    startDaemon();
    // The area has to exist before the room that names it, because an unknown area id is refused,
    // as RoomAddRefusals shows.
    const json area = send(request("add", "area", nullptr, {{"name", "Flat 1"}, {"type", "common"}}));
    const int64_t areaId = area["param"]["id"];
    json add = request("add", "room", nullptr, {{"type", "kitchen"}, {"outside", true}, {"area", areaId}});
    add["client"] = {{"name", "Galley"}};
    const json response = send(add);
    ASSERT_TRUE(response["success"].get<bool>()) << response.dump();
    const int64_t id = response["param"]["id"];
    const json room = components({"room"})["room"].back();
    // The name given in the request's client data comes back as the room's alias, not under
    // "name".
    EXPECT_EQ(room["alias"], "Galley");
    EXPECT_EQ(room["area"], areaId);
    EXPECT_EQ(daemon.stop(), 0);

    SqliteFile db(daemon.databasePath());
    const auto rows = db.query("SELECT roomType, outside, areaId FROM room WHERE roomId = " + std::to_string(id) + ";");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "kitchen");
    EXPECT_EQ(rows[0][1], "1");
    EXPECT_EQ(rows[0][2], std::to_string(areaId));
    // Client data is stored as JSON text, not as the bare string: the quotes and the closing line
    // feed are part of the value.
    EXPECT_EQ(db.scalar("SELECT dataValue FROM clientroomdata WHERE roomId = " + std::to_string(id) + ";"), "\"Galley\"\n");
}

TEST_F(StoreTest, RoomAddRefusals)
{
    startDaemon();
    // Room types are compared by case, so "Living" fails where "living" would pass. An empty
    // triggers object is refused as meant for edits, but the number 1 for not being an object, so
    // the type is checked first. An area id given as text is not converted; it is simply not
    // found.
    const struct {
        json param;
        json client;
        const char* error;
    } cases[] = {
        {5, nullptr, "param must be an object"},
        {json::object(), 5, "client argument must be null or an object"},
        {{{"triggers", json::object()}}, nullptr, "param.triggers is only supported for edit requests"},
        {{{"triggers", 1}}, nullptr, "param.triggers must be an object"},
        {{{"type", "Living"}}, nullptr, "param.type must be a valid room type"},
        {{{"outside", 1}}, nullptr, "param.outside must be true or false"},
        {{{"area", 999}}, nullptr, "area not found"},
        {{{"area", "1"}}, nullptr, "area not found"},
    };
    for (const auto& c : cases) {
        json add = request("add", "room", nullptr, c.param);
        add["client"] = c.client;
        EXPECT_EQ(errorOf(send(add)), c.error) << c.param.dump();
    }
    // An unknown key is refused rather than ignored. Only the fact of a refusal is checked here,
    // not its wording.
    EXPECT_FALSE(errorOf(send(request("add", "room", nullptr, {{"colour", "red"}}))).empty());
    // Refusals must leave nothing behind, neither in the model nor, as the count after the stop
    // shows, in the table. Five is the number of default rooms.
    EXPECT_EQ(components({"room"})["room"].size(), 5u);
    EXPECT_EQ(daemon.stop(), 0);
    SqliteFile db(daemon.databasePath());
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM room;"), "5");
}

TEST_F(StoreTest, AreaAddAndDelete)
{
    startDaemon();
    auto [added, response] = sendExpectingNotification(
        request("add", "area", nullptr, {{"name", "12a"}, {"type", "residential"}, {"props", {{"hNumber", "12a"}}}}),
        "add", "area");
    ASSERT_TRUE(response["success"].get<bool>()) << response.dump();
    const int64_t id = response["param"]["id"];
    // The whole object is compared, so a field too many fails the test just as a missing one does.
    EXPECT_EQ(added["param"], (json{{"id", id}, {"name", "12a"}, {"type", "residential"}, {"props", {{"hNumber", "12a"}}}}));

    // The name has to be given but may be null; leaving the key out is refused, as AreaAddRefusals
    // shows.
    const json nameless = send(request("add", "area", nullptr, {{"name", nullptr}, {"type", "sdu"}}));
    ASSERT_TRUE(nameless["success"].get<bool>()) << nameless.dump();
    EXPECT_EQ(ids(components({"area"})["area"]), (std::vector<int64_t>{id, nameless["param"]["id"]}));

    auto [deleted, removal] = sendExpectingNotification(request("delete", "area", id, nullptr), "delete", "area");
    EXPECT_TRUE(removal["success"].get<bool>());
    EXPECT_EQ(deleted["id"], id);
    EXPECT_EQ(errorOf(send(request("delete", "area", id, nullptr))), "not found");
    EXPECT_EQ(daemon.stop(), 0);

    SqliteFile db(daemon.databasePath());
    // The first area has been deleted, so this reads the name of the nameless one, which comes
    // back as empty text.
    EXPECT_EQ(db.scalar("SELECT areaName FROM Area;"), "");
}

TEST_F(StoreTest, AreaAddRefusals)
{
    startDaemon();
    // The hNumber case without a type is answered with the rule on residential areas, not with
    // "param.type is required": the properties are judged before the missing type is reported. The
    // same rule holds when the type is given as 'common'.
    const struct {
        json param;
        const char* error;
    } cases[] = {
        {5, "param must be an object"},
        {{{"type", "common"}}, "param.name is required"},
        {{{"name", "x"}}, "param.type is required"},
        {{{"name", 5}, {"type", "common"}}, "param.name must be null or a string"},
        {{{"name", "x"}, {"type", "Common"}}, "param.type must be 'common', 'residential' or 'sdu'"},
        {{{"name", "x"}, {"type", "common"}, {"props", 5}}, "param.props must be an object"},
        {{{"name", "x"}, {"type", "residential"}, {"props", {{"hNumber", 5}}}}, "param.props.hNumber must be null or a string"},
        {{{"name", "x"}, {"type", "common"}, {"props", {{"transNr", 5}}}}, "param.props.transNr must be null or a string"},
        {{{"name", "x"}, {"props", {{"hNumber", "3"}}}}, "param.props.hNumber is only allowed for residential areas."},
        {{{"name", "x"}, {"type", "common"}, {"props", {{"hNumber", "3"}}}},
         "param.props.hNumber is only allowed for residential areas."},
        {{{"name", "x"}, {"type", "sdu"}, {"props", {{"transNr", "7"}}}},
         "param.props.transNr: SDU areas may not have individual transmission numbers; use transNr in 'hub' component "
         "to set transNr for all SDU areas."},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(send(request("add", "area", nullptr, c.param))), c.error) << c.param.dump();
    EXPECT_FALSE(errorOf(send(request("add", "area", nullptr, {{"name", "x"}, {"type", "common"}, {"size", 1}}))).empty());
    EXPECT_FALSE(errorOf(send(request("add", "area", nullptr, {{"name", "x"}, {"type", "common"}, {"props", {{"x", 1}}}})))
                     .empty());
    // An empty or null property counts as not set. That is why an sdu area may carry an empty
    // transNr and a common area a null hNumber, though a real value in the same place is refused
    // above.
    for (const json& accepted : {json{{"name", "x"}, {"type", "sdu"}, {"props", {{"transNr", ""}}}},
                                 json{{"name", "x"}, {"type", "common"}, {"props", {{"hNumber", nullptr}}}}})
        EXPECT_TRUE(send(request("add", "area", nullptr, accepted))["success"].get<bool>()) << accepted.dump();
    // Two areas, exactly the accepted ones: none of the refused requests added anything.
    EXPECT_EQ(components({"area"})["area"].size(), 2u);
}

TEST_F(StoreTest, RequestsOverTheBusAreAnsweredAndAnnouncedThere)
{
    startDaemon();
    const std::string respTo = "pt:j1/mt:rsp/rt:app/rn:store-test/ad:1";
    const json payload = {{"type", "cmd.ls7.request"}, {"serv", "tessarin"}, {"val_t", "object"}, {"ver", "1"},
                          {"src", "store-test"},     {"resp_to", respTo},   {"val", request("add", "room", nullptr, json::object())}};
    // A message published before the daemon has subscribed would be lost, since the broker hands
    // it only to those subscribed at that moment. The broker's log is what shows that the
    // subscription is there.
    ASSERT_TRUE(broker.waitForLog(requestTopic)) << "the daemon never subscribed to its request topic";
    const size_t from = bus.count();
    ASSERT_TRUE(bus.publish(std::string(requestTopic), payload.dump()));
    const auto answer = bus.waitForTopic(respTo, kWait, from);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(json::parse(answer->payload)["val"]["success"].get<bool>()) << answer->payload;
    // The request came over the bus, but the change is announced on both sides, so an app on the
    // WebSocket learns of it too.
    EXPECT_TRUE(busNotification("add", "room", from).has_value());
    EXPECT_TRUE(notificationIndex("add", "room").has_value());
}

// The whole database travels as base64 in param.tessarin.db. A get of "config" exports it, an edit
// restores it and a delete resets the home to its defaults, so what exportConfig returns can be
// passed to restore unchanged.
class ConfigTest : public StoreTest {
protected:
    json exportConfig()
    {
        const json answer = send(request("get", "config", nullptr, nullptr));
        EXPECT_TRUE(answer["success"].get<bool>()) << answer.dump();
        return answer["param"];
    }

    json restore(json param) { return send(request("edit", "config", nullptr, param)); }

    // The file a restore or export works on. Tests check that it is gone once the request has been
    // answered, whether the request succeeded or was refused.
    std::filesystem::path scratch() const { return daemon.hostPath(HL::Paths::configScratch()); }
};

// The export holds writes that were still waiting in the deferred queue: an area's house
// number is written only by the next flush of its stored properties. It is of the current
// schema, whatever step came last, and the daemon takes it back.
TEST_F(ConfigTest, ExportHoldsDeferredWritesAndRestoresIt)
{
    startDaemon();
    const json area = send(request("add", "area", nullptr, {{"name", "Flat"}, {"type", "residential"}, {"props", {{"hNumber", "7b"}}}}));
    const int64_t areaId = area["param"]["id"];
    const json exported = exportConfig();
    // The key's presence is asserted first because reading a missing key of a const JSON object is
    // undefined. It is expected to be there and to hold null.
    ASSERT_TRUE(exported["tessarin"].contains("compression"));
    EXPECT_EQ(exported["tessarin"]["compression"], nullptr);
    EXPECT_FALSE(std::filesystem::exists(scratch()));
    {
        const std::filesystem::path copy = daemon.root() / "exported.sqlite";
        std::ofstream(copy, std::ios::binary) << base64Decode(exported["tessarin"]["db"].get<std::string>());
        SqliteFile db(copy);
        EXPECT_EQ(db.scalar("PRAGMA user_version;"), std::to_string(Migration::CURRENT_VERSION));
        EXPECT_EQ(db.scalar("SELECT propertyValue FROM AreaProperty WHERE areaId = " + std::to_string(areaId)
                            + " AND propertyName = 'hNumber';"),
                  "7b");
    }

    // Deleting the area first means that finding it again below can only be the work of the
    // restore.
    ASSERT_TRUE(send(request("delete", "area", areaId, nullptr))["success"].get<bool>());
    EXPECT_EQ(components({"area"})["area"], json::array());
    auto [notified, restored] = sendExpectingNotification(request("edit", "config", nullptr, exported), "edit", "config");
    EXPECT_TRUE(restored["success"].get<bool>()) << restored.dump();
    // The notification names neither an object nor any content: it only tells that the
    // configuration was replaced, and an app has to read the model again.
    EXPECT_EQ(notified["id"], nullptr);
    EXPECT_EQ(notified["param"], nullptr);
    const json areas = components({"area"})["area"];
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0]["props"]["hNumber"], "7b");
    EXPECT_FALSE(std::filesystem::exists(scratch()));
    app.expectSingleResponses();
}

TEST_F(ConfigTest, RestoreRefusalsChangeNothing)
{
    startDaemon();
    // A sixth room tells an untouched home from one that was reset, which would have five.
    ASSERT_TRUE(send(request("add", "room", nullptr, json::object()))["success"].get<bool>());
    const std::string db = exportConfig()["tessarin"]["db"];

    std::string notSqlite(4096, 'x');
    std::string garbage64;
    {
        // base64 of bytes that are no database
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // 4096 / 3 * 4 is 5460 characters, a multiple of four and all from the alphabet. The text
        // decodes without trouble, so the refusal has to come from the look at the database.
        for (size_t i = 0; i < notSqlite.size() / 3 * 4; ++i) garbage64.push_back(alphabet[(i * 7) % 64]);
    }
    // A database whose pages were cut off: its header promises more than the file holds.
    const std::string truncated = db.substr(0, (db.size() / 2) / 4 * 4);
    // Two stages can refuse the content. Text that is not proper base64 fails while the file is
    // written; text that decodes fails afterwards as "invalid db". An empty string belongs to the
    // second kind. The truncated export is cut at a multiple of four characters for the same
    // reason, or it would stop at the first stage.
    const struct {
        json param;
        const char* error;
    } cases[] = {
        {5, "param must be an object"},
        {json::object(), "param.tessarin missing"},
        {{{"tessarin", 5}}, "param.tessarin must be an object"},
        {{{"tessarin", json::object()}}, "param.tessarin.db missing"},
        {{{"tessarin", {{"db", 5}}}}, "param.tessarin.db must be a base64 encoded string"},
        {{{"tessarin", {{"db", "!!!!"}}}}, "failed to write param.tessarin.db to file"},
        {{{"tessarin", {{"db", db.substr(0, db.size() - 2)}}}}, "failed to write param.tessarin.db to file"},
        {{{"tessarin", {{"db", db.substr(0, 400) + "!" + db.substr(401)}}}}, "failed to write param.tessarin.db to file"},
        {{{"tessarin", {{"db", ""}}}}, "invalid db"},
        {{{"tessarin", {{"db", garbage64}}}}, "invalid db"},
        {{{"tessarin", {{"db", truncated}}}}, "invalid db"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(restore(c.param)), c.error) << c.param.dump().substr(0, 80);
        // Answered after the restore request was done with, so its scratch file must be gone.
        EXPECT_EQ(components({"room"})["room"].size(), 6u) << c.error;
        EXPECT_FALSE(std::filesystem::exists(scratch())) << c.error;
    }
    // A refused restore is not announced: the model did not change, so apps have nothing to read
    // again.
    EXPECT_EQ(notificationCount("edit", "config"), 0u);
    EXPECT_EQ(daemon.stop(), 0);
    SqliteFile live(daemon.databasePath());
    EXPECT_EQ(live.scalar("SELECT COUNT(*) FROM room;"), "6");
}

// A run killed while a restore wrote into its copy leaves the copy's journal behind, whole. The
// next restore, of another export, comes back as exported: no page of the killed one's copy
// gets into it.
TEST_F(ConfigTest, ARestoreAfterOneKilledMidWayTakesNothingOfThatOne)
{
    startDaemon();
    const json before = exportConfig();
    ASSERT_TRUE(send(request("add", "room", nullptr, json::object()))["success"].get<bool>());
    const json after = exportConfig();
    // SQLite looks for a rollback journal under the database's name with "-journal" added and
    // plays it back when the file is opened. Under this name it would be applied to the next
    // restore's copy.
    const std::filesystem::path journal = scratch().string() + "-journal";
    {
        const std::filesystem::path killed = daemon.root() / "killed.sqlite";
        std::ofstream(killed, std::ios::binary) << base64Decode(before["tessarin"]["db"].get<std::string>());
        SqliteFile copy(killed);
        // The transaction is left open on purpose. Its journal holds the pages as they were before
        // the DELETE, and it has to be copied while this connection is still open, because closing
        // would roll the change back and end the journal's use.
        ASSERT_TRUE(copy.exec("PRAGMA synchronous = OFF; PRAGMA journal_mode = PERSIST; BEGIN; DELETE FROM room;"));
        std::filesystem::copy_file(killed.string() + "-journal", journal);
    }

    const json restored = restore(after);
    EXPECT_TRUE(restored["success"].get<bool>()) << restored.dump();
    // The killed run's copy had five rooms and the restored export has six, so pages played back
    // from the journal would show up here.
    EXPECT_EQ(components({"room"})["room"].size(), 6u);
}

TEST_F(ConfigTest, RestoreOfAFutureDatabaseIsRefused)
{
    startDaemon();
    const json exported = exportConfig();
    EXPECT_EQ(daemon.stop(), 0);
    const std::filesystem::path copy = daemon.root() / "future.sqlite";
    std::ofstream(copy, std::ios::binary) << base64Decode(exported["tessarin"]["db"].get<std::string>());
    {
        SqliteFile db(copy);
        // Only the version number is changed, to one above the current. The content is otherwise
        // an export the daemon would take back, so the version alone causes the refusal.
        ASSERT_TRUE(db.exec("PRAGMA user_version = " + std::to_string(Migration::CURRENT_VERSION + 1) + ";"));
    }
    const std::string text = base64OfFile(copy);
    startDaemon();
    EXPECT_EQ(errorOf(restore({{"tessarin", {{"compression", nullptr}, {"db", text}}}})), "database from future");
    EXPECT_EQ(components({"room"})["room"].size(), 5u);
}

// A home whose database is well over a megabyte goes out and comes back whole: the restore
// request carries the whole file as base64 in one frame.
TEST_F(ConfigTest, ExportAndRestoreOfADatabaseOverAMegabyte)
{
    ASSERT_NO_FATAL_FAILURE(createDatabase());
    {
        SqliteFile db(daemon.databasePath());
        // Random bytes, so that the file cannot be smaller than its text.
        ASSERT_TRUE(db.exec("INSERT INTO clientroomdata (roomId, dataName, dataValue) SELECT min(roomId), 'photo', "
                            "'\"' || hex(randomblob(800000)) || '\"' FROM room;"));
    }
    startDaemon();
    const std::string exported = exportConfig()["tessarin"]["db"];
    // hex() writes two characters for each byte, so 800000 random bytes become 1600000 characters.
    // With the two JSON quotes around them the value is 1600002 long, the number checked at the
    // end.
    EXPECT_GT(base64Decode(exported).size(), 1600000u);
    // The reset removes the large value, so it can only be back afterwards through the restore.
    const json reset = send(request("delete", "config", nullptr, nullptr));
    ASSERT_TRUE(reset["success"].get<bool>()) << reset.dump().substr(0, 200);

    const json restored = restore({{"tessarin", {{"compression", nullptr}, {"db", exported}}}});
    EXPECT_TRUE(restored["success"].get<bool>()) << restored.dump().substr(0, 200);
    EXPECT_EQ(daemon.stop(), 0);
    SqliteFile live(daemon.databasePath());
    EXPECT_EQ(live.scalar("SELECT length(dataValue) FROM clientroomdata WHERE dataName = 'photo';"), "1600002");
}

// Copies that claim the current version and pass SQLite's structural check, but from which the
// load cannot read a part of the home: the live file and the model stay as they were.
TEST_F(ConfigTest, RestoreOfACopyThatCannotBeLoadedIsRefusedBeforeTheLiveFileIsReplaced)
{
    startDaemon();
    ASSERT_TRUE(send(request("add", "room", nullptr, json::object()))["success"].get<bool>());
    const std::string exported = exportConfig()["tessarin"]["db"];
    const char* breakages[] = {
        // a column the timer loader reads is gone
        "ALTER TABLE timer RENAME COLUMN pattern TO kind;",
    };
    for (const char* breakage : breakages) {
        const std::filesystem::path copy = daemon.root() / "unloadable.sqlite";
        std::ofstream(copy, std::ios::binary | std::ios::trunc) << base64Decode(exported);
        {
            SqliteFile db(copy);
            ASSERT_TRUE(db.exec(breakage));
            // This shows that the changed copy is sound as a database. Renaming a column is an
            // ordinary schema change, so the refusal below has to come from the attempt to load
            // the home from it.
            EXPECT_EQ(db.scalar("PRAGMA quick_check;"), "ok") << breakage;
        }
        const json refused = restore({{"tessarin", {{"compression", nullptr}, {"db", base64OfFile(copy)}}}});
        EXPECT_EQ(errorOf(refused), "failed to fetch data after restore") << breakage;
        EXPECT_EQ(components({"room"})["room"].size(), 6u) << breakage;
        EXPECT_FALSE(std::filesystem::exists(scratch())) << breakage;
    }
    EXPECT_EQ(notificationCount("edit", "config"), 0u);
    EXPECT_EQ(daemon.stop(), 0);
    SqliteFile live(daemon.databasePath());
    EXPECT_EQ(live.scalar("SELECT COUNT(*) FROM room;"), "6");
    // The live table still has the column that was renamed in the copy, so the copy never took the
    // live file's place.
    EXPECT_EQ(live.scalar("SELECT COUNT(*) FROM pragma_table_info('timer') WHERE name = 'pattern';"), "1");
}

// A copy runs as it came: a view in place of a table runs its query on every read, and a
// trigger fires on the daemon's own writes. A copy holding anything the daemon's schema does not
// is refused, and no statement on a copy runs for long, also the migration of an older one.
TEST_F(ConfigTest, RestoreOfACopyWithPlantedViewsOrTriggersIsRefusedAndAnswered)
{
    startDaemon();
    ASSERT_TRUE(send(request("add", "room", nullptr, json::object()))["success"].get<bool>());
    const std::string exported = exportConfig()["tessarin"]["db"];
    // Rows of the Thing table's shape that never come: the recursion runs for good.
    const std::string endlessThings =
        "DROP TABLE Thing; CREATE VIEW Thing AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
        "SELECT i AS thingId, 1 AS adapterId, 'a' AS address, '' AS inclusionTopic, '' AS inclusionReport, "
        "0 AS inclusionTime, 0 AS updateTime, NULL AS thingName, NULL AS roomId FROM n WHERE i < 0;";
    // The last entry only adds an index, which would do no damage. It is refused like the others
    // because the rule is whether the schema matches, not whether an addition is harmful.
    const std::string breakages[] = {
        endlessThings,
        // the same at the version before, where the migration copies the table's rows
        endlessThings + " PRAGMA user_version = 20;",
        "CREATE TRIGGER wipe AFTER INSERT ON clientroomdata BEGIN DELETE FROM Area; DELETE FROM room; END;",
        "CREATE INDEX extra ON room(outside);",
    };
    for (const std::string& breakage : breakages) {
        const std::filesystem::path copy = daemon.root() / "planted.sqlite";
        std::ofstream(copy, std::ios::binary | std::ios::trunc) << base64Decode(exported);
        {
            SqliteFile db(copy);
            ASSERT_TRUE(db.exec(breakage)) << breakage;
        }
        const json refused = restore({{"tessarin", {{"compression", nullptr}, {"db", base64OfFile(copy)}}}});
        // That an answer comes at all is part of the check: reading the endless view without a
        // limit would keep the daemon from ever replying.
        EXPECT_EQ(errorOf(refused), "incompatible db") << breakage;
        EXPECT_EQ(components({"room"})["room"].size(), 6u) << breakage;
    }
    EXPECT_EQ(notificationCount("edit", "config"), 0u);
    EXPECT_EQ(daemon.stop(), 0);
    SqliteFile live(daemon.databasePath());
    EXPECT_EQ(live.scalar("SELECT COUNT(*) FROM room;"), "6");
    EXPECT_EQ(live.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type IN ('view', 'trigger') OR name = 'extra';"),
              "0");
}

// A restored file may hold stored JSON nested past what any reader is given. Such a value
// loads as null, with a line naming where it lies; the rest of the home loads, and the daemon
// starts again on the file rather than ending at every start.
TEST_F(ConfigTest, RestoreWithClientDataNestedTooDeepLoadsTheRestAndStartsAgain)
{
    startDaemon();
    // The room also gets an ordinary client value. It has to survive next to the one that cannot
    // be read, which shows that a single value is dropped and not the room's whole client data.
    json add = request("add", "room", nullptr, {{"type", "kitchen"}});
    add["client"] = {{"name", "Galley"}};
    const int64_t id = send(add)["param"]["id"];
    const json exported = exportConfig();
    const std::filesystem::path copy = daemon.root() / "deep.sqlite";
    std::ofstream(copy, std::ios::binary) << base64Decode(exported["tessarin"]["db"].get<std::string>());
    // 1100 opening and as many closing brackets are well-formed JSON, so only the depth, far above
    // the 128 levels named in the log line, can be what the loader objects to.
    const std::string deep = std::string(1100, '[') + std::string(1100, ']');
    {
        SqliteFile db(copy);
        ASSERT_TRUE(db.exec("INSERT INTO clientroomdata (roomId, dataName, dataValue) VALUES (" + std::to_string(id)
                            + ", 'deep', '" + deep + "');"));
    }
    const std::string line = "ClientData: ignoring the value of \"deep\" of clientroomdata " + std::to_string(id)
                           + ": nested deeper than 128 levels";
    const size_t from = daemon.lineCount();
    const json restored = restore({{"tessarin", {{"compression", nullptr}, {"db", base64OfFile(copy)}}}});
    EXPECT_TRUE(restored["success"].get<bool>()) << restored.dump().substr(0, 200);
    EXPECT_TRUE(daemon.waitForLine(line, kWait, from));
    const json room = components({"room"})["room"].back();
    EXPECT_EQ(room["alias"], "Galley");

    // The restored file is now the live one and still holds the deep value, so the next start
    // meets it again and has to get past it in the same way.
    EXPECT_EQ(daemon.stop(), 0);
    startDaemon();
    EXPECT_TRUE(daemon.waitForLine(line));
    EXPECT_EQ(components({"room"})["room"].back()["alias"], "Galley");
    EXPECT_EQ(daemon.stop(), 0);
}

TEST_F(ConfigTest, FactoryResetLeavesOnlyTheDefaults)
{
    startDaemon();
    // The extra room and the area make the reset visible: without them the home would look the
    // same before and after.
    ASSERT_TRUE(send(request("add", "room", nullptr, json::object()))["success"].get<bool>());
    ASSERT_TRUE(send(request("add", "area", nullptr, {{"name", "x"}, {"type", "common"}}))["success"].get<bool>());
    auto [notified, reset] = sendExpectingNotification(request("delete", "config", nullptr, nullptr), "delete", "config");
    EXPECT_TRUE(reset["success"].get<bool>()) << reset.dump();
    EXPECT_EQ(reset["param"], nullptr);
    const json model = components({"room", "area"});
    EXPECT_EQ(model["room"].size(), 5u);
    EXPECT_EQ(model["area"], json::array());
    // The model was checked above; the file is checked too, so that the reset is known to last
    // beyond this run. It has the current version at once and needs no migration at the next
    // start.
    EXPECT_EQ(daemon.stop(), 0);
    SqliteFile db(daemon.databasePath());
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM room;"), "5");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM Area;"), "0");
    EXPECT_EQ(db.scalar("PRAGMA user_version;"), std::to_string(Migration::CURRENT_VERSION));
}

TEST_F(StoreTest, HouseObject)
{
    ASSERT_TRUE(daemon.seed(HL::Paths::cpuInfo(), "Serial\t: 10000000abcdef01\n"));
    startDaemon();
    const json answer = get("house");
    ASSERT_TRUE(answer["success"].get<bool>()) << answer.dump();
    const json& house = answer["param"];
    EXPECT_EQ(house["vesk"], true);
    EXPECT_EQ(house["mode"], "home");
    EXPECT_EQ(house["learning"], nullptr);
    EXPECT_EQ(house["hubId"], "10000000abcdef01");
    EXPECT_TRUE(house["uptime"].is_number_integer());
    const std::string time = house["time"];
    // The form YYYY-MM-DDTHH:MM:SSZ is exactly 20 characters long, which leaves no room for
    // fractions of a second or a numeric offset.
    EXPECT_EQ(time.size(), 20u);
    EXPECT_EQ(time.back(), 'Z');
}

TEST_F(StoreTest, ModeSwitchBroadcastsTheHouseAndIsKept)
{
    startDaemon();
    // One mode switch causes two notifications. The position before the request is kept here so
    // that the second of them can be searched for from the same point.
    const size_t from = app.count();
    auto [house, response] = sendExpectingNotification(request("set", "mode", "away", nullptr), "set", "house");
    EXPECT_TRUE(response["success"].get<bool>()) << response.dump();
    EXPECT_EQ(house["param"]["mode"], "away");
    EXPECT_EQ(house["id"], nullptr);
    // The house notification carries the new state, while this one, with "mode" as its id, carries
    // the change itself: the mode before and the mode after.
    const std::optional<size_t> hubMode = notificationIndex("set", "hub", from);
    ASSERT_TRUE(hubMode.has_value());
    const json change = json::parse(app.frames()[*hubMode])["msg"]["data"];
    EXPECT_EQ(change["id"], "mode");
    EXPECT_EQ(change["param"], (json{{"prev", "home"}, {"current", "away"}}));
    // Mode ids are compared by case. The refused request leaves the mode as it was, which the next
    // line checks.
    EXPECT_EQ(errorOf(send(request("set", "mode", "Away", nullptr))), "mode not found");
    EXPECT_EQ(get("house")["param"]["mode"], "away");
    EXPECT_EQ(daemon.stop(), 0);

    // The mode is stored with the settings, so a new run begins with the last one chosen and not
    // with "home", which is what a fresh database has.
    startDaemon();
    EXPECT_EQ(get("house")["param"]["mode"], "away");
}

} // namespace
} // namespace e2e
