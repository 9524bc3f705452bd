/*
 * Checks the helpers that answer a request with an error when a check fails, and the wording they
 * use for an unexpected member. One test sends failures to messages from request() and watches
 * isAnswered(), with null messages accepted as well. The other compares the formatted text with a
 * table in which the length and the bytes of the key decide how it is shown.
 */
#include "request/RequestError.h"

#include <gtest/gtest.h>

#include <json/value.h>

using namespace HL;

namespace {

// Builds a new, unanswered message on each call, since one that has been answered can no longer
// show a first failure.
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

TEST(RequestError, AnswersOnlyTheFirstFailure)
{
    EXPECT_TRUE(respondIfFailed(true, nullptr, "no"));
    EXPECT_FALSE(respondIfFailed(false, nullptr, "no"));

    auto msg = request();
    ASSERT_FALSE(msg->isAnswered());
    EXPECT_TRUE(respondIfFailed(true, msg.get(), "fine"));
    EXPECT_FALSE(msg->isAnswered());
    // The return value reports the check, not the reply: it is false here, for the second failure
    // on the answered message, and for a null message alike.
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

TEST(RequestError, UnexpectedMemberText)
{
    // Three bytes each, so eleven of them make 33, one more than the longest key the table shows
    // without dots.
    const std::string euro = "\xE2\x82\xAC";
    std::string elevenEuros;
    for (int i = 0; i < 11; ++i) elevenEuros += euro;
    std::string badEarly(40, 'k'), badAt30(40, 'k');
    // 0xFF occurs nowhere in UTF-8. Index 29 lies just behind the 29 bytes shown of a long plain
    // key, yet it too removes the whole key.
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
