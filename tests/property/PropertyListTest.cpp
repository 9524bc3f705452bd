/*
 * Turns JSON values into property lists and checks which forms are taken. The text "all" or an
 * array of distinct property names gives a list, while the other forms tried here give none. The
 * first tests pass no request, so a refusal shows only in the missing result; the later ones pass
 * a captured request and compare the error texts it was answered with.
 */
#include <gtest/gtest.h>

#include <json/reader.h>

#include <vector>

#include "property/PropertyList.h"

namespace {

// The outcome of the parse is not checked, so callers must pass well-formed JSON. Bare scalars
// such as 5 or null work because the reader's default features accept them as a whole document.
Json::Value parse(const char* text)
{
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

TEST(PropertyListParse, AcceptedForms)
{
    const auto all = parsePropertyList(Json::Value("all"), nullptr);
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->isAll());
    // The list for "all" has no items of its own, just like the one from an empty array. Only
    // isAll() tells them apart, so code that looks at empty() alone would take "all" for nothing.
    EXPECT_TRUE(all->empty());

    const auto list = parsePropertyList(parse(R"(["power", "dimValue"])"), nullptr);
    ASSERT_TRUE(list);
    EXPECT_EQ(std::vector<Property>(list->begin(), list->end()),
              (std::vector<Property>{Property::power, Property::dimValue}));
    EXPECT_FALSE(list->isAll());

    const auto empty = parsePropertyList(Json::Value(Json::arrayValue), nullptr);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(empty->isAll());
}

TEST(PropertyListParse, RefusedFormsGiveNone)
{
    for (const char* text : {R"("All")", "null", "5", "{}", R"(["power", "power"])", R"(["Power"])", "[5]"}) {
        EXPECT_FALSE(parsePropertyList(parse(text), nullptr)) << text;
    }
}

} // namespace

#include "tests/support/RequestCapture.h"

namespace {

class PropertyListAnswers : public ::testing::Test {
protected:
    void SetUp() override { RequestCapture::reset(); }
};

TEST_F(PropertyListAnswers, EachRefusalAnswersItsText)
{
    const struct {
        const char* value;
        const char* answer;
    } cases[] = {
        {R"("some")", "expected 'all' or property list"},
        {"null", "expected 'all' or property list"},
        {"7", "expected 'all' or property list"},
        {R"({"power": 1})", "expected 'all' or property list"},
        {R"(["power", "power"])", "duplicate property in list"},
        {R"(["power", "Power"])", "no such property"},
        {R"(["power", 5])", "no such property"},
    };
    for (const auto& c : cases) {
        // The captured texts are not tied to one request: without this reset, the second case
        // would still find the first one's answer beside its own.
        RequestCapture::reset();
        auto request = RequestCapture::request();
        EXPECT_FALSE(parsePropertyList(parse(c.value), request.get())) << c.value;
        EXPECT_EQ(RequestCapture::errorTexts(), std::vector<std::string>{c.answer}) << c.value;
    }
}

TEST_F(PropertyListAnswers, AnsweredRequestGetsNothingMore)
{
    auto request = RequestCapture::request();
    // The name "nope" would itself be refused with an answer; as the request already has one, the
    // parse still gives none but adds no text.
    request->respondError("earlier");
    EXPECT_FALSE(parsePropertyList(parse("[\"nope\"]"), request.get()));
    EXPECT_FALSE(respondErrorIfUnanswered(request.get(), "later"));
    EXPECT_EQ(RequestCapture::errorTexts(), std::vector<std::string>{"earlier"});
}

} // namespace
