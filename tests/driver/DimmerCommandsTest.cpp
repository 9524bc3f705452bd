// The dimmer's telegrams and what the hub knows of its light.
#include "driver/eltako/DimmerCommands.h"

#include "tests/driver/CommandHex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Eltako::DimmerLevels;
namespace Telegrams = Eltako::DimmerTelegrams;

std::string hex(const std::optional<Telegrams::Command>& bytes)
{
    return bytes ? ::hex(*bytes) : "none";
}

TEST(DimmerTelegramsTest, StatusForms)
{
    const struct {
        Telegrams::Command data;
        std::optional<int> level;
    } dimming[] = {
        {{0x02, 0x32, 0x00, 0x09}, 50}, {{0x02, 0x00, 0x00, 0x08}, 0},   {{0x02, 0xC8, 0x00, 0x09}, 200},
        {{0x02, 0x32, 0x00, 0x08}, 50}, {{0x02, 0x32, 0x01, 0x09}, {}}, {{0x02, 0x32, 0x00, 0x0A}, {}},
        {{0x03, 0x32, 0x00, 0x09}, {}},
    };
    for (const auto& c : dimming) EXPECT_EQ(Telegrams::dimmingStatus(c.data), c.level) << hex(c.data);
    EXPECT_EQ(Telegrams::rpsStatus(0x70), -1);
    EXPECT_EQ(Telegrams::rpsStatus(0x50), 0);
    EXPECT_EQ(Telegrams::rpsStatus(0x30), std::nullopt);
    EXPECT_EQ(hex(Telegrams::teachInCycle[1]), "E0 40 0D 80");
}

TEST(DimmerLevelsTest, StoredStateDecidesWhatSwitchingOnAsksFor)
{
    const struct {
        bool powerOn;
        int dimValue;
        const char* on;
        const char* off;
    } cases[] = {
        {true, 40, "02 28 01 09", "02 28 01 08"},
        {false, 0, "02 01 01 09", "02 01 01 08"},
        // On at an unknown level: the full level, neither 255 nor a 1 % that shows no light.
        {true, -1, "02 64 01 09", "02 64 01 08"},
        {false, -7, "02 64 01 09", "02 64 01 08"},
    };
    for (const auto& c : cases) {
        DimmerLevels levels(c.powerOn, c.dimValue);
        EXPECT_EQ(levels.powerOn(), c.powerOn);
        EXPECT_EQ(levels.dimValue(), c.dimValue);
        EXPECT_EQ(hex(levels.switchCommand(true)), c.on) << c.dimValue;
        EXPECT_EQ(hex(levels.switchCommand(false)), c.off) << c.dimValue;
    }
    // Switching off alone sends the level as it is.
    DimmerLevels unknown(true, -1);
    EXPECT_EQ(hex(unknown.switchCommand(false)), "02 FF 01 08");
}

// During the run as after a restart: switching on asks for the level known to return to, for
// the full level once the dimmer said it is on without a level and none was known, and for the
// least light while the dimmer never said anything.
TEST(DimmerLevelsTest, SwitchingOnAfterTheStatusesOfTheRun)
{
    const struct {
        const char* what;
        bool powerOn;
        int dimValue;
        std::vector<int> statuses; // 0 off, -1 on without a level, or the level
        const char* on;
    } cases[] = {
        {"new, no status", false, 0, {}, "02 01 01 09"},
        {"new, off", false, 0, {0}, "02 01 01 09"},
        {"level", false, 0, {50}, "02 32 01 09"},
        {"level, off", false, 0, {50, 0}, "02 32 01 09"},
        {"level, on without level", false, 0, {50, -1}, "02 32 01 09"},
        {"stored level, on without level", true, 40, {-1}, "02 28 01 09"},
        {"new, on without level", false, 0, {-1}, "02 64 01 09"},
        {"new, off, on without level", false, 0, {0, -1}, "02 64 01 09"},
        {"new, on without level, off", false, 0, {-1, 0}, "02 64 01 09"},
        {"new, on without level, level", false, 0, {-1, 30}, "02 1E 01 09"},
        {"stored -1 after a restart", true, -1, {}, "02 64 01 09"},
        {"stored -1, off", true, -1, {0}, "02 64 01 09"},
    };
    for (const auto& c : cases) {
        DimmerLevels levels(c.powerOn, c.dimValue);
        for (const int status : c.statuses) levels.record(status);
        EXPECT_EQ(hex(levels.switchCommand(true)), c.on) << c.what;
    }
}

TEST(DimmerLevelsTest, DimCommands)
{
    DimmerLevels levels(false, 0);
    EXPECT_EQ(hex(levels.dimCommand(30)), "02 1E 00 09");
    EXPECT_EQ(levels.onLevel(), 30);
    EXPECT_EQ(hex(levels.dimCommand(0)), "02 1E 01 08");
    EXPECT_EQ(hex(levels.dimCommand(101)), "none");
    EXPECT_EQ(hex(levels.dimCommand(-1)), "none");
    EXPECT_EQ(levels.onLevel(), 30);
    EXPECT_EQ(levels.dimValue(), 0); // a command changes no reported state
}

TEST(DimmerLevelsTest, StatusesKeepTheLevelToReturnTo)
{
    DimmerLevels levels(false, 0);
    levels.record(50);
    EXPECT_TRUE(levels.powerOn());
    EXPECT_EQ(levels.dimValue(), 50);
    EXPECT_EQ(levels.onLevel(), 50);

    levels.record(0);
    EXPECT_FALSE(levels.powerOn());
    EXPECT_EQ(levels.dimValue(), 50);
    EXPECT_EQ(hex(levels.switchCommand(true)), "02 32 01 09");

    levels.record(-1); // on, level not given
    EXPECT_TRUE(levels.powerOn());
    EXPECT_EQ(levels.dimValue(), -1);
    EXPECT_EQ(levels.onLevel(), 50);
    levels.record(0);
    EXPECT_EQ(levels.dimValue(), 50);
}

TEST(DimmerLevelsTest, SameLevelAgainLeavesADimCommandsLevel)
{
    DimmerLevels levels(false, 0);
    levels.record(50);
    ASSERT_TRUE(levels.dimCommand(70));
    levels.record(50);
    EXPECT_EQ(levels.onLevel(), 70);
    levels.record(60);
    EXPECT_EQ(levels.onLevel(), 60);
    levels.record(200); // taken as it comes
    EXPECT_EQ(levels.dimValue(), 200);
}

} // namespace
