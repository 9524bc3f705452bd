#include "data/DeviceEnvironment.h"

#include "data/DataInterfaces.h"
#include "data/datastorage.h"
#include "data/room.h"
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

void publishAlarm(Device& device, const VeskAlarmEventView& event)
{
    service().eventHub.publishAlarm(device, event);
}

// A device whose driver drives the radio itself has an EnOcean thing of its own.
std::shared_ptr<Thing> addOwnThing(Device& device, bool notify)
{
    return service().dataStorage.addEnOceanThing(device, notify);
}

void removeOwnThing(Device& device)
{
    service().dataStorage.removeEnOceanThing(device);
}

void roomAddDevice(Room& room, Device& device)
{
    room.addDevice(device);
}

void roomRemoveDevice(Room& room, Device& device)
{
    room.removeDevice(device);
}

void roomSensorChanged(Room& room, RoomSensorKind sensor, Device& device, bool membershipChanged)
{
    room.sensorChanged(sensor, &device, membershipChanged);
}

// A notification scope that spans calls: the device model opens it before its room
// updates and closes it after them.
void roomBatchBegin(Room& room)
{
    room.beginChanges();
}

void roomBatchEnd(Room& room)
{
    room.endChanges();
}

void motionLightDeviceInRoom(Room& room, Device& device, bool enter)
{
    room.motionLight().deviceInRoom(device, enter);
}

} // namespace DeviceEnvironment
