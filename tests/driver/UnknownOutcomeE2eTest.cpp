// A change whose commit or copy SQLite reports failed while the file then fails its reads for a
// while, at each sync of the change in turn: the request is answered success, failure or "the
// outcome of the change is unknown", and afterwards the app shows the home the file holds, the
// one a restart shows; a success changed it, a failure did not.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "RadioFixture.h"
#include "harness/StorageFault.h"
#include "util/Base64.h"

namespace e2e {
namespace {

using nlohmann::json;

constexpr const char* unknownOutcome = "the outcome of the change is unknown: the file cannot be read";

// Relays 101 and 102, taught in from the offsets 1 and 2, light room 101 of an area.
std::string homeScript()
{
    return "INSERT INTO Area (areaId, areaTypeId, areaName) VALUES "
           "(1, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'Flat 1');"
           "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (101, 'living', 0, 1);" +
           radioActuatorsScript(2, 0x0199AC00, "FSR61", "'lighting'", "101", 1) +
           "INSERT INTO setting VALUES ('eoBaseAddr', 'FF800000');";
}

// The home a restore gives: the same with a relay 103 on the offset 3.
const std::string restoredChanges = "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES "
                                    "(103, 'FSR61', 'lighting', 101, NULL, NULL);"
                                    "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES "
                                    "(103, 'deviceAddr', '0199AC03'), (103, 'offset', '3');";

enum class Change { roomAdd, unlearn, restore, factoryReset };

struct ChangeCase {
    Change change;
    const char* name;
};

void PrintTo(const ChangeCase& change, std::ostream* out)
{
    *out << change.name;
}

class UnknownOutcome : public RadioFixture, public testing::WithParamInterface<ChangeCase> {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(seedDatabase(homeScript()));
        std::filesystem::copy_file(daemon.databasePath(), kept("home"));
        std::filesystem::copy_file(daemon.databasePath(), kept("restored"));
        ASSERT_TRUE(SqliteFile(kept("restored")).exec(restoredChanges));
        ASSERT_TRUE(module.plugInto(daemon));
    }

    std::filesystem::path kept(const std::string& name) const { return daemon.root() / (name + ".sqlite"); }

    // The seeded home in place again and the daemon started on it.
    void startOnTheHome()
    {
        std::filesystem::remove(daemon.databasePath().string() + "-journal");
        std::filesystem::copy_file(kept("home"), daemon.databasePath(),
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_NO_FATAL_FAILURE(start());
    }

    json requestOf(Change change) const
    {
        switch (change) {
        case Change::roomAdd:
            return {{"cmd", "add"}, {"component", "room"}, {"param", json::object()}};
        case Change::unlearn:
            return {{"cmd", "unlrn"}, {"component", "device"}, {"id", 101}, {"param", nullptr}};
        case Change::restore: {
            std::ifstream file(kept("restored"), std::ios::binary);
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                                  std::istreambuf_iterator<char>()};
            std::string text(HL::base64::encodedSize(bytes.size()), '\0');
            text.resize(HL::base64::encode(bytes.data(), bytes.size(), text.data()));
            return {{"cmd", "edit"},
                    {"component", "config"},
                    {"param", {{"tessarin", {{"compression", nullptr}, {"db", text}}}}}};
        }
        case Change::factoryReset:
            return {{"cmd", "delete"}, {"component", "config"}, {"id", nullptr}};
        }
        return {};
    }

    // What the app shows of the home: its rooms and its devices with their paired state; null
    // while the app is refused.
    json shownHome()
    {
        const json answered = answer(
            {{"cmd", "get"}, {"component", nullptr}, {"id", nullptr}, {"param", {{"components", {"room", "device"}}}}});
        if (answered["success"] != true) return nullptr;
        json home = {{"rooms", json::array()}, {"devices", json::array()}};
        for (const json& room : answered["param"]["room"]) home["rooms"].push_back(room["id"]);
        for (const json& device : answered["param"]["device"]) home["devices"].push_back({device["id"], device["lrn"]});
        return home;
    }

    // The home once the app is no longer refused: the file is asked again within seconds.
    json shownHomeOnceReadable()
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        for (json home = shownHome();; home = shownHome()) {
            if (!home.is_null() || std::chrono::steady_clock::now() > deadline) return home;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // For each sync of the database and its journal that the change makes, answer and load
    // included, the reads of them before it: the reads fail from the next one on, so that the
    // file is unreadable from the failed sync on, and a run from the same start makes the same.
    std::vector<int> readsBeforeEachSync()
    {
        StorageFault watch(daemon, StorageFaultMode::watch);
        EXPECT_TRUE(watch.attached());
        EXPECT_EQ(answer(requestOf(GetParam().change))["success"], true);
        watch.lift();
        std::vector<int> reads;
        for (int n = 1; n <= watch.count(StorageFault::Calls::syncs); ++n) reads.push_back(watch.readsBeforeSync(n));
        return reads;
    }
};

TEST_P(UnknownOutcome, TheAppShowsTheHomeTheFileHoldsWhicheverSyncFails)
{
    if (!StorageFault::available()) GTEST_SKIP() << "no strace";
    ASSERT_NO_FATAL_FAILURE(startOnTheHome());
    const json before = shownHome();
    const std::vector<int> readsBefore = readsBeforeEachSync();
    ASSERT_FALSE(readsBefore.empty());
    int unknown = 0;
    for (int n = 1; n <= int(readsBefore.size()); ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(daemon.stop(), 0);
        ASSERT_NO_FATAL_FAILURE(startOnTheHome());
        json answered;
        {
            StorageFault unreadable(daemon, StorageFaultMode::syncFailsUnreadable, n, readsBefore[n - 1] + 1);
            ASSERT_TRUE(unreadable.attached());
            answered = answer(requestOf(GetParam().change));
        }
        const bool succeeded = answered["success"] == true;
        const bool unknownAnswer = !succeeded && answered["errors"].dump().find(unknownOutcome) != std::string::npos;
        unknown += unknownAnswer;
        const json shown = shownHomeOnceReadable();
        ASSERT_FALSE(shown.is_null()) << "the app is still refused";
        if (!unknownAnswer) {
            EXPECT_EQ(shown != before, succeeded) << answered.dump();
        }
        ASSERT_EQ(daemon.stop(), 0);
        ASSERT_NO_FATAL_FAILURE(start());
        EXPECT_EQ(shownHome(), shown) << answered.dump();
    }
    EXPECT_GT(unknown, 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, UnknownOutcome,
                         testing::Values(ChangeCase{Change::roomAdd, "RoomAdd"}, ChangeCase{Change::unlearn, "Unlearn"},
                                         ChangeCase{Change::restore, "Restore"},
                                         ChangeCase{Change::factoryReset, "FactoryReset"}),
                         [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
