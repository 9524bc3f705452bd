#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <json/value.h>

#include "data/database/ClientData.h"
#include "data/devicestates/DeviceStates.h"
#include "data/device/DeviceTypeProp.h"
#include "data/device/FunctionalityProp.h"
#include "driver/ColorState.h"
#include "driver/CommandResult.h"
#include "driver/DeviceStateValues.h"
#include "driver/LevelRange.h"
#include "enums/RoomType.h"
#include "enums/SirenMode.h"
#include "request/Settable.h"
#include "property/CapabilitySet.h"
#include "property/PropertySet.h"
#include "util/StringView.h"

class Database;
class DeviceEnvironment;
struct Driver;
class LearnHandler;
class Message;
class Room;
class SQLStatement;
class StoredProperties;
class Thing;
class VeskAlarmEventView;
class VeskMessage;
class VeskService;
class VeskZwaveParameter;

// One logical device of the home (a switch, a dimmer channel, a sensor, a siren): one
// row of the device table. It reads every value and sends every command through its
// driver, batches its changes into one notification, joins and leaves its room and
// thing, and validates and applies the app's set requests. Always made with make_shared;
// the data store owns it, everyone else keeps a weak reference. Main thread only.
class Device : public MessageInterfaces::Settable, public std::enable_shared_from_this<Device> {
public:
    Device(DeviceEnvironment& environment, std::shared_ptr<Database> database, int64_t id, const std::string& model, Functionality functionality,
           const std::weak_ptr<Room>& room, std::weak_ptr<Thing> thing, std::string group, bool isNew);
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Set requests (device_set.cpp): the whole request is validated before anything is
    // applied; the members are then applied in byte order of their names, and the first
    // one that cannot be carried out answers the request and stops the rest.
    bool validateSet(const Json::Value& param, Message* request) override;
    bool set(const Json::Value& param, Message* request) override;
    bool applyProperty(HL::TemporaryStringView name, const Json::Value& value, Message* request);

    // Members.
    DeviceEnvironment& environment() const { return environment_; }
    const std::shared_ptr<Database>& database() const { return database_; }
    int64_t id() const { return id_; }
    const std::string& model() const { return model_; }
    const std::shared_ptr<StoredProperties>& storedProperties() const { return storedProperties_; }
    DeviceTypeProp& deviceType() { return deviceType_; }
    const DeviceTypeProp& deviceType() const { return deviceType_; }
    FunctionalityProp& functionality() { return functionality_; }
    const FunctionalityProp& functionality() const { return functionality_; }
    DeviceStates& states() { return states_; }
    const std::weak_ptr<Room>& room() const { return room_; }
    const std::weak_ptr<Thing>& thing() const { return thing_; }
    const std::string& group() const { return group_; }
    ClientData& clientData() { return clientData_; }
    const ClientData& clientData() const { return clientData_; }
    const std::shared_ptr<Driver>& driver() const { return driver_; }
    bool inRoom() const { return inRoom_; }
    uint32_t problemFlags() const { return problemFlags_; }

    // What a device edit changes; its validation and storage are the edit's own.
    void chooseRoom(const std::shared_ptr<Room>& room) { room_ = room; }
    void chooseFunctionality(Functionality functionality);
    void chooseType(DeviceType type, DeviceSubtype subtype);
    void useDefaultFunctionality();
    // The functionality and the type follow the driver's capabilities and type choices.
    void refreshFromDriver();

    // Driver accessors; none of them asks whether the driver is learned.
    bool isVesk() const;
    const CapabilitySet& capabilities() const;
    bool hasCapability(Capability capability) const;
    std::optional<uint32_t> address() const;
    bool isDirect() const;
    bool isLearned() const;
    void stopLearning();

    // Reads through the driver (device_commands.cpp): true and the value when the driver
    // is learned, implements the interface and the value is in range.
    bool power(bool& out) const;
    bool dimValue(int& out) const;
    bool temperature(double& out) const;
    bool wattage(double& out) const;
    bool energy(double& out) const;
    bool presence(bool& out) const;
    bool openState(bool& out) const;
    bool illuminance(double& out) const;
    bool smoke(bool& out) const;
    bool waterLeakage(bool& out) const;
    bool position(int& out) const;
    bool target(int& out) const;
    bool moveState(SimpleBlindMoveState& out) const;
    bool shutterState(ShutterState& out) const;
    bool targetTemperature(double& out) const;
    bool batteryLevel(BatteryLevel& out) const;
    bool batteryPercentage(int& out) const;
    bool humidity(int& out) const;
    bool lockState(LockState& out) const;
    bool autoLock(AutoLockState& out) const;
    bool color(ColorState& out) const;
    bool thermostatMode(HL::StringView& out) const;
    bool sirenState(SirenState& out) const;
    bool uv(double& out) const;

    // Commands: true when the driver accepted the command for sending. Switching, dimming
    // and setpoints also tell the retry service which report to wait for, and are true too
    // when the driver failed them for the link alone: the retry service holds them and sends
    // them once the link is back.
    bool setPower(bool on);
    bool dim(int level);
    bool setTargetTemperature(double temperature);
    bool tellTemperature(double temperature);
    bool silenceSiren(HL::RoomType roomType);
    bool triggerSiren(HL::SirenMode mode, HL::RoomType roomType);
    bool setThermostatMode(HL::TemporaryStringView mode);
    bool setColor(ColorState color);
    bool setAutoLock(AutoLockState state);
    bool setLockState(LockState state);
    bool runBlind(int position);
    bool setMoveState(SimpleBlindMoveState state);
    bool startLearning(Message* request, LearnHandler* learnHandler);
    // Without the learned test: configuration waits in the driver until the node wakes.
    bool setZwaveConfigParameters(HL::View<VeskZwaveParameter> parameters);
    // The retry service's re-sends: no log line and no new expectation.
    CommandResult sendPower(bool on);
    CommandResult sendDimLevel(int level);
    CommandResult sendTargetTemperature(double temperature);

    // The device JSON (device_json.cpp).
    Json::Value toJson(bool withServices) const;
    // The text of toJson(withServices), written without the tree, and the object of the
    // changed properties' members of its "param", as a change notification shows them.
    struct JsonText {
        std::string json;
        std::string changes;
    };
    JsonText toJsonText(bool withServices, const HL::PropertySet& changed) const;
    using IntRead = bool (Device::*)(int&) const;
    using RangeRead = std::optional<LevelRange> (Device::*)() const;
    // A driver level as a percent from 0 to 100.
    std::optional<int> levelInfo(IntRead valueRead, RangeRead rangeRead) const;
    std::optional<LevelRange> dimmerRange() const;
    std::optional<LevelRange> blindRange() const;
    const HL::PropertySet& pollable() const;
    // The services of the thing that belong to the group.
    static Json::Value serviceJson(const std::weak_ptr<Thing>& thing, HL::TemporaryStringView group);
    void servicesJson();

    // Change batches (device_notify.cpp).
    void markChanged(Property property);
    void setFieldsChanged() { fieldsChanged_ = true; }
    void notifyChanged();
    void publishPowerState(bool on);
    // An alarm event of one of the device's services, for the fire alarm.
    void publishAlarm(const VeskAlarmEventView& event);
    // The device's share of a report of one of its Vesk services: the device states record
    // it, and a siren publishes its state.
    void onVeskEvent(const VeskService& service, HL::TemporaryStringView type, HL::TemporaryStringView payload,
                     const VeskMessage& message);
    // A siren's state from an event of one of its Vesk services.
    void onServiceEvent(const VeskService& service, const VeskMessage& message);

    // Room and thing (device_links.cpp).
    bool setInRoom(bool enter);
    void reenterRoom();
    void setResponding(bool responding);
    void setProblemFlag(bool problem);
    void updateRoomSets(Room& room);
    void attachToThing();
    void detach();
    void onLearnStateChanged();
    std::string transNr() const;
    // The service of the device's thing whose address topic is the given one, or none.
    const VeskService* findVeskService(HL::TemporaryStringView address) const;

    // The device table (datastorage_devices.cpp).
    bool storeFunctionality(Functionality functionality);
    // The device's row; the model is left to the caller, once the delete is committed.
    bool deleteFromDatabase(Message* request);
    // The row of the device with the id, in the caller's transaction; no answer to anyone.
    static bool deleteRow(Database& database, int64_t id);
    // What a deleted device lets go of outside the file: its own thing, its room and thing links.
    void leaveModel();
    static bool bindRoomId(SQLStatement& statement, int index, const Room* room);
    // The client data's "name" when it is a string, else the empty text.
    HL::StringView name() const;

private:
    friend class DevicePropertyTransaction;
    friend class DeviceTemporaryUnregRoomTransaction;

    bool belongsInRoom() const;
    void changeProblemBit(uint32_t bit, bool set);
    bool validateMember(HL::TemporaryStringView name, const Json::Value& value, Message* request);

    DeviceEnvironment& environment_;
    std::shared_ptr<Database> database_;
    int64_t id_;
    std::string model_;
    std::shared_ptr<StoredProperties> storedProperties_;
    DeviceTypeProp deviceType_;
    FunctionalityProp functionality_;
    DeviceStates states_;
    std::weak_ptr<Room> room_;
    std::weak_ptr<Thing> thing_;
    std::string group_;
    Json::Value cachedServices_;
    ClientData clientData_;
    std::shared_ptr<Driver> driver_;
    bool inRoom_ = false;
    HL::PropertySet changedProperties_;
    bool fieldsChanged_ = false;
    int32_t changeDepth_ = 0;
    int32_t roomUnregDepth_ = 0;
    uint32_t problemFlags_ = 0;
};

bool bindFunctionality(SQLStatement& statement, int index, Functionality functionality);

// The value of an "evt.binary.report"; none, and a log line, when it is not a boolean.
std::optional<bool> parseBinaryReport(const VeskMessage& message);
