// The device table: rows become devices when the home model loads, and new devices get
// their row.
#include "data/datastorage.h"

#include <json/writer.h>

#include "data/device/AddDeviceRequest.h"
#include "data/database/ClientData.h"
#include "data/device/DeviceEnvironment.h"
#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "data/device.h"
#include "data/room.h"
#include "thing/Thing.h"
#include "util/LogTags.h"

#include <exception>

namespace {

// loadDevices reads these columns by position, 0 for deviceId up to 5 for veskGroup, so a change
// to this list must change the indexes there too.
constexpr const char* loadSql = "SELECT deviceId, model, funct, roomId, thingId, veskGroup FROM device;";
// deviceId is left out on purpose: the database assigns the key, and insertDevice reads it back
// from lastInsertRowId.
constexpr const char* insertSql =
    "INSERT INTO device (model, funct, roomId, thingId, veskGroup) VALUES (?1, ?2, ?3, ?4, ?5);";

// A link column: NULL gives no object, an id the object when there is one; any other
// column type makes the row unreadable (false).
template <typename Object>
bool readLink(const SQLStatement& row, int column, std::shared_ptr<Object> (DataStorage::*find)(int64_t) const,
              const DataStorage& store, std::weak_ptr<Object>& out)
{
    if (row.isNull(column)) return true;
    int64_t id = 0;
    if (!row.getInt64(column, id)) return false;
    out = (store.*find)(id);
    return true;
}

} // namespace

// Rooms and things must be in their maps before this runs, because readLink looks them up there;
// load() runs its parts in that order. A query that cannot be prepared gives an empty list.
std::vector<std::shared_ptr<Device>> DataStorage::loadDevices(const std::shared_ptr<Database>& database)
{
    std::vector<std::shared_ptr<Device>> devices;
    {
        SQLStatement row(*database, loadSql);
        if (!row.isValid()) return devices;
        while (row.next()) {
            int64_t id = 0;
            if (!row.getInt64(0, id)) continue;
            std::string model;
            row.getText(1, model);
            std::string funct;
            row.getText(2, funct);
            std::weak_ptr<Room> room;
            std::weak_ptr<Thing> thing;
            // A row whose room or thing column cannot be read is skipped whole, rather than loaded
            // as a device without that link.
            if (!readLink(row, 3, &DataStorage::getRoom, *this, room)) continue;
            if (!readLink(row, 4, &DataStorage::getThing, *this, thing)) continue;
            std::string group;
            row.getText(5, group);
            // One device that cannot be built is left out; the rest of the home still loads.
            try {
                devices.push_back(std::make_shared<Device>(*deviceEnvironment_, database, id, model,
                                                           functionalityFromColumn(funct), room, std::move(thing),
                                                           std::move(group), false));
            } catch (const std::exception& error) {
                HL::log(HL::LogLevel::error, HL::LogTag::device, "cannot load device ", id, ": ", error.what());
            }
        }
    }
    // Attaching waits until the block above has ended the statement and every device of the list
    // is built.
    for (const std::shared_ptr<Device>& device : devices) device->attachToThing();
    return devices;
}

// The row, the client data and the name are stored in one transaction, and each failure returns
// null before the commit. The new device is not entered into devices_ here; that is left to the
// caller.
std::shared_ptr<Device> DataStorage::insertDevice(DeviceEnvironment& environment,
                                                  const std::shared_ptr<Database>& database,
                                                  const AddDeviceRequest& add, const std::shared_ptr<Thing>& thing,
                                                  HL::TemporaryStringView group, HL::TemporaryStringView name,
                                                  Message* request)
{
    // Locked once, so that the row and the room's sets below use the same room; an expired link
    // gives a null pointer.
    const std::shared_ptr<Room> room = add.room.lock();
    Transaction transaction(*database);
    {
        SQLStatement insert(*database, insertSql);
        // The first bind that fails stops the chain, and the insert is then not run. Without a
        // thing, both thingId and veskGroup are stored as NULL, whatever group was passed.
        const bool bound = insert.isValid() && insert.bindText(1, add.model, false) &&
                           bindFunctionality(insert, 2, add.functionality) &&
                           Device::bindRoomId(insert, 3, room.get()) &&
                           (thing ? insert.bindInt64(4, thing->id()) : insert.bindNull(4)) &&
                           (thing ? insert.bindText(5, group, false) : insert.bindNull(5));
        if (!bound || !insert.step()) return nullptr;
    }
    // The row id is taken before the client data and the name are written, as a further insert on
    // this connection would change it.
    auto device = std::make_shared<Device>(environment, database, database->lastInsertRowId(), add.model, add.functionality,
                                           add.room, std::weak_ptr<Thing>(thing), group.toString(), true);
    if (!device->clientData().update(add.client, request)) return nullptr;
    // An empty name stores no row and leaves the client data as add.client made it.
    if (!name.empty()) {
        const ClientData::Queries* queries = ClientData::queries(Component::device);
        SQLStatement insertName(*database, queries->upsert.c_str());
        Json::FastWriter writer;
        const Json::Value nameValue(name.data(), name.data() + name.size());
        if (!insertName.isValid() ||
            !ClientData::insert(insertName, writer, device->id(), "name", nameValue, request)) {
            return nullptr;
        }
        device->clientData().setText("name", name);
    }
    // The thing and the room hear of the device only after the commit, so a failed commit leaves
    // nothing to undo in them.
    if (!transaction.commit()) return nullptr;

    device->attachToThing();
    if (device->inRoom() && room) {
        device->updateRoomSets(*room);
        environment.motionLightDeviceInRoom(*room, *device, true);
    }
    return device;
}
