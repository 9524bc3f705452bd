/*
 * Checks the notifications sent after a change, in the two texts they are written to: an envelope
 * for clients and an event for the bus, both around the same data. A notification is either built
 * from JSON trees or written as text around parts that are already text, and the two ways must
 * agree to the last character. Factories that build from trees empty the values handed to them,
 * while each bus text gets a uid of its own.
 */
#include <gtest/gtest.h>

#include <limits>

#include "util/Json.h"
#include "request/Notify.h"

namespace {

TEST(Notify, EnvelopeNamesCommandAndComponent)
{
    const Notify notify = Notify::build(Command::delete_, Component::thing, 7);
    EXPECT_EQ(HL::toJsonText(notify.envelope()),
              R"({"msg":{"data":{"cmd":"delete","component":"thing","id":7,"param":null},"dst":"clients",)"
              R"("type":"notify"},"ver":"amberQuay"})");
    // Component::null and Component::unknown both end up as null, as does Command::none, so a
    // receiver cannot tell them apart.
    EXPECT_TRUE(Notify::build(Command::add, Component::null, 1).data()["component"].isNull());
    EXPECT_TRUE(Notify::build(Command::add, Component::unknown, 1).data()["component"].isNull());
    EXPECT_TRUE(Notify::build(Command::none, Component::room, 1).data()["cmd"].isNull());
}

TEST(Notify, FactoriesTakeTheParamOver)
{
    Json::Value room(Json::objectValue);
    room["name"] = "kitchen";
    const Notify added = Notify::added(Component::room, room);
    // The factory moves the tree out of the caller's variable and leaves null behind. Whoever
    // needs the param afterwards has to copy it before the call.
    EXPECT_TRUE(room.isNull());
    EXPECT_EQ(HL::toJsonText(added.data()), R"({"cmd":"add","component":"room","id":null,"param":{"name":"kitchen"}})");

    Json::Value param(1), changes(Json::arrayValue);
    changes.append("temperature");
    const int64_t largest = std::numeric_limits<int64_t>::max();
    // The first argument picks the command: false gives "set", as here, and true gives "edit", as
    // in the room below.
    const Notify set = Notify::editedWithChanges(false, Component::device, largest, "away", param, changes);
    EXPECT_TRUE(param.isNull());
    EXPECT_TRUE(changes.isNull());
    EXPECT_EQ(HL::toJsonText(set.data()), R"({"changes":["temperature"],"cmd":"set","component":"device",)"
                                           R"("id":9223372036854775807,"mode":"away","param":1})");
    Json::Value again(2), noChanges;
    EXPECT_EQ(Notify::editedWithChanges(true, Component::room, 3, "home", again, noChanges).data()["cmd"], "edit");

    Json::Value timer(Json::objectValue);
    EXPECT_EQ(HL::toJsonText(Notify::timerFired(12, timer).data()),
              R"({"cmd":"set","component":"timer","id":12,"param":{}})");
    Json::Value status(Json::objectValue);
    // An id may also be a text; it is then written as a JSON string in the same place as a number.
    EXPECT_EQ(HL::toJsonText(Notify(Command::edit, Component::hub, "vesk", status).data()),
              R"({"cmd":"edit","component":"hub","id":"vesk","param":{}})");
}

TEST(Notify, EveryBusTextIsANewEventWithTheSameValue)
{
    Notify notify = Notify::build(Command::set, Component::house, Json::Value());
    Json::Value first, second;
    ASSERT_TRUE(HL::parseJson(notify.toVeskText(), first));
    ASSERT_TRUE(HL::parseJson(notify.toVeskText(), second));
    // Calling toVeskText twice makes two events, so a text meant to go out as one event has to be
    // made once and kept. For the same reason whole bus texts cannot be compared with each other,
    // only their fields.
    EXPECT_NE(first["uid"], second["uid"]);
    EXPECT_EQ(first["val"], second["val"]);
    EXPECT_EQ(HL::toJsonText(first["val"]), R"({"cmd":"set","component":"house","id":null,"param":null})");
    for (const char* key : {"corid", "props", "serv", "src", "tags", "type", "val_t", "ver"})
        EXPECT_EQ(first[key], second[key]) << key;
    EXPECT_EQ(first["type"], "evt.ls7.notify");
    EXPECT_EQ(first["src"], "tessarin");
    EXPECT_EQ(first["corid"], "");
    EXPECT_EQ(notify.data()["component"], "house");
}

// The data of a broadcast is written once and set into both texts: they must be the texts of
// the whole trees.
TEST(Notify, TextsAroundTheWrittenDataAreTheTextsOfTheWholeTrees)
{
    // The quotes in the name have to come out escaped exactly once: text that is already written
    // must not be escaped again when it is set into the envelope or the event.
    Json::Value device(Json::objectValue);
    device["name"] = "Lamp \"hall\"";
    device["services"]["out_bin_switch"]["intf"].append("cmd.binary.set");
    device["temperature"] = 21.5;
    Json::Value changes(Json::arrayValue);
    changes.append("power");
    Notify notify = Notify::editedWithChanges(false, Component::device, 4, "home", device, changes);
    // The caller hands this text back to both functions below, so it has to come from the same
    // notification and be written by the same toJsonText.
    const std::string data = HL::toJsonText(notify.data());

    EXPECT_EQ(notify.envelopeText(data), HL::toJsonText(notify.envelope()));
    const std::string bus = notify.toVeskText(data);
    Json::Value parsed;
    ASSERT_TRUE(HL::parseJson(bus, parsed));
    // Parsing the event and writing it again sorts its keys and normalizes its spacing, so
    // equality shows that the hand-assembled text already has the form toJsonText gives.
    EXPECT_EQ(HL::toJsonText(parsed), bus);
    EXPECT_EQ(HL::toJsonText(parsed["val"]), data);
    EXPECT_FALSE(Json::Value(notify.envelope()).isMember("val"));
}

// Changing devices and rooms write their notification as text around the texts of their param
// and changes: it must be the text of the notification built of their trees.
TEST(Notify, AWrittenNotificationIsTheTextOfTheBuiltOne)
{
    Json::Value device(Json::objectValue);
    device["name"] = "Lamp \"hall\"\n";
    device["param"]["temperature"] = 21.5;
    Json::Value changes(Json::objectValue);
    changes["temperature"] = 21.5;
    struct Case {
        bool edited;
        Component component;
        int64_t id;
        const char* mode;
        Json::Value param;
        Json::Value changes;
    };
    // The second row combines the smallest 64-bit id with a mode that needs escapes and holds a
    // non-ASCII letter, and a real number without a fraction. The third has an empty mode, nulls
    // for both trees and a component that is written as null.
    const Case cases[] = {
        {false, Component::device, 4, "home", device, changes},
        {true, Component::room, std::numeric_limits<int64_t>::min(), "Ferien \"Süd\"\t", Json::Value(3.0),
         Json::Value(Json::objectValue)},
        {false, Component::unknown, 0, "", Json::Value(), Json::Value()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The factory empties its arguments, and the case is const and still needed for the
        // written variant, so it gets copies.
        Json::Value param = c.param, changed = c.changes;
        const Notify built = Notify::editedWithChanges(c.edited, c.component, c.id, c.mode, param, changed);
        // The text of the changes comes before that of the param, the reverse of
        // editedWithChanges. Both are strings, so swapped arguments would compile and show only in
        // the result.
        const Notify written = Notify::writtenWithChanges(c.edited, c.component, c.id, c.mode,
                                                          HL::toJsonText(c.changes), HL::toJsonText(c.param));
        EXPECT_EQ(written.dataText(), HL::toJsonText(built.data()));
        EXPECT_EQ(Notify::envelopeText(written.dataText()), HL::toJsonText(built.envelope()));
        // The types must survive the way through text too: the param 3.0 has to be written so that
        // it reads back as a real, since Json::Value does not hold it equal to the integer 3.
        EXPECT_EQ(written.data(), built.data()) << "the tree is read from the text for those who look into it";
    }
}

// A service's notification is written around the text of its param, its id a string.
TEST(Notify, AWrittenServiceNotificationIsTheTextOfTheBuiltOne)
{
    Json::Value param(Json::objectValue);
    param["enabled"] = true;
    // The "4" is a member name, not an array index, so lights stays an object; its null power must
    // be written out rather than skipped.
    param["lights"]["4"]["power"] = Json::Value();
    for (const Command cmd : {Command::set, Command::edit}) {
        for (const char* id : {"fireAlarm", "a \"quoted\" name\n", ""}) {
            SCOPED_TRACE(id);
            // The param goes in as a copy, because its text is still needed for the written
            // variant and for the next rounds of both loops.
            const Notify built(cmd, Component::service, Json::Value(id), Json::Value(param));
            const Notify written = Notify::written(cmd, Component::service, id, HL::toJsonText(param));
            EXPECT_EQ(written.dataText(), HL::toJsonText(built.data()));
            EXPECT_EQ(written.data(), built.data());
        }
    }
}

} // namespace
