// The radio devices' drivers inside the process's own container: devices added through the
// learn handler get their driver from the model name; telegrams go through the packet
// handler's two deliveries; the events reach a broker of the test's own, where a probe reads
// them. Teach-in through a module is the end-to-end tests' part: here the container has no
// gateway module, so a driver takes its address the way a completed teach-in gives it. The
// temperature and contact sensors' readings are tested without the container in
// RadioSensorTest.cpp.
#include "data/database/StoredProperties.h"
#include "harness/InProcessContainer.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "data/scenes/housemode.h"
#include "driver/EO_A5_02_05.h"
#include "driver/EO_D5_00_01.h"
#include "driver/EO_F6_10_00.h"
#include "driver/eltako/FRW_WS.h"
#include "driver/eltako/FSR.h"
#include "driver/enoceanrocker.h"
#include "driver/thermokon/SR_MDS.h"
#include "driver/thermokon/SR_MOW.h"
#include "enocean/Packet.h"
#include "enocean/PacketHandler.h"
#include "harness/Broker.h"
#include "harness/MqttProbe.h"
#include "harness/PortLock.h"
#include "service/service.h"
#include "tests/support/RequestCapture.h"
#include "TelegramDelivery.h"
#include "tests/support/ScratchRoot.h"
#include "vesk/VeskAlarmState.h"
#include "vesk/VeskCommand.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <typeinfo>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using EnOcean::Address;

// Built on first use, but services() is what starts it, so a probe must not ask for the URL before
// services() has run.
e2e::Broker& broker()
{
    static e2e::Broker running;
    return running;
}

// Runs during static initialisation, ahead of main, so the root and its folders are in place
// before a test can build the container.
const fs::path scratchRoot = [] {
    const fs::path& root = scratchRootPath();
    makeDaemonFolders();
    return root;
}();

// The container is built once per process, with the broker up and the app endpoint's port held.
Service& services()
{
    // Static, so the port stays held until the process ends and not just while the container is
    // being built.
    static e2e::PortLock port;
    // The order inside the lambda matters: the port and the broker come first, then MQTT_URL,
    // which has to be set before the container is built. EXPECT is used because ASSERT needs a
    // function that returns void.
    static Service& built = []() -> Service& {
        EXPECT_TRUE(port.acquire());
        EXPECT_TRUE(broker().start());
        setenv("MQTT_URL", broker().url().c_str(), 1);
        Service& container = e2e::inProcessContainer();
        container.dataStorage.load();
        // The probes connect only after this function has returned, so the client in this log line
        // is the container itself. Without the wait, a test could publish before the bus link is
        // up.
        EXPECT_TRUE(broker().waitForLog("New client connected"));
        return container;
    }();
    return built;
}

// As the process entry does before it returns: the devices and their drivers go while the
// container's services still exist.
class ClearStorageAtExit : public ::testing::Environment {
public:
    // GoogleTest calls this inside RUN_ALL_TESTS, after the last test and before static objects
    // are destroyed.
    void TearDown() override { services().dataStorage.clear(); }
};

// Registered during static initialisation, so it is known before RUN_ALL_TESTS starts. GoogleTest
// owns the object and deletes it, so it must not be deleted here.
const auto* const clearStorage = ::testing::AddGlobalTestEnvironment(new ClearStorageAtExit);

// One connection serves all tests, so its message list keeps growing and readers have to remember
// an index to start from. The connect result is kept in a static too: a failed subscription fails
// each test that asks for the probe, not just the first.
e2e::MqttProbe& probe()
{
    static e2e::MqttProbe connected(broker().url());
    static const bool subscribed = connected.connect("pt:j1/mt:evt/rt:dev/rn:enocean/#");
    EXPECT_TRUE(subscribed);
    return connected;
}

// The notifications the process sends to the apps over the bus.
e2e::MqttProbe& appEvents()
{
    // The first call also subscribes, so a test must call this before the action whose
    // notifications it wants to see.
    static e2e::MqttProbe connected(broker().url());
    static const bool subscribed = connected.connect("pt:j1/mt:evt/rt:app/rn:tessarin/ad:1");
    EXPECT_TRUE(subscribed);
    return connected;
}

Packet telegram(std::uint8_t rorg, std::vector<std::uint8_t> payload, Address sender)
{
    return Packet::makeRadio(rorg, payload.data(), payload.size(), sender, Address(Address::allSenders));
}

Packet rps(std::uint8_t data, Address sender)
{
    return telegram(Packet::rorgRps, {data}, sender);
}

// The payload runs from DB3 down to DB0, while the parameters start at DB2: DB3 is fixed at 0. For
// example, fourBs(0x64, 0x00, 0x08, s) sends 00 64 00 08.
Packet fourBs(std::uint8_t db2, std::uint8_t db1, std::uint8_t db0, Address sender)
{
    return telegram(Packet::rorg4bs, {0x00, db2, db1, db0}, sender);
}

void deliver(const Packet& packet)
{
    deliverTelegram(services().packetHandler, packet);
}

Json::Value parsed(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

// The container, its storage and the probe outlive each test, so devices added earlier are still
// there. The tests therefore use sender addresses that no other test here uses; a new test needs
// its own as well.
class EnOceanDriverTest : public ::testing::Test {
protected:
    // services() has to come before probe(), because it starts the broker the probe connects to.
    // The reset comes last, so that answers and error texts read later belong to this test.
    void SetUp() override
    {
        services();
        probe();
        RequestCapture::reset();
    }

    // A device of the model, added without teach-in.
    static std::shared_ptr<Device> added(const char* model)
    {
        Json::Value data;
        data["cmd"] = "add";
        data["component"] = "device";
        data["requestId"] = model;
        data["param"]["model"] = model;
        data["param"]["lrn"] = false;
        services().learnHandler.addDevice(RequestCapture::requestOf(data));
        // Answers pile up when a test adds several devices, so the newest one, at the back,
        // carries the id of the device just added.
        const std::vector<Json::Value> answers = RequestCapture::answers();
        EXPECT_FALSE(answers.empty());
        return answers.empty() ? nullptr
                               : services().dataStorage.getDevice(answers.back()["param"]["id"].asInt64());
    }

    // A device of the model with the address a completed teach-in gives it, and its thing.
    static std::shared_ptr<Device> taughtIn(const char* model, Address address)
    {
        std::shared_ptr<Device> device = added(model);
        auto* driver = dynamic_cast<EnOcean::Driver*>(device->driver().get());
        EXPECT_TRUE(driver) << model;
        // The address has to be set before the device is told that its learn state changed. After
        // that call the thing exists under the negated device id, which the removal test relies
        // on.
        driver->setAddress(address);
        device->onLearnStateChanged();
        return device;
    }

    // As the app's "delete" of the device.
    static void appDelete(int64_t id)
    {
        // Deletion uses the same addDevice entry point as adding; the "cmd" member tells them
        // apart.
        Json::Value data;
        data["cmd"] = "delete";
        data["component"] = "device";
        data["id"] = Json::Int64(id);
        services().learnHandler.addDevice(RequestCapture::requestOf(data));
    }

    // The events published on the service's topic from now on, one per call, in order.
    class Events {
    public:
        // Reading starts at the probe's current message count, so the object must be created
        // before the telegram is delivered, or the event may be skipped. Each object keeps its own
        // position, so two services fed by one telegram can be read in either order.
        Events(const char* service, Address address)
            : topic_(std::string("pt:j1/mt:evt/rt:dev/rn:enocean/ad:1/sv:") + service + "/ad:" +
                     Address::toString(address)),
              next_(probe().count())
        {
        }
        Json::Value next()
        {
            const auto message = probe().waitForTopic(topic_, e2e::kWait, next_);
            // On a timeout the result is null. A null member is equal to neither true nor false,
            // so a lost event also fails an expectation of false.
            if (!message) return Json::Value();
            next_ = indexOf(*message) + 1;
            return parsed(message->payload);
        }

    private:
        // The probe hands back a message without its position, so it is looked up again by topic
        // and payload. The search starts at next_, so events already read cannot match: with next_
        // at 4 and the event at 6, next_ becomes 7.
        size_t indexOf(const e2e::MqttMessage& message) const
        {
            const std::vector<e2e::MqttMessage> all = probe().messages();
            for (size_t i = next_; i < all.size(); ++i)
                if (all[i].topic == message.topic && all[i].payload == message.payload) return i;
            return all.size();
        }
        std::string topic_;
        size_t next_;
    };
};

TEST_F(EnOceanDriverTest, EachModelNameBuildsItsDriverClass)
{
    struct Case {
        const char* model;
        const std::type_info* driver;
    };
    const Case cases[] = {
        {"FTF55", &typeid(EO_A5_02_05)},       {"LC-SR04", &typeid(EO_A5_02_05)},
        {"LC-SR04-RH", &typeid(EO_A5_02_05)},  {"STM250", &typeid(EO_D5_00_01)},
        {"HLW-QT", &typeid(EO_F6_10_00)},      {"SR-MOW", &typeid(THERMOKON_SR_MOW)},
        {"SR-MDS", &typeid(THERMOKON_SR_MDS)}, {"SR-MDS-BAT", &typeid(THERMOKON_SR_MDS)},
        {"FRW-WS", &typeid(ELTAKO_FRW_WS)},    {"EO-R1", &typeid(EnOceanRocker)},
        {"EO-R2", &typeid(EnOceanRocker)},     {"EO-R4", &typeid(EnOceanRocker)},
        {"HL-MODE", &typeid(EnOceanRocker)},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<Device> device = added(c.model);
        ASSERT_TRUE(device && device->driver()) << c.model;
        // Bound to a reference of the base class, so typeid yields the class of the object
        // actually built.
        const ::Driver& driver = *device->driver();
        EXPECT_EQ(typeid(driver), *c.driver) << c.model;
        EXPECT_FALSE(driver.isLearned()) << c.model;
        EXPECT_TRUE(driver.address().has_value()) << c.model;
        // A driver that is not taught in still reports an address, with the value 0, rather than
        // an empty optional.
        EXPECT_EQ(*driver.address(), 0u) << c.model;
    }
    // A relay's capabilities and services follow its meter.
    struct Relay {
        const char* model;
        const std::type_info* driver;
        CapabilitySet::Mask capabilities;
        std::size_t services;
    };
    // FSR61 and FSR61VA share one driver class, so the class alone does not settle what a relay
    // offers. The VA model adds the bit 0x8000 to 0x10, giving 0x8010, and has a second service.
    const Relay relays[] = {
        {"FSR14", &typeid(ELTAKO_FSR14), 0x10, 1},
        {"FSR61", &typeid(ELTAKO_FSR61), 0x10, 1},
        {"FSR61VA", &typeid(ELTAKO_FSR61), 0x8010, 2},
    };
    for (const Relay& relay : relays) {
        const std::shared_ptr<Device> device = added(relay.model);
        ASSERT_TRUE(device && device->driver()) << relay.model;
        const ::Driver& driver = *device->driver();
        EXPECT_EQ(typeid(driver), *relay.driver) << relay.model;
        EXPECT_EQ(driver.capabilities().mask(), relay.capabilities) << relay.model;
        EXPECT_EQ(driver.thingServices().size(), relay.services) << relay.model;
    }
}

// The module's base ID is unknown without a module: a teach-in cannot start.
TEST_F(EnOceanDriverTest, TeachInWithoutModuleIsRefused)
{
    const std::shared_ptr<Device> device = added("STM250");
    const auto request = RequestCapture::request();
    EXPECT_FALSE(device->driver()->startLearning(request.get(), &services().learnHandler));
    EXPECT_EQ(RequestCapture::errorTexts().back(), "there is a problem with the EnOcean module.");
    // A refused start must not leave the driver in learning mode.
    EXPECT_FALSE(device->driver()->isLearning());
}

TEST_F(EnOceanDriverTest, WindowHandleCountsTiltedAsOpen)
{
    const Address handle = 0x0180A600;
    const std::shared_ptr<Device> device = taughtIn("HLW-QT", handle);
    Events events("sensor_contact", handle);
    struct Step {
        std::uint8_t data;
        const char* state;
        bool open;
    };
    // The stored state keeps three positions, while the event carries only a bool that is false
    // for "0" alone. Both 0xC0 and 0xE0 give "1", the tilted position.
    for (const Step step : {Step{0xD0, "2", true}, Step{0xC0, "1", true}, Step{0xF7, "0", false}, Step{0xE0, "1", true}}) {
        deliver(rps(step.data, handle));
        EXPECT_EQ(events.next()["val"], step.open) << int(step.data);
        EXPECT_EQ(device->storedProperties()->get("state"), step.state);
    }
    // The last step left "1", and this telegram must not change it.
    deliver(rps(0xB0, handle));
    EXPECT_EQ(device->storedProperties()->get("state"), "1");
}

TEST_F(EnOceanDriverTest, PresenceAndLightSensors)
{
    const Address motion = 0x0180A700, light = 0x0180A701;
    const std::shared_ptr<Device> mow = taughtIn("SR-MOW", motion);
    const std::shared_ptr<Device> mds = taughtIn("SR-MDS", light);
    Events presence("sensor_presence", motion);
    deliver(fourBs(0x00, 0xFF, 0x08, motion));
    EXPECT_EQ(presence.next()["val"], true);
    // This telegram must not publish another true, since the next event read has to be the false
    // one.
    deliver(fourBs(0x00, 0x80, 0x08, motion));
    deliver(fourBs(0x00, 0x00, 0x08, motion));
    EXPECT_EQ(presence.next()["val"], false);
    EXPECT_EQ(mow->storedProperties()->get("presence"), "false");

    Events mdsPresence("sensor_presence", light), lumin("sensor_lumin", light);
    // One telegram feeds both services. The brightness is twice the DB2 byte: 0x64 is 100 and
    // gives 200 lux, and 0xFF below gives 510. Presence comes from DB0 here, where 0x08 means
    // present and 0x0A absent, whereas the SR-MOW takes it from DB1.
    deliver(fourBs(0x64, 0x00, 0x08, light));
    EXPECT_EQ(mdsPresence.next()["val"], true);
    const Json::Value lux = lumin.next();
    EXPECT_EQ(lux["val"].asDouble(), 200.0);
    EXPECT_EQ(lux["props"]["unit"], "lux");
    EXPECT_EQ(mds->storedProperties()->get("illuminance"), "200");
    EXPECT_EQ(mds->storedProperties()->get("presence"), "true");
    deliver(fourBs(0xFF, 0x00, 0x0A, light));
    EXPECT_EQ(mdsPresence.next()["val"], false);
    EXPECT_EQ(lumin.next()["val"].asDouble(), 510.0);
}

TEST_F(EnOceanDriverTest, ModeSwitchSetsHouseModesAndOtherRockersDoNot)
{
    DataStorage& storage = services().dataStorage;
    const Address modeSwitch = 0x0180A800, rocker = 0x0180A801;
    taughtIn("HL-MODE", modeSwitch);
    taughtIn("EO-R2", rocker);
    struct Step {
        std::uint8_t data;
        HouseModeCode mode;
    };
    for (const Step step : {Step{0x10, HouseModeCode::sleep}, Step{0x30, HouseModeCode::home},
                            Step{0x50, HouseModeCode::vacation}, Step{0x70, HouseModeCode::away}}) {
        deliver(rps(step.data, modeSwitch));
        // The release must leave the mode as the press set it, so the mode is checked after both.
        deliver(rps(0x00, modeSwitch));
        EXPECT_EQ(storage.getHouseModeCode(), step.mode) << int(step.data);
    }
    // On the mode switch 0x30 selects home. The loop ended with away, so a rocker that wrongly set
    // the mode would show here.
    deliver(rps(0x30, rocker));
    EXPECT_EQ(storage.getHouseModeCode(), HouseModeCode::away);
}

TEST_F(EnOceanDriverTest, SmokeDetectorReportsAndRaisesTheAlarm)
{
    const Address detector = 0x0180A900;
    const std::shared_ptr<Device> device = taughtIn("FRW-WS", detector);
    struct Heard {
        std::vector<bool> active;
        void onAlarm(Device&, const VeskAlarmEventView& event)
        {
            EXPECT_EQ(event.service, "alarm_fire");
            EXPECT_EQ(event.event, "smoke");
            active.push_back(event.active);
        }
    } heard;
    // Declared after heard, which it points to: locals are destroyed in reverse order, so the
    // subscription goes first.
    const CallbackPromise subscription = services().eventHub.onAlarm({&heard, &Heard::onAlarm});
    Events fire("alarm_fire", detector), battery("battery", detector);
    struct Step {
        std::uint8_t data;
        const char* fireStatus;
        const char* batteryStatus;
    };
    // Each telegram publishes one event per service, even when nothing changed. 0x10 reports
    // smoke, 0x00 the all-clear, and 0x30 a low battery without smoke.
    for (const Step step : {Step{0x10, "activ", "deactiv"}, Step{0x10, "activ", "deactiv"}, Step{0x00, "deactiv", "deactiv"},
                            Step{0x00, "deactiv", "deactiv"}, Step{0x30, "deactiv", "activ"}}) {
        deliver(rps(step.data, detector));
        const Json::Value fireEvent = fire.next();
        EXPECT_EQ(fireEvent["type"], "evt.alarm.report");
        EXPECT_EQ(fireEvent["val_t"], "str_map");
        EXPECT_EQ(fireEvent["val"]["event"], "smoke");
        EXPECT_EQ(fireEvent["val"]["status"], step.fireStatus) << int(step.data);
        const Json::Value batteryEvent = battery.next();
        EXPECT_EQ(batteryEvent["val"]["event"], "low_battery");
        EXPECT_EQ(batteryEvent["val"]["status"], step.batteryStatus) << int(step.data);
    }
    // The hub's alarm differs from the bus events: both smoke telegrams raise it, but it is
    // cleared once, by the first 0x00. The second 0x00 and the 0x30 add nothing, so five telegrams
    // give three calls.
    EXPECT_EQ(heard.active, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(device->storedProperties()->get("smoke"), "false");
    EXPECT_EQ(device->storedProperties()->get("batteryLevel"), "low");
    deliver(rps(0x20, detector));
    EXPECT_EQ(device->storedProperties()->get("batteryLevel"), "low");
}

// A driver of the test's that takes commands, as the actuators do.
struct CommandDriver : EnOcean::Driver {
    CommandDriver(Device& device, std::shared_ptr<StoredProperties> properties)
        : EnOcean::Driver(device, std::move(properties), true)
    {
    }
    const CapabilitySet& capabilities() const override { return none; }
    bool onPacket(const Packet&, Address) override { return false; }
    void onCommand(const VeskCommand& command, HL::StringView) override { commands.push_back(command.type); }

    // A member because capabilities() returns a reference, which must stay valid after the call.
    CapabilitySet none;
    std::vector<std::string> commands;
};

// Calls the handler directly instead of going through the broker, so the caller can check the
// recorded commands as soon as this returns.
void sendCommand(const char* address)
{
    const std::string topic = std::string("pt:j1/mt:cmd/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:") + address;
    services().veskHandler.onMqttCommand(
        topic, R"({"serv":"out_bin_switch","type":"cmd.binary.set","val_t":"bool","val":true,"src":"app","ver":"1"})");
}

// The hook is found under the address's canonical text; a replaced or destroyed driver's
// hook is never called.
TEST_F(EnOceanDriverTest, CommandHookFollowsTheDriverThatHoldsTheAddress)
{
    const std::shared_ptr<Device> device = added("STM250");
    // Set before the driver is built: setAddress is not called on the first driver, so it takes
    // its address from this property. The lower-case text must still match the upper-case address
    // in the command topic.
    device->storedProperties()->set("deviceAddr", "0180aa00");
    auto first = std::make_shared<CommandDriver>(*device, device->storedProperties());
    sendCommand("0180AA00");
    EXPECT_EQ(first->commands, std::vector<std::string>{"cmd.binary.set"});

    auto second = std::make_shared<CommandDriver>(*device, device->storedProperties());
    // The second driver has already taken over the address, so destroying the first must not
    // remove the second's hook.
    first.reset();
    sendCommand("0180AA00");
    EXPECT_EQ(second->commands.size(), 1u);

    second->setAddress(0x0180AA01);
    // The old address must no longer reach the driver: one earlier command plus the one for the
    // new address makes two.
    sendCommand("0180AA00");
    sendCommand("0180AA01");
    EXPECT_EQ(second->commands.size(), 2u);
    second->unlearn();
    sendCommand("0180AA01");
    EXPECT_EQ(second->commands.size(), 2u);
    EXPECT_EQ(device->storedProperties()->get("deviceAddr"), "");
}

// A delivery may hold a driver whose device is gone: it must not reach the device.
TEST_F(EnOceanDriverTest, DriverOutlivingItsDeviceIgnoresTelegrams)
{
    const Address contact = 0x0180AB00;
    std::shared_ptr<::Driver> driver;
    {
        std::shared_ptr<Device> device = taughtIn("STM250", contact);
        driver = device->driver();
        appDelete(device->id());
    }
    // The test must hold the last reference; otherwise the device or the storage would still be
    // keeping the driver alive.
    ASSERT_EQ(driver.use_count(), 1);
    EXPECT_EQ(driver->owner, nullptr);
    auto& listener = dynamic_cast<EnOcean::Listener&>(*driver);
    // Called on the listener directly, as a delivery that still holds the driver would do. With
    // owner null, the telegram has to be handled without touching the device.
    EXPECT_TRUE(listener.onPacket(telegram(Packet::rorg1bs, {0x08}, contact), contact));
}

// The thing goes inside the device's own removal, so the apps hear of it first.
TEST_F(EnOceanDriverTest, RemovingADeviceAnnouncesItsThingsDeleteFirst)
{
    const std::shared_ptr<Device> device = taughtIn("STM250", 0x0180AC00);
    const int64_t id = device->id();
    ASSERT_NE(services().dataStorage.getThing(-id), nullptr);
    // Taken before the deletion, so neither of its messages can be missed.
    const size_t from = appEvents().count();
    appDelete(id);
    const auto isDelete = [](const e2e::MqttMessage& message) {
        return parsed(message.payload)["val"]["cmd"] == "delete";
    };
    // The device's delete is expected last, so once it has arrived the thing's delete must already
    // be in the message list.
    ASSERT_TRUE(appEvents().waitFor(
        [&](const e2e::MqttMessage& message) {
            return isDelete(message) && parsed(message.payload)["val"]["component"] == "device";
        },
        e2e::kWait, from));
    std::vector<std::string> deletes;
    const std::vector<e2e::MqttMessage> sent = appEvents().messages();
    for (size_t i = from; i < sent.size(); ++i) {
        if (!isDelete(sent[i])) continue;
        const Json::Value val = parsed(sent[i].payload)["val"];
        deletes.push_back(val["component"].asString() + " " + val["id"].asString());
    }
    // For a device with id 12 this is "thing -12" followed by "device 12", with no further delete
    // in between.
    EXPECT_EQ(deletes, (std::vector<std::string>{"thing " + std::to_string(-id), "device " + std::to_string(id)}));
}

TEST_F(EnOceanDriverTest, IntegralCommandValues)
{
    EXPECT_EQ(EnOcean::Driver::intValueOf(Json::Value(50)), 50);
    EXPECT_EQ(EnOcean::Driver::intValueOf(Json::Value(50.0)), 50);
    // A fraction is refused, not cut to 50, while 50.0 above counts as whole.
    EXPECT_EQ(EnOcean::Driver::intValueOf(Json::Value(50.5)), std::nullopt);
    // JsonCpp's own asInt would turn true into 1 and null into 0; here neither counts as a number.
    EXPECT_EQ(EnOcean::Driver::intValueOf(Json::Value(true)), std::nullopt);
    // Whole, but beyond the 32-bit int maximum of 2147483647, so it yields nothing instead of
    // overflowing.
    EXPECT_EQ(EnOcean::Driver::intValueOf(Json::Value(3e10)), std::nullopt);
    EXPECT_EQ(EnOcean::Driver::intValueOf(Json::Value()), std::nullopt);
}

} // namespace
