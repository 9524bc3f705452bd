#pragma once

#include "VESK/Message.h"
#include "callback/CallbackPromise.h"
#include "driver/Driver.h"
#include "enums/TimeStamp.h"
#include "vesk/VeskAlarmState.h"
#include "vesk/VeskDeviceType.h"
#include "vesk/VeskService.h"
#include "vesk/VeskSupportedColorComponents.h"
#include "vesk/VeskZwaveParameter.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class VeskDriverEnvironment;
class VeskThing;

// The unknown values of the state enumerations that have no name for it.
inline constexpr LockState lockStateUnknown = static_cast<LockState>(2);
inline constexpr AutoLockState autoLockUnknown = static_cast<AutoLockState>(2);
inline constexpr SirenState sirenStateUnknown = static_cast<SirenState>(2);

// The driver of every device an adapter service exposes on the bus. It answers every read
// from the state the adapter last reported (kept in its members and in the device's stored
// properties across restarts), takes the adapter's reports of its own services, and turns
// the capability operations into Vesk commands on its services' topics. Its services and
// capabilities come from its device's thing. Main thread only.
class VeskDriver final : public Driver,
                         public Driver::Clear,
                         public Driver::Poll,
                         public Driver::Dimmer,
                         public Driver::BatteryLevelReport,
                         public Driver::BatteryPercentageReport,
                         public Driver::PowerMeter,
                         public Driver::EnergyMeter,
                         public Driver::SimpleBlind,
                         public Driver::Blind,
                         public Driver::Siren,
                         public Driver::ColorSwitch,
                         public Driver::Thermostat,
                         public Driver::DoorLock,
                         public Driver::OpenClosedSensor,
                         public Driver::SmokeSensor,
                         public Driver::FloodSensor,
                         public Driver::PresenceSensor,
                         public Driver::TemperatureSensor,
                         public Driver::UVSensor,
                         public Driver::Humidity,
                         public Driver::IlluminanceSensor,
                         public Driver::ZWaveConfigurable {
public:
    using Props = VeskMessage::Props;
    using Tags = VeskMessage::Tags;

    // A temperature the adapter has not reported (or no longer reports).
    static constexpr double unknownTemperature = -10000.0;

    // Registers the event listener, configures the driver from the device's thing, polls a
    // new device (not a Zigbee one) and restores the stored state.
    static std::shared_ptr<VeskDriver> create(Device& device, std::shared_ptr<StoredProperties> storedProperties,
                                              bool isNew, VeskDriverEnvironment& environment);

    VeskDriver(Device& device, std::shared_ptr<StoredProperties> storedProperties,
               VeskDriverEnvironment& environment);
    ~VeskDriver() override;

    // --- Driver
    void start() override;
    void stop() override {}
    const CapabilitySet& capabilities() const override { return capabilities_; }
    const VeskDriver* vesk() const override { return this; }
    bool supportsLearning() const override { return false; }
    bool isLearned() const override { return true; }
    bool isLearning() const override { return false; }
    bool startLearning(Message*, LearnHandler*) override { return false; }
    bool stopLearning() override { return false; }
    bool isDirect() const override { return false; }
    std::optional<uint32_t> address() const override { return std::nullopt; }
    HL::View<ServiceEntry> thingServices() const override { return {}; }

    // --- configuration (VeskDriver_configure.cpp)
    // Takes the thing's services of the device's group and derives capabilities, quirks,
    // ranges, modes, colour components, alarm events, pollable properties and device types.
    void configure(const VeskThing* thing);
    // The state a newer inclusion report of the thing starts the configuration from.
    void resetConfiguration();
    VeskDeviceType deviceType() const { return deviceType_; }
    HL::View<VeskService> services() const { return services_; }
    const std::weak_ptr<VeskThing>& thing() const { return thing_; }
    const VeskAlarmState& alarmState() const { return alarmState_; }
    TimeStamp timestamp() const { return timestamp_; }
    HL::StringView waterHeaterMode() const { return HL::StringView(waterHeaterMode_); }
    HL::View<std::string> waterHeaterModes() const { return waterHeaterModes_; }
    bool isZigbee() const { return isZigbee_; }
    bool ignoresTemperatureSensor() const { return ignoreTemperatureSensor_; }
    // The product's own temperature is not to be believed.
    void forgetTemperature() { temperature_ = unknownTemperature; }

    // --- event intake (VeskDriver_events.cpp)
    void onEvent(HL::StringView topic, HL::StringView payload, const VeskMessage& message);
    // One change notification for every property of the set.
    void reportChanges(Device* device, const HL::PropertySet& changed);

    // --- stored state (VeskDriver_state.cpp)
    void storeState(Property property);
    void removeStoredState(Property property);
    bool clearProperty(Property property);
    void loadState(Property property);

    // --- commands (VeskDriver_commands.cpp)
    const VeskService* findService(VeskServiceKind kind) const;
    bool sendCommand(const VeskService& service, HL::TemporaryStringView type, const std::string& value,
                     const Props& props, const Tags& tags);
    bool sendCommand(const VeskService& service, HL::TemporaryStringView type, const char* value);
    bool sendInt(const VeskService& service, HL::TemporaryStringView type, int32_t value, const Props& props,
                 const Tags& tags);
    bool sendBool(const VeskService& service, HL::TemporaryStringView type, bool value, const Props& props,
                  const Tags& tags);
    bool sendNull(const VeskService& service, HL::TemporaryStringView type);
    static std::string commandTopic(HL::TemporaryStringView address);
    bool silenceAlarm();
    // The water heater's mode goes to its first water heater service, and only when that one
    // takes mode commands: a later one that does is not the heater the app shows.
    const VeskService* waterHeaterModeService() const;
    bool setWaterHeaterMode(const std::string& mode);
    bool pollAll();
    bool pollProperties(const HL::PropertySet& properties);
    bool sendGetReports(const VeskService& service);

    // --- Driver::Clear, Driver::Poll
    bool clear(const HL::PropertySet& properties) override;
    const HL::PropertySet& pollable() const override { return pollableProperties_; }
    bool poll(const HL::PropertySet& properties) override;

    // --- Driver::PowerSwitch, Driver::Dimmer and Driver::Blind: one level for both
    CommandResult switchPower(bool on) override;
    bool isOn() const override { return power_; }
    CommandResult setLevel(int level) override;
    LevelRange levelRange() const override { return levelRange_; }
    int dimLevel() const override { return level_; }
    int position() const override { return level_; }
    int target() const override { return targetPosition_; }

    // --- Driver::DoorLock
    LockState lockState() const override { return lockState_; }
    AutoLockState autoLock() const override { return autoLock_; }
    bool setLockState(LockState state) override;
    bool setAutoLock(AutoLockState state) override;

    // --- battery: an unknown level is derived from the percentage
    BatteryLevel batteryLevel() const override;
    int batteryPercentage() const override { return batteryPercentage_; }

    // --- Driver::Siren
    bool trigger(HL::SirenMode mode, HL::RoomType roomType) override;
    bool silence(HL::RoomType roomType) override;
    SirenState sirenState() const override { return sirenState_; }

    // --- Driver::ColorSwitch
    bool switchColor(ColorState color) override;
    ColorState color() const override { return color_; }

    // --- Driver::Thermostat
    CommandResult setTargetTemperature(double temperature) override;
    double targetTemperature() const override { return targetTemperature_; }
    HL::View<std::string> supportedModes() const override { return thermostatModes_; }
    bool setMode(HL::TemporaryStringView mode) override;
    HL::StringView mode() const override { return HL::StringView(thermostatMode_); }

    // --- sensors and meters
    bool isOpen() const override { return openState_; }
    bool smoke() const override { return smoke_; }
    bool waterLeakage() const override { return waterLeakage_; }
    bool presence() const override { return presence_; }
    double wattage() const override { return wattage_; }
    double energy() const override { return energy_; }
    double temperature() const override { return temperature_; }
    double uv() const override { return uv_; }
    int humidity() const override { return humidity_; }
    double illuminance() const override { return illuminance_; }

    // --- Driver::SimpleBlind
    SimpleBlindMoveState moveState() const override { return moveState_; }
    ShutterState shutterState() const override { return shutterState_; }
    bool move(SimpleBlindMoveState state) override;

    // --- Driver::ZWaveConfigurable
    bool setConfigParameters(HL::View<VeskZwaveParameter> parameters) override;
    HL::View<VeskZwaveParameter> configParameters() const override { return zwaveParameters_; }

private:
    // The Z-Wave configuration parameter of a lock's auto-lock.
    static constexpr uint8_t autoLockParameter = 1;

    // The road of one report of an own service (VeskDriver_events.cpp).
    void updateState(const VeskService& service, const VeskMessage& message, HL::PropertySet& changed);
    void onAlarmReport(const VeskMessage& message);
    void onLevelReport(const VeskMessage& message, HL::PropertySet& changed);
    void onBatteryLevel(const VeskMessage& message, HL::PropertySet& changed);
    void onBatteryAlarm(const VeskMessage& message, HL::PropertySet& changed);
    void onSetpoint(const VeskMessage& message, HL::PropertySet& changed);
    void onLock(const VeskMessage& message, HL::PropertySet& changed);
    void onBarrier(const VeskMessage& message, HL::PropertySet& changed);
    void onColor(const VeskMessage& message, HL::PropertySet& changed);
    void onConfigReport(const VeskMessage& message, HL::PropertySet& changed);
    void onSensor(const VeskService& service, const VeskMessage& message, HL::PropertySet& changed);
    void onModeReport(const VeskService& service, const VeskMessage& message, HL::PropertySet& changed);
    bool mergeConfigParameter(const VeskZwaveParameter& parameter);
    // Persists the set, or the time stamp alone, after the device heard of the changes.
    void closeDelivery(HL::PropertySet& changed, bool timestampChanged);

    // Configuration steps (VeskDriver_configure.cpp).
    void listenToServices();
    void grantCapabilities(const VeskService& service);
    void applyLevelRange(const VeskService& service);
    void applyColorComponents(const VeskService& service);
    void ensureAutoLockParameter();

    bool sendMessage(const VeskService& service, VeskMessage message);
    bool sendColor(const VeskService& service, ColorState color);

    VeskDriverEnvironment& environment_;
    std::weak_ptr<VeskThing> thing_;
    std::vector<VeskService> services_;
    CapabilitySet capabilities_{Capability::clear, Capability::poll};
    VeskDeviceType deviceType_;
    HL::PropertySet pollableProperties_;
    int32_t deviceSpecific_ = 0;
    CallbackPromise eventRegistration_;
    TimeStamp timestamp_;
    bool isZwave_ = false;
    bool isZigbee_ = false;
    bool autoLockViaConfig_ = false;
    bool ignoreTemperatureSensor_ = false;
    VeskAlarmState alarmState_;
    bool power_ = false;
    int32_t level_ = -1;
    LevelRange levelRange_{0, 100};
    LockState lockState_ = lockStateUnknown;
    AutoLockState autoLock_ = autoLockUnknown;
    bool openState_ = false;
    bool smoke_ = false;
    bool waterLeakage_ = false;
    bool presence_ = false;
    SimpleBlindMoveState moveState_ = SimpleBlindMoveState::none;
    ShutterState shutterState_ = ShutterState::notKnown;
    int32_t targetPosition_ = -1;
    int32_t batteryPercentage_ = -1;
    BatteryLevel batteryLevel_ = BatteryLevel::notKnown;
    SirenState sirenState_ = sirenStateUnknown;
    ColorState color_;
    std::vector<std::string> colorComponentNames_;
    VeskSupportedColorComponents colorComponents_;
    std::vector<std::string> thermostatModes_;
    std::vector<std::string> waterHeaterModes_;
    std::vector<std::string> sirenModes_;
    std::string thermostatMode_;
    std::string waterHeaterMode_;
    double targetTemperature_ = unknownTemperature;
    double wattage_ = -1.0;
    double energy_ = -1.0;
    double temperature_ = unknownTemperature;
    double illuminance_ = -1.0;
    double uv_ = -1.0;
    int32_t humidity_ = -1;
    std::vector<VeskZwaveParameter> zwaveParameters_;
};
