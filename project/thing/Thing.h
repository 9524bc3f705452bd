#pragma once

#include "enums/TimeStamp.h"
#include "thing/ThingAddress.h"
#include "util/StringView.h"
#include "vesk/VeskService.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

class DataStorage;
class Database;
class Device;
class Message;
class Room;
class VeskThing;

// A thing's main temperature sensor: the address of one of its "sensor_temp" services.
// Undecided while no choice was ever stored for the thing; a cleared choice stays cleared.
struct MainThingSensor {
    std::string serviceAddr;
    bool undecided = false;
};

// The physical node behind one or more devices: a node an adapter reports on the bus, or an
// EnOcean device the hub drives itself. Owned by the data store; its devices attach and
// detach themselves. Main thread only.
class Thing {
public:
    Thing(int64_t id, std::string name, ThingAddress address, std::weak_ptr<Room> room, TimeStamp inclusionTime,
          TimeStamp updateTime, std::shared_ptr<Database> database);
    virtual ~Thing() = 0;
    Thing(const Thing&) = delete;
    Thing& operator=(const Thing&) = delete;

    // The name the thing presents while the user gave it none.
    virtual HL::StringView name() const = 0;
    // The kind's own members of the thing JSON's "props".
    virtual Json::Value extraJson() const = 0;
    // The thing as a node of an adapter, or null for a thing of another kind.
    virtual const VeskThing* vesk() const { return nullptr; }

    int64_t id() const { return id_; }
    const ThingAddress& address() const { return address_; }
    const std::vector<Device*>& devices() const { return devices_; }
    // The node's services, in the order its inclusion report lists them.
    const std::vector<VeskService>& services() const { return services_; }
    // The room the thing was placed in; a kind whose place follows its device's says so.
    virtual std::shared_ptr<Room> room() const { return room_.lock(); }
    const std::shared_ptr<Database>& database() const { return database_; }

    void attachDevice(Device* device) { devices_.push_back(device); }
    void detachDevice(Device* device);
    // The enabled services that list the group, in the thing's order.
    std::vector<VeskService> servicesOfGroup(HL::TemporaryStringView group) const;

    Json::Value toJson() const;
    // The thing's edit notification, to every app client and on the bus through the store.
    void notifyChanged(const DataStorage& store) const;

    // --- the Thing table (Thing_table.cpp)
    // A new row, with its adapter's row when the adapter is new; the new id, or none and
    // nothing written.
    static std::optional<int64_t> insertRow(Database& database, HL::TemporaryStringView name,
                                            const ThingAddress& address, std::optional<int64_t> roomId,
                                            HL::TemporaryStringView topic, HL::TemporaryStringView report,
                                            TimeStamp time);
    // The app's rename and move; answers the request on failure. The database is written
    // first, the thing changes after the commit, and its notification goes out before the
    // caller's success answer. A new room is looked up in the store.
    bool edit(Message* request, const DataStorage& store);
    bool deleteRow(Database& database) const;
    // The rows of the devices and the thing in one transaction; on success the devices
    // are detached and the thing has none.
    bool deleteWithDevices(Database& database);
    // Answers the request, when it is not answered yet, with the text; always false.
    static bool respondError(Message* request, HL::TemporaryStringView text);

    // --- the main temperature sensor (Thing_mainsensor.cpp)
    bool isMainSensor(const VeskService& service) const;
    bool mainSensorUndecided() const { return mainSensor_.undecided; }
    static bool storeMainSensor(Database* database, int64_t thingId, HL::TemporaryStringView serviceName,
                                HL::TemporaryStringView serviceAddr);
    bool setMainSensor(const VeskService& service);
    bool clearMainSensor(const VeskService& service);
    // Keeps the main sensor while its service is enabled, else chooses the first enabled
    // "sensor_temp" service of one of the devices; quiet refreshes that device's services
    // JSON instead of announcing it.
    bool chooseMainSensors(bool quiet);

protected:
    void setServices(std::vector<VeskService> services) { services_ = std::move(services); }
    std::vector<VeskService>& mutableServices() { return services_; }
    void setUpdateTime(TimeStamp time) { updateTime_ = time; }

private:
    void loadMainSensor();

    int64_t id_;
    std::string thingName_;
    ThingAddress address_;
    std::vector<Device*> devices_;
    std::weak_ptr<Room> room_;
    MainThingSensor mainSensor_;
    TimeStamp inclusionTime_;
    TimeStamp updateTime_;
    std::shared_ptr<Database> database_;
    std::vector<VeskService> services_;
};

// The first device of the list whose group is one of the service's groups; none for a
// disabled service.
Device* deviceOfService(const VeskService& service, HL::TemporaryView<Device*> devices);

// A device's change that is no property value (its services, its type): its services JSON
// is rebuilt and it sends an edit notification.
void announceDevice(Device& device);

namespace ThingFactory {

// One thing per row of the Thing table, in row order; rooms are found in the store. A row
// that cannot be read is logged and skipped.
std::vector<std::shared_ptr<Thing>> loadAll(const std::shared_ptr<Database>& database, const DataStorage& store);

} // namespace ThingFactory
