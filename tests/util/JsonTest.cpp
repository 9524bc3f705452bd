/*
 * Pins how JSON text is checked, read, merged and written by helpers that stand over two
 * libraries, jsoncpp and nlohmann. checkJsonText names a fault and its byte position, and the
 * texts it faults in the number tests must be refused by both parseJson and parseCheckedJson.
 * toJsonText has to write what jsoncpp's FastWriter writes, without the final newline, so the
 * writer tests take their expected text from that library. The rest covers merging under a depth
 * budget, views into string values, and conversions from nlohmann values and plain numbers.
 */
#include "util/Json.h"

#include "util/JsonSplice.h"

#include "VESK/JsonText.h"
#include "tests/support/SmallStack.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

#include <json/writer.h>

using namespace HL;

TEST(Json, ParseVerdictAndValue)
{
    Json::Value out;
    EXPECT_FALSE(parseJson("", out));
    // The one-argument form turns a refusal into null, so a caller that must tell refused text
    // from a literal null needs the form with the verdict.
    EXPECT_TRUE(parseJson("").isNull());
    EXPECT_TRUE(parseJson("// note\n{\"a\":1}", out));
    EXPECT_EQ(out["a"].asInt(), 1);
    EXPECT_FALSE(parseJson("{\"a\":1,", out));
    // The view needs no terminating zero: only the viewed bytes are read.
    EXPECT_TRUE(parseJson(TemporaryStringView("[1]]]", 3), out));
    EXPECT_EQ(out.size(), 1u);
}

namespace {

std::string nestedArrays(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// Each level opens with the five characters {"a": and so a caller can cut the text at 140 * 5
// bytes to keep the openers alone.
std::string nestedObjects(int depth, const std::string& inner = "1")
{
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    return text + inner + std::string(depth, '}');
}

} // namespace

TEST(Json, TooDeepNestingFailsInsteadOfThrowing)
{
    const std::string deep = nestedArrays(5000);
    // Starts as 7, so the check for null shows that a refused text clears the old value instead of
    // leaving it in place.
    Json::Value out(7);
    EXPECT_FALSE(parseJson(deep, out));
    EXPECT_TRUE(out.isNull());
    EXPECT_TRUE(parseJson(deep).isNull());
}

// The server's threads have small stacks: the deepest text that is read, and everything
// done with the value it gives, fits on one; anything deeper is refused before reading.
TEST(Json, NestingLimitHoldsOnAServerThreadStack)
{
    runOnSmallStack([] {
        Json::Value out;
        EXPECT_TRUE(parseJson(nestedArrays(kMaxJsonNesting), out));
        const Json::Value copy = out;
        EXPECT_EQ(toJsonText(copy), nestedArrays(kMaxJsonNesting));
        EXPECT_TRUE(copy == out);
        EXPECT_TRUE(parseJson(nestedObjects(kMaxJsonNesting), out));

        const std::string refused[] = {
            nestedArrays(kMaxJsonNesting + 1),
            std::string(190, '['),            // a frame that once overflowed a server thread
            nestedObjects(140, "").substr(0, 140 * 5),
            nestedObjects(100000),
            "{\"param\":" + nestedArrays(190) + "}",
        };
        for (const std::string& text : refused) {
            EXPECT_FALSE(parseJson(text, out)) << text.substr(0, 40);
            EXPECT_TRUE(out.isNull());
        }
    });
}

// What is read is what is written: text the writer would change is refused when read.
TEST(Json, TextThatWouldNotSurviveWritingIsRefused)
{
    Json::Value out;
    EXPECT_FALSE(parseJson(R"({"a":"x\udfe4y"})", out));
    EXPECT_FALSE(parseJson("{\"a\":\"\xff\"}", out));
    EXPECT_FALSE(parseJson(R"(["\\\udc00"])", out));
    ASSERT_TRUE(parseJson(R"({"a":"\ud83c\udfe0 \u00fc \\udc00"})", out));
    Json::Value again;
    ASSERT_TRUE(parseJson(toJsonText(out), again));
    EXPECT_EQ(again, out);
    EXPECT_EQ(out["a"].asString(), "\xF0\x9F\x8F\xA0 \xC3\xBC \\udc00");
}

TEST(Json, NestingCountsNoBracketInStringsOrComments)
{
    const auto fault = [](const std::string& text) { return checkJsonText(text).fault; };
    const std::string many(500, '[');
    // The escaped quote between the two runs must not end the string, or the second run of 500
    // openers would count as nesting.
    EXPECT_EQ(fault("[\"" + many + "\\\"" + many + "\"]"), JsonTextFault::none);
    EXPECT_EQ(fault("/* " + many + " */ [] // " + many), JsonTextFault::none);
    // A quote inside a comment opens no string that could hide what follows.
    EXPECT_EQ(fault("// \"\n" + many), JsonTextFault::tooDeep);
    EXPECT_EQ(fault("/* \" */" + many), JsonTextFault::tooDeep);
    // A stray closer gives no credit to the openers after it.
    EXPECT_EQ(fault(std::string(500, ']') + many), JsonTextFault::tooDeep);
    // The position is that of the first opener past the limit: the allowed ones take offsets 0 to
    // kMaxJsonNesting - 1, so the next stands at kMaxJsonNesting.
    EXPECT_EQ(checkJsonText(nestedArrays(kMaxJsonNesting + 1)).position, std::size_t(kMaxJsonNesting));
}

namespace {

// Reads the text with both libraries' readers; true when either accepts it.
bool eitherReaderAccepts(const std::string& text)
{
    Json::Value value;
    bool accepted = parseJson(text, value);
    // Only parse_error counts as a refusal; an exception of another type leaves the helper and
    // fails the test.
    try {
        (void)parseCheckedJson(text);
        accepted = true;
    } catch (const nlohmann::json::parse_error&) {
    }
    return accepted;
}

// The counterpart for texts that must be read: one refusal makes it false, while one acceptance
// makes eitherReaderAccepts true. Asserting the first as true and the second as false therefore
// covers both readers each time.
bool bothReadersAccept(const std::string& text)
{
    Json::Value value;
    try {
        (void)parseCheckedJson(text);
    } catch (const nlohmann::json::parse_error&) {
        return false;
    }
    return parseJson(text, value);
}

std::string valueList(std::size_t count) // an array with count values in all
{
    std::string text = "[0";
    // The array itself is one value and the leading 0 another, so the loop starts at 2: a count of
    // 4 gives [0,0,0].
    for (std::size_t i = 2; i < count; ++i) text += ",0";
    return text + "]";
}

} // namespace

// A message means one thing only: each reader reads exactly the text that was checked, the
// way the other reader and the writer read it.
TEST(Json, BothReadersRefuseTextThatCouldMeanSomethingElse)
{
    const std::string refused[] = {
        R"({"cmd":"get","cmd":"delete","component":"house","component":"config"})",
        R"({"a":{"b":1,"b":1}})",
        R"([{"x":1},{"\u0078":1,"x":2}])",
        R"({"a":1} {"a":2})",
        R"({"a":1}x)",
        "1 2",
        std::string("{\"a\":1}\0{\"a\":2}", 15),
        std::string("{\"a\":1\0,\"b\":2}", 14),
        R"(["\ud800\ud800\udc00"])",
        R"(["\ud800\u0041"])",
        R"(["\ud800"])",
        R"(["\ud800\n"])",
        R"(["\udc00\ud800"])",
        valueList(kMaxJsonValues + 1),
        "{\"a\":[" + valueList(kMaxJsonValues / 2) + "," + valueList(kMaxJsonValues / 2) + "]}",
    };
    for (const std::string& text : refused) EXPECT_FALSE(eitherReaderAccepts(text)) << text.substr(0, 60);

    // A name may come again in a nested object or in a sibling, since only a repeat within one
    // object is refused. The list of exactly kMaxJsonValues shows that the limit itself is still
    // allowed.
    const std::string accepted[] = {
        R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})",
        "{\"a\":1} \n\t\r ",
        R"(["\ud83c\udfe0","\\ud800","\u0041"])",
        valueList(kMaxJsonValues),
        "[\"" + std::string(8 << 20, 'A') + "\"]", // a restore's file, one value whatever its size
    };
    for (const std::string& text : accepted) EXPECT_TRUE(bothReadersAccept(text)) << text.substr(0, 60);
}

// Every number is read as the JSON grammar writes it, by both readers alike: one of them
// would read "-" as 0, "05" as 5 and "5." as 5. A number no double holds is refused as well,
// and so is a byte order mark, which one reader skips and the other refuses.
TEST(Json, NumbersOutsideTheGrammarOrRangeAreNotJson)
{
    struct Case {
        std::string text;
        JsonTextFault fault;
        std::size_t position;
    };
    // This is 10^309, past the largest double of about 1.8 * 10^308. The accepted list below
    // writes the same digits with e-10, which makes 10^299 and fits, so the range is judged on the
    // whole number and not on its digits alone.
    const std::string huge = "1" + std::string(309, '0');
    // The position is where the faulty token starts, not the character that spoils it: in
    // {"delay":-} the minus stands at offset 9, and [1-2] is reported at 1. Misspelled words such
    // as nul and True come out as badNumber too.
    const Case refused[] = {
        {R"({"delay":-})", JsonTextFault::badNumber, 9},
        {"[05]", JsonTextFault::badNumber, 1},
        {"[-01]", JsonTextFault::badNumber, 1},
        {"[00]", JsonTextFault::badNumber, 1},
        {"[5.]", JsonTextFault::badNumber, 1},
        {"[5.e3]", JsonTextFault::badNumber, 1},
        {"[-.5]", JsonTextFault::badNumber, 1},
        {"[.5]", JsonTextFault::badNumber, 1},
        {"[+5]", JsonTextFault::badNumber, 1},
        {"[1e]", JsonTextFault::badNumber, 1},
        {"[1e+]", JsonTextFault::badNumber, 1},
        {"[-e5]", JsonTextFault::badNumber, 1},
        {"[1-2]", JsonTextFault::badNumber, 1},
        {"[0x10]", JsonTextFault::badNumber, 1},
        {"[NaN]", JsonTextFault::badNumber, 1},
        {"[-Infinity]", JsonTextFault::badNumber, 1},
        {"[True]", JsonTextFault::badNumber, 1},
        {"[nul]", JsonTextFault::badNumber, 1},
        {"-", JsonTextFault::badNumber, 0},
        {"1/2", JsonTextFault::badNumber, 0},
        {"[1e400]", JsonTextFault::numberOutOfRange, 1},
        {"[-1e400]", JsonTextFault::numberOutOfRange, 1},
        {"[1.8e308]", JsonTextFault::numberOutOfRange, 1},
        {"[1.7976931348623159e308]", JsonTextFault::numberOutOfRange, 1},
        {"[0.1e310]", JsonTextFault::numberOutOfRange, 1},
        {"[1e99999999999999999999]", JsonTextFault::numberOutOfRange, 1},
        {"[" + huge + "]", JsonTextFault::numberOutOfRange, 1},
        {"\xEF\xBB\xBF{}", JsonTextFault::byteOrderMark, 0},
        {"\xEF\xBB\xBF" R"({"ver":"1","type":"evt.birt","serv":"out_bin_switch","val_t":"bool","val":true})",
         JsonTextFault::byteOrderMark, 0},
        {"[\xEF\xBB\xBF" "1]", JsonTextFault::badNumber, 1},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.text.substr(0, 60));
        const JsonTextCheck check = checkJsonText(c.text);
        EXPECT_EQ(check.fault, c.fault);
        EXPECT_EQ(check.position, c.position);
        EXPECT_FALSE(eitherReaderAccepts(c.text));
        EXPECT_TRUE(parseJson(c.text).isNull());
    }

    // Both readers read these, to the same value.
    const std::string accepted[] = {
        "[0,-0,7,-7,10,0.5,-0.5,1.5e3,1.5E-3,2e+2,0e0,-0.0e-0,120]",
        "[9223372036854775807,-9223372036854775808,18446744073709551615,18446744073709551616]",
        "[1.7976931348623157e308,-1.7976931348623157e308,9.99e307,0.00001e312]",
        "[1e-400,-1e-400,0." + std::string(400, '0') + "1," + huge + "e-10]",
        "[true,false,null] // end",
        "{\"a\":1}/* x */",
        "-1",
    };
    for (const std::string& text : accepted) {
        SCOPED_TRACE(text.substr(0, 60));
        EXPECT_TRUE(checkJsonText(text).ok());
        Json::Value value;
        ASSERT_TRUE(parseJson(text, value));
        // The texts with comments are left out of the comparison, as nlohmann's parser refuses
        // comments unless it is told to ignore them.
        if (text.find('/') == std::string::npos) {
            EXPECT_TRUE(equalsConverted(value, parseCheckedJson(text)));
        }
    }
    // A number too small for a double is not out of range: it is read as zero, whereas one too
    // large is refused.
    EXPECT_EQ(parseJson("[1e-400]")[0].asDouble(), 0.0);
}

// The app's reader takes comments for white space, after the document too; nothing else.
TEST(Json, CommentsAreWhiteSpaceToTheAppReader)
{
    Json::Value value;
    EXPECT_TRUE(parseJson("{\"a\":1} // end", value));
    EXPECT_TRUE(parseJson("{\"a\":1} /* end */ ", value));
    EXPECT_FALSE(parseJson("{\"a\":1} /* end */ 2", value));
    EXPECT_FALSE(parseJson("[1,]", value));
}

TEST(Json, CompactText)
{
    Json::Value value;
    // Indexing a null jsoncpp value turns it into an object or an array as needed. Members are
    // kept sorted by name, so "a" is written before "b" although it is set later.
    value["b"] = 1;
    value["a"][0] = true;
    value["a"][1] = Json::Value();
    EXPECT_EQ(toJsonText(value), R"({"a":[true,null],"b":1})");
    EXPECT_EQ(toJsonText(Json::Value("x ")), "\"x \"");
    EXPECT_EQ(toJsonText(Json::Value()), "null");
}

// The text is the one the library's compact writer gives, byte for byte: stored rows and
// published texts written before must not change.
TEST(Json, CompactTextIsTheLibraryWritersText)
{
    Json::Value value(Json::objectValue);
    value["ints"] = Json::Value(Json::arrayValue);
    for (const Json::Int64 number : {Json::Int64(0), Json::Int64(-1), Json::Int64(2147483647),
                                     std::numeric_limits<Json::Int64>::min(), std::numeric_limits<Json::Int64>::max()})
        value["ints"].append(number);
    value["ints"].append(std::numeric_limits<Json::UInt64>::max());
    // JSON has no form for NaN and the infinities, so the expected text is whatever the library
    // writes for them.
    for (const double number : {0.0, -0.0, 21.5, 1e300, 0.1, 3.0, -1e-7, 1.0 / 3, std::nan(""), HUGE_VAL, -HUGE_VAL})
        value["reals"].append(number);
    for (const char* text : {"", "plain text", "quote \" and \\ backslash", "tab\tline\nfeed\r\b\f", "\x01\x1f\x7f",
                             "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "broken \xc3 utf-8 \xff", "slash /"})
        value["texts"].append(text);
    // The explicit length keeps the zero byte in the text; a plain C string would end at "nul".
    value["texts"].append(Json::Value(std::string("nul\0inside", 10)));
    value["keys"][std::string("k\0ey", 4)] = 1;
    value["keys"]["\xc3\xa9t\xc3\xa9"] = "summer";
    value["keys"]["z \"quoted\""] = Json::Value(Json::objectValue);
    value["keys"][""] = Json::Value(Json::arrayValue);
    value["flags"] = true;
    value["none"] = Json::Value();

    for (const Json::Value& sample : {value, value["texts"], value["reals"][2], Json::Value("\xe2\x82\xac"),
                                      Json::Value(false), Json::Value(Json::objectValue)}) {
        std::string expected = Json::FastWriter().write(sample);
        // FastWriter ends its text with a newline that toJsonText does not write, so it is taken
        // off before comparing.
        expected.pop_back();
        EXPECT_EQ(toJsonText(sample), expected);
    }
}

// Texts are checked for bytes to escape a word at a time: each byte at each place of the words
// and of the tail, next to plain and to escaped bytes, must still be written as the library
// writes it.
TEST(Json, EveryByteIsQuotedAsTheLibraryQuotesIt)
{
    for (const char neighbour : {'a', '"', '\x7f'}) {
        // Nineteen bytes hold two whole eight-byte words and three bytes over, so the tested byte
        // meets each place in a word as well as a short tail.
        for (std::size_t place = 0; place < 19; ++place) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string text(19, 'a');
                text[place] = static_cast<char>(byte);
                // The neighbour stands nine places on, wrapping round: for place 0 it is at 9, for
                // place 12 at 2. Nine is never a multiple of 19, so it cannot overwrite the byte
                // under test.
                text[(place + 9) % text.size()] = neighbour;
                std::string expected = Json::FastWriter().write(Json::Value(text));
                expected.pop_back();
                ASSERT_EQ(toJsonText(Json::Value(text)), expected) << "byte " << byte << " at " << place;
            }
        }
    }
}

// Reals are written without the library's formatted printing: every kind of double must still
// be its text.
TEST(Json, RealsAreTheLibraryWritersText)
{
    // Edges of the format: both zeros, the smallest subnormal and normal doubles, the largest
    // double, and 9007199254740993, which is 2^53 + 1 and has no double of its own.
    std::vector<double> numbers{0.0, -0.0, 1.0, -1.0, 0.5, 21.5, 1e16, 1e17, 123456789012345678.0, 1e21, 1e22,
                                1e-5, 1e-4, 0.1 + 0.2, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                                -1.7976931348623157e308, 9007199254740993.0, 4.35, 1e-7, -500.0};
    // The fixed seed gives the same numbers on each run, so a failure can be repeated.
    std::mt19937_64 random(33);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = random();
        // Taking the raw bits as a double reaches subnormals, infinities and NaNs as well, which
        // arithmetic on ordinary numbers would hardly produce.
        numbers.push_back(std::bit_cast<double>(bits));
        // The shift spreads the sizes: 0 keeps the full 64-bit range, while 60 leaves only -8 to
        // 7. Dividing by 100 then gives decimal fractions such as 0.07 that binary cannot hold
        // exactly.
        numbers.push_back(static_cast<double>(static_cast<std::int64_t>(bits) >> (bits % 64)) / 100.0);
        // Whole numbers and sixteenths of every size, around the bound of 10^13.
        numbers.push_back(static_cast<double>(static_cast<std::int64_t>(bits) >> (bits % 64)) / 16.0);
        // At least ten bits are shifted away, so the integer lies within 2^53 and converts
        // exactly. Divided by 16 it reaches up to 2^49, about 5.6 * 10^14, which covers both sides
        // of the bound.
        numbers.push_back(static_cast<double>(static_cast<std::int64_t>(bits) >> (10 + bits % 54)) / 16.0);
        // Steps down from the bound in sixteenths, by at most 4095 / 16, just under 256.
        numbers.push_back(1e13 - static_cast<double>(bits % 4096) / 16.0);
    }
    for (const double near : {1e13, 1e13 + 0.0625, 1e13 - 0.0625, 9999999999999.0, 0.0625, -0.0625, 0.125, 100.0,
                              -100.5, 1e12 + 0.9375, 4503599627370496.0})
        numbers.push_back(near);
    for (const double number : numbers) {
        std::string expected = Json::FastWriter().write(Json::Value(number));
        expected.pop_back();
        std::string text;
        appendJsonNumber(number, text);
        // The failure message gives the bit pattern, because a printed double may be rounded and
        // would not tell one NaN from another.
        ASSERT_EQ(text, expected) << std::bit_cast<std::uint64_t>(number);
    }
}

TEST(Json, SplicedTextStandsForItsNode)
{
    Json::Value tree;
    tree["a"]["inner"] = 1;
    tree["b"].append("x");
    tree["b"].append(Json::Value(Json::objectValue));
    tree["c"] = "last";
    // Splicing in the text a node already has must change nothing, be it a member, an array
    // element, the last member or the root itself.
    for (const Json::Value* node : {&tree["a"], &tree["b"][1], &tree["c"], &tree})
        EXPECT_EQ(toJsonText(tree, {node, toJsonText(*node)}), toJsonText(tree));
    // The given text goes in as it stands, here a number in place of an object, so the caller
    // answers for its being the JSON that belongs there.
    EXPECT_EQ(toJsonText(tree, {&tree["a"], "0"}), R"({"a":0,"b":["x",{}],"c":"last"})");
}

TEST(Json, MergeRemovesTheMemberOfTheWholeName)
{
    const std::string withNul("a\0b", 3);
    Json::Value target(Json::objectValue);
    target["a"] = 1;
    target[withNul]["x"] = 1;
    Json::Value patch(Json::objectValue);
    // Were the name cut at its zero byte, this null would remove "a" and leave the three-byte
    // member behind.
    patch[withNul] = Json::Value();
    ASSERT_TRUE(mergeJson(patch, target, 10));
    EXPECT_EQ(toJsonText(target), R"({"a":1})");

    // The view covers one byte of a longer buffer, so its size and not a terminating zero must
    // decide that the name is "a".
    removeJsonMember(target, TemporaryStringView(withNul.data(), 1));
    EXPECT_TRUE(target.empty());
    removeJsonMember(target, "absent");
    // Removing from a value that is no object must leave it as it is; jsoncpp's own member
    // functions raise an error for a number.
    Json::Value notAnObject(3);
    removeJsonMember(notAnObject, "a");
    EXPECT_EQ(notAnObject.asInt(), 3);
}

TEST(Json, StringViews)
{
    EXPECT_EQ(jsonStringView(Json::Value("heating")), "heating");
    for (const Json::Value& other : {Json::Value(), Json::Value(5), Json::Value(Json::arrayValue)}) {
        const StringView view = jsonStringView(other);
        EXPECT_TRUE(view.empty());
        // Even the empty view points at something, so its data may be handed to code that does not
        // accept null.
        EXPECT_NE(view.data(), nullptr);
    }
    const std::string withZero("a\0b", 3);
    EXPECT_EQ(jsonStringView(Json::Value(withZero)).size(), 3u);

    Json::Value object;
    object["mode"] = "eco";
    object["n"] = 1;
    EXPECT_EQ(jsonMemberStringView(object, "mode"), "eco");
    EXPECT_TRUE(jsonMemberStringView(object, "n").empty());
    EXPECT_TRUE(jsonMemberStringView(object, "missing").empty());
    EXPECT_TRUE(jsonMemberStringView(Json::Value(), "mode").empty());
    // Probing something that is not an object gives the empty view rather than an exception.
    EXPECT_TRUE(jsonMemberStringView(Json::Value(Json::arrayValue), "mode").empty());
    EXPECT_TRUE(jsonMemberStringView(Json::Value("text"), "mode").empty());

    std::string names;
    for (auto it = object.begin(); it != object.end(); ++it) names += jsonKeyView(it).toString() + ",";
    EXPECT_EQ(names, "mode,n,");
    const Json::Value array = parseJson("[1]");
    // An array element has an index but no name, so its key view is empty.
    EXPECT_TRUE(jsonKeyView(array.begin()).empty());
}

TEST(Json, MergePatch)
{
    // A null member removes, objects merge member by member, and anything else replaces the old
    // value whole: [3] over [1,2] gives [3]. An object that the patch leaves empty is dropped from
    // its parent, so {"a":{"x":null}} on {"a":{"x":1}} ends as {}. An empty object the patch does
    // not name stays, as the case with "b" shows. A null patch for the whole document leaves {}.
    struct Case {
        const char* patch;
        const char* target;
        const char* result;
    } cases[] = {
        {R"({"a":null})", R"({"a":1,"b":2})", R"({"b":2})"},
        {R"({"a":{"x":1}})", R"({"a":5})", R"({"a":{"x":1}})"},
        {R"({"a":{"x":null}})", R"({"a":{"x":1}})", R"({})"},
        {R"([1,2])", R"({"a":1})", R"([1,2])"},
        {R"(null)", R"({"a":1})", R"({})"},
        {R"({"a":{}})", R"({})", R"({})"},
        {R"({"b":{}})", R"({"a":{}})", R"({"a":{}})"},
        {R"({"a":[3]})", R"({"a":[1,2]})", R"({"a":[3]})"},
    };
    for (const Case& c : cases) {
        Json::Value target = parseJson(c.target);
        EXPECT_TRUE(mergeJson(parseJson(c.patch), target, 96)) << c.patch;
        EXPECT_EQ(toJsonText(target), c.result) << c.patch << " on " << c.target;
    }
}

TEST(Json, MergeBudget)
{
    Json::Value target = parseJson(R"({"a":1})");
    // With no budget at all the merge fails before it touches the target.
    EXPECT_FALSE(mergeJson(parseJson("null"), target, 0));
    EXPECT_EQ(toJsonText(target), R"({"a":1})");

    EXPECT_TRUE(mergeJson(Json::Value(3), target, 1));
    EXPECT_EQ(target.asInt(), 3);

    // The root takes one level, so a budget of 1 is used up before the value of "x" is merged. The
    // failure is not rolled back: the target has already turned from 3 into an object with a null
    // "x", and a caller who needs the old value has to keep a copy.
    EXPECT_FALSE(mergeJson(parseJson(R"({"x":1})"), target, 1));
    EXPECT_EQ(toJsonText(target), R"({"x":null})");

    // Members down to depth budget-1 merge; one level deeper fails.
    std::string fits, tooDeep;
    // The 95 objects and the innermost 1 make 96 levels, exactly the budget used below; the extra
    // wrapper in tooDeep makes 97.
    for (int depth = 0; depth < 95; ++depth) fits += "{\"k\":";
    fits += "1" + std::string(95, '}');
    tooDeep = "{\"k\":" + fits + "}";
    Json::Value fresh;
    EXPECT_TRUE(mergeJson(parseJson(fits), fresh, 96));
    Json::Value other;
    EXPECT_FALSE(mergeJson(parseJson(tooDeep), other, 96));
}

TEST(Json, FromNlohmann)
{
    const auto source = nlohmann::json::parse(
        R"({"s":"text","i":-3,"u":4000000000,"small":7,"f":0.1,"b":true,"n":null,"a":[1,"x"],"o":{"k":{}}})");
    const Json::Value converted = toJsonValue(source);
    // Converting directly and going by way of text must give equal values, number kinds included.
    EXPECT_EQ(converted, parseJson(source.dump()));
    EXPECT_EQ(converted["u"].asUInt64(), 4000000000u);
    EXPECT_DOUBLE_EQ(converted["f"].asDouble(), 0.1);

    // Bytes that are not UTF-8 arrive unchanged, with no exception on the way.
    const nlohmann::json invalid = std::string("\xFF\xFE", 2);
    // By default nlohmann's dump() throws on a string that is not UTF-8, so a conversion by way of
    // text would fail here.
    EXPECT_EQ(toJsonValue(invalid).asString(), std::string("\xFF\xFE", 2));

    nlohmann::json deep = 1;
    // At 1100 levels the value must still convert without an exception; only the outermost kind is
    // checked afterwards.
    for (int i = 0; i < 1100; ++i) deep = nlohmann::json::array({std::move(deep)});
    Json::Value converted2 = toJsonValue(deep);
    EXPECT_TRUE(converted2.isArray());
}

TEST(Json, Converters)
{
    // Here -1 stands for no value and becomes null, 0 is false, and 2 is true, so true is not
    // limited to 1.
    EXPECT_TRUE(jsonFromTriState(-1).isNull());
    EXPECT_EQ(jsonFromTriState(0), Json::Value(false));
    EXPECT_EQ(jsonFromTriState(2), Json::Value(true));
    // The bound itself belongs to the null side: -500 gives null while -499.9 stays a number. NaN
    // gives null as well, having no JSON form.
    EXPECT_TRUE(jsonFromTemperature(-500).isNull());
    EXPECT_TRUE(jsonFromTemperature(NAN).isNull());
    EXPECT_EQ(jsonFromTemperature(-499.9), Json::Value(-499.9));
    EXPECT_EQ(jsonFromTemperature(21.5), Json::Value(21.5));
    EXPECT_EQ(jsonFromBool(true), Json::Value(true));
    EXPECT_EQ(jsonFromDouble(2.5), Json::Value(2.5));
}
