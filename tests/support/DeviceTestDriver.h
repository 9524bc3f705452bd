/*
 * Gives device tests drivers whose state lies in plain public fields: a test sets what the getters
 * return, lets the device act, then reads what was asked. In the fullest driver, commands and
 * other requests pass through one recording step that logs the call as text, runs a hook and
 * returns the configured answer. Switching, dimming and setpoints then turn that answer into a
 * command result, which can also stand for a link that is down. No command changes a reported
 * value; the test does that itself, from the hook if need be. The smaller drivers cover a missing
 * interface, a battery known only by percentage, and timed dispatches.
 */
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/DispatchableDriver.h"
#include "driver/Driver.h"
#include "vesk/VeskZwaveParameter.h"

// A driver for device tests: it implements every capability interface but the
// temperature receiver, reports the values a test gives it and records every call.
struct EveryInterfaceDriver : Driver,
                              Driver::Clear,
                              Driver::Poll,
                              Driver::Dimmer,
                              Driver::BatteryLevelReport,
                              Driver::BatteryPercentageReport,
                              Driver::PowerMeter,
                              Driver::EnergyMeter,
                              Driver::SimpleBlind,
                              Driver::Blind,
                              Driver::Siren,
                              Driver::ColorSwitch,
                              Driver::Thermostat,
                              Driver::DoorLock,
                              Driver::OpenClosedSensor,
                              Driver::SmokeSensor,
                              Driver::FloodSensor,
                              Driver::PresenceSensor,
                              Driver::TemperatureSensor,
                              Driver::UVSensor,
                              Driver::Humidity,
                              Driver::IlluminanceSensor,
                              Driver::ZWaveConfigurable {
    // The offered set is independent of the interfaces: this class implements them whatever the
    // set says, so a test can offer one capability while a cast to the interface of another still
    // succeeds.
    EveryInterfaceDriver(Device& device, std::shared_ptr<StoredProperties> properties, CapabilitySet capabilities)
        : Driver(device, std::move(properties)), offered(capabilities)
    {
    }

    // What the test sets.
    CapabilitySet offered;
    // Starts learned, so a test of an unlearned device has to clear it. startLearning does not
    // change it.
    bool learned = true;
    bool accepts = true; // the answer of every command
    bool direct = false;  // drives the radio itself
    bool linkDown = false;              // fails switching, dimming and setpoints for the link
    bool unanswered = false;            // with linkDown: written to the link, its answer missed
    bool unheard = false;               // with linkDown: written to a link counted silent
    // Called from record, so clear, poll and learning requests run it too. An empty function is
    // skipped.
    std::function<void()> afterCommand; // runs inside every command, as a driver that reports at once
    bool on = false;
    int level = 0;
    // Reported only: setLevel does not hold its value to this range, so 140 is logged as "setLevel
    // 140".
    LevelRange range{0, 100};
    // Position and target are separate fields, so a test can show a blind under way, for example
    // at 20 with target 80.
    int blindPosition = 0;
    int blindTarget = 0;
    SimpleBlindMoveState movement = SimpleBlindMoveState::stopped;
    ShutterState shutter = ShutterState::open;
    BatteryLevel battery = BatteryLevel::ok;
    int percent = 100;
    double watts = 0;
    double kilowattHours = 0;
    SirenState siren = SirenState::silence;
    ColorState colour;
    double setpoint = 21;
    // setMode neither looks its text up in this list nor changes currentMode.
    std::vector<std::string> modes{"heat", "off"};
    std::string currentMode = "heat";
    LockState lock = LockState::locked;
    AutoLockState autoLockState = AutoLockState::on;
    bool open = false;
    bool smokeDetected = false;
    bool leaking = false;
    bool present = false;
    double celsius = 20.5;
    double ultraviolet = 1;
    int relativeHumidity = 40;
    double lux = 300;
    // poll does not compare what it is asked with this set.
    HL::PropertySet pollableSet;
    std::vector<VeskZwaveParameter> parameters;

    // What the driver was asked to do, in order: "switchPower on", "setLevel 40", ...
    std::vector<std::string> calls;
    // Counted apart from calls: start and stop leave no entry in the log and do not run
    // afterCommand.
    int starts = 0;
    int stops = 0;

    void start() override { ++starts; }
    void stop() override { ++stops; }
    // Returns the field itself, so a change a test makes to offered after construction is seen at
    // the next call.
    const CapabilitySet& capabilities() const override { return offered; }
    bool supportsLearning() const override { return true; }
    bool isLearned() const override { return learned; }
    bool isLearning() const override { return false; }
    // The message and the handler are dropped, so nothing is reported back through them; the
    // caller just gets accepts.
    bool startLearning(Message*, LearnHandler*) override { return record("startLearning"); }
    bool stopLearning() override { return record("stopLearning"); }
    bool isDirect() const override { return direct; }
    // There is no address even with direct set; NoInterfaceDriver is the one that gives an
    // address.
    std::optional<uint32_t> address() const override { return std::nullopt; }
    HL::View<ServiceEntry> thingServices() const override { return {}; }

    // Logs "clear all" for the whole set and otherwise only the count: two properties give "clear
    // 2". Which ones they were is not kept.
    bool clear(const HL::PropertySet& properties) override
    {
        return record("clear " + std::string(properties.isAll() ? "all" : std::to_string(properties.size())));
    }
    const HL::PropertySet& pollable() const override { return pollableSet; }
    bool poll(const HL::PropertySet& properties) override
    {
        return record("poll " + std::string(properties.isAll() ? "all" : std::to_string(properties.size())));
    }
    // Goes through command, so linkDown shapes the result. The field on keeps its value until the
    // test sets it.
    CommandResult switchPower(bool value) override
    {
        return command(std::string("switchPower ") + (value ? "on" : "off"));
    }
    bool isOn() const override { return on; }
    // One function serves the dimmer and the blind, as in the drivers that have both.
    CommandResult setLevel(int value) override { return command("setLevel " + std::to_string(value)); }
    LevelRange levelRange() const override { return range; }
    int dimLevel() const override { return level; }
    BatteryLevel batteryLevel() const override { return battery; }
    int batteryPercentage() const override { return percent; }
    double wattage() const override { return watts; }
    double energy() const override { return kilowattHours; }
    SimpleBlindMoveState moveState() const override { return movement; }
    ShutterState shutterState() const override { return shutter; }
    // The state is logged as the number of its enumerator, so an expected entry needs the same
    // cast. The answer is plain accepts: linkDown has no effect on a move.
    bool move(SimpleBlindMoveState state) override { return record("move " + std::to_string(int(state))); }
    int position() const override { return blindPosition; }
    int target() const override { return blindTarget; }
    SirenState sirenState() const override { return siren; }
    // The mode is logged as a number and the room by its name, in that order with one space
    // between.
    bool trigger(HL::SirenMode mode, HL::RoomType room) override
    {
        return record("trigger " + std::to_string(int(mode)) + " " + room.name().toString());
    }
    bool silence(HL::RoomType room) override { return record("silence " + room.name().toString()); }
    // The values are logged in the order warmW, coldW, red, green, blue: red 255 with the rest 0
    // gives "switchColor 0,0,255,0,0".
    bool switchColor(ColorState c) override
    {
        return record("switchColor " + std::to_string(c.warmW) + "," + std::to_string(c.coldW) + "," +
                      std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue));
    }
    ColorState color() const override { return colour; }
    // std::to_string writes a double with six decimals, so 21.5 is logged as "setTargetTemperature
    // 21.500000"; an expected entry has to spell it that way.
    CommandResult setTargetTemperature(double value) override
    {
        return command("setTargetTemperature " + std::to_string(value));
    }
    double targetTemperature() const override { return setpoint; }
    HL::View<std::string> supportedModes() const override { return modes; }
    bool setMode(HL::TemporaryStringView mode) override { return record("setMode " + mode.toString()); }
    HL::StringView mode() const override { return HL::StringView(currentMode); }
    LockState lockState() const override { return lock; }
    bool setLockState(LockState state) override { return record("setLockState " + std::to_string(int(state))); }
    bool setAutoLock(AutoLockState state) override { return record("setAutoLock " + std::to_string(int(state))); }
    AutoLockState autoLock() const override { return autoLockState; }
    bool isOpen() const override { return open; }
    bool smoke() const override { return smokeDetected; }
    bool waterLeakage() const override { return leaking; }
    bool presence() const override { return present; }
    double temperature() const override { return celsius; }
    double uv() const override { return ultraviolet; }
    int humidity() const override { return relativeHumidity; }
    double illuminance() const override { return lux; }
    // Only the length of the list is logged, three parameters giving "setConfigParameters 3", and
    // configParameters keeps returning what the test set.
    bool setConfigParameters(HL::View<VeskZwaveParameter> list) override
    {
        return record("setConfigParameters " + std::to_string(list.size()));
    }
    HL::View<VeskZwaveParameter> configParameters() const override { return parameters; }

private:
    // Turns the recorded answer into a result. An accepted command passes as sent even with
    // linkDown, so a test of a lost link also sets accepts to false. In that case unheard wins
    // over unanswered, and with neither set the command counts as awaiting the link. With linkDown
    // false, a refusal stays a plain refusal.
    CommandResult command(std::string call)
    {
        // Recording comes first, so a hook that changes linkDown, unheard or unanswered still
        // affects the result of this very call.
        const bool sent = record(std::move(call));
        if (!linkDown || sent) return CommandResult(sent);
        if (unheard) return CommandResult::writtenUnheard();
        return unanswered ? CommandResult::writtenUnconfirmed() : CommandResult::awaitingLink();
    }

    // Logs, then runs the hook, then reads the answer. The call is therefore already in the log
    // when the hook runs, and a hook that sets accepts decides the answer of the call that ran it.
    // A hook that sends commands to this driver runs again for each of them, so it needs a
    // condition that ends this.
    bool record(std::string call)
    {
        calls.push_back(std::move(call));
        if (afterCommand) afterCommand();
        return accepts;
    }
};

// A driver that offers capabilities but implements none of their interfaces, as a
// misconfigured driver would.
struct NoInterfaceDriver : Driver {
    // The set may name capabilities for which a dynamic_cast from this driver to the interface
    // gives null, which is the case device code has to survive here.
    NoInterfaceDriver(Device& device, std::shared_ptr<StoredProperties> properties, CapabilitySet capabilities)
        : Driver(device, std::move(properties)), offered(capabilities)
    {
    }

    CapabilitySet offered;
    bool learned = true;

    void start() override {}
    void stop() override {}
    const CapabilitySet& capabilities() const override { return offered; }
    bool supportsLearning() const override { return true; }
    bool isLearned() const override { return learned; }
    bool isLearning() const override { return false; }
    // Learning is refused although supportsLearning is true, so device code meets a driver that
    // could learn but does not start.
    bool startLearning(Message*, LearnHandler*) override { return false; }
    bool stopLearning() override { return false; }
    bool isDirect() const override { return true; }
    // Every instance gives this same address, so two such drivers in one test cannot be told apart
    // by it.
    std::optional<uint32_t> address() const override { return 0x0180AB12; }
    HL::View<ServiceEntry> thingServices() const override { return {}; }
};

// A battery device that reports its charge only as a percentage.
struct PercentOnlyDriver : NoInterfaceDriver, Driver::BatteryPercentageReport {
    using NoInterfaceDriver::NoInterfaceDriver;
    // Only the percentage interface is added: a cast to Driver::BatteryLevelReport still gives
    // null.
    int percent = 100;
    int batteryPercentage() const override { return percent; }
};

// A driver with timed work that counts its dispatches; it keeps being called while
// keepGoing is set.
struct CountingDispatchDriver : DispatchableDriver {
    // Takes no capability set, unlike the other drivers: this one offers a default-made set.
    CountingDispatchDriver(Device& device, std::shared_ptr<StoredProperties> properties)
        : DispatchableDriver(device, std::move(properties))
    {
    }

    int dispatches = 0;
    bool keepGoing = false;

    // The count rises on both paths. The base call is what ends the repetition, so leaving it out
    // keeps the driver due; once keepGoing is cleared, the next dispatch is counted and then
    // handed to the base.
    void dispatch() override
    {
        ++dispatches;
        if (!keepGoing) DispatchableDriver::dispatch();
    }
    void start() override {}
    void stop() override {}
    const CapabilitySet& capabilities() const override { return none; }
    bool supportsLearning() const override { return true; }
    bool isLearned() const override { return true; }
    bool isLearning() const override { return false; }
    bool startLearning(Message*, LearnHandler*) override { return false; }
    bool stopLearning() override { return false; }
    bool isDirect() const override { return true; }
    std::optional<uint32_t> address() const override { return std::nullopt; }
    HL::View<ServiceEntry> thingServices() const override { return {}; }

    // A member because capabilities returns a reference; a temporary made there would be gone
    // before the caller reads it.
    CapabilitySet none;
};

// The driver the next device gets, by model: "every", "none", "percent" and "dispatch"
// are test drivers with the capabilities below; any other model gets no driver.
namespace TestDrivers {
// Inline, so that the test and the factory in another source file share one variable. A driver
// copies it when made: set it before the device gets its driver, as a later change reaches only
// drivers made afterwards. It keeps its value until it is set again or
// DeviceTestEnvironment::reset clears it.
inline CapabilitySet nextCapabilities;
}
