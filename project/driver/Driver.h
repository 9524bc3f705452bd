#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "driver/ColorState.h"
#include "driver/CommandResult.h"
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
class DeviceEnvironment;
class VeskDriver;
class VeskZwaveParameter;

// The contract between a device and the driver that reaches its hardware. The device
// finds what a driver can do by asking it for the capability interfaces below (as).
struct Driver : std::enable_shared_from_this<Driver> {
    Driver(Device& device, std::shared_ptr<StoredProperties> storedProperties);
    // A copy would share the table of interfaces found, which point into the original.
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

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
    // The driver of an adapter's device, or null for a driver of another kind.
    virtual const VeskDriver* vesk() const { return nullptr; }
    VeskDriver* vesk() { return const_cast<VeskDriver*>(std::as_const(*this).vesk()); }
    virtual ~Driver();

    // The device lets go of its driver here: a driver that a telegram delivery still holds
    // must not reach the device any more.
    void releaseDevice() { owner = nullptr; }

    // The driver as one of its capability interfaces, or null when it has not that one.
    template <typename I>
    I* as();
    template <typename I>
    const I* as() const
    {
        return const_cast<Driver*>(this)->as<I>();
    }

    Device& device;
    // The device's environment, which outlives the device: what the driver reaches of the
    // process (the radio, the bus, the per-pass hooks), even after the device let go.
    DeviceEnvironment& environment;
    std::shared_ptr<StoredProperties> storedProperties;
    // The device while it holds this driver; null once it let go.
    Device* owner;

    // The capability interfaces below by number, for the table of interfaces found.
    enum class InterfaceId : std::uint8_t {
        clear,
        poll,
        powerSwitch,
        dimmer,
        batteryLevelReport,
        batteryPercentageReport,
        powerMeter,
        energyMeter,
        simpleBlind,
        blind,
        siren,
        colorSwitch,
        thermostat,
        doorLock,
        openClosedSensor,
        smokeSensor,
        floodSensor,
        presenceSensor,
        temperatureSensor,
        uVSensor,
        humidity,
        illuminanceSensor,
        zWaveConfigurable,
        temperatureReceiver,
        count,
    };

    struct Interface {
        virtual ~Interface() = default;
    };

    struct Clear : Interface {
        static constexpr InterfaceId id = InterfaceId::clear;
        virtual bool clear(const HL::PropertySet& properties) = 0;
    };

    struct Poll : Interface {
        static constexpr InterfaceId id = InterfaceId::poll;
        virtual const HL::PropertySet& pollable() const = 0;
        virtual bool poll(const HL::PropertySet& properties) = 0;
    };

    struct PowerSwitch : Interface {
        static constexpr InterfaceId id = InterfaceId::powerSwitch;
        virtual CommandResult switchPower(bool on) = 0;
        virtual bool isOn() const = 0;
    };

    struct Dimmer : PowerSwitch {
        static constexpr InterfaceId id = InterfaceId::dimmer;
        virtual CommandResult setLevel(int level) = 0;
        virtual LevelRange levelRange() const = 0;
        virtual int dimLevel() const = 0;
    };

    struct BatteryLevelReport : Interface {
        static constexpr InterfaceId id = InterfaceId::batteryLevelReport;
        virtual BatteryLevel batteryLevel() const = 0;
    };

    struct BatteryPercentageReport : Interface {
        static constexpr InterfaceId id = InterfaceId::batteryPercentageReport;
        virtual int batteryPercentage() const = 0;
    };

    struct PowerMeter : Interface {
        static constexpr InterfaceId id = InterfaceId::powerMeter;
        virtual double wattage() const = 0;
    };

    struct EnergyMeter : Interface {
        static constexpr InterfaceId id = InterfaceId::energyMeter;
        virtual double energy() const = 0;
    };

    struct SimpleBlind : Interface {
        static constexpr InterfaceId id = InterfaceId::simpleBlind;
        virtual SimpleBlindMoveState moveState() const = 0;
        virtual ShutterState shutterState() const = 0;
        virtual bool move(SimpleBlindMoveState state) = 0;
    };

    struct Blind : Interface {
        static constexpr InterfaceId id = InterfaceId::blind;
        // A blind's run is never held for the link: its travel is timed from the send.
        virtual CommandResult setLevel(int position) = 0;
        virtual int position() const = 0;
        virtual LevelRange levelRange() const = 0;
        virtual int target() const = 0;
    };

    struct Siren : Interface {
        static constexpr InterfaceId id = InterfaceId::siren;
        virtual SirenState sirenState() const = 0;
        virtual bool trigger(HL::SirenMode mode, HL::RoomType roomType) = 0;
        virtual bool silence(HL::RoomType roomType) = 0;
    };

    struct ColorSwitch : Interface {
        static constexpr InterfaceId id = InterfaceId::colorSwitch;
        virtual bool switchColor(ColorState color) = 0;
        virtual ColorState color() const = 0;
    };

    struct Thermostat : Interface {
        static constexpr InterfaceId id = InterfaceId::thermostat;
        virtual CommandResult setTargetTemperature(double temperature) = 0;
        virtual double targetTemperature() const = 0;
        virtual HL::View<std::string> supportedModes() const = 0;
        virtual bool setMode(HL::TemporaryStringView mode) = 0;
        virtual HL::StringView mode() const = 0;
    };

    struct DoorLock : Interface {
        static constexpr InterfaceId id = InterfaceId::doorLock;
        virtual LockState lockState() const = 0;
        virtual bool setLockState(LockState state) = 0;
        virtual bool setAutoLock(AutoLockState state) = 0;
        virtual AutoLockState autoLock() const = 0;
    };

    struct OpenClosedSensor : Interface {
        static constexpr InterfaceId id = InterfaceId::openClosedSensor;
        virtual bool isOpen() const = 0;
    };

    struct SmokeSensor : Interface {
        static constexpr InterfaceId id = InterfaceId::smokeSensor;
        virtual bool smoke() const = 0;
    };

    struct FloodSensor : Interface {
        static constexpr InterfaceId id = InterfaceId::floodSensor;
        virtual bool waterLeakage() const = 0;
    };

    struct PresenceSensor : Interface {
        static constexpr InterfaceId id = InterfaceId::presenceSensor;
        virtual bool presence() const = 0;
    };

    // -500 and below mean no value.
    struct TemperatureSensor : Interface {
        static constexpr InterfaceId id = InterfaceId::temperatureSensor;
        virtual double temperature() const = 0;
    };

    struct UVSensor : Interface {
        static constexpr InterfaceId id = InterfaceId::uVSensor;
        virtual double uv() const = 0;
    };

    struct Humidity : Interface {
        static constexpr InterfaceId id = InterfaceId::humidity;
        virtual int humidity() const = 0;
    };

    struct IlluminanceSensor : Interface {
        static constexpr InterfaceId id = InterfaceId::illuminanceSensor;
        virtual double illuminance() const = 0;
    };

    struct ZWaveConfigurable : Interface {
        static constexpr InterfaceId id = InterfaceId::zWaveConfigurable;
        virtual bool setConfigParameters(HL::View<VeskZwaveParameter> parameters) = 0;
        virtual HL::View<VeskZwaveParameter> configParameters() const = 0;
    };

    struct TemperatureReceiver : Interface {
        static constexpr InterfaceId id = InterfaceId::temperatureReceiver;
        virtual bool tellTemperature(double temperature) = 0;
    };

private:
    // The interfaces found so far, each the interface's own base part, so that a device
    // asking a driver the same question on every report does not search its class
    // hierarchy each time: a driver's interfaces never change.
    std::array<Interface*, static_cast<std::size_t>(InterfaceId::count)> interfaces_{};
};

template <typename I>
I* Driver::as()
{
    static_assert(std::is_base_of_v<Interface, I> && !std::is_base_of_v<Driver, I>, "a capability interface");
    Interface*& found = interfaces_[static_cast<std::size_t>(I::id)];
    if (!found) {
        I* interface = dynamic_cast<I*>(this);
        if (!interface) return nullptr;
        found = interface;
    }
    // The slot of I holds the Interface part of an I, put there above.
    return static_cast<I*>(found);
}

bool driverHasCapability(const Driver& driver, Capability capability);
