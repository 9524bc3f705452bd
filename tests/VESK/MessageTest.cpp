/*
 * Builds VeskMessage objects or parses them from JSON text, and pins down the exact text they
 * write, the conversions of their getters and the errors for bad input. The writing tests compare
 * whole texts, for which textWithoutTime() blanks the creation time, or check the writer against
 * the independent veskTreeText(). The getter tests wrap a bare JSON value in a minimal message
 * through withValue(). The time test changes the time zone of the whole process and has to put it
 * back. A round trip at the end joins writing and parsing.
 */
#include "VESK/Message.h"

#include "tests/support/VeskTreeText.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::json;

// Writes a message with its creation time blanked so the text can be compared whole.
std::string textWithoutTime(VeskMessage message, std::string_view src = "tessarin")
{
    // formatTime() gives an empty text for -1, so the "ctime" key stays in the output with no
    // value. The message is a copy, so the caller's keeps its time.
    message.ctime = -1;
    return message.toText(src);
}

TEST(VeskMessageWrite, LaysOutKeysInByteOrderWithoutBlanks)
{
    const VeskMessage command("cmd.binary.set", "out_bin_switch", true);
    EXPECT_EQ(textWithoutTime(command),
              R"({"ctime":"","props":{},"serv":"out_bin_switch","src":"tessarin","tags":[],)"
              R"("type":"cmd.binary.set","val":true,"val_t":"bool","ver":"1"})");
    // An empty source leaves the "src" key out instead of writing it empty, unlike props and tags,
    // which are written even when they hold nothing.
    EXPECT_EQ(textWithoutTime(command, ""),
              R"({"ctime":"","props":{},"serv":"out_bin_switch","tags":[],)"
              R"("type":"cmd.binary.set","val":true,"val_t":"bool","ver":"1"})");
}

TEST(VeskMessageWrite, EveryValueConstructorStoresItsTypeAndValue)
{
    struct Case {
        VeskMessage message;
        const char* valType;
        // The JSON text expected for the value, not the value itself: a string carries its quotes
        // here.
        const char* val;
    };
    // Floats are written with up to 15 significant digits of the widened double, so 21.3f becomes
    // 21.2999992370605, and whole ones keep ".0" so that they read back as floats. The plain
    // literal "text" must give a string: without a fitting overload a char pointer would convert
    // to bool. A Json argument is typed "object" whatever it holds, even 7.
    const Case cases[] = {
        {VeskMessage("t", "s"), "null", "null"},
        {VeskMessage("t", "s", nullptr, {{"k", "v"}}), "null", "null"},
        {VeskMessage("t", "s", "text"), "string", R"("text")"},
        {VeskMessage("t", "s", std::string_view("view")), "string", R"("view")"},
        {VeskMessage("t", "s", std::int32_t{-5}), "int", "-5"},
        {VeskMessage("t", "s", 21.3f), "float", "21.2999992370605"},
        {VeskMessage("t", "s", 100.0f), "float", "100.0"},
        {VeskMessage("t", "s", 0.0f), "float", "0.0"},
        {VeskMessage("t", "s", -0.0f), "float", "-0.0"},
        {VeskMessage("t", "s", 1e20f), "float", "1.00000002004088e+20"},
        {VeskMessage("t", "s", false), "bool", "false"},
        {VeskMessage("t", "s", std::vector<std::string>{"a", "b"}), "str_array", R"(["a","b"])"},
        {VeskMessage("t", "s", std::vector<std::int32_t>{1, -2}), "int_array", "[1,-2]"},
        {VeskMessage("t", "s", std::vector<float>{0.5f, 2.0f}), "float_array", "[0.5,2.0]"},
        {VeskMessage("t", "s", std::vector<bool>{true, false}), "bool_array", "[true,false]"},
        {VeskMessage("t", "s", Json::parse(R"({"b":[1],"a":null})")), "object", R"({"a":null,"b":[1]})"},
        {VeskMessage("t", "s", Json(7)), "object", "7"},
        {VeskMessage("t", "s", std::map<std::string, std::int32_t>{{"z", 1}, {"a", 2}}), "int_map",
         R"({"a":2,"z":1})"},
        {VeskMessage("t", "s", std::map<std::string, float>{{"x", 1.5f}}), "float_map", R"({"x":1.5})"},
        {VeskMessage("t", "s", std::map<std::string, std::string>{{"k", "v"}}), "str_map", R"({"k":"v"})"},
        {VeskMessage("t", "s", std::map<std::string, bool>{{"on", true}}), "bool_map", R"({"on":true})"},
    };
    for (const auto& c : cases) {
        const std::string text = textWithoutTime(c.message);
        EXPECT_EQ(c.message.val_t, c.valType);
        // Searching up to the next key matches the whole value. Looking for "val":7 alone would
        // also accept 75.
        EXPECT_NE(text.find(std::string(R"("val":)") + c.val + R"(,"val_t")"), std::string::npos) << text;
    }
}

TEST(VeskMessageWrite, EscapesControlCharactersAndKeepsOtherBytes)
{
    // The length counts bytes: twelve up to \x1f, then \x7f and the two bytes of one UTF-8
    // character. In the expected text the slash stays unescaped, and the last three bytes stand in
    // an ordinary literal because a raw one would not turn \x7f into a byte.
    VeskMessage message("t", "s", std::string("q\"b\\/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9", 15));
    EXPECT_NE(textWithoutTime(message).find(R"("val":"q\"b\\/\b\f\n\r\t\u0001\u001f)"
                                            "\x7f\xc3\xa9\""),
              std::string::npos);
}

// Every byte, alone and between plain runs: the quote, the backslash and the control bytes are
// escaped (the short forms where JSON has one, else \u00 and two lower-case hex digits), every
// other byte is written as it is.
TEST(VeskMessageWrite, EscapesEachByteBetweenPlainRuns)
{
    // Takes an unsigned char so that bytes from 0x80 up are not negative, which would send them
    // into the control range below.
    const auto escaped = [](unsigned char byte) -> std::string {
        static constexpr char hex[] = "0123456789abcdef";
        switch (byte) {
        case '"': return R"(\")";
        case '\\': return R"(\\)";
        case '\b': return R"(\b)";
        case '\f': return R"(\f)";
        case '\n': return R"(\n)";
        case '\r': return R"(\r)";
        case '\t': return R"(\t)";
        default:
            if (byte < 0x20) return std::string(R"(\u00)") + hex[byte >> 4] + hex[byte & 0xf];
            return std::string(1, static_cast<char>(byte));
        }
    };
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<unsigned char>(value);
        const std::string alone(1, static_cast<char>(byte));
        // The second text puts the byte between two plain runs and at the very end, so a writer
        // that copies runs whole must flush them before an escape and leave nothing behind after
        // the last one. From 0x80 on, a lone byte is not valid UTF-8 and is still written as it
        // is.
        for (const auto& [val, expected] :
             {std::pair{alone, escaped(byte)}, std::pair{"ab" + alone + "cd" + alone, "ab" + escaped(byte) + "cd" + escaped(byte)}}) {
            const std::string text = textWithoutTime(VeskMessage("t", "s", val));
            EXPECT_NE(text.find(R"("val":")" + expected + R"(","val_t")"), std::string::npos) << "byte " << value;
        }
    }
}

TEST(VeskMessageWrite, WritesPropsTagsAndNonFiniteNumbers)
{
    VeskMessage message("t", "s", nullptr, {{"unit", "C"}, {"a", "b"}}, {"x", "y"}, "2");
    // setValue() replaces the value but not its type, so "val_t" stays "null" from the
    // constructor. JSON has no infinity or NaN, so both are written as null. The props come out
    // sorted by name, while the tags keep their order.
    message.setValue(Json::array({std::numeric_limits<double>::infinity(), std::nan("")}));
    EXPECT_EQ(textWithoutTime(message),
              R"({"ctime":"","props":{"a":"b","unit":"C"},"serv":"s","src":"tessarin","tags":["x","y"],)"
              R"("type":"t","val":[null,null],"val_t":"null","ver":"2"})");
}

TEST(VeskMessageWrite, ParsedMessageKeepsForeignKeys)
{
    auto message = VeskMessage::parse(
        R"({"type":"t","serv":"s","val_t":"int","val":1,"uid":"u","corid":"c","resp_to":"r","ver":"9","ctime":"x"})");
    // The received version and creation time are not taken over: the members stay unset, and
    // writing gives both keys empty instead of "9" and "x". The keys without a member, such as
    // "uid", come back unchanged.
    EXPECT_EQ(message.ver, "");
    EXPECT_EQ(message.ctime, -1);
    EXPECT_EQ(message.toText(""),
              R"({"corid":"c","ctime":"","props":{},"resp_to":"r","serv":"s","tags":[],"type":"t",)"
              R"("uid":"u","val":1,"val_t":"int","ver":""})");
}

// The message's own members go in among the object's in byte order, and over those of the
// same names: names before, between and after them, a received "src" with and without one
// given, escapes in every text, a message built empty.
TEST(VeskMessageWrite, TextIsTheTreesText)
{
    // The literal is split because "\x01C" would be read as the single byte 0x1C.
    const VeskMessage::Props props{{"q\"uote", "a\nb"}, {"unit", "\x01" "C"}};
    const VeskMessage::Tags tags{"t\\1", "\x7f\xc3\xa9"};
    std::vector<VeskMessage> messages{
        VeskMessage(),
        VeskMessage("cmd.binary.set", "out_bin_switch", true),
        VeskMessage("cmd.lvl.set", "out_lvl\tswitch", std::int32_t{42}, props, tags, "2"),
        VeskMessage("cmd.color.set", "color", std::map<std::string, std::int32_t>{{"red", 1}, {"\"", 2}}),
        VeskMessage("evt.sensor.report", "sensor_temp", 21.5f, props),
    };
    // The last text surrounds the message's own names with close neighbours: "sra" and "srd"
    // around "src", "val_s" between "val" and "val_t", "vez" after "ver". A merge that compares
    // too few characters would misplace them. In the second, the non-ASCII key sorts after all the
    // others.
    for (const char* received : {
             R"({"type":"t","serv":"s","val_t":"int","val":1,"uid":"u","corid":"c","resp_to":"r"})",
             R"({"a":0,"ctime":"x","d":[1,{"z":2,"b":null}],"q":"\u0001","serv":"s","src":"them",)"
             R"("tags":["x"],"type":"t","u":true,"val":"v","val_t":"string","ver":"3","w":1.5,"\u00e9":2})",
             R"({"type":"t","serv":"","val_t":"","props":{"k":"v"},"src":"","sra":1,"srd":2,"val_s":0,"vez":1})",
         })
        messages.push_back(VeskMessage::parse(received));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        for (const std::string_view src : {"", "tessarin"}) {
            // A fresh copy for each source, so that writing with one cannot influence the other.
            VeskMessage message = messages[i];
            const std::string text = message.toText(src);
            EXPECT_EQ(text, veskTreeText(message, src)) << "message " << i << " src " << src;
        }
    }
}

TEST(VeskMessageTime, FormatsLocalTimeWithOffsetWithoutColon)
{
    const char* saved = std::getenv("TZ");
    // Copied before setenv(), which may make the pointer from getenv() invalid.
    const std::string previous = saved ? saved : "";
    // POSIX counts the offset westward, so "EET-2" is two hours ahead of UTC and time 0 reads
    // 02:00 with +0200.
    setenv("TZ", "EET-2", 1);
    // Makes the C library read TZ again; it is repeated after the old value is restored, so that
    // later tests in this process see their own zone.
    tzset();
    EXPECT_EQ(VeskMessage::formatTime(0), "1970-01-01T02:00:00+0200");
    EXPECT_EQ(VeskMessage::formatTime(-1), "");
    // An unset TZ and an empty one are different settings, so a variable that was missing is
    // removed, not set to an empty text.
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(VeskMessageParse, ReadsHeaderTagsAndProps)
{
    // Blanks around the object are accepted. "serv" must be present, but a number there reads as
    // an empty text and is not refused.
    const auto message = VeskMessage::parse(
        R"( {"type":"evt.x","serv":5,"val_t":"str_map","val":{},"tags":["a"],"props":{"k":"v"}} )"
        "\n");
    EXPECT_EQ(message.type, "evt.x");
    EXPECT_EQ(message.serv, "");
    EXPECT_EQ(message.val_t, "str_map");
    EXPECT_EQ(message.tags, VeskMessage::Tags{"a"});
    EXPECT_EQ(message.props, (VeskMessage::Props{{"k", "v"}}));

    // Tags that are no list and props that are no object count as none. The right container with a
    // wrong element is an error instead, as the next test shows with ["a",1].
    const auto loose = VeskMessage::parse(R"({"type":"t","serv":"s","val_t":"v","tags":"x","props":[1]})");
    EXPECT_TRUE(loose.tags.empty());
    EXPECT_TRUE(loose.props.empty());
}

TEST(VeskMessageParse, RefusesMalformedText)
{
    struct Case {
        const char* text;
        // A piece of the exception's text: the kind of the JSON library's error, or the quoted
        // name of the missing key.
        const char* mentions;
    };
    // Missing keys are reported in the order type, serv, val_t, so the text with just a type names
    // 'serv', although 'val_t' is missing too. The last case holds the byte 0xff, which cannot
    // occur in UTF-8.
    const Case cases[] = {
        {"", "parse_error"},
        {"not json", "parse_error"},
        {R"({"type":"t","serv":"s","val_t":"v"}{})", "parse_error"},
        {R"([1,2])", "type_error"},
        {R"("text")", "type_error"},
        {R"({"serv":"s","val_t":"v"})", "'type'"},
        {R"({"type":"t","val_t":"v"})", "'serv'"},
        {R"({"type":"t"})", "'serv'"},
        {R"({"type":"t","serv":"s"})", "'val_t'"},
        {R"({"type":"t","serv":"s","val_t":"v","tags":["a",1]})", "type_error"},
        {R"({"type":"t","serv":"s","val_t":"v","props":{"a":true}})", "type_error"},
        {"{\"type\":\"t\",\"serv\":\"s\",\"val_t\":\"\xff\"}", "parse_error"},
    };
    for (const auto& c : cases) {
        try {
            VeskMessage::parse(std::string_view(c.text));
            // Reached when parse() returns, that is when the text was wrongly accepted.
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << c.text << ": " << e.what();
        }
    }
}

TEST(VeskMessageParse, RefusesDeepNestingButNotBracketsInStrings)
{
    // 200 arrays inside the message object are 201 levels. The brackets are balanced, so the depth
    // alone is the reason to refuse.
    const std::string deep = R"({"type":"t","serv":"s","val_t":"object","val":)" + std::string(200, '[') +
                             std::string(200, ']') + "}";
    EXPECT_THROW(VeskMessage::parse(deep), std::exception);
    // The same number of brackets inside a string must not count as depth. The escaped quote near
    // the end does not close the string, so the bracket after it is text as well.
    const std::string quoted = R"({"type":"t","serv":"s","val_t":"string","val":")" + std::string(200, '[') +
                               R"(\"["})";
    EXPECT_EQ(VeskMessage::parse(quoted).getString(), std::string(200, '[') + "\"[");
}

VeskMessage withValue(const std::string& val)
{
    // The value is pasted in as raw JSON, so a string needs its own quotes. The declared type "x"
    // matches no getter, which shows that the getters go by the value itself.
    return VeskMessage::parse(R"({"type":"t","serv":"s","val_t":"x","val":)" + val + "}");
}

TEST(VeskMessageGet, SingleValuesFollowTheirConversionRules)
{
    // Fractions are cut toward zero, not rounded: 7.9 gives 7 and -7.9 gives -7.
    EXPECT_EQ(withValue("7.9").getInt(), 7);
    EXPECT_EQ(withValue("-7.9").getInt(), -7);
    EXPECT_EQ(withValue("true").getInt(), 1);
    EXPECT_EQ(withValue("-2147483648").getInt(), INT32_MIN);
    // The cut comes before the range matters: 2147483647.5 lies above the largest int but becomes
    // exactly INT32_MAX and is accepted.
    EXPECT_EQ(withValue("2147483647.5").getInt(), INT32_MAX);
    EXPECT_EQ(withValue("3").getFloat(), 3.0);
    EXPECT_EQ(withValue(R"("a")").getString(), "a");
    EXPECT_TRUE(withValue("true").getBool());
    EXPECT_EQ(withValue(R"({"a":[1]})").getObject(), Json::parse(R"({"a":[1]})"));
    EXPECT_EQ(withValue("null").getObject(), Json());
}

TEST(VeskMessageGet, MismatchedOrOutOfRangeValuesThrow)
{
    struct Case {
        const char* val;
        // Lambdas without captures convert to this plain function pointer, so getters of different
        // result types share one table. The returned number is not looked at; the test is about
        // the throw.
        std::int32_t (*getter)(const VeskMessage&);
    };
    const auto asInt = [](const VeskMessage& m) { return m.getInt(); };
    const auto asFloat = [](const VeskMessage& m) { return std::int32_t(m.getFloat()); };
    const auto asBool = [](const VeskMessage& m) { return std::int32_t(m.getBool()); };
    const auto asString = [](const VeskMessage& m) { return std::int32_t(m.getString().size()); };
    const auto asIntList = [](const VeskMessage& m) { return std::int32_t(m.getIntArray().size()); };
    const auto asIntMap = [](const VeskMessage& m) { return std::int32_t(m.getIntMap().size()); };
    // The integers lie just outside the 32-bit range or would wrap if narrowed blindly:
    // 18446744073709551615 to -1, and 4294967296 in the list to 0. One bad element fails the whole
    // list or map. A bool reads as an int but not as a float, and 1 does not read as a bool.
    const Case cases[] = {
        {R"("7")", asInt},       {"null", asInt},          {"2147483648", asInt},   {"-2147483649", asInt},
        {"1e300", asInt},        {"-1e300", asInt},        {"18446744073709551615", asInt},
        {"true", asFloat},       {R"("1")", asFloat},      {"1", asBool},           {"1", asString},
        {"[1,\"x\"]", asIntList}, {"[4294967296]", asIntList}, {R"({"a":1e10})", asIntMap},
    };
    for (const auto& c : cases)
        EXPECT_THROW(c.getter(withValue(c.val)), std::exception) << c.val;

    try {
        withValue("7").getString();
        ADD_FAILURE();
    } catch (const std::exception& e) {
        // Pins the message's wording as well, with the wanted and the actual type, not just the
        // fact that it throws.
        EXPECT_NE(std::string(e.what()).find("type must be string, but is number"), std::string::npos);
    }
}

TEST(VeskMessageGet, ListsAndMapsConvertEveryElement)
{
    // Elements convert as getInt() does for a single value: 2.5 is cut to 2 and true becomes 1.
    EXPECT_EQ(withValue("[1, 2.5, true]").getIntArray(), (std::vector<std::int32_t>{1, 2, 1}));
    EXPECT_EQ(withValue("[1, 2.5]").getFloatArray(), (std::vector<double>{1, 2.5}));
    EXPECT_EQ(withValue(R"(["a"])").getStrArray(), std::vector<std::string>{"a"});
    EXPECT_EQ(withValue("[true]").getBoolArray(), std::vector<bool>{true});
    EXPECT_EQ(withValue(R"({"a":"b"})").getStrMap(), (std::map<std::string, std::string>{{"a", "b"}}));
    EXPECT_EQ(withValue(R"({"a":1.5})").getFloatMap(), (std::map<std::string, double>{{"a", 1.5}}));
    EXPECT_EQ(withValue(R"({"a":false})").getBoolMap(), (std::map<std::string, bool>{{"a", false}}));
    // Anything that is not a list or a map reads as an empty one.
    EXPECT_TRUE(withValue("null").getStrMap().empty());
    // A single value of the wrong kind throws, but a wrong container does not: a caller cannot
    // tell a text from an empty list by the result.
    EXPECT_TRUE(withValue(R"("x")").getIntArray().empty());
    EXPECT_TRUE(withValue("[]").getIntMap().empty());
}

TEST(VeskMessageGet, MissingValueIsAnOutOfRangeError)
{
    // A missing value is not the same as null: getStrMap() gives an empty map for null but throws
    // when the key is absent.
    const auto message = VeskMessage::parse(R"({"type":"t","serv":"s","val_t":"str_map"})");
    EXPECT_THROW(message.getStrMap(), nlohmann::json::out_of_range);
    EXPECT_THROW(message.getObject(), nlohmann::json::out_of_range);
    EXPECT_THROW(VeskMessage().getString(), std::exception);
}

TEST(VeskMessageRoundTrip, ParsedTextWritesBackTheSameContent)
{
    // 21.5 has an exact binary form, so it survives the way from float to text to double unchanged
    // and can be compared with ==.
    VeskMessage original("evt.sensor.report", "sensor_temp", 21.5f, {{"unit", "C"}}, {"t"});
    const auto text = original.toText("tessarin");
    auto parsed = VeskMessage::parse(text);
    EXPECT_EQ(parsed.getFloat(), 21.5);
    EXPECT_EQ(parsed.props, original.props);
    EXPECT_EQ(parsed.tags, original.tags);
    // parse() leaves the version and creation time unset, so they are copied over before the texts
    // can match byte for byte. The source needs no copy: it was read from the text and is kept
    // when toText() gets an empty one.
    parsed.ver = original.ver;
    parsed.ctime = original.ctime;
    EXPECT_EQ(parsed.toText(""), text);
}

} // namespace
