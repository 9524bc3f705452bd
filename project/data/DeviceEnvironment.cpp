#include "data/DeviceEnvironment.h"

#include "data/DataInterfaces.h"
#include "data/datastorage.h"
#include "message/MessageTranceiver.h"
#include "service/service.h"

namespace DeviceEnvironment {

void expectReport(Device& device, RetryValue value)
{
    service().retryService.expect(device, value);
}

void showReport(Device& device, Property property)
{
    service().retryService.onDeviceReport(device, property);
}

void dropRetries(int64_t deviceId)
{
    service().retryService.removeDevice(deviceId);
}

void broadcast(Notify& notify)
{
    service().messageTranceiver.broadcast(notify);
}

const Hub::SiteIdentity& siteIdentity()
{
    return service().hubService;
}

std::string currentHouseMode()
{
    return service().dataStorage.getCurrentMode();
}

void tellDeviceEdited(const Device& device)
{
    service().dataStorage.deviceEditListeners().notify(&DataInterfaces::DeviceEditListener::onDeviceEdit, device);
}

void publishSirenState(Device& device, bool on, HL::SirenMode mode)
{
    service().eventHub.publishSirenState(device, on, static_cast<int8_t>(mode));
}

// A thing of its own is what a radio device's EnOcean thing will be; no driver drives the
// radio yet, so no device has one.
void publishAlarm(Device& device, const VeskAlarmEventView& event)
{
    service().eventHub.publishAlarm(device, event);
}

std::shared_ptr<Thing> addOwnThing(Device&, bool)
{
    return nullptr;
}

void removeOwnThing(Device&) {}

// The room's per-kind aggregators and its motion light take their devices from here once
// rooms aggregate sensors; until then membership is the device's own flag.
void roomAddDevice(Room&, Device&) {}
void roomRemoveDevice(Room&, Device&) {}
void roomSensorChanged(Room&, RoomSensor, Device&, bool) {}
void roomBatchBegin(Room&) {}
void roomBatchEnd(Room&) {}
void motionLightDeviceInRoom(Room&, Device&, bool) {}

} // namespace DeviceEnvironment
