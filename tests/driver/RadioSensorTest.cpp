// The radio sensors' drivers on their own: each device is made with the test environment,
// which hands its driver a packet handler, a telegram sender and the per-pass hooks of the
// test's own and records what the driver publishes on the bus. No broker, no container:
// telegrams go straight into the packet handler's two deliveries.
#include "callback/CallbackService.h"
#include "data/database/StoredProperties.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "driver/DriverFactory.h"
#include "driver/EnOceanDriverFactory.h"
#include "enocean/BaseAddressHandler.h"
#include "enocean/BaseOffsetOrganizer.h"
#include "enocean/Driver.h"
#include "enocean/Gateway.h"
#include "enocean/Packet.h"
#include "enocean/PacketHandler.h"
#include "enocean/TelegramSender.h"
#include "eventhub/EventHub.h"
#include "migration/SchemaMigration.h"
#include "TelegramDelivery.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/DeviceTestEnvironment.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using EnOcean::Address;

Packet telegram(std::uint8_t rorg, std::vector<std::uint8_t> payload, Address sender)
{
    return Packet::makeRadio(rorg, payload.data(), payload.size(), sender, Address(Address::allSenders));
}

Packet fourBs(std::uint8_t db2, std::uint8_t db1, std::uint8_t db0, Address sender)
{
    return telegram(Packet::rorg4bs, {0x00, db2, db1, db0}, sender);
}

// The radio models' drivers, as the process's factory makes them for a model other than "vesk".
class RadioDrivers final : public DriverFactory {
public:
    std::shared_ptr<Driver> create(const std::string& model, Device& device,
                                   const std::shared_ptr<StoredProperties>& storedProperties, bool) override
    {
        return EnOcean::createDriver(model, device, storedProperties);
    }
};

struct ScratchRooted {
    ScratchRooted() { EXPECT_TRUE(useScratchRoot()); }
};

class RadioSensorTest : public ::testing::Test, private ScratchRooted {
protected:
    void SetUp() override
    {
        DeviceTestEnvironment::reset();
        DeviceTestEnvironment::passHooks = &callbacks;
        DeviceTestEnvironment::events = &eventHub;
        DeviceTestEnvironment::radio = &radio;
        DeviceTestEnvironment::modelDrivers = &drivers;
        DeviceTestEnvironment::makeOwnThings = true;
        ASSERT_TRUE(database->exec(Database::OPEN_TIME_SCRIPT));
        ASSERT_TRUE(Migration::migrate(*database));
    }

    void TearDown() override
    {
        DeviceTestEnvironment::reset();
        DeviceTestEnvironment::passHooks = nullptr;
        DeviceTestEnvironment::events = nullptr;
        DeviceTestEnvironment::radio = nullptr;
    }

    // A device of the model with the address a completed teach-in gives it, and its thing.
    std::shared_ptr<Device> taughtIn(const char* model, Address address)
    {
        auto device = std::make_shared<Device>(DeviceTestEnvironment::environment(), database,
                                               ++lastId, model, Functionality::none, std::weak_ptr<Room>(),
                                               std::weak_ptr<Thing>(), "", true);
        auto* driver = dynamic_cast<EnOcean::Driver*>(device->driver().get());
        EXPECT_TRUE(driver) << model;
        if (driver) driver->setAddress(address);
        device->onLearnStateChanged();
        return device;
    }

    void deliver(const Packet& packet) { deliverTelegram(packets, packet); }

    // The events published on the service's topic so far, in order.
    static std::vector<Json::Value> events(const char* service, Address address)
    {
        const std::string topic = std::string("pt:j1/mt:evt/rt:dev/rn:enocean/ad:1/sv:") + service + "/ad:" +
                                  Address::toString(address) + " ";
        std::vector<Json::Value> found;
        for (const std::string& published : DeviceTestEnvironment::record().published) {
            if (published.compare(0, topic.size(), topic) != 0) continue;
            Json::Value value;
            EXPECT_TRUE(Json::Reader().parse(published.substr(topic.size()), value)) << published;
            found.push_back(value);
        }
        return found;
    }

    CallbackService callbacks;
    // The devices' own, fresh for each test.
    std::shared_ptr<Database> database = std::make_shared<Database>(":memory:", &callbacks);
    EventHub eventHub;
    DataStorage storage{eventHub};
    Gateway gateway;
    EnOcean::BaseAddressHandler baseAddress{storage, gateway};
    EnOcean::BaseOffsetOrganizer offsets{storage, baseAddress};
    PacketHandler packets{gateway, baseAddress};
    TelegramSender telegrams{gateway, baseAddress, offsets};
    DeviceTestEnvironment::Radio radio{packets, telegrams, baseAddress, offsets};
    RadioDrivers drivers;
    int64_t lastId = 0;
};

TEST_F(RadioSensorTest, TemperatureReadingsArePublishedStoredAndWatched)
{
    const Address sensor = 0x0180A3FF;
    const std::shared_ptr<Device> device = taughtIn("FTF55", sensor);

    deliver(fourBs(0x00, 0x80, 0x08, sensor));
    std::vector<Json::Value> published = events("sensor_temp", sensor);
    ASSERT_EQ(published.size(), 1u);
    const Json::Value& event = published.back();
    EXPECT_EQ(event["serv"], "sensor_temp");
    EXPECT_EQ(event["type"], "evt.sensor.report");
    EXPECT_EQ(event["val_t"], "float");
    EXPECT_DOUBLE_EQ(event["val"].asDouble(), 5080 / 255.0);
    EXPECT_EQ(event["props"]["unit"], "C");
    EXPECT_EQ(event["src"], "tessarin");
    EXPECT_EQ(event["ver"], "1");
    EXPECT_EQ(event["corid"], "");
    EXPECT_EQ(event["tags"], Json::Value(Json::arrayValue));
    EXPECT_EQ(event["uid"].asString().size(), 36u);
    EXPECT_EQ(device->storedProperties()->get("temperature"), "19.921568627450981");
    double degrees = 0;
    EXPECT_TRUE(device->temperature(degrees));

    // A teach-in telegram under the own address is no reading.
    deliver(fourBs(0x00, 0x00, 0x00, sensor));
    deliver(fourBs(0x00, 0x80, 0x08, sensor));
    published = events("sensor_temp", sensor);
    ASSERT_EQ(published.size(), 2u);
    EXPECT_DOUBLE_EQ(published.back()["val"].asDouble(), 5080 / 255.0);

    // Silence: the reading is withdrawn and the device gets the problem flag...
    dynamic_cast<DispatchableDriver&>(*device->driver()).dispatch();
    EXPECT_FALSE(device->temperature(degrees));
    EXPECT_EQ(device->storedProperties()->get("temperature"), "");
    EXPECT_NE(device->problemFlags(), 0u);
    EXPECT_EQ(device->toJson(false)["problem"], true);
    // ...until the next reading.
    deliver(fourBs(0x00, 0xFF, 0x08, sensor));
    EXPECT_EQ(events("sensor_temp", sensor).back()["val"].asDouble(), 0.0);
    EXPECT_EQ(device->problemFlags(), 0u);
}

TEST_F(RadioSensorTest, RisingScaleSensor)
{
    const Address sensor = 0x0180A400;
    const std::shared_ptr<Device> device = taughtIn("LC-SR04-RH", sensor);
    deliver(fourBs(0x00, 0xFF, 0x08, sensor));
    const std::vector<Json::Value> published = events("sensor_temp", sensor);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published.back()["val"].asDouble(), 40.0);
}

TEST_F(RadioSensorTest, ContactReportsEveryTelegramAndStoresChanges)
{
    const Address contact = 0x0180A500;
    const std::shared_ptr<Device> device = taughtIn("STM250", contact);
    struct Step {
        std::uint8_t db0;
        bool open;
    };
    std::size_t count = 0;
    for (const Step step : {Step{0x08, true}, Step{0x08, true}, Step{0x09, false}, Step{0x00, true}}) {
        deliver(telegram(Packet::rorg1bs, {step.db0}, contact));
        const std::vector<Json::Value> published = events("sensor_contact", contact);
        ASSERT_EQ(published.size(), ++count) << int(step.db0);
        const Json::Value& event = published.back();
        EXPECT_EQ(event["type"], "evt.open.report");
        EXPECT_EQ(event["val_t"], "bool");
        EXPECT_EQ(event["val"], step.open) << int(step.db0);
        EXPECT_EQ(device->storedProperties()->get("contact"), step.open ? "true" : "false");
        EXPECT_EQ(device->toJson(false)["param"]["openState"], step.open ? "open" : "closed");
    }
    // Another sender changes nothing.
    deliver(telegram(Packet::rorg1bs, {0x09}, 0x0180A501));
    EXPECT_EQ(device->storedProperties()->get("contact"), "true");
    EXPECT_EQ(events("sensor_contact", contact).size(), count);
}

// Only a failure the driver puts down to the link waits for it. While the gateway's line is
// closed, a radio device without the command's interface fails the app's command at once:
// nothing is expected of it.
TEST_F(RadioSensorTest, CommandsARadioDeviceCannotCarryOutFailWhileTheLinkIsDown)
{
    ASSERT_FALSE(telegrams.isReady());
    const std::shared_ptr<Device> contact = taughtIn("STM250", 0x0180A500);
    EXPECT_FALSE(contact->setPower(true));
    EXPECT_FALSE(contact->setTargetTemperature(19));
    EXPECT_FALSE(contact->dim(30));
    EXPECT_TRUE(DeviceTestEnvironment::record().expectations.empty());
}

} // namespace
