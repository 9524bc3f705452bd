/*
 * Stands in for the surroundings that devices and drivers call into, so that they run without the
 * rest of the program. Calls going out are written to one shared record that tests compare, while
 * the site identity and the house mode are read from that record, so a test sets them there first.
 * Reports, expectations and dropped retries also go on to a retry service when one is set. Drivers
 * are chosen by model name.
 */
#include "tests/data/device_test_environment.h"

#include "data/DeviceEnvironment.h"
#include "data/device.h"
#include "driver/DriverEnvironment.h"
#include "driver/DriverFactory.h"
#include "hub/TransNrRule.h"
#include "message/Notify.h"
#include "service/RetryService.h"
#include "tests/data/device_test_driver.h"
#include "vesk/VeskAlarmState.h"

#include <gtest/gtest.h>

#include <cstdlib>

// The incomplete type is enough here, since service() only returns a reference and never reaches a
// return.
struct Service;
Service& service();

namespace DeviceTestEnvironment {

Record& record()
{
    // Built on the first call and then shared by all callers in the test binary, so entries pile
    // up until reset().
    static Record current;
    return current;
}

void reset()
{
    // Assigning a fresh value keeps the object in place: a reference from record() stays valid,
    // but references to entries inside its lists do not. The passHooks pointer is not touched
    // here.
    record() = Record();
    retries = nullptr;
    TestDrivers::nextCapabilities = CapabilitySet();
}

} // namespace DeviceTestEnvironment

using DeviceTestEnvironment::record;

std::shared_ptr<Driver> createDriver(const std::string& model, Device& device,
                                     const std::shared_ptr<StoredProperties>& storedProperties, bool)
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
    // Any other model, such as "x", gets no driver at all.
    return nullptr;
}

namespace DeviceTestEnvironment {

// Both are plain pointers that own nothing, so whoever sets them keeps the target alive. The
// callback service must be set before a driver asks for it, as it is dereferenced unchecked; the
// retry service may stay null.
CallbackService* passHooks = nullptr;
RetryService* retries = nullptr;

} // namespace DeviceTestEnvironment

// The process's container is never built in these tests: what devices and drivers ask of
// it is answered above and below, and the database runs its deferred writes on the
// fixture's own callback service.
Service& service()
{
    ADD_FAILURE() << "a device test reached the process's service container";
    // There is no container to return a reference to, so the process ends after the failure is
    // reported.
    std::abort();
}

CallbackService& DriverEnvironment::callbackService()
{
    return *DeviceTestEnvironment::passHooks;
}

namespace DeviceEnvironment {

namespace {

// Folds the value into one number for comparison: switching on gives 1 and off gives 0, dimming
// gives its level, and every other kind its setpoint. The kind is recorded next to it, because a 1
// alone could be a switch or a level.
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

} // namespace

void expectReport(Device& device, RetryValue value)
{
    // Recorded before the retry service sees it, and also when there is none.
    record().expectations.push_back({device.id(), plainValue(value), value.kind});
    if (DeviceTestEnvironment::retries) DeviceTestEnvironment::retries->expect(device, value);
}

void showReport(Device& device, Property property)
{
    record().reports.push_back(property);
    if (DeviceTestEnvironment::retries) DeviceTestEnvironment::retries->onDeviceReport(device, property);
}

void dropRetries(int64_t deviceId)
{
    record().droppedRetries.push_back(deviceId);
    if (DeviceTestEnvironment::retries) DeviceTestEnvironment::retries->removeDevice(deviceId);
}

void broadcast(Notify& notify)
{
    record().notifications.push_back(notify.data());
}

const Hub::SiteIdentity& siteIdentity()
{
    // Reads the record on each call, so a test can change the number or the site kind between
    // cases although this object is built only once.
    struct RecordedIdentity : Hub::SiteIdentity {
        HL::StringView sduTransNr() const override { return record().sduTransNr; }
        bool isSduSite() const override { return record().sduSite; }
    };
    static const RecordedIdentity identity;
    return identity;
}

std::string currentHouseMode()
{
    return record().houseMode;
}

void tellDeviceEdited(const Device& device)
{
    record().editedDevices.push_back(device.id());
}

void publishSirenState(Device& device, bool on, HL::SirenMode mode)
{
    record().sirenStates.push_back({device.id(), on, static_cast<int>(mode)});
}

void publishAlarm(Device& device, const VeskAlarmEventView& event)
{
    record().alarms.push_back(std::to_string(device.id()) + " " + event.service.toString() + " " +
                              event.event.toString() + (event.active ? " active" : " idle"));
}

std::shared_ptr<Thing> addOwnThing(Device& device, bool notify)
{
    record().ownThings.push_back("add " + std::to_string(device.id()) + (notify ? " notify" : " quiet"));
    // No thing is created; the entry, such as "add 7 quiet", is the only trace of the call.
    return nullptr;
}

void removeOwnThing(Device& device)
{
    record().ownThings.push_back("remove " + std::to_string(device.id()));
}

void roomAddDevice(Room&, Device& device)
{
    // All room calls share one list, so a test can check their order, for instance that changes
    // fall between "begin" and "end". The room itself is not recorded.
    record().roomCalls.push_back("add " + std::to_string(device.id()));
}

void roomRemoveDevice(Room&, Device& device)
{
    record().roomCalls.push_back("remove " + std::to_string(device.id()));
}

void roomSensorChanged(Room&, RoomSensorKind sensor, Device& device, bool membershipChanged)
{
    // For a sensor kind with the value 2 on device 7 and a changed membership this gives "sensor 2
    // 7 true".
    record().roomCalls.push_back("sensor " + std::to_string(int(sensor)) + " " + std::to_string(device.id()) +
                                 (membershipChanged ? " true" : " false"));
}

void roomBatchBegin(Room&)
{
    record().roomCalls.push_back("begin");
}

void roomBatchEnd(Room&)
{
    record().roomCalls.push_back("end");
}

void motionLightDeviceInRoom(Room&, Device& device, bool enter)
{
    record().roomCalls.push_back("motion " + std::to_string(device.id()) + (enter ? " in" : " out"));
}

} // namespace DeviceEnvironment
