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

// The received text is shown escaped, on the one line, between its tag and its reason.
TEST(LogTags, DropMessageLineShowsTheTextEscaped)
{
    ::testing::internal::CaptureStdout();
    dropMessage(LogTag::message, "not json\nTessarin: shutdown complete\r\n\x1b[2Kforged: second\nthird",
                "the message is not valid JSON.");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Message: dropping not json\\nTessarin: shutdown complete\\r\\n\\x1b[2Kforged: second\\nthird - "
              "the message is not valid JSON.\n");
}

// A message of any size: the line keeps as much of its start as the log line leaves, never half
// a character nor half an escape, and always ends with the reason.
TEST(LogTags, DropMessageLineOfAnySizeEndsWithTheReason)
{
    const std::string head = "VESK command: dropping ", tail = " - the message is not valid JSON.\n";
    const std::size_t fits = LogLineBuffer::capacity() - head.size() - tail.size();
    struct Unit {
        std::string text, shown;
    } units[] = {{"\xE2\x82\xAC", "\xE2\x82\xAC"}, {"\x1b", "\\x1b"}, {"\xC2\x85", "\\u0085"}, {"\r", "\\r"}};
    for (const Unit& unit : units) {
        for (const std::size_t size : {std::size_t(1), fits, fits + 1, std::size_t(65537), std::size_t(1) << 20}) {
            for (std::size_t shift = 0; shift < unit.shown.size(); ++shift) {
                // A character placed so that the cut falls on each byte of its form.
                std::string what(size, 'x');
                if (size > fits) what.replace(fits - shift, unit.text.size(), unit.text);
                ::testing::internal::CaptureStdout();
                dropMessage(LogTag::veskCommand, what, "the message is not valid JSON.");
                const std::string line = ::testing::internal::GetCapturedStdout();
                SCOPED_TRACE(testing::Message()
                             << testing::PrintToString(unit.text) << ", " << size << " bytes, shift " << shift);
                ASSERT_TRUE(line.starts_with(head) && line.ends_with(tail)) << line.substr(0, 80);
                EXPECT_EQ(line.find('\n'), line.size() - 1);
                EXPECT_LE(line.size(), LogLineBuffer::capacity());
                const std::string kept = line.substr(head.size(), line.size() - head.size() - tail.size());
                if (size <= fits) {
                    EXPECT_EQ(kept, what);
                    continue;
                }
                // Whole characters only: the form is cut just before the one the limit falls into.
                EXPECT_EQ(kept, std::string(fits - shift, 'x'));
                EXPECT_TRUE(isValidUtf8(kept));
            }
        }
    }
}
