/*
 * Pins the decoding of single telegram bytes to readings with fixed byte/value pairs. The tests
 * share no state and need no order. Where a handle, presence or smoke detector byte has no
 * reading, the decoder must return an empty optional, not a default.
 */
#include "driver/EnOceanReadings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

using namespace EnOceanReadings;

TEST(EnOceanReadingsTest, TemperatureOnBothScales)
{
    struct Case {
        std::uint8_t db1;
        bool rising;
        double degrees;
    };
    // The falling scale mirrors the rising one: 0x80 is 128, so (255 - 128) * 40 / 255 = 19.92
    // falling and 128 * 40 / 255 = 20.08 rising.
    const Case cases[] = {
        {0xFF, false, 0.0}, {0x00, false, 40.0}, {0x80, false, 19.92156862745098},
        {0x00, true, 0.0},  {0xFF, true, 40.0},  {0x80, true, 20.07843137254902},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(temperatureOf(c.db1, c.rising), c.degrees) << int(c.db1);
    // Stored with 17 digits, the value must be the one the division gives, not a rounding of it.
    EXPECT_EQ(temperatureOf(0x80, false), 5080 / 255.0);
}

TEST(EnOceanReadingsTest, LearnBitAndContact)
{
    EXPECT_TRUE(isTeachIn(0x00));
    // 0xF7 sets every bit but 0x08: that bit alone, when clear, marks a teach-in.
    EXPECT_TRUE(isTeachIn(0xF7));
    EXPECT_FALSE(isTeachIn(0x08));
    EXPECT_FALSE(contactOpenOf(0x09));
    EXPECT_TRUE(contactOpenOf(0x08));
}

TEST(EnOceanReadingsTest, WindowHandlePositions)
{
    // The low four bits don't count (0xF7 reads as 0xF0), and bytes below 0xC0 give no position.
    const std::pair<std::uint8_t, std::optional<int>> cases[] = {
        {0xC0, handleOpen},   {0xD0, handleTilted}, {0xE0, handleOpen}, {0xF0, handleClosed},
        {0xF7, handleClosed}, {0x00, std::nullopt}, {0xBF, std::nullopt}, {0x80, std::nullopt},
    };
    for (const auto& [data, position] : cases) EXPECT_EQ(handlePositionOf(data), position) << int(data);
}

TEST(EnOceanReadingsTest, PresenceAndLight)
{
    EXPECT_EQ(presenceOnlyOf(0xFF), true);
    EXPECT_EQ(presenceOnlyOf(0x00), false);
    EXPECT_EQ(presenceOnlyOf(0x80), std::nullopt);
    EXPECT_EQ(illuminanceOf(0x00), 0.0);
    EXPECT_EQ(illuminanceOf(0xFF), 510.0);
    EXPECT_EQ(illuminanceOf(0x64), 200.0);
    EXPECT_TRUE(motionPresenceOf(0x08));
    // Bit 0x02 set means no motion.
    EXPECT_FALSE(motionPresenceOf(0x0A));
}

TEST(EnOceanReadingsTest, RockerButtonsFoldOntoTheSwitchSize)
{
    struct Case {
        std::uint8_t data;
        int rockers;
        int button;
    };
    // The top three bits number the button, folded modulo twice the rockers: 0xF0 gives 7, which
    // stays 7 on four rockers and becomes 7 % 4 = 3 on two.
    const Case cases[] = {
        {0x10, 2, 0}, {0x30, 2, 1}, {0x50, 2, 2}, {0x70, 2, 3}, {0x50, 1, 0}, {0x70, 1, 1},
        {0xF0, 4, 7}, {0xF0, 2, 3}, {0x15, 2, 0}, // the second action is ignored
    };
    for (const Case& c : cases) EXPECT_EQ(rockerButtonOf(c.data, c.rockers), c.button) << int(c.data);
    EXPECT_TRUE(isPress(0x10));
    EXPECT_FALSE(isPress(0x00));
    // Without bit 0x10 it is no press, whatever the button bits hold.
    EXPECT_FALSE(isPress(0xE0));
}

TEST(EnOceanReadingsTest, SmokeDetectorKnowsThreeBytes)
{
    EXPECT_TRUE(detectorStateOf(0x10)->smoke);
    EXPECT_FALSE(detectorStateOf(0x10)->batteryLow);
    EXPECT_TRUE(detectorStateOf(0x30)->batteryLow);
    EXPECT_FALSE(detectorStateOf(0x30)->smoke);
    EXPECT_FALSE(detectorStateOf(0x00)->smoke);
    EXPECT_FALSE(detectorStateOf(0x00)->batteryLow);
    // Tests the optional itself: an unknown byte gives no state, unlike 0x00, whose state has both
    // flags false.
    EXPECT_FALSE(detectorStateOf(0x20));
    EXPECT_FALSE(detectorStateOf(0x70));
}

} // namespace
