#include "util/Format.h"
#include "util/LogTags.h"
#include "message/request/RequestError.h"

#include <gtest/gtest.h>

#include <json/value.h>

using namespace HL;

namespace {

std::unique_ptr<Message> request()
{
    Json::Value data;
    data["cmd"] = "get";
    data["component"] = "device";
    return Message::build({"app", RequestMetadata::Websocket{0}}, data, Json::Value(), nullptr);
}

std::string unexpected(TemporaryStringView key, TemporaryStringView path = "param",
                       TemporaryStringView noun = "parameter")
{
    basic_buffer<1024> text;
    formatUnexpectedMember(text, key, path, noun);
    return text.view().toString();
}

} // namespace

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

TEST(Format, UnexpectedMemberText)
{
    const std::string euro = "\xE2\x82\xAC";
    std::string elevenEuros;
    for (int i = 0; i < 11; ++i) elevenEuros += euro;
    std::string badEarly(40, 'k'), badAt30(40, 'k');
    badEarly[10] = '\xFF';
    badAt30[29] = '\xFF';

    struct Case {
        std::string key;
        std::string text;
    } cases[] = {
        {"colour", "unexpected parameter param['colour']"},
        {"it's", "unexpected parameter param['it\\'s']"},
        {std::string(32, 'k'), "unexpected parameter param['" + std::string(32, 'k') + "']"},
        {std::string(33, 'k'), "unexpected parameter param['" + std::string(29, 'k') + "'...]"},
        {elevenEuros, "unexpected parameter param['" + elevenEuros + "'...]"},
        {badEarly, "unexpected parameter param[...]"},
        {badAt30, "unexpected parameter param[...]"},
    };
    for (const Case& c : cases) EXPECT_EQ(unexpected(c.key), c.text);
    EXPECT_EQ(unexpected("x", "param.props", "property"), "unexpected property param.props['x']");
    // A path too long for the buffer ends the first chain; the key and bracket still follow.
    const std::string longPath(1100, 'p');
    EXPECT_EQ(unexpected("x", longPath), "unexpected parameter 'x']");
}

TEST(RequestError, AnswersOnlyTheFirstFailure)
{
    EXPECT_TRUE(respondIfFailed(true, nullptr, "no"));
    EXPECT_FALSE(respondIfFailed(false, nullptr, "no"));

    auto msg = request();
    ASSERT_FALSE(msg->isAnswered());
    EXPECT_TRUE(respondIfFailed(true, msg.get(), "fine"));
    EXPECT_FALSE(msg->isAnswered());
    EXPECT_FALSE(respondIfFailed(false, msg.get(), "first"));
    EXPECT_TRUE(msg->isAnswered());
    EXPECT_FALSE(respondIfFailed(false, msg.get(), "second"));

    EXPECT_FALSE(unexpectedParameter(nullptr, "x"));
    auto other = request();
    EXPECT_FALSE(unexpectedParameter(other.get(), "x"));
    EXPECT_TRUE(other->isAnswered());

    auto third = request();
    respondError(third.get(), "value ", 5);
    EXPECT_TRUE(third->isAnswered());
    respondError(static_cast<Message*>(nullptr), "value ", 5);
    EXPECT_FALSE(respondError(*third, std::string("again")));
}

TEST(LogTags, DropMessageLine)
{
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(dropMessage(LogTag::veskCommand, "{bad", "not JSON"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "VESK command: dropping {bad - not JSON\n");
    static_assert(LogTag::deviceStates.size() == 13);
}
