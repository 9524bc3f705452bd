#include "tests/support/DeviceTestEnvironment.h"

#include <utility>

#include "data/DeviceEnvironment.h"
#include "data/device.h"
#include "driver/DriverFactory.h"
#include "hub/TransNrRule.h"
#include "message/Notify.h"
#include "service/RetryService.h"
#include "tests/support/DeviceTestDriver.h"
#include "vesk/VeskAlarmState.h"

namespace DeviceTestEnvironment {

CallbackService* passHooks = nullptr;
RetryService* retries = nullptr;

Record& record()
{
    static Record current;
    return current;
}

void reset()
{
    record() = Record();
    retries = nullptr;
    TestDrivers::nextCapabilities = CapabilitySet();
}

namespace {

// The test drivers by model; none for any other model.
class TestDriverFactory final : public DriverFactory {
public:
    std::shared_ptr<Driver> create(const std::string& model, Device& device,
                                   const std::shared_ptr<StoredProperties>& storedProperties, bool) override
    {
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
        return nullptr;
    }
};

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
    DriverFactory& drivers() override { return drivers_; }

    CallbackService& callbacks() override { return *passHooks; }

    void expectReport(Device& device, RetryValue value) override
    {
        record().expectations.push_back({device.id(), plainValue(value), value.kind});
        if (retries) retries->expect(device, value);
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
        record().notifications.push_back(std::as_const(notify).data());
    }

    const Hub::SiteIdentity& siteIdentity() override { return identity_; }

    std::string currentHouseMode() override { return record().houseMode; }

    void tellDeviceEdited(const Device& device) override { record().editedDevices.push_back(device.id()); }

    void publishSirenState(Device& device, bool on, HL::SirenMode mode) override
    {
        record().sirenStates.push_back({device.id(), on, static_cast<int>(mode)});
    }

    void publishAlarm(Device& device, const VeskAlarmEventView& event) override
    {
        record().alarms.push_back(std::to_string(device.id()) + " " + event.service.toString() + " " +
                                  event.event.toString() + (event.active ? " active" : " idle"));
    }

    std::shared_ptr<Thing> addOwnThing(Device& device, bool notify) override
    {
        record().ownThings.push_back("add " + std::to_string(device.id()) + (notify ? " notify" : " quiet"));
        return nullptr;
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

    void roomSensorChanged(Room&, RoomSensorKind sensor, Device& device, bool membershipChanged) override
    {
        record().roomCalls.push_back("sensor " + std::to_string(int(sensor)) + " " + std::to_string(device.id()) +
                                     (membershipChanged ? " true" : " false"));
    }

    void roomBatchBegin(Room&) override { record().roomCalls.push_back("begin"); }

    void roomBatchEnd(Room&) override { record().roomCalls.push_back("end"); }

    void motionLightDeviceInRoom(Room&, Device& device, bool enter) override
    {
        record().roomCalls.push_back("motion " + std::to_string(device.id()) + (enter ? " in" : " out"));
    }

private:
    struct RecordedIdentity final : Hub::SiteIdentity {
        HL::StringView sduTransNr() const override { return record().sduTransNr; }
        bool isSduSite() const override { return record().sduSite; }
    };

    TestDriverFactory drivers_;
    RecordedIdentity identity_;
};

} // namespace

DeviceEnvironment& environment()
{
    static RecordingEnvironment recording;
    return recording;
}

} // namespace DeviceTestEnvironment
