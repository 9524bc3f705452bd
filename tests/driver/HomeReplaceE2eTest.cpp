// A restore or a factory reset while work of the replaced home runs (a teach-in, a fire alarm
// that switched a radio light): what that work leaves as it ends belongs to the replaced home
// and goes with it, and the home given is loaded as its file holds it, also when the first
// sync after the copy fails.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "RadioFixture.h"
#include "harness/StorageFault.h"
#include "util/Base64.h"

namespace e2e {
namespace {

using nlohmann::json;

constexpr std::uint32_t baseId = 0xFF800000;
constexpr std::uint32_t detector = 0x01A0AA01;
// More syncs than a restore makes, with those of its scratch copy and of the load after it.
constexpr int restoreSyncs = 24;

// Home A: relays 101 and 102 light room 101 of an area from the offsets 1 and 2, a radio smoke
// detector (device 5) is in that room, and the offset 5 was freed.
std::string homeAScript()
{
    return "INSERT INTO Area (areaId, areaTypeId, areaName) VALUES "
           "(1, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'Flat 1');"
           "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (101, 'living', 0, 1);"
           "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES "
           "(5, 'FRW-WS', NULL, 101, NULL, NULL);"
           "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES (5, 'deviceAddr', '01A0AA01');" +
           radioActuatorsScript(2, 0x0199AC00, "FSR61", "'lighting'", "101", 1) +
           "INSERT INTO setting VALUES ('eoBaseAddr', 'FF800000'), ('eoFreedOffsets', '5');";
}

// Home B, made from A: its relay 101 is another one, obeying the offset 9 and recorded on, it
// has a relay 103 of its own on the offset 10, and the offsets 7 and 8 were freed.
const std::string homeBChanges =
    "UPDATE deviceproperty SET propertyValue = '0199BB01' WHERE deviceId = 101 AND propertyName = 'deviceAddr';"
    "UPDATE deviceproperty SET propertyValue = '9' WHERE deviceId = 101 AND propertyName = 'offset';"
    "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES "
    "(103, 'FSR61', 'lighting', 101, NULL, NULL);"
    "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES "
    "(103, 'deviceAddr', '0199BB03'), (103, 'offset', '10'), (101, 'power', 'on');"
    "UPDATE setting SET settingValue = '7,8' WHERE settingName = 'eoFreedOffsets';";

enum class Replacement { restore, factoryReset };

class HomeReplace : public RadioFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(seedDatabase(homeAScript()));
        std::filesystem::copy_file(daemon.databasePath(), kept("homeA"));
        std::filesystem::copy_file(daemon.databasePath(), kept("homeB"));
        ASSERT_TRUE(SqliteFile(kept("homeB")).exec(homeBChanges));
        ASSERT_TRUE(module.plugInto(daemon));
        ASSERT_NO_FATAL_FAILURE(start());
    }

    std::filesystem::path kept(const std::string& name) const { return daemon.root() / (name + ".sqlite"); }

    // Home A in place again, for a new start, without the journal of a run before.
    void putBackHomeA()
    {
        std::filesystem::remove(daemon.databasePath().string() + "-journal");
        std::filesystem::copy_file(kept("homeA"), daemon.databasePath(),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    json restoreHomeB()
    {
        std::ifstream file(kept("homeB"), std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        std::string text(HL::base64::encodedSize(bytes.size()), '\0');
        text.resize(HL::base64::encode(bytes.data(), bytes.size(), text.data()));
        return answer({{"cmd", "edit"},
                       {"component", "config"},
                       {"param", {{"tessarin", {{"compression", nullptr}, {"db", text}}}}}});
    }

    json replace(Replacement replacement)
    {
        return replacement == Replacement::restore
                   ? restoreHomeB()
                   : answer({{"cmd", "delete"}, {"component", "config"}, {"id", nullptr}});
    }

    json shown(const char* component)
    {
        return answer({{"cmd", "get"},
                       {"component", nullptr},
                       {"id", nullptr},
                       {"param", {{"components", {component}}}}})["param"][component];
    }

    std::vector<std::int64_t> shownIds(const char* component)
    {
        std::vector<std::int64_t> ids;
        for (const json& item : shown(component)) ids.push_back(item.value("id", std::int64_t(0)));
        return ids;
    }

    // Of the stopped daemon's file.
    std::vector<std::int64_t> storedDeviceIds() const
    {
        std::vector<std::int64_t> ids;
        SqliteFile file(daemon.databasePath());
        const std::string list = file.scalar("SELECT group_concat(deviceId) FROM (SELECT deviceId FROM device "
                                             "ORDER BY deviceId);")
                                     .value_or("");
        for (std::size_t at = 0; at < list.size();) {
            const std::size_t comma = std::min(list.find(',', at), list.size());
            ids.push_back(std::stoll(list.substr(at, comma - at)));
            at = comma + 1;
        }
        return ids;
    }

    std::optional<std::string> storedSetting(const char* name) const
    {
        return SqliteFile(daemon.databasePath())
            .scalar(std::string("SELECT settingValue FROM setting WHERE settingName = '") + name + "';");
    }
};

// The teach-in ends, answered with its reason; its device, made for it in the replaced home,
// goes with that home, and its offset with that home's books: the home given keeps its own
// device 103 and its own order of freed offsets.
struct TeachInCase {
    const char* name;
    Replacement replacement;
    std::vector<std::int64_t> devices;
    std::optional<std::string> freed;
};

void PrintTo(const TeachInCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReplaceDuringATeachIn : public HomeReplace, public testing::WithParamInterface<TeachInCase> {};

TEST_P(ReplaceDuringATeachIn, LeavesTheHomeGivenAsItsFileHoldsIt)
{
    const std::size_t from = module.frameCount();
    json requestId;
    ASSERT_EQ(startAdd("FSR61", requestId), 103);
    ASSERT_EQ(hex(firstRpsSender(module, from)), hex(baseId + 3));

    EXPECT_EQ(replace(GetParam().replacement)["success"], true);
    const json ended = finalAnswer(requestId);
    EXPECT_EQ(ended["success"], false);
    EXPECT_EQ(field(ended, "/errors/0/msg"), "core configuration is being replaced");
    EXPECT_EQ(shownIds("device"), GetParam().devices);
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(storedDeviceIds(), GetParam().devices);
    EXPECT_EQ(storedSetting("eoFreedOffsets"), GetParam().freed);
    app.expectSingleResponses();
}

INSTANTIATE_TEST_SUITE_P(, ReplaceDuringATeachIn,
                         testing::Values(TeachInCase{"Restore", Replacement::restore, {5, 101, 102, 103}, "7,8"},
                                         TeachInCase{"FactoryReset", Replacement::factoryReset, {}, std::nullopt}),
                         testing::PrintToStringParamName());

// The alarm switched relay 101 on; the module hangs; home B is restored while the alarm runs.
// The end of the alarm gives relay 101 of home A its state back: that command, unanswered, is
// kept for A's relay and goes with A. B's relay 101, another one on the offset 9, gets
// nothing, in its file or on the air, also after a restart with the module answering.
TEST_F(HomeReplace, ARestoreDuringAFireKeepsNoCommandOfItsEndForTheHomeGiven)
{
    constexpr std::uint32_t relay101 = 0x0199AC01;
    const json edit = {{"delay", 0}, {"lights", {{"101", {{"power", "on"}, {"restore", true}}}}}};
    ASSERT_EQ(answer({{"cmd", "edit"}, {"component", "service"}, {"id", "fireAlarm"}, {"param", edit}})["success"],
              true);
    module.injectTelegram(rps, {0x50}, relay101);
    ASSERT_TRUE(shows(101, "power", "off"));
    const std::size_t line0 = daemon.lineCount();
    module.injectTelegram(rps, {0x10}, detector);
    ASSERT_TRUE(daemon.waitForLine("RetryService: desired switching of device 101", kWait, line0));
    module.injectTelegram(rps, {0x70}, relay101);
    ASSERT_TRUE(shows(101, "power", "on"));
    module.hang();

    const std::size_t line1 = daemon.lineCount();
    EXPECT_EQ(restoreHomeB()["success"], true);
    EXPECT_TRUE(
        daemon.waitForLine("FireAlarm: the home is replaced: the alarm ends", std::chrono::milliseconds(0), line1));
    EXPECT_TRUE(
        daemon.waitForLine("RetryService: desired switching of device 101", std::chrono::milliseconds(0), line1));
    EXPECT_FALSE(daemon.waitForLine("restoring held switching of device 101", std::chrono::milliseconds(0), line1));
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(SqliteFile(daemon.databasePath())
                  .scalar("SELECT count(*) FROM deviceproperty WHERE propertyName = 'heldCommand' AND "
                          "propertyValue <> '';"),
              std::optional<std::string>("0"));

    // Two switchings of B's relay 102 go out and are taken; a command kept for 101 would go out
    // once the first is taken.
    module.recover();
    ASSERT_NO_FATAL_FAILURE(start());
    const std::size_t frames0 = module.frameCount();
    for (const char* power : {"on", "off"}) {
        const json set = answer({{"cmd", "set"}, {"component", "device"}, {"id", 102}, {"param", {{"power", power}}}});
        EXPECT_EQ(set["success"], true) << set.dump();
    }
    const std::vector<Bytes> frames = module.frames();
    for (std::size_t i = frames0; i < frames.size(); ++i)
        EXPECT_NE(hex(senderOf(frames[i])), hex(baseId + 9)) << "frame " << i;
}

// A restore with one sync failed, each in turn: the app shows the home the file holds, the
// restored one when the restore was answered success, the one it kept when it was refused, each
// relay taught in, with its thing. The first write after the copy must not cost a device its
// offset while the file gives it one.
TEST_F(HomeReplace, ARestoreShowsTheRelaysOfTheFileWhicheverSyncFails)
{
    if (!StorageFault::available()) GTEST_SKIP() << "no strace";
    for (int n = 1; n <= restoreSyncs; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(daemon.stop(), 0);
        putBackHomeA();
        ASSERT_NO_FATAL_FAILURE(start());
        bool restored = false;
        {
            StorageFault wornCard(daemon, StorageFaultMode::syncFailsAlone, n);
            ASSERT_TRUE(wornCard.attached());
            restored = restoreHomeB()["success"] == true;
        }
        const std::vector<std::int64_t> relays =
            restored ? std::vector<std::int64_t>{101, 102, 103} : std::vector<std::int64_t>{101, 102};
        const std::vector<std::int64_t> things = shownIds("thing");
        for (const std::int64_t id : relays) {
            EXPECT_EQ(device(id)["lrn"], true) << id << (restored ? " restored" : " kept");
            EXPECT_NE(std::ranges::find(things, -id), things.end()) << id << (restored ? " restored" : " kept");
        }
    }
}

} // namespace
} // namespace e2e
