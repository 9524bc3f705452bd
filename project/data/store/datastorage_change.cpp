/*
 * Adds objects to the home and removes them, keeping database, memory, app notifications and
 * listeners in a fixed order. An add stores the object first, then puts it into its map, publishes
 * it and tells the add listeners. A removal tells the pre-delete listeners, deletes inside a
 * transaction together with what the deleting listeners write, and touches the map only after the
 * commit, so a refused delete leaves the model as it was. EnOcean things follow their device
 * instead: they have no transaction here and are kept in two maps, by id and by address.
 */
#include "data/datastorage.h"

#include "data/device/AddDeviceRequest.h"
#include "data/database/SQLStatement.h"
#include "data/database/StoredProperties.h"
#include "data/database/Transaction.h"
#include "data/rooms/area.h"
#include "data/database.h"
#include "data/device.h"
#include "data/scenes/housemode.h"
#include "data/room.h"
#include "data/scenes/shortcut.h"
#include "message/MessageTranceiver.h"
#include "request/Message.h"
#include "request/Notify.h"
#include "request/RequestError.h"
#include "thing/EnOceanThing.h"
#include "thing/Thing.h"
#include "timers/Timer.h"

namespace {

// The JSON an "add" notification carries: a device's with its services.
template <typename T>
Json::Value addedJson(const T& object)
{
    return object.toJson();
}

Json::Value addedJson(const Device& device) { return device.toJson(true); }

} // namespace

// Called once the object is stored. It enters the map before anybody is told, so that a listener
// looking up the id finds it. The object parameter holds it throughout, even if a listener removes
// it from the map again.
template <typename T, typename Map>
std::shared_ptr<T> DataStorage::addToModel(Component component, Map& map, std::shared_ptr<T> object)
{
    const int64_t id = object->id();
    map[id] = object;
    publishAdded(component, addedJson(*object));
    addListeners_.notify(&DataInterfaces::AddListener::onAdd, component, id);
    return object;
}

// Returns null on any failure, and then the room has not entered rooms_. Everything the new room
// needs in the database, its row, client data and a heating target per house mode, is written
// within one transaction.
std::shared_ptr<Room> DataStorage::addRoom(Message* request)
{
    if (!request) return nullptr;
    RoomEditRequest edit = Room::validateEdit(areas_, *request);
    if (!edit.valid) return nullptr;
    if (!HL::respondIfFailed(!edit.given.contains(RoomField::triggers), request,
                             "param.triggers is only supported for edit requests"))
        return nullptr;
    std::shared_ptr<Room> room;
    {
        Transaction transaction(database_.get());
        if (!HL::respondIfFailed(transaction.isActive(), request, "failed to start a transaction")) return nullptr;
        SQLStatement insert(*database_, "INSERT INTO room (roomType, outside, areaId) VALUES (?1, ?2, ?3);");
        if (!HL::respondIfFailed(insert.isValid(), request, "failed to prepare statement")
            || !HL::respondIfFailed(insert.bindText(1, edit.type.name(), true), request, "failed to bind room type")
            || !HL::respondIfFailed(insert.bindInt(2, edit.outside ? 1 : 0), request, "failed to bind outside state")
            || !HL::respondIfFailed(edit.area ? insert.bindInt64(3, edit.area->id()) : insert.bindNull(3), request,
                                    "failed to bind area")
            || !HL::respondIfFailed(insert.step(), request, "failed to store room"))
            return nullptr;
        // Lets go of the finished INSERT, so that it is no longer prepared while the later writes
        // and the commit run.
        insert = SQLStatement();
        // The row id is read before the client data and heating targets are written, as a further
        // insert on the same connection would change what lastInsertRowId gives.
        room = std::make_shared<Room>(database_, database_->lastInsertRowId(), edit.type, edit.outside, edit.area, true,
                                      *roomEnvironment_);
        if (edit.given.contains(RoomField::client) && !room->clientData().update(edit.client, request)) return nullptr;
        for (const auto& [name, mode] : houseModes_)
            if (!HL::respondIfFailed(mode->storeNewRoom(room->id()), request, "failed to store the room's heating targets"))
                return nullptr;
        if (!HL::respondIfFailed(transaction.commit(), request, "failed to commit transaction")) return nullptr;
    }
    // Reached only after the commit, and before the room is published or any listener hears of it.
    room->initialize();
    return addToModel(Component::room, rooms_, std::move(room));
}

std::shared_ptr<Area> DataStorage::addArea(Message* request)
{
    std::shared_ptr<Area> area = Area::create(database_, *roomEnvironment_, request);
    return area ? addToModel(Component::area, areas_, std::move(area)) : nullptr;
}

std::shared_ptr<Device> DataStorage::addDevice(const AddDeviceRequest& add, Message* request)
{
    std::shared_ptr<Device> device = insertDevice(*deviceEnvironment_, database_, add, nullptr, "", add.name, request);
    return device ? addToModel(Component::device, devices_, std::move(device)) : nullptr;
}

std::shared_ptr<Shortcut> DataStorage::addShortcut(Message* request)
{
    if (!request) return nullptr;
    std::shared_ptr<Shortcut> shortcut = Shortcut::create(*this, *request);
    return shortcut ? addToModel(Component::shortcut, shortcuts_, std::move(shortcut)) : nullptr;
}

std::shared_ptr<Timer> DataStorage::addTimer(Message* request, const std::tm& now)
{
    if (!request) return nullptr;
    std::shared_ptr<Timer> timer = Timer::create(*this, *request, now);
    return timer ? addToModel(Component::timer, timers_, std::move(timer)) : nullptr;
}

// Safe to call again for the same device: a thing already there is returned as it is, with nothing
// published. With notify false a new thing joins the maps silently.
std::shared_ptr<Thing> DataStorage::addEnOceanThing(Device& device, bool notify)
{
    // A thing made for a device takes the device's id negated, so device 12 has thing -12;
    // removeEnOceanThing derives the id the same way.
    const int64_t id = -device.id();
    if (std::shared_ptr<Thing> existing = getThing(id)) return existing;
    std::shared_ptr<Thing> thing = std::make_shared<EnOceanThing>(device, database_);
    things_.try_emplace(id, thing);
    // An address already in use keeps its earlier thing; the new one is then found by id alone.
    thingsByAddress_.try_emplace(thing->address(), thing);
    if (notify) {
        // Taken before publishing, so a listener that registers while the notification goes out is
        // not called for this thing.
        const std::vector<DataInterfaces::AddListener*> snapshot = addListeners_.snapshot();
        publishThingAdded(*thing);
        notifyAddListeners(snapshot, Component::thing, id);
    }
    return thing;
}

void DataStorage::publishAdded(Component component, const Json::Value& json) const
{
    Json::Value param = json;
    broadcast(Notify::added(component, param));
}

void DataStorage::publishThingAdded(const Thing& thing) const
{
    publishAdded(Component::thing, thing.toJson());
}

void DataStorage::publishDeviceAdded(const Device& device) const
{
    publishAdded(Component::device, device.toJson(true));
}

void DataStorage::notifyAddListeners(const std::vector<DataInterfaces::AddListener*>& snapshot, Component component,
                                     int64_t id) const
{
    addListeners_.notify(snapshot, &DataInterfaces::AddListener::onAdd, component, id);
}

// The common path of the removals. ownDelete runs inside the transaction and may refuse; leave
// runs after the commit, while the object is still in the map. request may be null, as
// removeDevice shows.
template <typename Map, typename OwnDelete, typename Leave>
bool DataStorage::removeFromModel(Component component, Map& map, int64_t id, Message* request, OwnDelete ownDelete,
                                  Leave leave)
{
    if (!map.contains(id)) return HL::respondIfFailed(false, request, "not found");
    preDeleteListeners_.notify(&DataInterfaces::PreDeleteListener::onPreDelete, component, id);
    // Held for its own delete even if a listener let go of the map's entry.
    const auto entry = map.find(id);
    // Looked up only now, as a pre-delete listener may have changed the map since the check above.
    if (entry == map.end()) return false;
    const auto object = entry->second;
    {
        Transaction transaction(database_.get());
        // No error is added here when ownDelete fails: the callbacks carry the request themselves.
        if (!HL::respondIfFailed(transaction.isActive(), request, "failed to start a transaction") ||
            !ownDelete(*object))
            return false;
        deletingListeners_.notify(&DataInterfaces::DeletingListener::onDeleting, component, id);
        if (!HL::respondIfFailed(transaction.commit(), request, "failed to commit transaction")) return false;
    }
    // From here on nothing can refuse: the row is gone from the database, and memory follows.
    leave(*object);
    dropFromModel(component, map, id);
    return true;
}

// The entry goes first, so that a listener told of the delete no longer finds the object under its
// id.
template <typename Map>
void DataStorage::dropFromModel(Component component, Map& map, int64_t id)
{
    map.erase(id);
    publishDeleted(component, id);
    deleteListeners_.notify(&DataInterfaces::DeleteListener::onDelete, component, id);
}

bool DataStorage::removeDevice(const Device& device)
{
    // A delete that does not reach the file leaves the device whole: in its room, with its thing.
    return removeFromModel(Component::device, devices_, device.id(), nullptr,
                           [](Device& stored) { return stored.deleteFromDatabase(nullptr); },
                           [](Device& stored) { stored.leaveModel(); });
}

// The in-memory half of a removal: it opens no transaction and does not tell the deleting
// listeners, but the pre-delete and delete listeners and the app hear of it as in removeDevice. An
// unknown device is ignored.
void DataStorage::forgetDevice(const Device& device)
{
    const int64_t id = device.id();
    if (!devices_.contains(id)) return;
    preDeleteListeners_.notify(&DataInterfaces::PreDeleteListener::onPreDelete, Component::device, id);
    // Held for its own end even if a listener let go of the map's entry.
    const auto entry = devices_.find(id);
    if (entry == devices_.end()) return;
    const std::shared_ptr<Device> held = entry->second;
    held->leaveModel();
    dropFromModel(Component::device, devices_, id);
}

// The database half alone: the row and what the deleting listeners keep about it go in one commit.
// Neither devices_ nor the app's view changes, and the id need not be in the model.
bool DataStorage::removeDeviceRow(int64_t id)
{
    Transaction transaction(database_.get());
    if (!transaction.isActive() || !Device::deleteRow(*database_, id)) return false;
    deletingListeners_.notify(&DataInterfaces::DeletingListener::onDeleting, Component::device, id);
    return transaction.commit();
}

bool DataStorage::removeRoom(int64_t id, Message* request)
{
    return removeFromModel(Component::room, rooms_, id, request,
                           [request](Room& room) { return room.removeFromDatabase(request); });
}

bool DataStorage::removeArea(int64_t id, Message* request)
{
    return removeFromModel(Component::area, areas_, id, request,
                           [request](Area& area) { return area.removeFromDatabase(request); });
}

bool DataStorage::removeTimer(int64_t id, Message* request)
{
    return removeFromModel(Component::timer, timers_, id, request,
                           [request](Timer& timer) { return timer.removeFromDatabase(request); });
}

bool DataStorage::removeShortcut(int64_t id, Message* request)
{
    return removeFromModel(Component::shortcut, shortcuts_, id, request,
                           [request](Shortcut& shortcut) { return shortcut.removeFromDatabase(request); });
}

void DataStorage::removeEnOceanThing(Device& device)
{
    const int64_t thingId = -device.id();
    // The local pointer keeps the thing alive past its removal from things_, as its address is
    // still needed to find the second entry.
    if (std::shared_ptr<Thing> thing = getThing(thingId)) {
        notifyThingPreDelete(thingId);
        things_.erase(thingId);
        const auto byAddress = thingsByAddress_.find(thing->address());
        // The entry may belong to another thing that had the address first, so it is erased only
        // if it is this one.
        if (byAddress != thingsByAddress_.end() && byAddress->second == thing) thingsByAddress_.erase(byAddress);
        // Listeners hear of the delete before the app does, the reverse of the order in
        // dropFromModel.
        notifyThingDeleted(thingId);
        publishThingDeleted(thingId);
    }
    // The device's link to the thing is weak: with the thing gone it leads nowhere.
}

// A delete notification carries just the id, as the object may already be gone.
void DataStorage::publishDeleted(Component component, int64_t id) const
{
    broadcast(
        Notify(Command::delete_, component, Json::Value(Json::Int64(id)), Json::Value()));
}

void DataStorage::publishThingDeleted(int64_t thingId) const
{
    publishDeleted(Component::thing, thingId);
}

void DataStorage::notifyThingPreDelete(int64_t thingId) const
{
    preDeleteListeners_.notify(&DataInterfaces::PreDeleteListener::onPreDelete, Component::thing, thingId);
}

void DataStorage::notifyThingDeleted(int64_t thingId) const
{
    deleteListeners_.notify(&DataInterfaces::DeleteListener::onDelete, Component::thing, thingId);
}
