// The hub services inside the process's own container, built against a broker of the test's
// own with its files in a scratch folder: the mode switch through the event hub, and the
// devices an earlier upgrade could not migrate.
#include "data/device/DeviceEnvironment.h"
#include "harness/InProcessContainer.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "eventhub/EventHub.h"
#include "harness/Harness.h"
#include "tests/support/ScratchRoot.h"
#include "service/service.h"
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

class HubServices : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(portLock.acquire());
        ASSERT_TRUE(broker.start());
        ASSERT_TRUE(useScratchRoot());
        setenv("MQTT_URL", broker.url().c_str(), 1);
        ASSERT_TRUE(e2e::inProcessContainer().dataStorage.load());
    }

    void SetUp() override
    {
        ASSERT_TRUE(store().load()); // a fresh model for every test
        store().setCurrentMode("home", houseModeCodeOf("home"));
    }

    static DataStorage& store() { return e2e::inProcessContainer().dataStorage; }
    static Database& database() { return *store().getDatabase(); }

    // A device of the model that stands in no room; it is not in the model.
    static std::shared_ptr<Device> deviceOfModel(const std::string& model)
    {
        return std::make_shared<Device>(e2e::inProcessContainer().deviceEnvironment, store().getDatabase(), 900, model, Functionality::none, std::weak_ptr<Room>(),
                                        std::weak_ptr<Thing>(), "ch_1", true);
    }

    static Json::Value vesk()
    {
        Json::Value status;
        e2e::inProcessContainer().hubService.upgrader().statusToJson(status);
        return status;
    }

    static inline e2e::PortLock portLock;
    static inline e2e::Broker broker{false};
};

TEST_F(HubServices, ModeSwitchButtonsActivateTheirHouseModes)
{
    const auto modeSwitch = deviceOfModel("HL-MODE");
    const auto otherModel = deviceOfModel("HL-MODEX");
    const struct {
        Device& device;
        int button;
        const char* modeAfter;
    } presses[] = {
        {*modeSwitch, 2, "vacation"}, {*otherModel, 0, "vacation"}, {*modeSwitch, 0, "sleep"},
        {*modeSwitch, 4, "sleep"},    {*modeSwitch, -1, "sleep"},   {*modeSwitch, 3, "away"},
        {*modeSwitch, 1, "home"},
    };
    for (const auto& press : presses) {
        e2e::inProcessContainer().eventHub.publishButtonPressed(press.device, press.button);
        EXPECT_EQ(store().getCurrentMode(), press.modeAfter) << press.device.model() << " " << press.button;
    }
}

TEST_F(HubServices, ModeSwitchIgnoresAModeTheHouseLacks)
{
    ASSERT_TRUE(database().exec("DELETE FROM housemode WHERE modeName = 'away';"));
    ASSERT_TRUE(store().load());
    e2e::inProcessContainer().eventHub.publishButtonPressed(*deviceOfModel("HL-MODE"), 3);
    EXPECT_EQ(store().getCurrentMode(), "home");
}

// A press is the hub's own work: the presses that come while the outcome of a change is unknown
// are kept, in order, and activated once it is known; the mode pressed last is the house's then.
TEST_F(HubServices, ModeSwitchPressesWhileTheOutcomeIsUnknownAreActivatedOnceItIsKnown)
{
    const auto modeSwitch = deviceOfModel("HL-MODE");
    database().noteOutcomeUnknown("the file cannot be read to tell whether it holds it", Database::Outcome::unknownCommit, 7);
    e2e::inProcessContainer().eventHub.publishButtonPressed(*modeSwitch, 3);
    e2e::inProcessContainer().eventHub.publishButtonPressed(*modeSwitch, 0);
    EXPECT_EQ(store().getCurrentMode(), "home");
    ASSERT_TRUE(store().readFileAgain());
    EXPECT_EQ(store().getCurrentMode(), "sleep");
    EXPECT_EQ(store().getSetting("houseMode"), "sleep");
}

TEST_F(HubServices, UnmigratableDevicesAreListedUntilDeleted)
{
    EXPECT_EQ(vesk()["brokeDevices"], Json::Value(Json::arrayValue));
    ASSERT_TRUE(database().exec("INSERT INTO device (deviceId, model) VALUES (31, 'a'), (32, 'b');"
                                "INSERT INTO VeskUnmigratableDevices (deviceId) VALUES (32), (31);"));
    ASSERT_TRUE(store().load());
    EXPECT_EQ(vesk()["brokeDevices"].size(), 2u);
    const std::shared_ptr<Device> device = store().getDevice(32);
    ASSERT_TRUE(device);
    ASSERT_TRUE(store().removeDevice(*device));
    Json::Value remaining(Json::arrayValue);
    remaining.append(31);
    EXPECT_EQ(vesk()["brokeDevices"], remaining);
}

} // namespace
