// A page of the file overwritten while the hub runs, one its load did not keep: the write that
// meets it fails, the file is looked at again and found damaged, and the hub goes on with the
// home in memory. A running fire alarm runs on and can be ended, a change answered success before
// stays shown, the app's reads are answered, and every write of the app is refused with the damage.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RadioFixture.h"
#include "harness/SqliteFile.h"

namespace e2e {
namespace {

using nlohmann::json;

constexpr const char* damagedText = "the home's file is damaged: restore a backup or reset the hub";
constexpr const char* damagedInUseLine =
    "DataStorage: the home's file is damaged: the hub goes on with the home in memory";
constexpr std::uint32_t detector = 0x01A0AA01;
constexpr std::streamoff pageBytes = 1024;

// Room 101 of an area, with a radio smoke detector (device 5) in it.
const std::string homeScript =
    "INSERT INTO Area (areaId, areaTypeId, areaName) VALUES "
    "(1, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'Flat 1');"
    "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (101, 'living', 0, 1);"
    "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES (5, 'FRW-WS', NULL, 101, NULL, NULL);"
    "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES (5, 'deviceAddr', '01A0AA01');"
    "INSERT INTO setting VALUES ('eoBaseAddr', 'FF800000');";

class DamageWhileRunning : public RadioFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(seedDatabase(homeScript));
        // The macro table's page: the load does not read it, a room add's foreign key does.
        macroPage = std::stoi(SqliteFile(daemon.databasePath())
                                  .scalar("SELECT rootpage FROM sqlite_master WHERE name = 'macro';")
                                  .value_or("0"));
        ASSERT_GT(macroPage, 1);
        ASSERT_TRUE(module.plugInto(daemon));
        ASSERT_NO_FATAL_FAILURE(start());
    }

    void overwriteMacroPage()
    {
        std::fstream file(daemon.databasePath(), std::ios::binary | std::ios::in | std::ios::out);
        file.seekp((macroPage - 1) * pageBytes);
        const std::string filled(pageBytes, char(0x5a));
        file.write(filled.data(), pageBytes);
        ASSERT_TRUE(file.flush().good());
    }

    json desiredOfRoom101()
    {
        return answer({{"cmd", "get"},
                       {"component", "room"},
                       {"id", 101},
                       {"param", nullptr}})["param"]["param"]["heating"]["desired"];
    }

    json addRoom() { return answer({{"cmd", "add"}, {"component", "room"}, {"param", {{"type", "living"}}}}); }

    int macroPage = 0;
};

TEST_F(DamageWhileRunning, TheAlarmAndTheKeptWritesRunOnWhileTheWritesAreRefused)
{
    const std::size_t alarmFrom = daemon.lineCount();
    ASSERT_NO_FATAL_FAILURE(startFireAlarm(detector));
    const json heating = {
        {"cmd", "set"}, {"component", "room"}, {"id", 101}, {"param", {{"heating", {{"desired", 23.5}}}}}};
    ASSERT_EQ(answer(heating)["success"], true);

    const std::size_t damageFrom = daemon.lineCount();
    ASSERT_NO_FATAL_FAILURE(overwriteMacroPage());
    EXPECT_EQ(addRoom()["success"], false);
    ASSERT_TRUE(daemon.waitForLine(damagedInUseLine, kWait, damageFrom));

    EXPECT_EQ(errorCodes(), json::array({505}));
    for (const json& refused : {json{{"cmd", "add"}, {"component", "room"}, {"param", {{"type", "living"}}}}, heating,
                                json{{"cmd", "get"}, {"component", "config"}}}) {
        const json answered = answer(refused);
        EXPECT_EQ(answered["success"], false) << refused.dump();
        EXPECT_EQ(answered["errors"][0]["msg"], damagedText) << refused.dump();
    }
    EXPECT_NE(fireAlarm()["_dbg"]["alrm_state"], "ready");
    EXPECT_FALSE(daemon.waitForLine("the alarm ends", std::chrono::milliseconds(0), alarmFrom));
    EXPECT_EQ(desiredOfRoom101(), 23.5);

    const json end = {
        {"cmd", "set"}, {"component", "service"}, {"id", "fireAlarm"}, {"param", {{"alarmState", "ready"}}}};
    EXPECT_EQ(answer(end)["success"], true);
    EXPECT_EQ(fireAlarm()["alarmState"], "ready");
    EXPECT_EQ(desiredOfRoom101(), 23.5);
    EXPECT_EQ(daemon.stop(), 0);
}

} // namespace
} // namespace e2e
