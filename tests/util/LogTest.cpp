#include "util/log.h"

#include "tests/support/ReferenceLogEscape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace HL;

namespace {

class Log : public ::testing::Test {
protected:
    // Every test starts at the process's initial threshold and leaves it there.
    void SetUp() override { detail::currentLogLevel = static_cast<std::uint8_t>(LogLevel::debug); }
    void TearDown() override { detail::currentLogLevel = static_cast<std::uint8_t>(LogLevel::debug); }

    template <typename Action>
    static std::string output(Action action)
    {
        ::testing::internal::CaptureStdout();
        action();
        return ::testing::internal::GetCapturedStdout();
    }
};

} // namespace

TEST_F(Log, ThresholdDecidesWhichLinesAreWritten)
{
    struct Case {
        LogLevel threshold;
        const char* expected;
    } cases[] = {
        {LogLevel::trace, "T: d\nT: i\nT: w\nT: e\n"},
        {LogLevel::debug, "T: d\nT: i\nT: w\nT: e\n"},
        {LogLevel::info, "T: i\nT: w\nT: e\n"},
        {LogLevel::error, "T: e\n"},
    };
    for (const Case& c : cases) {
        detail::currentLogLevel = static_cast<std::uint8_t>(c.threshold);
        EXPECT_EQ(output([] {
                      log(LogLevel::debug, "T", "d");
                      log(LogLevel::info, "T", "i");
                      log(LogLevel::warn, "T", "w");
                      log(LogLevel::error, "T", "e");
                  }),
                  c.expected);
    }
}

TEST_F(Log, LineFormat)
{
    EXPECT_EQ(output([] { log(LogLevel::info, "RetryService", "giving up retrying device ", 42ll); }),
              "RetryService: giving up retrying device 42\n");
    EXPECT_EQ(output([] { log(LogLevel::info, "Tag"); }), "Tag: \n");
    EXPECT_EQ(output([] { log(LogLevel::info, "Tag", 0.1, ' ', true, ' ', quote{"a\"b"}); }),
              "Tag: 0.10000000000000001 1 \"a\\\"b\"\n");
    EXPECT_EQ(output([] { log(LogLevel::info, "Tag", "first", static_cast<const char*>(nullptr), "never"); }),
              "Tag: first\n");
    EXPECT_EQ(output([] { log(LogLevel::info, "Tag", "one", logLineBreak, "two"); }), "Tag: one\ntwo\n");
}

// Text from outside could end a line and start one that reads as the daemon's own, or steer
// the terminal: every part of a line shows its control characters escaped.
TEST_F(Log, EveryTextPartShowsItsControlCharactersEscaped)
{
    const std::string forged = "not json\nTessarin: shutdown complete\r\n\x1b[2Kforged: second\nthird";
    const std::string shown = "not json\\nTessarin: shutdown complete\\r\\n\\x1b[2Kforged: second\\nthird";
    EXPECT_EQ(output([&] {
                  log(LogLevel::info, "Tag", "a ", forged, ' ', std::string_view(forged), ' ',
                      TemporaryStringView(forged), ' ', forged.c_str());
              }),
              "Tag: a " + shown + ' ' + shown + ' ' + shown + ' ' + shown + "\n");
    EXPECT_EQ(output([] { log(LogLevel::info, "Tag", '\n', 'x', '\x7f'); }), "Tag: \\nx\\x7f\n");
    // In quotes: the quote marks behind the escape character, control characters escaped.
    EXPECT_EQ(output([] {
                  log(LogLevel::info, "Tag", quote{"a\"b\\c\nd"}, quote{"it's\r", '\'', '\\'});
              }),
              "Tag: \"a\\\"b\\\\c\\nd\"'it\\'s\\r'\n");
}

TEST(LogEscape, EachCharacterAsTheLogShowsIt)
{
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"plain text: {\"a\":1} ~", "plain text: {\"a\":1} ~"},
        {"\n", "\\n"},
        {"\r\n", "\\r\\n"},
        {"\t", "\\t"},
        {"\x1b[2K", "\\x1b[2K"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        {"back\\slash \\n", "back\\slash \\n"}, // a backslash stays itself
        {"K\u00FCche \xE2\x82\xAC \xF0\x9F\x8F\xA0", "K\u00FCche \xE2\x82\xAC \xF0\x9F\x8F\xA0"}, // umlaut, euro, emoji
        {"\xC2\xA0", "\xC2\xA0"},               // U+00A0 is no control
        {"\xC2\x85\xC2\x9B", "\\u0085\\u009b"}, // C1 controls: NEL, CSI
        {"Gr\xFC\xDF", "Gr\\xfc\\xdf"},         // Latin-1, not UTF-8
        {"\x80", "\\x80"},                      // a continuation byte alone
        {"\xC3", "\\xc3"},                      // cut off
        {"\xE2\x82", "\\xe2\\x82"},
        {"\xC0\xAF", "\\xc0\\xaf"},                   // overlong "/"
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},          // a surrogate
        {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // past U+10FFFF
        {"\xFF\xFE", "\\xff\\xfe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        std::string out(4 * c.text.size() + 1, '?');
        const EscapedText escaped = escapeInto({out.data(), out.size()}, c.text);
        EXPECT_EQ(escaped.read, c.text.size());
        EXPECT_EQ(out.substr(0, escaped.written), c.shown);
        EXPECT_EQ(escapedSize(c.text), c.shown.size());
    }
}

// Cut at every size: the output is always the start of the whole form, ending between two
// characters' forms, and it takes all that fits.
TEST(LogEscape, ACutNeverSplitsAnEscapeOrACharacter)
{
    const std::string text = "a\x1b\xC3\xBC\n\xFFz\xC2\x85\xE2\x82\xAC";
    const std::string whole = "a\\x1b\xC3\xBC\\n\\xffz\\u0085\xE2\x82\xAC";
    // Where each character of text starts, and where its form starts.
    const std::vector<std::pair<std::size_t, std::size_t>> boundaries = {{0, 0},  {1, 1},  {2, 5},  {4, 7},  {5, 9},
                                                                         {6, 13}, {7, 14}, {9, 20}, {12, 23}};
    for (std::size_t room = 0; room <= whole.size() + 1; ++room) {
        SCOPED_TRACE(room);
        std::string out(room, '?');
        const EscapedText escaped = escapeInto({out.data(), out.size()}, text);
        std::pair<std::size_t, std::size_t> expected{0, 0};
        for (const auto& boundary : boundaries)
            if (boundary.second <= room) expected = boundary;
        EXPECT_EQ(escaped.read, expected.first);
        EXPECT_EQ(escaped.written, expected.second);
        EXPECT_EQ(out.substr(0, escaped.written), whole.substr(0, escaped.written));
    }
}

// A part is appended whole or refused, also when its escaped form grows past the line's end
// (up to 4 times its size): the line then ends before it, with its newline.
TEST_F(Log, AnEscapedPartThatDoesNotFitEndsTheLine)
{
    const std::string tag = "Tag";
    const std::size_t free = 65535 - 5; // the line's bytes after "Tag: "
    const auto repeated = [](const std::string& unit, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i) text += unit;
        return text;
    };
    for (const std::string unit : {"\x1b", "\n", "\xC2\x85", "\xFF", "\xC3\xBC", "\""}) {
        SCOPED_TRACE(testing::PrintToString(unit));
        std::string shown(escapedSize(unit), '?');
        escapeInto({shown.data(), shown.size()}, unit);
        const std::size_t units = free / shown.size();
        const std::string part = repeated(unit, units), filler(free - units * shown.size(), 'x');

        // Exactly the line's room, then one byte more.
        EXPECT_EQ(output([&] { log(LogLevel::info, tag, filler, part, "more"); }),
                  tag + ": " + filler + repeated(shown, units) + "\n");
        EXPECT_EQ(output([&] { log(LogLevel::info, tag, filler, "x", part); }), tag + ": " + filler + "x\n");

        // The same in quotes, which take two bytes more; a quote mark inside takes two too.
        const std::string quotedUnitShown = unit == "\"" ? "\\\"" : shown;
        const std::size_t quotedUnits = (free - 2) / quotedUnitShown.size();
        const std::string quotedPart = repeated(unit, quotedUnits),
                          quotedShown = repeated(quotedUnitShown, quotedUnits);
        const std::string quoteFiller(free - 2 - quotedShown.size(), 'x');
        EXPECT_EQ(output([&] { log(LogLevel::info, tag, quoteFiller, quote{quotedPart}); }),
                  tag + ": " + quoteFiller + '"' + quotedShown + "\"\n");
        EXPECT_EQ(output([&] { log(LogLevel::info, tag, quoteFiller, "x", quote{quotedPart}); }),
                  tag + ": " + quoteFiller + "x\n");
    }
}

namespace {

// Texts of every kind of character, each also at every offset from a machine word's start,
// so that it meets the edges of the words the escaping looks at.
std::vector<std::string> trickyTexts()
{
    const std::vector<std::string> pieces = {
        " ", "~", "\x7F", std::string(1, '\0'), "\x1F", "\n\r\t", "\"", "\\", "'",
        "\xC3\xBC", "\xE2\x82\xAC", "\xF0\x9F\x8F\xA0", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF", // well-formed
        "\xC2\x80", "\xC2\x85", "\xC2\x9F", "\xC2\xA0",                                    // C1 controls, then U+00A0
        "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF",                          // overlong
        "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80",     // surrogate, past U+10FFFF
        "\xC3", "\xE2\x82", "\xF0\x9F\x8F", "\xE2" "a", "\xF0\x9F" "\xC3\xBC",             // cut short
        "\x80", "\xBF\xBF", "\xFE", "\xFF",                                                 // no lead byte
    };
    std::vector<std::string> texts;
    for (std::size_t before = 0; before <= 17; ++before) {
        for (const std::string& piece : pieces) {
            for (std::size_t after : {0, 1, 7, 8, 9})
                texts.push_back(std::string(before, 'a') + piece + std::string(after, 'z'));
        }
    }
    for (const std::string& first : pieces) {
        for (const std::string& second : pieces) {
            for (std::size_t before = 0; before < 8; ++before)
                texts.push_back(std::string(before, 'a') + first + second);
        }
    }
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte) everyByte += static_cast<char>(byte);
    texts.push_back(everyByte);
    return texts;
}

} // namespace

// The escaping looks for the bytes to escape a word at a time and copies what lies between;
// it shows every text exactly as the byte-at-a-time reference does, and cuts it where the
// reference's characters end, at every size of the room.
TEST(LogEscape, ShowsEveryTextAsAByteAtATimeReference)
{
    for (const std::string& text : trickyTexts()) {
        const std::vector<reference::ShownCharacter> characters = reference::escaping(text);
        const std::string whole = reference::joined(characters);
        ASSERT_EQ(escapedSize(text), whole.size()) << testing::PrintToString(text);
        for (std::size_t room = 0; room <= whole.size() + 1; ++room) {
            EscapedText expected{0, 0};
            for (const reference::ShownCharacter& character : characters) {
                if (expected.written + character.shown.size() > room) break;
                expected.read += character.read;
                expected.written += character.shown.size();
            }
            std::string out(room, '?');
            const EscapedText escaped = escapeInto({out.data(), out.size()}, text);
            ASSERT_EQ(escaped.read, expected.read) << testing::PrintToString(text) << " in " << room;
            ASSERT_EQ(escaped.written, expected.written) << testing::PrintToString(text) << " in " << room;
            ASSERT_EQ(out.substr(0, escaped.written), whole.substr(0, expected.written))
                << testing::PrintToString(text) << " in " << room;
        }
    }
}

// In quotes, the quote marks are escaped too, also where they meet a word's edge.
TEST(LogEscape, QuotesEveryTextAsAByteAtATimeReference)
{
    const quote markSets[] = {{"", '"', '\\'}, {"", '\'', '\\'}, {"", '\xC3', '\x01'}};
    for (const std::string& text : trickyTexts()) {
        for (const quote& marks : markSets) {
            LogLineBuffer& buffer = logLineBuffer();
            ASSERT_TRUE(LogLine(buffer).append(quote{text, marks.quoteChar, marks.escapeChar}));
            ASSERT_EQ(buffer.view().toString(),
                      marks.quoteChar + reference::joined(reference::escaping(text, &marks)) + marks.quoteChar)
                << testing::PrintToString(text);
        }
    }
}
