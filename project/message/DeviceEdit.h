#pragma once

#include "enums/DeviceType.h"
#include "enums/Functionality.h"
#include "message/RequestHelper.h"
#include "util/EnumSet.h"

#include <cstdint>
#include <memory>
#include <optional>

#include <json/value.h>

class Device;
class Message;
class Room;
class VeskService;

// The "param" members a device edit names.
enum class DeviceEditField : uint8_t { room = 0, functionality = 1, type = 2, services = 3 };

// A service of the device's thing that is to become, or stop being, its thing's main sensor.
struct ThingRoleChange {
    const VeskService* service = nullptr; // owned by the thing
    bool main = false;
    bool present = false; // false: no change asked for
};

// A type edit; DeviceType::invalid and DeviceSubtype::invalid leave that half unchanged.
struct DeviceTypeChange {
    DeviceType type = DeviceType::invalid;
    DeviceSubtype subtype = DeviceSubtype::invalid;
};

// One device edit request, as its handler reads "param".
struct DeviceEditParam {
    bool valid = false; // every member was read without a refusal
    HL::EnumSet<DeviceEditField> fields;
    std::shared_ptr<Room> room; // empty: no room
    Functionality functionality = Functionality::none;
    std::optional<DeviceTypeChange> typeChange;
    ThingRoleChange thingRole;
};

// The device edit: reading "param", storing the changes in one transaction and applying
// them to the device in memory only after the commit.
namespace DeviceEdit {

// Carries out the edit request of the device; false after answering its refusal. The
// caller answers the success. A new room is one of the rooms.
bool edit(Device& device, const RequestHelper::Rooms& rooms, Message& request);
// Reads "param" in member-name order; false after answering the first refusal.
bool parse(const Json::Value& param, const Device& device, const RequestHelper::Rooms& rooms, DeviceEditParam& out,
           Message& request);
// False after answering the refusal (out then asks for no change).
bool editServices(const Json::Value& services, const Device& device, ThingRoleChange& out, Message* request);
// Room, then functionality (the type follows it), then type (the functionality goes back
// to its default); the device's change notification goes out in every case.
void apply(const DeviceEditParam& param, Device& device);

} // namespace DeviceEdit
