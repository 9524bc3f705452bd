/*
 * Checks the conversions of a Z-Wave parameter between request JSON, stored text, report text and
 * response JSON. Input from requests is strict: parse and parseList refuse the whole input on one
 * fault, and parse answers the given message itself. Stored text is read leniently instead,
 * keeping the entries before the first damaged one. In every form a size of 0 means that the
 * parameter has neither size nor value.
 */
#include "vesk/VeskZwaveParameter.h"

#include "request/Message.h"
#include "util/Json.h"

#include <gtest/gtest.h>

namespace {

// Builds a fresh message for each case, because an answered one would hide whether the next parse
// answered.
std::unique_ptr<Message> setRequest()
{
    return Message::build({"app", RequestMetadata::Websocket{0}}, HL::parseJson(R"({"cmd":"set","component":"device"})"),
                          Json::Value(), nullptr);
}

// Aggregates in this file are written in the order value, parameter, size, so {-128, 255, 1} is
// parameter 255 with the one-byte value -128.
bool same(const VeskZwaveParameter& a, const VeskZwaveParameter& b)
{
    return a.parameter == b.parameter && a.size == b.size && a.value == b.value;
}

TEST(VeskZwaveParameter, AcceptsParametersThatFitTheirSize)
{
    struct Case {
        const char* json;
        VeskZwaveParameter expected;
    };
    // Null counts as absent, 5.0 as the integer 5, and other members are ignored. The last three
    // entries sit on the limits of signed values of 1, 2 and 4 bytes.
    const Case cases[] = {
        {R"({"parameter":5})", {0, 5, 0}},
        {R"({"parameter":5,"size":null,"value":null,"other":1})", {0, 5, 0}},
        {R"({"parameter":5.0,"size":1,"value":1})", {1, 5, 1}},
        {R"({"parameter":255,"size":1,"value":-128})", {-128, 255, 1}},
        {R"({"parameter":0,"size":2,"value":32767})", {32767, 0, 2}},
        {R"({"parameter":1,"size":4,"value":-2147483648})", {INT32_MIN, 1, 4}},
    };
    for (const Case& c : cases) {
        auto message = setRequest();
        const auto parsed = VeskZwaveParameter::parse(HL::parseJson(c.json), message.get());
        ASSERT_TRUE(parsed) << c.json;
        EXPECT_TRUE(same(*parsed, c.expected)) << c.json;
        EXPECT_FALSE(message->isAnswered()) << c.json;
    }
}

TEST(VeskZwaveParameter, RefusesAndAnswersOnce)
{
    // Sizes are 1, 2 or 4, and value and size must come together. 128 is one above the largest
    // signed byte, just as 32768 and 2147483648 are one too many for 2 and 4 bytes.
    const char* refused[] = {
        R"([5])",
        R"({"size":1})",
        R"({"parameter":256})",
        R"({"parameter":-1})",
        R"({"parameter":"5"})",
        R"({"parameter":5,"size":3,"value":1})",
        R"({"parameter":5,"size":1,"value":128})",
        R"({"parameter":5,"size":2,"value":32768})",
        R"({"parameter":5,"value":7})",
        R"({"parameter":5,"size":2})",
        R"({"parameter":5,"size":4,"value":"7"})",
        R"({"parameter":5,"size":4,"value":2147483648})",
        R"({"parameter":5,"size":4,"value":true})",
    };
    for (const char* json : refused) {
        auto message = setRequest();
        EXPECT_FALSE(VeskZwaveParameter::parse(HL::parseJson(json), message.get())) << json;
        EXPECT_TRUE(message->isAnswered()) << json;
        // Without a message the result is the same; there is simply nobody to answer.
        EXPECT_FALSE(VeskZwaveParameter::parse(HL::parseJson(json), nullptr)) << json;
    }
}

TEST(VeskZwaveParameter, ListsAreBoundedAndDistinct)
{
    Json::Value distinct(Json::arrayValue);
    // Numbers 0 to 255 use up the whole range, so the entry appended afterwards makes the list
    // both too long and no longer distinct.
    for (int i = 0; i < 256; ++i)
        distinct.append(HL::parseJson(R"({"parameter":)" + std::to_string(i) + "}"));
    const auto all = VeskZwaveParameter::parseList(distinct, nullptr);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 256u);
    distinct.append(HL::parseJson(R"({"parameter":1})"));
    EXPECT_FALSE(VeskZwaveParameter::parseList(distinct, nullptr));

    // An empty array is a valid list, unlike a single object that is not wrapped in an array.
    EXPECT_TRUE(VeskZwaveParameter::parseList(HL::parseJson("[]"), nullptr)->empty());
    EXPECT_FALSE(VeskZwaveParameter::parseList(HL::parseJson(R"({"parameter":1})"), nullptr));
    EXPECT_FALSE(VeskZwaveParameter::parseList(HL::parseJson(R"([{"parameter":5},{"parameter":5}])"), nullptr));
    EXPECT_FALSE(VeskZwaveParameter::parseList(
        HL::parseJson(R"([{"parameter":5},{"parameter":5},{"parameter":300}])"), nullptr));
}

TEST(VeskZwaveParameter, JsonForm)
{
    const VeskZwaveParameter list[] = {{0, 7, 0}, {-5, 3, 2}};
    // Size 0 is written as null for both members, so a reader can tell it from a real value of 0.
    EXPECT_EQ(HL::toJsonText(VeskZwaveParameter::listToJson({list, 2})),
              R"([{"parameter":7,"size":null,"value":null},{"parameter":3,"size":2,"value":-5}])");
    EXPECT_EQ(HL::toJsonText(VeskZwaveParameter::listToJson({})), "[]");
    EXPECT_EQ(VeskZwaveParameter::configValueText({-5, 3, 2}), "-5;2");
}

TEST(VeskZwaveParameter, StoredTextRoundTripsAndStopsAtDamage)
{
    const VeskZwaveParameter list[] = {{1, 5, 1}, {0, 7, 0}};
    EXPECT_EQ(VeskZwaveParameter::toStorageText({list, 2}), "5=1;1,7=0;0");
    EXPECT_EQ(VeskZwaveParameter::toStorageText({}), "");

    struct Case {
        const char* text;
        std::size_t count;
    };
    // Reading ends at the first bad entry: "5=1;1,x" still yields one. 65536 would turn into 0 if
    // it were cut to 16 bits before the range check. Size 3 still counts as an entry here,
    // although parse refuses it.
    const Case cases[] = {
        {"5=1;1,7=0;0", 2}, {"5=1;1,x", 1}, {"300=1;1", 0}, {"", 0},     {"5=1;12", 1},
        {"5=-7;3", 1},      {"5=9;0", 1},   {"5=1;5", 0},   {"5=;1", 0}, {"65536=1;1", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VeskZwaveParameter::parseStored(c.text).size(), c.count) << c.text;
    const auto parsed = VeskZwaveParameter::parseStored("5=1;1,7=0;0,9=9;0");
    EXPECT_TRUE(same(parsed[0], list[0]));
    EXPECT_TRUE(same(parsed[1], list[1]));
    EXPECT_EQ(parsed[2].value, 0); // no value without a size
}

// Number and value must each be used up to their last character: "5a" and "2x" fail, and so does a
// missing size. The good report "-1;2" for "5" gives value -1 with size 2.
TEST(VeskZwaveParameter, ReportEntriesMustBeWhole)
{
    const auto report = VeskZwaveParameter::fromReport("5", "-1;2");
    ASSERT_TRUE(report);
    EXPECT_TRUE(same(*report, {-1, 5, 2}));
    for (const auto& [number, value] : std::vector<std::pair<const char*, const char*>>{
             {"5", "-1;2x"}, {"5a", "-1;2"}, {"", "1;1"}, {"256", "1;1"}, {"5", "1"}, {"5", "1;"}})
        EXPECT_FALSE(VeskZwaveParameter::fromReport(number, value)) << number << " " << value;
    // The explicit length keeps the NUL and the x in the view. Code that treated it as a C string
    // would see just "5" and accept it.
    EXPECT_FALSE(VeskZwaveParameter::fromReport(HL::TemporaryStringView("5\0x", 3), "1;1"));
}

} // namespace
