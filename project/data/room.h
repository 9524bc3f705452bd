#pragma once

#include "callback/CallbackPromise.h"
#include "data/database/ClientData.h"
#include "data/rooms/DeviceSet.h"
#include "data/rooms/RoomEnvironment.h"
#include "data/rooms/RoomPropertySet.h"
#include "data/rooms/RoomSensorKind.h"
#include "data/rooms/SensorServiceSet.h"
#include "data/database/StoredProperties.h"
#include "data/roomtriggers/MagnetHeat.h"
#include "data/roomtriggers/MotionLight.h"
#include "enums/RoomType.h"
#include "request/Settable.h"
#include "util/EnumSet.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

class Area;
class Database;
class Device;
class Message;
class Transaction;
class RoomActionPlan;

// The members an add or edit request of a room gave.
enum class RoomField : uint8_t { area = 0, type = 1, outside = 2, triggers = 3, client = 4 };

// The room values' JSON forms: null for a negative humidity; "open", "closed" or null;
// "on", "off" or null.
Json::Value jsonFromHumidity(int humidity);
Json::Value jsonFromOpenState(int openState);
Json::Value jsonFromPower(int power);

// A room add or edit request, parsed and checked.
struct RoomEditRequest {
    Json::Value param;
    Json::Value client;
    HL::EnumSet<RoomField> given;
    std::shared_ptr<Area> area;
    HL::RoomType type;
    bool outside = false;
    const Json::Value* triggers = nullptr;
    bool valid = false;
};

// One room of the home: a row of the room table and an entry of the data store's room map.
// It sorts the devices that stand in it by role, makes room values of their readings,
// heats to its target, runs its motion light and magnet heat, answers its requests and
// announces every burst of changes once. Held by shared pointer; deferred calls and
// subscriptions hold its address, so it never moves. Main thread only.
//
// Values use sentinels: -10000 is "never set or nobody answered"; a temperature is known
// only above -500; a tri-state is -1 unknown, 0 false, 1 true; illuminance and humidity
// are known from 0.
class Room : public MessageInterfaces::Settable {
public:
    static constexpr double unknown = -10000.0;

    Room(std::shared_ptr<Database> database, int64_t id, HL::RoomType type, bool outside, std::weak_ptr<Area> area,
         bool isNew, RoomEnvironment& environment = RoomEnvironment::inert());
    ~Room() override;
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;

    using Areas = std::map<int64_t, std::shared_ptr<Area>>;

    // Every row of the room table, in row order; rows of the wrong types are left out, and
    // an area id that names none of the areas gives no area.
    static std::vector<std::shared_ptr<Room>> loadAll(const std::shared_ptr<Database>& database, const Areas& areas,
                                                      RoomEnvironment& environment);
    bool removeFromDatabase(Message* request);

    // --- the model (room.cpp)
    int64_t id() const { return id_; }
    HL::RoomType type() const { return type_; }
    bool outside() const { return outside_; }
    std::shared_ptr<Area> area() const { return area_.lock(); }
    ClientData& clientData() { return client_; }
    StoredProperties& properties() { return properties_; }
    RoomEnvironment& environment() const { return environment_; }
    // The client-data "name" when it is a non-empty string, else the type's display name.
    HL::StringView alias() const;

    std::optional<double> temperature() const;
    std::optional<double> desiredTemperature() const;
    std::optional<double> targetTemperature() const;
    std::optional<bool> presence() const;
    std::optional<bool> openState() const; // true: open
    std::optional<bool> smoke() const;
    std::optional<bool> waterLeakage() const;
    std::optional<double> illuminance() const;
    std::optional<double> humidity() const;
    double heatingDesired() const { return heatingDesired_; }
    int heatingPower() const { return heatingPower_; }
    int currentPresence() const { return currentPresence_; }
    int currentOpenState() const { return currentOpenState_; }
    const DeviceSet& lightSwitches() const { return lightSwitches_; }
    const DeviceSet& heatingSwitches() const { return heatingSwitches_; }
    const DeviceSet& temperatureSensors() const { return temperatureSensors_; }
    const DeviceSet& thermostats() const { return thermostats_; }
    const std::string& mainTemperatureSensor() const { return mainTemperatureSensor_.selected(); }
    MotionLight& motionLight() { return motionLight_; }
    MagnetHeat& magnetHeat() { return magnetHeat_; }

    // --- the JSON (room_json.cpp)
    Json::Value toJson() const;
    // Its text, written without the tree.
    std::string toJsonText() const;

    // --- change notifications (room_notify.cpp)
    // Records changes[group][key] = value and the property; sends at once outside a scope.
    void markChanged(const char* group, const char* key, RoomProperty property, const Json::Value& value);
    void markChanged(const char* group, const char* key, const Json::Value& value);
    // The configuration or the device membership changed: the next notification is an edit.
    void setEdited() { edited_ = true; }
    void sendChangeNotification();
    // A RoomNotifyTransaction whose two ends lie in different calls.
    void beginChanges() { ++notifyDepth_; }
    void endChanges();

    // --- devices and sensor aggregation (room_devices.cpp)
    void addDevice(Device& device);
    void removeDevice(Device& device);
    void sensorChanged(RoomSensorKind kind, Device* device, bool membershipChanged);
    void initialize();
    void deviceTypeChanged(Device& device);

    // --- heating (room_heating.cpp)
    void setHeatingDesired(double desired);
    void updateHeating();
    void switchHeating(int power);
    void scheduleHeatingRefresh();
    void refreshHeating();

    // --- requests (room_requests.cpp)
    // Checks an add or edit request; the first failing check answers the request.
    static RoomEditRequest validateEdit(const Areas& areas, Message& request);
    bool applyEdit(const Areas& areas, Message* request);
    // What the room's devices do under an edit's new settings, once the edit is stored.
    using FollowUps = std::vector<void (*)(Room& room)>;
    bool validateSet(const Json::Value& param, Message* request) override;
    bool set(const Json::Value& param, Message* request) override;
    // A number from 5.0 to 50.0.
    static bool checkNumber(HL::TemporaryStringView name, const Json::Value& value, Message* request);

private:
    friend class RoomHeatingTransaction;
    friend class RoomIgnoreDeviceTransaction;
    friend class TriggerPlanTransaction;

    // The members of the JSON's "param" groups in the tree, and the same "param" written as
    // text straight from the room's values (room_json.cpp).
    template <typename Groups>
    void writeParam(Groups& groups) const;
    // The stored form of the heating power, unknown included, and back; any other text is off
    // (room_heating.cpp).
    static const char* storedPowerText(int power);
    static int powerOfStoredText(std::string_view text);
    void appendParamText(std::string& out) const;
    void tellTemperatureReceivers();
    void adoptSetpoint(Device* thermostat);
    // Switches a heater that joins the room to the room's heating power.
    void switchJoiningHeater(const std::shared_ptr<Device>& heater);
    void commandHeatingSwitch(const std::shared_ptr<Device>& heater, bool want);
    void sendTargetToThermostats();
    // The edit in one transaction: true once committed, with what its devices are to follow.
    bool storeEdit(const RoomEditRequest& edit, Message* request, FollowUps& followUps);
    // Each stores one field in the edit's transaction; its rollback gives the field back.
    bool storeType(Transaction& transaction, HL::RoomType type, Message* request);
    bool storeOutside(Transaction& transaction, bool outside, Message* request);
    bool storeArea(Transaction& transaction, const std::shared_ptr<Area>& area, Message* request);

    std::shared_ptr<Database> database_;
    int64_t id_;
    HL::RoomType type_;
    bool outside_;
    std::weak_ptr<Area> area_;
    RoomEnvironment& environment_;
    StoredProperties properties_;
    ClientData client_;
    DeviceSet temperatureSensors_;
    DeviceSet temperatureReceivers_;
    DeviceSet heatingSwitches_;
    DeviceSet lightSwitches_;
    DeviceSet blinds_;
    DeviceSet presenceSensors_;
    DeviceSet openSensors_;
    DeviceSet illuminanceSensors_;
    DeviceSet smokeSensors_;
    DeviceSet waterLeakSensors_;
    DeviceSet humiditySensors_;
    DeviceSet thermostats_;
    SensorServiceSet mainTemperatureSensor_;
    double currentTemperature_ = unknown;
    double heatingDesired_;
    double heatingTarget_;
    int heatingPower_;
    int currentPresence_ = -1;
    double currentIlluminance_ = unknown;
    int currentOpenState_ = -1;
    int currentSmoke_ = -1;
    int currentWaterLeakage_ = -1;
    int currentHumidity_ = -10000;
    std::multiset<const Device*> ignoredDevices_;
    int32_t notifyDepth_ = 0;
    int32_t heatingDepth_ = 0;
    RoomActionPlan* triggerPlan_ = nullptr;
    Json::Value changes_{Json::objectValue};
    RoomPropertySet changedProperties_;
    bool edited_ = false;
    CallbackPromise heatingRefresh_;
    MotionLight motionLight_;
    MagnetHeat magnetHeat_;
};

// Batches a room's change notifications: the end of the outermost guard sends them once.
class RoomNotifyTransaction {
public:
    explicit RoomNotifyTransaction(Room& room);
    ~RoomNotifyTransaction();
    RoomNotifyTransaction(const RoomNotifyTransaction&) = delete;
    RoomNotifyTransaction& operator=(const RoomNotifyTransaction&) = delete;

private:
    Room& room_;
};

// Batches heating re-evaluations: the end of the outermost guard runs one.
class RoomHeatingTransaction {
public:
    explicit RoomHeatingTransaction(Room& room);
    ~RoomHeatingTransaction();
    RoomHeatingTransaction(const RoomHeatingTransaction&) = delete;
    RoomHeatingTransaction& operator=(const RoomHeatingTransaction&) = delete;

private:
    Room& room_;
};

// Leaves a device out of the room's setpoint pushes while the room adopts its value.
class RoomIgnoreDeviceTransaction {
public:
    RoomIgnoreDeviceTransaction(Room& room, const Device& device);
    ~RoomIgnoreDeviceTransaction();
    RoomIgnoreDeviceTransaction(const RoomIgnoreDeviceTransaction&) = delete;
    RoomIgnoreDeviceTransaction& operator=(const RoomIgnoreDeviceTransaction&) = delete;

private:
    Room& room_;
    const Device* device_;
};

// Hands the room's device actions to a run's plan. A guard opened while the room holds a
// plan already leaves it in place and, at its end, does not clear it.
class TriggerPlanTransaction {
public:
    TriggerPlanTransaction(Room& room, RoomActionPlan& plan);
    ~TriggerPlanTransaction();
    TriggerPlanTransaction(const TriggerPlanTransaction&) = delete;
    TriggerPlanTransaction& operator=(const TriggerPlanTransaction&) = delete;

private:
    Room* room_ = nullptr;
};
