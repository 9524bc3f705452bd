#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "data/RoomSensorKind.h"
#include "enums/SirenMode.h"
#include "property/Property.h"
#include "service/RetryValue.h"

namespace Hub {
class SiteIdentity;
}

class Device;
class Notify;
class Room;
class Thing;
class VeskAlarmEventView;

// Everything a device asks of the rest of the process, in one place: the retry service,
// the app clients, the data store, the event hub and the room's sensor sets.
namespace DeviceEnvironment {

void expectReport(Device& device, RetryValue value);
// Every property a driver reports, before the device records it.
void showReport(Device& device, Property property);
void dropRetries(int64_t deviceId);

void broadcast(Notify& notify);
// The hub's SDU transmission number and site type, for the numbers of areas and devices.
const Hub::SiteIdentity& siteIdentity();
std::string currentHouseMode();
void tellDeviceEdited(const Device& device);
void publishSirenState(Device& device, bool on, HL::SirenMode mode);
void publishAlarm(Device& device, const VeskAlarmEventView& event);

// The thing of a device that drives the radio itself (id: minus the device id).
std::shared_ptr<Thing> addOwnThing(Device& device, bool notify);
void removeOwnThing(Device& device);

// The room's aggregators, sensor sets and motion light.
void roomAddDevice(Room& room, Device& device);
void roomRemoveDevice(Room& room, Device& device);
void roomSensorChanged(Room& room, RoomSensorKind sensor, Device& device, bool membershipChanged);
void roomBatchBegin(Room& room);
void roomBatchEnd(Room& room);
void motionLightDeviceInRoom(Room& room, Device& device, bool enter);

} // namespace DeviceEnvironment
