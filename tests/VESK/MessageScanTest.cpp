#include "VESK/MessageScan.h"

#include "VESK/JsonText.h"
#include "VESK/Message.h"
#include "tests/support/SameVeskMessage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <string>

namespace {

// The type the parser gives the text, or none when it refuses it.
std::optional<std::string> parsedType(const std::string& text)
{
    try {
        return VeskMessage::parse(std::string_view(text)).type;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string nested(int levels)
{
    return R"({"type":"t","serv":"s","val_t":"object","val":)" + std::string(levels, '[') + std::string(levels, ']') +
           "}";
}

TEST(MessageScan, ReadsTheTypeOfEveryShapeOfMessageTheParserAccepts)
{
    const struct {
        std::string text;
        std::string type;
    } cases[] = {
        {R"({"type":"evt.sensor.report","serv":"sensor_temp","val_t":"float","val":21.5})", "evt.sensor.report"},
        {" \t\r\n{ \"val_t\" : \"null\" , \"serv\" : \"s\" , \"type\" : \"t\" } \n", "t"},
        {R"({"serv":"s","val_t":"int","type":"evt.lvl.report","val":-0,"props":{},"tags":[]})", "evt.lvl.report"},
        {R"({"type":"t","serv":"s","val_t":"float","val":-12.5e-3,"ctime":"2026-12-12T02:00:00+0100"})", "t"},
        {R"({"type":"t","serv":"s","val_t":"float","val":1E+299})", "t"},
        {R"({"type":"t","serv":"s","val_t":"float","val":1e-400})", "t"},
        {R"({"type":"t","serv":"s","val_t":"int","val":123456789012345678901234567890})", "t"},
        {R"({"type":"t","serv":"s","val_t":"bool","val":true,"tags":["a","b\"c"]})", "t"},
        {R"({"type":"t","serv":"s","val_t":"bool","val":false,"props":{"unit":"C","x":"\u00e9\n"}})", "t"},
        {R"({"type":"t","serv":"s","val_t":"null","val":null,"props":null,"tags":null})", "t"},
        // Props and tags of another kind are ignored by the parser, and so are their contents.
        {R"({"type":"t","serv":"s","val_t":"x","props":[1,2],"tags":{"a":1}})", "t"},
        {R"({"type":"t","serv":"s","val_t":"str_map","val":{"a":"1","b":{"a":[{},[],{"a":null}]}}})", "t"},
        // The same name in different objects is no repetition.
        {R"({"type":"t","serv":"s","val_t":"object","val":{"type":{"type":1}}})", "t"},
        // Texts of any bytes of well-formed UTF-8, escapes of every kind.
        {"{\"type\":\"t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",\"serv\":\"s\",\"val_t\":\"\\\\\\/\\b\\f\\r\\t\"}",
         "t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        // A type that is no text is the empty type, as the parser leaves it.
        {R"({"type":5,"serv":null,"val_t":{}})", ""},
        {R"({"type":["evt.thing.inclusion_report"],"serv":"s","val_t":"t"})", ""},
        {R"({"type":"","serv":"s","val_t":"t"})", ""},
        {nested(31), "t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(parsedType(c.text), c.type);
        EXPECT_EQ(scanMessageType(c.text), std::optional<std::string_view>(c.type));
    }
}

TEST(MessageScan, GivesNoTypeForAnyTextTheParserRefuses)
{
    const std::string cases[] = {
        "",
        "not json",
        "{\"type\":",
        "[]",
        "\"evt.sensor.report\"",
        "null",
        R"({"serv":"s","val_t":"t"})",
        R"({"type":"t","val_t":"t"})",
        R"({"type":"t","serv":"s"})",
        R"({"type":"t","serv":"s","val_t":"t","tags":["a",1]})",
        R"({"type":"t","serv":"s","val_t":"t","props":{"unit":5}})",
        R"({"type":"t","serv":"s","val_t":"t","props":{"a":{"b":"c"}}})",
        // A name twice in one object, which the text check refuses.
        R"({"type":"t","serv":"s","val_t":"t","type":"u"})",
        R"({"type":"t","serv":"s","val_t":"t","val":{"a":1,"b":2,"a":3}})",
        R"({"type":"t","serv":"s","val_t":"t"} {})",
        R"({"type":"t","serv":"s","val_t":"t"}])",
        R"({"type":"t","serv":"s","val_t":"t",})",
        R"({"type":"t","serv":"s","val_t":"t","val":[1,]})",
        R"({"type":"t","serv":"s","val_t":"t","val":[,1]})",
        R"({"type":"t","serv":"s","val_t":"t","val":01})",
        R"({"type":"t","serv":"s","val_t":"t","val":1.})",
        R"({"type":"t","serv":"s","val_t":"t","val":.5})",
        R"({"type":"t","serv":"s","val_t":"t","val":1e})",
        R"({"type":"t","serv":"s","val_t":"t","val":+1})",
        R"({"type":"t","serv":"s","val_t":"t","val":1e999})",
        R"({"type":"t","serv":"s","val_t":"t","val":tru})",
        R"({"type":"t","serv":"s","val_t":"t","val":NaN})",
        R"({"type":"t","serv":"s","val_t":"t","val":-})",
        "\xEF\xBB\xBF{\"type\":\"t\",\"serv\":\"s\",\"val_t\":\"t\"}",
        R"({"type":"t","serv":"s","val_t":"t","val":"\x"})",
        R"({"type":"t","serv":"s","val_t":"t","val":"\u12"})",
        R"({"type":"t","serv":"s","val_t":"t","val":"\ud800"})",
        R"({"type":"t","serv":"s","val_t":"t","val":"\udc00\ud800"})",
        R"({"type":"t","serv":"s","val_t":"t" /* comment */})",
        std::string(R"({"type":"t","serv":"s","val_t":"t"})") + '\0',
        std::string(R"({"type":"t","serv":"s","val_t":"t","val":")") + '\0' + "\"}",
        "{\"type\":\"t\",\"serv\":\"s\",\"val_t\":\"\t\"}",
        "{\"type\":\"\xC0\x80\",\"serv\":\"s\",\"val_t\":\"t\"}",
        "{\"type\":\"\xED\xA0\x80\",\"serv\":\"s\",\"val_t\":\"t\"}",
        "{\"type\":\"\xF4\x90\x80\x80\",\"serv\":\"s\",\"val_t\":\"t\"}",
        "{\"type\":\"\xE2\x82\",\"serv\":\"s\",\"val_t\":\"t\"}",
        "{\"type\":\"\x80\",\"serv\":\"s\",\"val_t\":\"t\"}",
        nested(129),
        nested(100000),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 100));
        ASSERT_FALSE(parsedType(text));
        EXPECT_FALSE(scanMessageType(text));
    }
}

// What the scan is not sure of is parsed in full, which accepts these.
TEST(MessageScan, LeavesValidTextsItCannotVouchForToTheParser)
{
    const std::string cases[] = {
        // The parser would take the escapes out of the type, and out of names that could
        // then repeat others.
        R"({"type":"evt.thing.inclusion\u005freport","serv":"s","val_t":"t"})",
        R"({"typ\u0065":"t","serv":"s","val_t":"t"})",
        R"({"type":"t","serv":"s","val_t":"t","val":"\ud83d\ude00"})",
        R"({"type":"t","serv":"s","val_t":"t","val":1e300})",
        R"({"type":"t","serv":"s","val_t":"t","val":1e00001})",
        nested(32),
        nested(127),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(parsedType(text));
        EXPECT_FALSE(scanMessageType(text));
    }
}

TEST(MessageScan, LeavesObjectsOfManyMembersToTheParser)
{
    std::string members;
    for (int i = 0; i < 100; ++i) members += ",\"m" + std::to_string(i) + "\":" + std::to_string(i);
    const std::string many = R"({"type":"t","serv":"s","val_t":"t")" + members + "}";
    ASSERT_TRUE(parsedType(many));
    EXPECT_FALSE(scanMessageType(many));
    // The names of a closed object no longer count.
    const std::string closed = R"({"type":"t","serv":"s","val_t":"t","val":[{)" + members.substr(1) + "},{" +
                               members.substr(1) + "}]}";
    ASSERT_TRUE(parsedType(closed));
    EXPECT_FALSE(scanMessageType(closed));
    std::string few;
    for (int i = 0; i < 80; ++i) few += ",\"m" + std::to_string(i) + "\":" + std::to_string(i);
    const std::string twice = R"({"type":"t","serv":"s","val_t":"t","val":[{)" + few.substr(1) + "},{" + few.substr(1) +
                              "}]}";
    EXPECT_EQ(scanMessageType(twice), std::optional<std::string_view>("t"));
}

// The scan reads every message it vouches for as the parser's tree gives it.
TEST(MessageRead, IsTheMessageOfTheParsersTree)
{
    const std::string cases[] = {
        R"({"type":"evt.sensor.report","serv":"sensor_temp","val_t":"float","val":21.5,"props":{"unit":"C"},"tags":[]})",
        R"({"type":"t","serv":"s","val_t":"int","val":[0,-0,1,-1,2147483648,-2147483649,9223372036854775807,-9223372036854775808,18446744073709551615,18446744073709551616,-9223372036854775809]})",
        R"({"type":"t","serv":"s","val_t":"float","val":[0.0,-0.0,1.5,-1.5e-3,1E+299,2.2250738585072014e-308,0.1,123456789012345678901234567890.5,1e2,5E-1]})",
        R"({"type":"t","serv":"s","val_t":"bool","val":[true,false,null],"tags":["a","b\"c","\u00e9"]})",
        R"({"type":"t","serv":"s","val_t":"str_map","val":{"a":"\u00e9\u0000\u20ac\n\t\/\\\b\f\r\"","b":{"c":[{},[],{"d":null}]}}})",
        "{\"type\":\"t\xC3\xA9\",\"serv\":\"\\u0073\",\"val_t\":\"\\u0041\xF0\x9F\x98\x80\"}",
        R"({"type":5,"serv":null,"val_t":{},"val":"x"})",
        // A single value, and props and tags null or empty, are read outside the tree.
        R"({"type":"t","serv":"s","val_t":"int","val":-9223372036854775809,"props":{},"tags":null})",
        R"({"type":"t","serv":"s","val_t":"int","val":18446744073709551615,"props":null,"tags":[]})",
        R"({"type":"t","serv":"s","val_t":"float","val":-0.0,"props":{"unit":"W"},"tags":["a"]})",
        R"({"type":"t","serv":"s","val_t":"string","val":"\u00e9\u0000\"","props":{"a":"\t"}})",
        R"({"type":"t","serv":"s","val_t":"null","val":null,"tags":null,"props":null})",
        R"({"type":"t","serv":"s","val_t":"bool","val":false,"storage":null})",
        // Props and tags of another kind are kept as they came, and so is a storage policy.
        R"({"type":"t","serv":"s","val_t":"x","props":[1,{"a":2}],"tags":{"a":[3]},"storage":{"strategy":"split"}})",
        R"({"type":"t","serv":"s","val_t":"x","props":null,"tags":"a","storage":5})",
        R"({"type":"t","serv":"s","val_t":"x","props":{"unit":"W","z":"","a":"\u00e9\t"}})",
        // The members no reader takes are checked and left out.
        R"({"serv":"s","type":"t","val_t":"int","val":1,"src":"zw","ver":"1","uid":"u1","ctime":"2026-12-12T02:00:00+0000","x":{"y":[1,2.5,{"z":null}]}})",
        nested(31),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        VeskMessage scanned;
        ASSERT_TRUE(scanMessage(text, scanned));
        const VeskMessage parsed = VeskMessage::fromTree(parseCheckedJson(text));
        EXPECT_TRUE(sameVeskMessage(scanned, parsed)) << scanned.keptTree().dump();
        EXPECT_TRUE(sameVeskMessage(VeskMessage::parse(std::string_view(text)), parsed));
    }
    // What the scan does not vouch for is left to the parser, also a number it might read
    // otherwise.
    const std::string large = R"({"type":"t","serv":"s","val_t":"t","val":")" + std::string(16 * 1024, 'x') + "\"}";
    ASSERT_EQ(scanMessageType(large), std::optional<std::string_view>("t"));
    for (const std::string& text : {std::string(R"({"type":"t","serv":"s","val_t":"t","val":1e-400})"), nested(32),
                                   std::string("not json"), large}) {
        VeskMessage scanned;
        EXPECT_FALSE(scanMessage(text, scanned)) << text;
    }
}

// A report is read without the trees of the members no reader of reports takes; written
// back, the message still has every key it came with.
TEST(MessageRead, KeepsWhatReadersOfAReportUseAndWritesBackTheRest)
{
    const std::string text =
        R"({"type":"evt.meter.report","serv":"meter_elec","val_t":"float","val":10.5,"props":{"unit":"W"},"tags":["t"],"storage":{"sub_value":"W"},"src":"zw","ver":"1","uid":"u7","ctime":"2026-12-12T02:00:00+0000"})";
    VeskMessage message;
    ASSERT_TRUE(scanMessage(text, message));
    EXPECT_EQ(message.type, "evt.meter.report");
    EXPECT_EQ(message.serv, "meter_elec");
    EXPECT_EQ(message.val_t, "float");
    EXPECT_EQ(message.props, (VeskMessage::Props{{"unit", "W"}}));
    EXPECT_EQ(message.tags, (VeskMessage::Tags{"t"}));
    EXPECT_EQ(message.getFloat(), 10.5);
    EXPECT_TRUE(sameJsonTree(message.keptTree(), nlohmann::json::parse(
                                                     R"({"val":10.5,"props":{"unit":"W"},"tags":["t"],"storage":{"sub_value":"W"}})")))
        << message.keptTree().dump();
    // A single value and the texts of props and tags are held outside the tree.
    EXPECT_TRUE(sameJsonTree(message.json, nlohmann::json::parse(R"({"storage":{"sub_value":"W"}})")))
        << message.json.dump();
    ASSERT_NE(message.scannedValue(), nullptr);
    EXPECT_EQ(message.propsHeld(), VeskMessage::Held::texts);
    EXPECT_EQ(message.tagsHeld(), VeskMessage::Held::texts);
    // A value set since stays; the members left out come back.
    message.setValue(11);
    EXPECT_EQ(message.toText(""),
              R"({"ctime":"","props":{"unit":"W"},"serv":"meter_elec","src":"zw","storage":{"sub_value":"W"},)"
              R"("tags":["t"],"type":"evt.meter.report","uid":"u7","val":11,"val_t":"float","ver":""})");
}

} // namespace
