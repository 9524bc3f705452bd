// Reads and commands: every one goes through the device's driver.
#include "data/device.h"

#include "data/device/DeviceEnvironment.h"
#include "driver/Delegate.h"
#include "property/PropertyList.h"
#include "util/LogTags.h"

namespace {

// A command the driver was handed is the device's newest, whatever its outcome: one that failed
// ends the older command the retry service holds or re-sends, as one that went out or waits for
// the link takes its place, so that an older command never goes out after it.
bool followDeviceCommand(DeviceEnvironment& environment, Device& device, CommandResult result, RetryValue value)
{
    if (!result && !result.awaitsLink()) {
        environment.dropRetries(device.id());
        return false;
    }
    environment.expectReport(device, value, result);
    return true;
}

} // namespace

bool Device::power(bool& out) const
{
    return delegateGet(driver_, &Driver::PowerSwitch::isOn, out, VerifyGet::any<bool>);
}

bool Device::dimValue(int& out) const
{
    return delegateGet(driver_, &Driver::Dimmer::dimLevel, out, VerifyGet::notNegative<int>);
}

bool Device::temperature(double& out) const
{
    return delegateGet(driver_, &Driver::TemperatureSensor::temperature, out, VerifyGet::validTemperature);
}

bool Device::wattage(double& out) const
{
    return delegateGet(driver_, &Driver::PowerMeter::wattage, out, VerifyGet::notNegative<double>);
}

bool Device::energy(double& out) const
{
    return delegateGet(driver_, &Driver::EnergyMeter::energy, out, VerifyGet::notNegative<double>);
}

bool Device::presence(bool& out) const
{
    return delegateGet(driver_, &Driver::PresenceSensor::presence, out, VerifyGet::any<bool>);
}

bool Device::openState(bool& out) const
{
    return delegateGet(driver_, &Driver::OpenClosedSensor::isOpen, out, VerifyGet::any<bool>);
}

bool Device::illuminance(double& out) const
{
    return delegateGet(driver_, &Driver::IlluminanceSensor::illuminance, out, VerifyGet::notNegative<double>);
}

bool Device::smoke(bool& out) const
{
    return delegateGet(driver_, &Driver::SmokeSensor::smoke, out, VerifyGet::any<bool>);
}

bool Device::waterLeakage(bool& out) const
{
    return delegateGet(driver_, &Driver::FloodSensor::waterLeakage, out, VerifyGet::any<bool>);
}

bool Device::position(int& out) const
{
    return delegateGet(driver_, &Driver::Blind::position, out, VerifyGet::notNegative<int>);
}

bool Device::target(int& out) const
{
    return delegateGet(driver_, &Driver::Blind::target, out, VerifyGet::notNegative<int>);
}

bool Device::moveState(SimpleBlindMoveState& out) const
{
    return delegateGet(driver_, &Driver::SimpleBlind::moveState, out, VerifyGet::any<SimpleBlindMoveState>);
}

bool Device::shutterState(ShutterState& out) const
{
    return delegateGet(driver_, &Driver::SimpleBlind::shutterState, out, VerifyGet::any<ShutterState>);
}

bool Device::targetTemperature(double& out) const
{
    return delegateGet(driver_, &Driver::Thermostat::targetTemperature, out, VerifyGet::validTemperature);
}

// Without a level report, the percentage tells: 15 % and less is low.
bool Device::batteryLevel(BatteryLevel& out) const
{
    if (delegateGet(driver_, &Driver::BatteryLevelReport::batteryLevel, out, VerifyGet::any<BatteryLevel>)) {
        return true;
    }
    int percent = 0;
    if (!batteryPercentage(percent)) return false;
    out = percent <= 15 ? BatteryLevel::low : BatteryLevel::ok;
    return true;
}

bool Device::batteryPercentage(int& out) const
{
    return delegateGet(driver_, &Driver::BatteryPercentageReport::batteryPercentage, out, VerifyGet::percent);
}

bool Device::humidity(int& out) const
{
    return delegateGet(driver_, &Driver::Humidity::humidity, out, VerifyGet::percent);
}

bool Device::lockState(LockState& out) const
{
    return delegateGet(driver_, &Driver::DoorLock::lockState, out, VerifyGet::any<LockState>);
}

bool Device::autoLock(AutoLockState& out) const
{
    return delegateGet(driver_, &Driver::DoorLock::autoLock, out, VerifyGet::any<AutoLockState>);
}

bool Device::color(ColorState& out) const
{
    return delegateGet(driver_, &Driver::ColorSwitch::color, out, VerifyGet::any<ColorState>);
}

bool Device::thermostatMode(HL::StringView& out) const
{
    return delegateGet(driver_, &Driver::Thermostat::mode, out, VerifyGet::any<HL::StringView>);
}

bool Device::sirenState(SirenState& out) const
{
    return delegateGet(driver_, &Driver::Siren::sirenState, out, VerifyGet::any<SirenState>);
}

bool Device::uv(double& out) const
{
    return delegateGet(driver_, &Driver::UVSensor::uv, out, VerifyGet::notNegative<double>);
}

// Switching, dimming and setpoints that the driver failed for the link alone are expected all
// the same: the retry service holds them and sends them once the link is back. Any other
// failure is the command's end.
bool Device::setPower(bool on)
{
    HL::log(HL::LogLevel::info, HL::LogTag::device, "id=", static_cast<long long>(id_), " switching ", on ? "on" : "off");
    // A dimmer switched on while dimmed to 0 would stay dark: it is dimmed instead.
    int level = 0;
    if (on && hasCapability(Capability::dimmer) && dimValue(level) && level == 0) return dim(75);
    return followDeviceCommand(environment_, *this, delegateActuator(driver_, &Driver::PowerSwitch::switchPower, on),
                               RetryValue::switching(on));
}

bool Device::dim(int level)
{
    HL::log(HL::LogLevel::info, HL::LogTag::device, "id=", static_cast<long long>(id_), " dimming to ", level);
    // Through the driver's table of interfaces, which remembers the answer: a search of the
    // driver's class hierarchy costs thousands of instructions, and a fire dims every light.
    auto* dimmer = driver_ ? driver_->as<Driver::Dimmer>() : nullptr;
    if (!dimmer || !dimmer->levelRange().contains(level)) return false;
    return followDeviceCommand(environment_, *this, dimmer->setLevel(level), RetryValue::dimming(level));
}

bool Device::setTargetTemperature(double temperature)
{
    HL::log(HL::LogLevel::info, HL::LogTag::device, "id=", static_cast<long long>(id_), " setting target temperature ",
            temperature);
    return followDeviceCommand(environment_, *this,
                               delegateActuator(driver_, &Driver::Thermostat::setTargetTemperature, temperature),
                               RetryValue::changingSetpoint(temperature));
}

bool Device::tellTemperature(double temperature)
{
    HL::log(HL::LogLevel::info, HL::LogTag::device, "id=", static_cast<long long>(id_), " telling temperature ", temperature);
    return delegateActuator(driver_, &Driver::TemperatureReceiver::tellTemperature, temperature);
}

bool Device::silenceSiren(HL::RoomType roomType)
{
    HL::log(HL::LogLevel::info, HL::LogTag::device, "id=", static_cast<long long>(id_), " silencing siren");
    return delegateActuator(driver_, &Driver::Siren::silence, roomType);
}

bool Device::triggerSiren(HL::SirenMode mode, HL::RoomType roomType)
{
    HL::log(HL::LogLevel::info, HL::LogTag::device, "id=", static_cast<long long>(id_), " triggering siren");
    return delegateActuator(driver_, &Driver::Siren::trigger, mode, roomType);
}

bool Device::setThermostatMode(HL::TemporaryStringView mode)
{
    HL::log(HL::LogLevel::info, HL::LogTag::device, "id=", static_cast<long long>(id_), " setting thermostat mode");
    return delegateActuator(driver_, &Driver::Thermostat::setMode, mode);
}

bool Device::setColor(ColorState color)
{
    HL::log(HL::LogLevel::info, HL::LogTag::device, "id=", static_cast<long long>(id_), " setting color");
    return delegateActuator(driver_, &Driver::ColorSwitch::switchColor, color);
}

bool Device::setAutoLock(AutoLockState state)
{
    HL::log(HL::LogLevel::info, HL::LogTag::device, "id=", static_cast<long long>(id_), " setting autolock");
    return delegateActuator(driver_, &Driver::DoorLock::setAutoLock, state);
}

bool Device::setLockState(LockState state)
{
    HL::log(HL::LogLevel::info, HL::LogTag::device, "id=", static_cast<long long>(id_), " setting lockstate");
    return delegateActuator(driver_, &Driver::DoorLock::setLockState, state);
}

bool Device::runBlind(int position)
{
    HL::log(HL::LogLevel::info, HL::LogTag::device, "id=", static_cast<long long>(id_), " running blinds to ", position);
    auto* blind = dynamic_cast<Driver::Blind*>(driver_.get());
    if (!blind || !blind->levelRange().contains(position)) return false;
    // A blind's run is never held for the link: one that waits for it did not start, and one
    // whose telegram went out unconfirmed is under way, its travel followed by the driver.
    return static_cast<bool>(blind->setLevel(position));
}

bool Device::setMoveState(SimpleBlindMoveState state)
{
    HL::log(HL::LogLevel::info, HL::LogTag::device, "id=", static_cast<long long>(id_), " setting movestate");
    return delegateActuator(driver_, &Driver::SimpleBlind::move, state);
}

bool Device::startLearning(Message* request, LearnHandler* learnHandler)
{
    HL::log(HL::LogLevel::info, HL::LogTag::device, "id=", static_cast<long long>(id_), " starting learn");
    if (!driver_) return respondErrorIfUnanswered(request, "device model not implemented");
    if (driver_->startLearning(request, learnHandler)) return true;
    return respondErrorIfUnanswered(request, "driver reported that learning could not be started");
}

bool Device::setZwaveConfigParameters(HL::View<VeskZwaveParameter> parameters)
{
    auto* configurable = dynamic_cast<Driver::ZWaveConfigurable*>(driver_.get());
    return configurable && configurable->setConfigParameters(parameters);
}

CommandResult Device::sendPower(bool on)
{
    return delegateActuator(driver_, &Driver::PowerSwitch::switchPower, on);
}

CommandResult Device::sendDimLevel(int level)
{
    return delegateActuator(driver_, &Driver::Dimmer::setLevel, level);
}

CommandResult Device::sendTargetTemperature(double temperature)
{
    return delegateActuator(driver_, &Driver::Thermostat::setTargetTemperature, temperature);
}
