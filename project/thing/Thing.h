#pragma once

#include "thing/ThingAddress.h"
#include "vesk/VeskService.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

class DataStorage;
class Database;
class Device;
class Room;

// The physical node behind one or more devices.
class Thing {
public:
    Thing(int64_t id, std::string name, ThingAddress address, std::weak_ptr<Room> room,
          std::shared_ptr<Database> database);
    virtual ~Thing();

    int64_t id() const { return id_; }
    const ThingAddress& address() const { return address_; }
    const std::vector<Device*>& devices() const { return devices_; }
    // The node's bus services, in the order its inclusion report lists them.
    const std::vector<VeskService>& services() const { return services_; }
    std::shared_ptr<Room> room() const { return room_.lock(); }
    // No main temperature sensor is stored for the thing: it is chosen once the model is loaded.
    bool mainSensorUndecided() const { return mainSensor_.empty(); }

    void attachDevice(Device* device) { devices_.push_back(device); }
    void detachDevice(Device* device);
    // Keeps or chooses the main temperature sensor among the services of its devices.
    void chooseMainSensors(bool quiet);

    Json::Value toJson() const;

protected:
    std::shared_ptr<Database> database_;

private:
    int64_t id_;
    std::string name_;
    ThingAddress address_;
    std::weak_ptr<Room> room_;
    std::vector<Device*> devices_;
    std::vector<VeskService> services_;
    std::string mainSensor_;
};

namespace ThingFactory {

// One thing per row of the Thing table, in row order; rooms are found in the store.
std::vector<std::shared_ptr<Thing>> loadAll(const std::shared_ptr<Database>& database, const DataStorage& store);

} // namespace ThingFactory
