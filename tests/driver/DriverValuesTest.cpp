/*
 * Checks the plain values the drivers share: equality of colors, their conversion to hue,
 * saturation and value, and the bounds check of a level. The color cases are tables of inputs and
 * results. The level cases also look at the error texts that RequestCapture collects in state
 * shared by all tests here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "driver/ColorState.h"
#include "driver/LevelRange.h"
#include "tests/support/RequestCapture.h"

namespace {

TEST(ColorStateTest, EqualOnlyWhenAllFiveComponentsAre)
{
    const ColorState red{0, 0, 255, 0, 0};
    EXPECT_EQ(red, (ColorState{0, 0, 255, 0, 0}));
    EXPECT_NE(red, (ColorState{0, 0, 255, 0, 1}));
    EXPECT_NE(red, (ColorState{1, 0, 255, 0, 0}));
}

TEST(HsvStateTest, FromColor)
{
    // Colors list the two white channels first, then red, green and blue. Hue is in degrees,
    // saturation and value run from 0 to 1; black and white have no hue and give 0.
    const struct {
        ColorState color;
        double hue, saturation, value;
    } cases[] = {
        {{0, 0, 255, 0, 0}, 0, 1, 1},
        {{0, 0, 0, 255, 0}, 120, 1, 1},
        {{0, 0, 0, 0, 255}, 240, 1, 1},
        {{0, 0, 0, 0, 0}, 0, 0, 0},
        {{0, 0, 255, 255, 255}, 0, 0, 1},
        {{0, 0, 255, 0, 255}, 300, 1, 1},
        {{200, 100, 255, 0, 255}, 300, 1, 1}, // white channels do not count
        {{0, 0, 255, 255, 0}, 60, 1, 1},      // a tie between red and green goes to red
    };
    for (const auto& c : cases) {
        const HsvState hsv = HsvState::fromColor(c.color);
        EXPECT_DOUBLE_EQ(hsv.hue, c.hue) << int{c.color.red} << "," << int{c.color.green} << "," << int{c.color.blue};
        EXPECT_DOUBLE_EQ(hsv.saturation, c.saturation);
        EXPECT_DOUBLE_EQ(hsv.value, c.value);
    }
    // The value is the largest of red, green and blue over 255, here 128 / 255, about 0.502.
    EXPECT_NEAR(HsvState::fromColor({0, 0, 128, 64, 0}).value, 128 / 255.0, 1e-12);
}

class LevelRangeCheck : public ::testing::Test {
protected:
    void SetUp() override { RequestCapture::reset(); }
};

TEST_F(LevelRangeCheck, EndsAreInsideAndOutsideIsAnswered)
{
    const LevelRange range{0, 100};
    for (int inside : {0, 50, 100}) EXPECT_TRUE(LevelRange::check("dimValue", range, inside, nullptr)) << inside;
    for (int outside : {-1, 101}) {
        // Both passes expect the same single text, so the first one's must be gone.
        RequestCapture::reset();
        auto request = RequestCapture::request();
        EXPECT_FALSE(LevelRange::check("dimValue", range, outside, request.get()));
        EXPECT_EQ(RequestCapture::errorTexts(), std::vector<std::string>{"dimValue must be between 0 and 100."});
    }
}

TEST_F(LevelRangeCheck, AnsweredOrMissingRequestGetsNothing)
{
    auto request = RequestCapture::request();
    request->respondError("first");
    // 0 lies below 1, so the check fails, but the request keeps its first answer.
    EXPECT_FALSE(LevelRange::check("position", {1, 99}, 0, request.get()));
    EXPECT_FALSE(LevelRange::check("position", {1, 99}, 0, nullptr));
    EXPECT_EQ(RequestCapture::errorTexts(), std::vector<std::string>{"first"});
}

} // namespace
