/*
 * Carries what all kinds of things share: the list of attached devices, the lookup of enabled
 * services by group, and the JSON that notifyChanged sends. A derived class supplies the default
 * name and the props, which toJson asks for through virtual calls. Devices are held as plain
 * pointers, so each one has to be detached before it is destroyed. deviceOfService joins the two
 * lists by matching a service's groups with a device's group.
 */
#include "thing/Thing.h"

#include "data/device/DeviceEnvironment.h"
#include "data/datastorage.h"
#include "data/device/DevicePropertyTransaction.h"
#include "data/device.h"
#include "data/room.h"
#include "request/Message.h"
#include "request/Notify.h"

#include <algorithm>

namespace {

constexpr const char* unrecordedTime = "1970-01-01 00:00:00 +0000";

} // namespace

Thing::Thing(int64_t id, std::string name, ThingAddress address, std::weak_ptr<Room> room, TimeStamp inclusionTime,
             TimeStamp updateTime, std::shared_ptr<Database> database)
    : id_(id),
      thingName_(std::move(name)),
      address_(std::move(address)),
      room_(std::move(room)),
      inclusionTime_(inclusionTime),
      updateTime_(updateTime),
      database_(std::move(database))
{
    // Needs id_ and database_, both set by now; services_ is still empty, so the stored address is
    // not compared with any service here.
    loadMainSensor();
}

// Pure virtual in the class, yet derived destructors call it, so it needs a body.
Thing::~Thing() = default;

void Thing::detachDevice(Device* device)
{
    devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

std::vector<VeskService> Thing::servicesOfGroup(HL::TemporaryStringView group) const
{
    std::vector<VeskService> result;
    for (const VeskService& service : services_) {
        if (service.isEnabled() && service.inGroup(group)) result.push_back(service);
    }
    return result;
}

Json::Value Thing::toJson() const
{
    Json::Value json(Json::objectValue);
    json["id"] = Json::Int64(id_);
    const HL::StringView shown = thingName_.empty() ? name() : HL::StringView(thingName_);
    json["name"] = Json::Value(shown.data(), shown.data() + shown.size());
    Json::Value& vesk = json["vesk"] = Json::Value(Json::objectValue);
    vesk["address"] = address_.address();
    vesk["adapter_service"] = address_.adapter();
    json["addr"] = address_.toText();
    Json::Value& devices = json["devices"] = Json::Value(Json::arrayValue);
    for (const Device* device : devices_) devices.append(Json::Int64(device->id()));
    json["props"] = extraJson();
    const std::shared_ptr<Room> room = this->room();
    // A thing in no room shows null, not 0.
    json["room"] = room ? Json::Value(Json::Int64(room->id())) : Json::Value();
    if (inclusionTime_.isSet()) {
        TimeStamp::format(inclusionTime_, json["added_at"]);
    } else {
        json["added_at"] = unrecordedTime;
    }
    return json;
}

void Thing::notifyChanged(const DataStorage& store) const
{
    Json::Value json = toJson();
    store.broadcast(Notify::edited(Component::thing, id_, json));
}

bool Thing::respondError(Message* request, HL::TemporaryStringView text)
{
    // An answer already given stays; the constant false lets callers fail and answer in one return
    // statement.
    if (request && !request->isAnswered()) request->respondError(text);
    return false;
}

Device* deviceOfService(const VeskService& service, HL::TemporaryView<Device*> devices)
{
    if (!service.isEnabled()) return nullptr;
    for (Device* device : devices) {
        // The order of the devices decides, not that of the service's groups.
        if (service.inGroup(device->group())) return device;
    }
    return nullptr;
}

void announceDevice(Device& device)
{
    DevicePropertyTransaction batch(device);
    device.servicesJson();
    device.setFieldsChanged();
}
