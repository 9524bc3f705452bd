/*
 * Holds the number parsers to tables that pair a text with the result it must give. Failure takes
 * a different form from one function to another: 0, an empty optional, the caller's fallback, or
 * false with the output left alone. The cases crowd around type limits, signs and spaces, because
 * that is where the parsers differ from one another. The cursor readers are also held to the place
 * where they stop.
 */
#include "util/Parse.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace HL;

TEST(Parse, WholeTextInt)
{
    // Failure and a real zero look alike here. A leading space or plus sign is accepted, but a
    // trailing space spoils the whole text, and 2147483648 gives 0 instead of being clamped to the
    // int maximum.
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"", 0},     {"0", 0},    {" 42", 42},  {"+42", 42},         {"-7", -7},          {"42 ", 0},
        {"4x", 0},   {"0x10", 0}, {"x", 0},     {"2147483647", 2147483647}, {"2147483648", 0}, {"-2147483649", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parseInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(Parse, LeadingInt)
{
    // Text after the digits is ignored, so "12abc" gives 12. A number out of range gives no value,
    // not its leading part, and "- 1" fails because no digit follows the sign directly.
    struct Case {
        const char* text;
        std::optional<int> value;
    } cases[] = {
        {"12000", 12000}, {"12abc", 12}, {" 12", 12},         {"-500", -500},     {"+3", 3},
        {"abc", {}},      {"", {}},      {"2147483648", {}}, {"-2147483649", {}}, {"- 1", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseLeadingInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(Parse, WholeTextDouble)
{
    // The fallback -1 differs from each value that parses, so it marks failure. Underflow counts
    // as failure too: "1e-400" gives -1, not 0.
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"21.5", 21.5}, {"21,5", -1}, {"1e3", 1000}, {"inf", INFINITY}, {"1e-400", -1}, {"", -1}, {"2 ", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(parseDouble(c.text, -1.0), c.value) << '"' << c.text << '"';
    // NaN is unequal even to itself, so it cannot stand in the table above.
    EXPECT_TRUE(std::isnan(parseDouble("nan", -1.0)));
    EXPECT_EQ(parseDouble("0.25"), 0.25);
    EXPECT_EQ(parseDouble("x"), std::nullopt);
    double out = 9;
    EXPECT_FALSE(parseDouble("1e999", &out));
    EXPECT_EQ(out, 9);
    EXPECT_TRUE(parseDouble("-2.5", &out));
    EXPECT_EQ(out, -2.5);
}

TEST(Parse, WholeTextInt64LeavesOutAloneOnFailure)
{
    std::int64_t out = 5;
    EXPECT_TRUE(parseInt64("-9223372036854775808", out));
    EXPECT_EQ(out, INT64_MIN);
    // The success above overwrote out, so 5 is put back to show that no bad text touches it.
    out = 5;
    for (const char* bad : {"9223372036854775808", "", "1 ", "1.0"}) {
        EXPECT_FALSE(parseInt64(bad, out)) << bad;
        EXPECT_EQ(out, 5);
    }
}

TEST(Parse, StrictViews)
{
    // Stricter than parseInt: a plus sign or a leading space is refused. The last row views two
    // bytes of "123" and must give 12, which shows that reading ends at the view's length and not
    // at the terminator.
    struct Case {
        TemporaryStringView text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"-0", 0},
        {"-", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {TemporaryStringView("123", 2), 12},
    };
    for (const Case& c : cases) EXPECT_EQ(parseInt64(c.text), c.value) << c.text.toString();

    EXPECT_EQ(parseInt32("2147483647"), 2147483647);
    EXPECT_EQ(parseInt32("-2147483648"), INT32_MIN);
    EXPECT_EQ(parseInt32("2147483648"), std::nullopt);
    EXPECT_EQ(parseInt32("-2147483649"), std::nullopt);
}

TEST(Parse, Ids)
{
    // A number has one accepted spelling as an id, so "07" and "-0" are refused although they are
    // numeric.
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"0", 0},          {"17", 17},           {"-3", -3},          {"-0", std::nullopt},
        {"07", std::nullopt}, {"", std::nullopt}, {"1a", std::nullopt}, {"9223372036854775808", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseid(c.text), c.value) << c.text;
}

TEST(Parse, CursorReaders)
{
    // A failed read may still move the cursor. "-x" stops at 1, past the sign, while "2147483648"
    // is read to its end before the sign decides that it is out of range.
    struct Int32Case {
        const char* text;
        bool ok;
        std::int32_t value;
        std::ptrdiff_t stop; // where the cursor stands afterwards
    } int32Cases[] = {
        {"12=7", true, 12, 2},
        {"-5,", true, -5, 2},
        {"-x", false, 0, 1},
        {"x", false, 0, 0},
        {"2147483648", false, 0, 10},
        {"-2147483648", true, INT32_MIN, 11},
        {"99999999999", false, 0, 9}, // gives up at the digit that passes 4294967295
    };
    for (const Int32Case& c : int32Cases) {
        const char* cursor = c.text;
        std::int32_t out = 0;
        EXPECT_EQ(Parser::readInt32(cursor, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.value) << c.text;
        }
        EXPECT_EQ(cursor - c.text, c.stop) << c.text;
    }

    // The cursor stays on the digit that would overflow: 6553 still fits, a further 6 would make
    // 65536, so it stops at 4.
    struct UInt16Case {
        const char* text;
        bool ok;
        std::uint16_t value;
        std::ptrdiff_t stop;
    } uint16Cases[] = {
        {"65535", true, 65535, 5}, {"65536", false, 0, 4}, {"007,", true, 7, 3}, {"x1", false, 0, 0},
    };
    for (const UInt16Case& c : uint16Cases) {
        const char* cursor = c.text;
        std::uint16_t out = 1;
        EXPECT_EQ(Parser::readUInt16(cursor, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.value) << c.text;
        }
        EXPECT_EQ(cursor - c.text, c.stop) << c.text;
    }
}
