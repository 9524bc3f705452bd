/*
 * Derives the rooms of a device set and hands them out as JSON. The set's add, remove, clear and
 * change calls end in update, which rebuilds the list from the store and, when it differs, drops
 * the kept text and marks the property changed unless silent.
 */
#include "triggers/properties/ServiceDeviceRoomSet.h"

#include <unordered_set>

#include "data/datastorage.h"
#include "data/device.h"
#include "data/room.h"
#include "triggers/interfaces/ServiceValue.h"
#include "triggers/properties/ServiceDeviceOrderedSet.h"

ServiceDeviceRoomSet::ServiceDeviceRoomSet(std::string name, ServiceValue& service, ServiceDeviceOrderedSet& source)
    : ServiceReadOnlyProperty(std::move(name), service), source_(&source)
{
    source.addListener(this);
    update(true);
}

ServiceDeviceRoomSet::~ServiceDeviceRoomSet()
{
    // The pointer is null when the source went first, since onSetDestroyed clears it.
    if (source_) source_->removeListener(this);
}

void ServiceDeviceRoomSet::toJson(Json::Value& out) const
{
    out = Json::Value(Json::arrayValue);
    for (int64_t id : rooms_) out.append(Json::Int64(id));
}

void ServiceDeviceRoomSet::appendJsonText(std::string& out) const
{
    if (text_.empty()) appendIdsJsonText(rooms_, text_);
    out += text_;
}

void ServiceDeviceRoomSet::update(bool silent)
{
    const DataStorage* store = service().dataStorage();
    if (!source_ || !store) return;
    std::vector<int64_t> rooms;
    std::unordered_set<int64_t> seen;
    for (int64_t deviceId : source_->ids()) {
        const std::shared_ptr<Device> device = store->getDevice(deviceId);
        const std::shared_ptr<Room> room = device ? device->room().lock() : nullptr;
        // Devices in rooms 5, 3, 5 give the list 5, 3: the second insert of 5 reports false.
        if (room && seen.insert(room->id()).second) rooms.push_back(room->id());
    }
    // Order counts here: 5, 3 becoming 3, 5 is a change.
    if (rooms == rooms_) return;
    rooms_ = std::move(rooms);
    text_.clear();
    if (!silent) markChanged();
}
