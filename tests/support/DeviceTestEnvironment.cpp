/*
 * Stands in for the surroundings of a device: what a device asks of them is written to one shared
 * record that the test reads afterwards. Drivers come from a factory of test drivers unless the
 * test names another. Retry requests are recorded and then passed on to a real retry service when
 * one is set. The environment object and the record live for the whole process, so a test calls
 * reset to start from an empty record.
 */
#include "tests/support/DeviceTestEnvironment.h"

#include <utility>

#include "data/device/DeviceEnvironment.h"
#include "data/device.h"
#include "driver/DriverFactory.h"
#include "hub/TransNrRule.h"
#include "request/Notify.h"
#include "service/RetryService.h"
#include "tests/support/DeviceTestDriver.h"
#include "thing/EnOceanThing.h"
#include "vesk/VeskAlarmState.h"

namespace DeviceTestEnvironment {

// The environment dereferences passHooks, radio and events without a check, so a test sets each
// before a driver asks for it. The other pointers may stay null.
CallbackService* passHooks = nullptr;
RetryService* retries = nullptr;
Radio* radio = nullptr;
EventHub* events = nullptr;
bool makeOwnThings = false;
DriverFactory* modelDrivers = nullptr;

Record& record()
{
    static Record current;
    return current;
}

// passHooks, radio and events are not touched here, so they keep pointing to what the last test
// set.
void reset()
{
    // Replacing the record also lets go of the things kept in ownThingsMade.
    record() = Record();
    retries = nullptr;
    makeOwnThings = false;
    modelDrivers = nullptr;
    TestDrivers::nextCapabilities = CapabilitySet();
}

namespace {

// The test drivers by model; none for any other model.
class TestDriverFactory final : public DriverFactory {
public:
    std::shared_ptr<Driver> create(const std::string& model, Device& device,
                                   const std::shared_ptr<StoredProperties>& storedProperties, bool) override
    {
        // Both names give the same driver, so a device can carry the model "idlock" and still be
        // fully scripted.
        if (model == "every" || model == "idlock") {
            return std::make_shared<EveryInterfaceDriver>(device, storedProperties, TestDrivers::nextCapabilities);
        }
        if (model == "none") {
            return std::make_shared<NoInterfaceDriver>(device, storedProperties, TestDrivers::nextCapabilities);
        }
        if (model == "dispatch") return std::make_shared<CountingDispatchDriver>(device, storedProperties);
        if (model == "percent") {
            return std::make_shared<PercentOnlyDriver>(device, storedProperties, TestDrivers::nextCapabilities);
        }
        // An unknown model is a valid case: the device is then left without a driver.
        return nullptr;
    }
};

// Reduces a value to one number for comparison: on gives 1, off 0, level 40 gives 40, and any
// other kind its setpoint. The record keeps the kind beside it, since 1 alone could be "on" or
// level 1.
double plainValue(RetryValue value)
{
    switch (value.kind) {
    case RetryValue::Kind::switching:
        return value.on ? 1 : 0;
    case RetryValue::Kind::dimming:
        return value.level;
    default:
        return value.setpoint;
    }
}

// Records what devices ask; the retry service, when a test sets one, hears it too.
class RecordingEnvironment final : public DeviceEnvironment {
public:
    // Chosen at each call, so a test can change the factory between two devices.
    DriverFactory& drivers() override { return modelDrivers ? *modelDrivers : drivers_; }

    CallbackService& callbacks() override { return *passHooks; }

    EventHub& eventHub() override { return *events; }

    PacketHandler& packetHandler() override { return radio->packets; }

    TelegramSender& telegramSender() override { return radio->telegrams; }

    EnOcean::BaseAddressHandler& baseAddressHandler() override { return radio->baseAddress; }

    EnOcean::BaseOffsetOrganizer& baseOffsetOrganizer() override { return radio->offsets; }

    // Topic and text are joined by one space, and the caller is always told that publishing
    // succeeded.
    bool publishText(HL::TemporaryStringView topic, std::string text) override
    {
        record().published.push_back(topic.toString() + " " + text);
        return true;
    }

    // Only the address is kept. The hook is dropped, so this environment never runs it, and the
    // caller gets a default-made promise.
    CallbackPromise addCommandHook(HL::TemporaryStringView address, CommandHook) override
    {
        record().commandHooks.push_back(address.toString());
        return CallbackPromise();
    }

    // Recorded before the retry service hears of it, so whatever the service does in response
    // comes later in the record.
    void expectReport(Device& device, RetryValue value, CommandResult result) override
    {
        record().expectations.push_back({device.id(), plainValue(value), value.kind, result.awaitsLink()});
        if (retries) retries->expect(device, value, result);
    }

    void showReport(Device& device, Property property) override
    {
        record().reports.push_back(property);
        if (retries) retries->onDeviceReport(device, property);
    }

    void dropRetries(int64_t deviceId) override
    {
        record().droppedRetries.push_back(deviceId);
        if (retries) retries->removeDevice(deviceId);
    }

    void broadcast(Notify& notify) override
    {
        record().notificationTexts.push_back(notify.dataText());
        // Read through a const reference so that the const form of data is called; the record
        // holds its own value, which outlasts the notification.
        record().notifications.push_back(std::as_const(notify).data());
    }

    const Hub::SiteIdentity& siteIdentity() override { return identity_; }

    std::string currentHouseMode() override { return record().houseMode; }

    void tellDeviceEdited(const Device& device) override { record().editedDevices.push_back(device.id()); }

    void publishSirenState(Device& device, bool on, HL::SirenMode mode) override
    {
        record().sirenStates.push_back({device.id(), on, static_cast<int>(mode)});
    }

    // Device 3 with an event that is no longer active gives "3 <service> <event> idle".
    void publishAlarm(Device& device, const VeskAlarmEventView& event) override
    {
        record().alarms.push_back(std::to_string(device.id()) + " " + event.service.toString() + " " +
                                  event.event.toString() + (event.active ? " active" : " idle"));
    }

    // The request is recorded even when no thing is made. A thing that is made is shared between
    // the caller and the record, so it lives at least until reset.
    std::shared_ptr<Thing> addOwnThing(Device& device, bool notify) override
    {
        record().ownThings.push_back("add " + std::to_string(device.id()) + (notify ? " notify" : " quiet"));
        if (!makeOwnThings) return nullptr;
        record().ownThingsMade.push_back(std::make_shared<EnOceanThing>(device, device.database()));
        return record().ownThingsMade.back();
    }

    void removeOwnThing(Device& device) override
    {
        record().ownThings.push_back("remove " + std::to_string(device.id()));
    }

    void roomAddDevice(Room&, Device& device) override
    {
        record().roomCalls.push_back("add " + std::to_string(device.id()));
    }

    void roomRemoveDevice(Room&, Device& device) override
    {
        record().roomCalls.push_back("remove " + std::to_string(device.id()));
    }

    // Kind number 2 from device 3 with changed membership gives "sensor 2 3 true". The room is not
    // recorded.
    void roomSensorChanged(Room&, RoomSensorKind sensor, Device& device, bool membershipChanged) override
    {
        record().roomCalls.push_back("sensor " + std::to_string(int(sensor)) + " " + std::to_string(device.id()) +
                                     (membershipChanged ? " true" : " false"));
    }

    // Begin and end go into the same list as the other room calls, so a test can check which calls
    // fell inside the batch.
    void roomBatchBegin(Room&) override { record().roomCalls.push_back("begin"); }

    void roomBatchEnd(Room&) override { record().roomCalls.push_back("end"); }

    void motionLightDeviceInRoom(Room&, Device& device, bool enter) override
    {
        record().roomCalls.push_back("motion " + std::to_string(device.id()) + (enter ? " in" : " out"));
    }

private:
    // Reads the record at each call, so a test may change the site's identity after devices were
    // made.
    struct RecordedIdentity final : Hub::SiteIdentity {
        HL::StringView sduTransNr() const override { return record().sduTransNr; }
        bool isSduSite() const override { return record().sduSite; }
    };

    TestDriverFactory drivers_;
    RecordedIdentity identity_;
};

} // namespace

// Every caller gets the same object, made at the first call.
DeviceEnvironment& environment()
{
    static RecordingEnvironment recording;
    return recording;
}

} // namespace DeviceTestEnvironment
