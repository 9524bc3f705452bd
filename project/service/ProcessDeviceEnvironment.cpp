/*
 * Turns what a device asks of its surroundings into one call on the service that does the work,
 * adding no checks, state or error handling of its own. Publishing and command hooks go to the bus
 * handler, awaited reports to the retry service, own things and edits to the data storage. The
 * room calls differ: they act on the Room passed in and touch no service. Results come back
 * unchanged where there are any.
 */
#include "service/ProcessDeviceEnvironment.h"

#include "data/store/DataInterfaces.h"
#include "data/datastorage.h"
#include "data/room.h"
#include "eventhub/EventHub.h"
#include "message/MessageTranceiver.h"
#include "service/HubService.h"
#include "service/RetryService.h"
#include "vesk/VeskHandler.h"

bool ProcessDeviceEnvironment::publishText(HL::TemporaryStringView topic, std::string text)
{
    return services_.veskHandler.publishText(topic, std::move(text));
}

bool ProcessDeviceEnvironment::publishEvent(HL::TemporaryStringView topic, std::string text, std::string_view type)
{
    return services_.veskHandler.publishOwnEvent(topic, std::move(text), type);
}

CallbackPromise ProcessDeviceEnvironment::addCommandHook(HL::TemporaryStringView address, CommandHook hook)
{
    return services_.veskHandler.addCommandHook(address, std::move(hook));
}

// The result decides how the wait begins: a command its link could not carry is held for the
// link's return, others get a back-off or are only watched. A device that already has the wanted
// state, with nothing pending, gets no wait at all.
void ProcessDeviceEnvironment::expectReport(Device& device, RetryValue value, CommandResult result)
{
    services_.retryService.expect(device, value, result);
}

// Only power, dim level and target temperature reports count. A match ends the wait and marks the
// device responding: a wanted level of 40 is met by 45, since levels above 20 may be off by 9.
void ProcessDeviceEnvironment::showReport(Device& device, Property property)
{
    services_.retryService.onDeviceReport(device, property);
}

void ProcessDeviceEnvironment::dropRetries(int64_t deviceId) { services_.retryService.removeDevice(deviceId); }

void ProcessDeviceEnvironment::broadcast(Notify& notify) { services_.messageTranceiver.broadcast(notify); }

const Hub::SiteIdentity& ProcessDeviceEnvironment::siteIdentity() { return services_.hubService; }

std::string ProcessDeviceEnvironment::currentHouseMode() { return services_.dataStorage.getCurrentMode(); }

void ProcessDeviceEnvironment::tellDeviceEdited(const Device& device)
{
    services_.dataStorage.deviceEditListeners().notify(&DataInterfaces::DeviceEditListener::onDeviceEdit, device);
}

// The event hub takes the mode as a plain number, so the enum is narrowed to eight bits here.
void ProcessDeviceEnvironment::publishSirenState(Device& device, bool on, HL::SirenMode mode)
{
    services_.eventHub.publishSirenState(device, on, static_cast<int8_t>(mode));
}

void ProcessDeviceEnvironment::publishAlarm(Device& device, const VeskAlarmEventView& event)
{
    services_.eventHub.publishAlarm(device, event);
}

// A device whose driver drives the radio itself has an EnOcean thing of its own.
std::shared_ptr<Thing> ProcessDeviceEnvironment::addOwnThing(Device& device, bool notify)
{
    return services_.dataStorage.addEnOceanThing(device, notify);
}

void ProcessDeviceEnvironment::removeOwnThing(Device& device) { services_.dataStorage.removeEnOceanThing(device); }

void ProcessDeviceEnvironment::roomAddDevice(Room& room, Device& device) { room.addDevice(device); }

void ProcessDeviceEnvironment::roomRemoveDevice(Room& room, Device& device) { room.removeDevice(device); }

// The room takes a pointer; from here it is never null, as it comes from a reference.
void ProcessDeviceEnvironment::roomSensorChanged(Room& room, RoomSensorKind sensor, Device& device,
                                                 bool membershipChanged)
{
    room.sensorChanged(sensor, &device, membershipChanged);
}

void ProcessDeviceEnvironment::roomBatchBegin(Room& room) { room.beginChanges(); }

void ProcessDeviceEnvironment::roomBatchEnd(Room& room) { room.endChanges(); }

// Goes to the motion light the room owns access to, not to the room's own device list.
void ProcessDeviceEnvironment::motionLightDeviceInRoom(Room& room, Device& device, bool enter)
{
    room.motionLight().deviceInRoom(device, enter);
}
