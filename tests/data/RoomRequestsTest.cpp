// Room edit and set requests, and the area model and requests.
#include "tests/data/RoomFixture.h"

#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/rooms/area.h"
#include "tests/support/RequestCapture.h"
#include "util/Json.h"

using Caps = CapabilitySet;

namespace {

// Param and client are JSON texts, so the default "null" gives the request a client member holding
// JSON null, not a missing member. The id is fixed at 4, the row that column() reads back.
std::unique_ptr<Message> requestOf(const char* cmd, const char* component, const std::string& param,
                                   const std::string& client = "null")
{
    Json::Value data;
    data["cmd"] = cmd;
    data["component"] = component;
    data["id"] = 4;
    data["param"] = HL::parseJson(param);
    data["client"] = HL::parseJson(client);
    return RequestCapture::requestOf(data);
}

// The refusal text, or "" when accepted.
template <typename Call>
std::string outcome(Call call)
{
    // Without the reset, an error text captured during an earlier call would be taken for this
    // call's answer.
    RequestCapture::reset();
    const bool ok = call();
    const auto errors = RequestCapture::errorTexts();
    // Both mismatches get a text of their own. A call that succeeds but has answered an error
    // gives "accepted after answering ...", and one that fails silently gives "refused without
    // answer", so neither passes for "" or for an expected refusal.
    if (ok) return errors.empty() ? "" : "accepted after answering " + errors[0];
    return errors.empty() ? "refused without answer" : errors[0];
}

} // namespace

// The tests drive the room object directly, with no daemon: set() and edit() build a captured
// request, call the room and reduce the result to one string. What the room did is then read from
// three places: the object, its database row through column(), and the notifications collected by
// the environment.
class RoomRequests : public RoomFixture {
protected:
    void SetUp() override
    {
        RoomFixture::SetUp();
        room = makeRoom();
        room->initialize();
    }

    std::string set(const std::string& param)
    {
        return outcome([&] {
            auto request = requestOf("set", "room", param);
            // The room gets a raw pointer, so the request stays owned by this lambda until the
            // call has returned.
            return room->set(request->param(), request.get());
        });
    }

    std::string edit(const std::string& param, const std::string& client = "null")
    {
        return outcome([&] {
            auto request = requestOf("edit", "room", param, client);
            // The areas map is handed to the edit, so an area can be joined once a test has put it
            // there.
            return room->applyEdit(areas, request.get());
        });
    }

    std::string column(const char* name)
    {
        // This reads the stored row, not the object. "?" stays if there is no row for the room,
        // while "NULL" stands for a column without text, so the two can be told apart from an
        // empty string.
        SQLStatement select(*database, std::string("SELECT ") + name + " FROM room WHERE roomId = 4;");
        std::string value = "?";
        if (select.next()) select.getTextOr(0, value, "NULL");
        return value;
    }

    Room::Areas areas;
    std::shared_ptr<Room> room;
};

// The range includes both ends: 4.99 and 50.01 are refused, while 5 and 50 are accepted below. A
// numeric string and a boolean are refused as well, not converted.
TEST_F(RoomRequests, SetChecksEveryMemberBeforeChangingTheDesiredTemperature)
{
    const std::pair<const char*, const char*> cases[] = {
        {"[]", "param must be an object for room set requests."},
        {R"({"cooling":{}})", "unexpected property 'cooling'."},
        {R"({"heating":21})", "'heating' must be an object."},
        {R"({"heating":{"target":21}})", "unexpected property 'target' in 'heating'"},
        {R"({"heating":{"desired":"21"}})", "heating.desired must be a number."},
        {R"({"heating":{"desired":true}})", "heating.desired must be a number."},
        {R"({"heating":{"desired":4.99}})", "heating.desired is out of range."},
        {R"({"heating":{"desired":50.01}})", "heating.desired is out of range."},
        {R"({"heating":{"desired":60}})", "heating.desired is out of range."},
        {"{}", ""},
        {R"({"heating":{}})", ""},
    };
    for (const auto& [param, text] : cases) EXPECT_EQ(set(param), text) << param;
    // This covers the accepted cases too: {} and an empty heating object succeed without a
    // notification.
    EXPECT_TRUE(environment.notifications.empty());
    EXPECT_EQ(set(R"({"heating":{"desired":5}})"), "");
    EXPECT_EQ(set(R"({"heating":{"desired":50}})"), "");
    EXPECT_EQ(room->heatingDesired(), 50.0);
    // One notification for 5 and one for 50. The refused values before them added nothing.
    EXPECT_EQ(environment.notifications.size(), 2u);
}

// The case with two wrong members shows the order: "aaa" sorts before "type", so the unknown
// parameter is reported and the bad type is not.
TEST_F(RoomRequests, EditRefusalsComeInNameOrderAndChangeNothing)
{
    const std::pair<const char*, const char*> cases[] = {
        {"[]", "param must be an object"},
        {R"({"aaa":1,"type":"nowhere"})", "unexpected parameter param['aaa']"},
        {R"({"type":"Living"})", "param.type must be a valid room type"},
        {R"({"area":99})", "area not found"},
        {R"({"area":"1"})", "area not found"},
        {R"({"outside":1})", "param.outside must be true or false"},
        {R"({"triggers":[]})", "param.triggers must be an object"},
        {R"({"triggers":{"doorbell":{}}})", "no such trigger"},
        {R"({"triggers":{"magnetHeat":4.9}})", "room.triggers.magnetHeat is out of range."},
        {R"({"triggers":{"magnetHeat":false}})", "room.triggers.magnetHeat must be a number."},
    };
    // Every refused param travels with a valid rename to "Den". The alias check after the loop
    // would fail if the client data were applied before the param had been accepted.
    for (const auto& [param, text] : cases) EXPECT_EQ(edit(param, R"({"name":"Den"})"), text) << param;
    EXPECT_EQ(edit("{}", "[]"), "client argument must be null or an object");
    EXPECT_EQ(room->alias(), "Living Room");
    EXPECT_TRUE(environment.notifications.empty());
    EXPECT_EQ(edit("{}", "{}"), "");
    EXPECT_EQ(edit(R"({"triggers":{}})"), "");
    // False and null are what the room already has, so this edit succeeds with nothing to store or
    // announce.
    EXPECT_EQ(edit(R"({"outside":false,"area":null})"), "");
    EXPECT_TRUE(environment.notifications.empty()) << "repeating the current values changes nothing";
}

TEST_F(RoomRequests, AnEditStoresEachChangeAndNotifiesOnce)
{
    // Three param members and a rename go in together, and one notification has to carry them all.
    EXPECT_EQ(edit(R"({"type":"bed","outside":true,"triggers":{"magnetHeat":null}})", R"({"name":"Den"})"), "");
    EXPECT_EQ(column("roomType"), "bed");
    EXPECT_EQ(column("outside"), "1");
    // A null trigger is kept as the text "false", so switching magnet heat off leaves a stored
    // property behind.
    EXPECT_EQ(room->properties().get("magnetHeat"), "false");
    ASSERT_EQ(environment.notifications.size(), 1u);
    const Json::Value& data = lastNotification();
    EXPECT_EQ(data["cmd"], "edit");
    EXPECT_EQ(data["param"]["alias"], "Den");
    EXPECT_EQ(data["param"]["type"], "bed");
    EXPECT_EQ(data["param"]["outside"], true);
    EXPECT_EQ(HL::toJsonText(data["changes"]), R"({"heating":{"power":null},"triggers":{"magnetHeat":null}})")
        << "the re-evaluation finds no temperature sensor";
    // The environment also hears of the edited room once, not once per changed member.
    EXPECT_EQ(environment.editedRooms, std::vector<int64_t>{4});

    EXPECT_EQ(edit(R"({"triggers":{"magnetHeat":null}})"), "");
    EXPECT_EQ(environment.notifications.size(), 1u) << "switching off magnet heat that is off does nothing";
    // Clearing the type leaves an empty string in the column, but the JSON shows null.
    EXPECT_EQ(edit(R"({"type":null})"), "");
    EXPECT_EQ(column("roomType"), "");
    EXPECT_EQ(room->toJson()["type"], Json::Value());
}

TEST_F(RoomRequests, AFailedTypeUpdateIsAnsweredLikeTheOtherColumns)
{
    // The trigger aborts each UPDATE on the room table while reads still work, so the store step
    // fails after the param has passed its checks.
    ASSERT_TRUE(database->exec("CREATE TRIGGER refuse BEFORE UPDATE ON room BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    EXPECT_EQ(edit(R"({"type":"bed"})"), "failed to store change for room type");
    EXPECT_EQ(edit(R"({"outside":true})"), "failed to store change for outside state");
    // The object must not run ahead of its row: after the failed updates it still has the old type
    // and is still not outside.
    EXPECT_EQ(room->type(), HL::RoomType::fromText("living"));
    EXPECT_FALSE(room->outside());
}

// A refused column takes the automations' changes of the same edit back with it: in memory, in
// the file and in the writes kept for later, where a change that waited before the edit waits
// again; nothing is announced.
TEST_F(RoomRequests, AnEditRefusedLateTakesItsAutomationsBack)
{
    // This change is still waiting to be written when the edit begins. The edit replaces the same
    // device list, so taking it back must restore the waiting write as well as the value in
    // memory.
    room->properties().set("motionLight.all.devices", R"({"7":"on"})");
    ASSERT_TRUE(database->exec("CREATE TRIGGER refuse BEFORE UPDATE ON room BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    const std::string before = room->toJsonText();
    EXPECT_EQ(edit(R"({"outside":true,"triggers":{"magnetHeat":25,)"
                   R"("motionLight":{"all":{"devices":{},"enabled":false,"timeout":30000}}}})"),
              "failed to store change for outside state");
    EXPECT_EQ(room->toJsonText(), before);
    EXPECT_TRUE(environment.notifications.empty());
    // The flush writes out whatever is still waiting. A write left over from the refused edit
    // would reach the table here and show in the query below.
    database->deferredActions().flush();
    // The query joins the whole table into one text, so a stray row fails the comparison just as a
    // missing one does.
    SQLStatement rows(*database, "SELECT group_concat(propertyName || '=' || propertyValue) FROM roomproperty;");
    std::string stored;
    if (rows.next()) rows.getTextOr(0, stored, "");
    EXPECT_EQ(stored, R"(motionLight.all.devices={"7":"on"})");
    // A room built afresh from the database must give the same text, which shows that file and
    // memory agree.
    EXPECT_EQ(makeRoom()->toJsonText(), room->toJsonText());
}

TEST_F(RoomRequests, AnAreaIsJoinedAndLeft)
{
    ASSERT_TRUE(database->exec("INSERT INTO Area (areaId, areaTypeId, areaName) VALUES (3, (SELECT areaTypeId FROM "
                               "AreaType WHERE areaTypeName = 'common'), 'Hall');"));
    // The map entry and the inserted row must share the id 3: the edit looks the area up in the
    // map, while the column keeps the number.
    areas[3] = std::make_shared<Area>(StoredProperties(database, StoredProperties::Table::area, 3), AreaType::common,
                                      "common", "Hall", "", "");
    EXPECT_EQ(edit(R"({"area":3})"), "");
    EXPECT_EQ(column("areaId"), "3");
    EXPECT_EQ(room->toJson()["area"], 3);
    // Loading resolves the stored 3 through the same map, so the new room refers to the very same
    // Area object.
    EXPECT_EQ(Room::loadAll(database, areas, environment)[0]->area(), areas[3]);
    areas.erase(3);
    EXPECT_EQ(room->toJson()["area"], Json::Value()) << "a room never keeps its area alive";
    EXPECT_EQ(edit(R"({"area":null})"), "") << "a room whose area is gone has none";
    // The room already counted as having no area, so setting null was no change and the old 3
    // stays in the column.
    EXPECT_EQ(column("areaId"), "3");
}
