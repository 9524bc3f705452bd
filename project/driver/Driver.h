#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "driver/ColorState.h"
#include "driver/DeviceStateValues.h"
#include "driver/LevelRange.h"
#include "enums/RoomType.h"
#include "enums/SirenMode.h"
#include "property/CapabilitySet.h"
#include "property/PropertySet.h"
#include "util/StringView.h"

class Device;
class LearnHandler;
class Message;
class StoredProperties;
struct ServiceEntry;
class VeskZwaveParameter;

// The contract between a device and the driver that reaches its hardware. The device
// finds what a driver can do by down-casting it to the capability interfaces below.
struct Driver : std::enable_shared_from_this<Driver> {
    Driver(Device& device, std::shared_ptr<StoredProperties> storedProperties);

    // Begin and stop receiving the device's traffic; the device calls each once.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual const CapabilitySet& capabilities() const = 0;
    virtual bool supportsLearning() const = 0;
    virtual bool isLearned() const = 0;
    virtual bool isLearning() const = 0;
    // A driver that teaches in keeps the handler to report progress and completion.
    virtual bool startLearning(Message* request, LearnHandler* learnHandler) = 0;
    virtual bool stopLearning() = 0;
    virtual bool unlearn();
    // True for drivers that drive the radio themselves.
    virtual bool isDirect() const = 0;
    virtual std::optional<uint32_t> address() const = 0;
    // The services the device presents in a thing of its own.
    virtual HL::View<ServiceEntry> thingServices() const = 0;
    virtual ~Driver();

    // The device lets go of its driver here: a driver that a telegram delivery still holds
    // must not reach the device any more.
    void releaseDevice() { owner = nullptr; }

    Device& device;
    std::shared_ptr<StoredProperties> storedProperties;
    // The device while it holds this driver; null once it let go.
    Device* owner;

    struct Interface {
        virtual ~Interface() = default;
    };

    struct Clear : Interface {
        virtual bool clear(const HL::PropertySet& properties) = 0;
    };

    struct Poll : Interface {
        virtual const HL::PropertySet& pollable() const = 0;
        virtual bool poll(const HL::PropertySet& properties) = 0;
    };

    struct PowerSwitch : Interface {
        virtual bool switchPower(bool on) = 0;
        virtual bool isOn() const = 0;
    };

    struct Dimmer : PowerSwitch {
        virtual bool setLevel(int level) = 0;
        virtual LevelRange levelRange() const = 0;
        virtual int dimLevel() const = 0;
    };

    struct BatteryLevelReport : Interface {
        virtual BatteryLevel batteryLevel() const = 0;
    };

    struct BatteryPercentageReport : Interface {
        virtual int batteryPercentage() const = 0;
    };

    struct PowerMeter : Interface {
        virtual double wattage() const = 0;
    };

    struct EnergyMeter : Interface {
        virtual double energy() const = 0;
    };

    struct SimpleBlind : Interface {
        virtual SimpleBlindMoveState moveState() const = 0;
        virtual ShutterState shutterState() const = 0;
        virtual bool move(SimpleBlindMoveState state) = 0;
    };

    struct Blind : Interface {
        virtual bool setLevel(int position) = 0;
        virtual int position() const = 0;
        virtual LevelRange levelRange() const = 0;
        virtual int target() const = 0;
    };

    struct Siren : Interface {
        virtual SirenState sirenState() const = 0;
        virtual bool trigger(HL::SirenMode mode, HL::RoomType roomType) = 0;
        virtual bool silence(HL::RoomType roomType) = 0;
    };

    struct ColorSwitch : Interface {
        virtual bool switchColor(ColorState color) = 0;
        virtual ColorState color() const = 0;
    };

    struct Thermostat : Interface {
        virtual bool setTargetTemperature(double temperature) = 0;
        virtual double targetTemperature() const = 0;
        virtual HL::View<std::string> supportedModes() const = 0;
        virtual bool setMode(HL::TemporaryStringView mode) = 0;
        virtual HL::StringView mode() const = 0;
    };

    struct DoorLock : Interface {
        virtual LockState lockState() const = 0;
        virtual bool setLockState(LockState state) = 0;
        virtual bool setAutoLock(AutoLockState state) = 0;
        virtual AutoLockState autoLock() const = 0;
    };

    struct OpenClosedSensor : Interface {
        virtual bool isOpen() const = 0;
    };

    struct SmokeSensor : Interface {
        virtual bool smoke() const = 0;
    };

    struct FloodSensor : Interface {
        virtual bool waterLeakage() const = 0;
    };

    struct PresenceSensor : Interface {
        virtual bool presence() const = 0;
    };

    // -500 and below mean no value.
    struct TemperatureSensor : Interface {
        virtual double temperature() const = 0;
    };

    struct UVSensor : Interface {
        virtual double uv() const = 0;
    };

    struct Humidity : Interface {
        virtual int humidity() const = 0;
    };

    struct IlluminanceSensor : Interface {
        virtual double illuminance() const = 0;
    };

    struct ZWaveConfigurable : Interface {
        virtual bool setConfigParameters(HL::View<VeskZwaveParameter> parameters) = 0;
        virtual HL::View<VeskZwaveParameter> configParameters() const = 0;
    };

    struct TemperatureReceiver : Interface {
        virtual bool tellTemperature(double temperature) = 0;
    };
};

bool driverHasCapability(const Driver& driver, Capability capability);
