#include "util/Format.h"
#include "util/LogTags.h"

#include <gtest/gtest.h>

using namespace HL;

TEST(Format, JoinsValuesAndQuotes)
{
    EXPECT_EQ(format("a", 7, "b"), "a7b");
    EXPECT_EQ(format("size must be ", 4, ' ', StringView("when"), std::string(" x"), -1ll), "size must be 4 when x-1");
    EXPECT_EQ(Text::quote(""), "''");
    EXPECT_EQ(Text::quote("a'b\\c"), "'a\\'b\\\\c'");
}

TEST(Format, TruncateUtf8)
{
    const std::string threeByte = "\xE2\x82\xAC"; // one character of three bytes
    struct Case {
        std::string text;
        std::size_t max;
        std::optional<std::string> result;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abcdef", 3, "abc"},
        {threeByte + threeByte + "x", 2, threeByte + threeByte},
        {"ab\xFF", 2, std::nullopt},              // the lead byte after the cut is still classed
        {"ab\x80", 5, std::nullopt},              // a following byte where a character starts
        {"a" + threeByte.substr(0, 2), 5, std::nullopt}, // ends inside a character
        {"\xC3" "a", 5, std::nullopt},            // a following byte of the wrong form
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        const auto result = truncateUtf8(c.text, c.max);
        ASSERT_EQ(result.has_value(), c.result.has_value()) << c.text;
        if (result) {
            EXPECT_EQ(result->toString(), *c.result) << c.text;
        }
    }
}

TEST(Format, ValidUtf8)
{
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"K\xC3\xBC" "che \xE2\x82\xAC \xF0\x9F\x8F\xA0", true},
        {std::string("a\0b", 3), true},
        {"\xED\x9F\xBF", true},     // U+D7FF, just below the surrogates
        {"\xF4\x8F\xBF\xBF", true}, // U+10FFFF
        {"\xFF", false},
        {"\x80", false},              // a continuation byte alone
        {"\xC3", false},              // cut off
        {"\xC3(", false},
        {"\xC0\xAF", false},          // overlong "/"
        {"\xE0\x80\xAF", false},      // overlong "/"
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"ok\xE2\x82", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(LogTags, DropMessageLine)
{
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(dropMessage(LogTag::veskCommand, "{bad", "not JSON"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "VESK command: dropping {bad - not JSON\n");
    static_assert(LogTag::deviceStates.size() == 13);
}
