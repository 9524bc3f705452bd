#include "thing/Thing.h"

#include "data/SQLStatement.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "data/room.h"

#include <algorithm>

Thing::Thing(int64_t id, std::string name, ThingAddress address, std::weak_ptr<Room> room,
             std::shared_ptr<Database> database)
    : database_(std::move(database))
    , id_(id)
    , name_(std::move(name))
    , address_(std::move(address))
    , room_(std::move(room))
{
}

Thing::~Thing() = default;

void Thing::detachDevice(Device* device)
{
    devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

void Thing::chooseMainSensors(bool)
{
    // The choice among the temperature services belongs to the things subsystem.
}

Json::Value Thing::toJson() const
{
    Json::Value json(Json::objectValue);
    json["id"] = Json::Int64(id_);
    json["name"] = name_;
    json["addr"] = address_.toText();
    Json::Value& vesk = json["vesk"] = Json::Value(Json::objectValue);
    vesk["address"] = address_.toText();
    vesk["adapter_service"] = address_.adapter();
    Json::Value& devices = json["devices"] = Json::Value(Json::arrayValue);
    for (const Device* device : devices_) devices.append(Json::Int64(device->id()));
    const std::shared_ptr<Room> room = room_.lock();
    json["room"] = room ? Json::Value(Json::Int64(room->id())) : Json::Value();
    return json;
}

namespace ThingFactory {

std::vector<std::shared_ptr<Thing>> loadAll(const std::shared_ptr<Database>& database, const DataStorage& store)
{
    std::vector<std::shared_ptr<Thing>> things;
    SQLStatement statement(*database,
                           "SELECT thingId, thingName, roomId, adapterName, address, inclusionTopic, inclusionReport, "
                           "inclusionTime, updateTime FROM Thing NATURAL JOIN TechnologyAdapter;");
    while (statement.next()) {
        int64_t id = 0;
        if (!statement.getInt64(0, id)) continue;
        std::string name, adapter, address;
        statement.getText(1, name);
        statement.getText(3, adapter);
        statement.getText(4, address);
        int64_t roomId = 0;
        std::weak_ptr<Room> room;
        if (statement.getInt64(2, roomId)) room = store.getRoom(roomId);
        things.push_back(std::make_shared<Thing>(id, std::move(name), ThingAddress(std::move(adapter), std::move(address)),
                                                 std::move(room), database));
    }
    return things;
}

} // namespace ThingFactory
