// The device edit request: checks, one transaction for the writes, and the device in memory
// changed only once they are committed.
#include "message/DeviceEdit.h"

#include "data/device/DevicePropertyTransaction.h"
#include "data/device/DeviceTemporaryUnregRoomTransaction.h"
#include "data/database/SQLStatement.h"
#include "data/database/StoredProperties.h"
#include "data/database/Transaction.h"
#include "data/device.h"
#include "data/room.h"
#include "request/Message.h"
#include "request/RequestError.h"
#include "thing/Thing.h"
#include "vesk/VeskService.h"

namespace {

constexpr const char* roomSql = "UPDATE device SET roomId = ?1 WHERE deviceId = ?2;";

// "client" null or {} asks for nothing.
bool isEmptyClient(const Json::Value& client)
{
    return client.isNull() || (client.isObject() && client.empty());
}

// A member that names what the device already is changes nothing.
void dropUnchanged(DeviceEditParam& param, const Device& device)
{
    if (param.functionality == device.functionality().value()) param.fields.erase(DeviceEditField::functionality);
    if (param.room == device.room().lock()) param.fields.erase(DeviceEditField::room);
    const bool typeChanges = param.typeChange && (param.typeChange->type != DeviceType::invalid ||
                                                  param.typeChange->subtype != DeviceSubtype::invalid);
    if (!typeChanges) param.fields.erase(DeviceEditField::type);
}

bool storeRoom(Device& device, const Room* room)
{
    SQLStatement update(*device.database(), roomSql);
    return update.isValid() && Device::bindRoomId(update, 1, room) && update.bindInt64(2, device.id()) &&
           update.step();
}

// The device table's columns, inside the edit's transaction. The stored type properties
// are written after the commit, but a device that has none cannot take the change at all.
bool storeColumns(Device& device, const DeviceEditParam& param, Message& request)
{
    const bool hasProperties = device.storedProperties() != nullptr;
    if (param.fields.contains(DeviceEditField::functionality) &&
        !HL::respondIfFailed(device.storeFunctionality(param.functionality) && hasProperties, &request,
                             "Failed to store change of functionality."))
        return false;
    if (param.fields.contains(DeviceEditField::type) &&
        !HL::respondIfFailed(device.storeFunctionality(Functionality::none) && hasProperties, &request,
                             "Failed to store change of type"))
        return false;
    return !param.fields.contains(DeviceEditField::room) ||
           HL::respondIfFailed(storeRoom(device, param.room.get()), &request, "Failed to store change of room.");
}

// The stored properties reach the database by a deferred write of their own, which no
// rollback of the edit could take back: they change only after the commit.
void storeTypeProperties(const DeviceEditParam& param, StoredProperties& properties)
{
    if (param.fields.contains(DeviceEditField::functionality)) {
        properties.remove("type");
        properties.remove("subtype");
    }
    if (!param.fields.contains(DeviceEditField::type)) return;
    const DeviceTypeChange& change = *param.typeChange;
    if (change.type != DeviceType::invalid) properties.set("type", toString(change.type));
    if (change.subtype != DeviceSubtype::invalid) properties.set("subtype", toString(change.subtype));
}

void applyCommitted(Device& device, const DeviceEditParam& param)
{
    if (param.fields.empty()) return;
    storeTypeProperties(param, *device.storedProperties());
    if (param.fields.contains(DeviceEditField::room)) {
        // The device leaves its old room and enters the new one whole.
        DeviceTemporaryUnregRoomTransaction away(device);
        DeviceEdit::apply(param, device);
    } else {
        DeviceEdit::apply(param, device);
        const std::shared_ptr<Room> room = device.room().lock();
        if (room && device.inRoom()) room->deviceTypeChanged(device);
    }
    device.servicesJson();
}

// A service's thing role is edited alone, outside any transaction: it is one row.
bool editThingRole(Device& device, const DeviceEditParam& param, const Json::Value& client, Message& request)
{
    HL::EnumSet<DeviceEditField> others = param.fields;
    others.erase(DeviceEditField::services);
    if (!HL::respondIfFailed(others.empty() && isEmptyClient(client), &request,
                             "cannot edit services and other properties in the same request"))
        return false;
    const ThingRoleChange& role = param.thingRole;
    if (!role.present) return true;
    if (!HL::respondIfFailed(role.service->kind() == VeskServiceKind::sensor_temp, &request,
                             "thing_role only supported for sensor_temp services"))
        return false;
    const std::shared_ptr<Thing> thing = device.thing().lock();
    if (!HL::respondIfFailed(thing != nullptr, &request, "cannot set thing_role if device is not in a thing"))
        return false;
    if (thing->isMainSensor(*role.service) == role.main) return true;
    if (role.main) {
        if (!HL::respondIfFailed(thing->setMainSensor(*role.service), &request,
                                 "failed to set service as main thing sensor"))
            return false;
    } else if (!HL::respondIfFailed(thing->clearMainSensor(*role.service), &request,
                                    "failed to remove service as main thing sensor")) {
        return false;
    }
    DevicePropertyTransaction batch(device);
    device.servicesJson();
    device.setFieldsChanged();
    return true;
}

} // namespace

namespace DeviceEdit {

bool edit(Device& device, const RequestHelper::Rooms& rooms, Message& request)
{
    if (!HL::respondIfFailed(device.database() != nullptr, &request,
                             "serious problems with persistent storage (db == null)"))
        return false;
    const Json::Value client = request.client();
    if (!HL::respondIfFailed(client.isNull() || client.isObject(), &request, "client argument must be null an object"))
        return false;
    DeviceEditParam param;
    if (!parse(request.param(), device, rooms, param, request)) return false;
    if (param.fields.contains(DeviceEditField::services)) return editThingRole(device, param, client, request);
    dropUnchanged(param, device);
    if (!HL::respondIfFailed(!param.fields.contains(DeviceEditField::type) ||
                                 !param.fields.contains(DeviceEditField::functionality),
                             &request, "cannot change type and functionality in the same request"))
        return false;
    if (param.fields.empty() && isEmptyClient(client)) return true;

    Transaction transaction(*device.database());
    if (!HL::respondIfFailed(transaction.isActive(), &request, "failed to start a transaction")) return false;
    if (!isEmptyClient(client)) {
        if (!device.clientData().update(client, &request)) return false;
        device.setFieldsChanged();
    }
    // Its end sends the device's one notification, before the transaction ends.
    DevicePropertyTransaction batch(device);
    if (!storeColumns(device, param, request) ||
        !HL::respondIfFailed(transaction.commit(), &request, "Failed to store changes persistently (commit transaction)"))
        return false;
    applyCommitted(device, param);
    return true;
}

} // namespace DeviceEdit
