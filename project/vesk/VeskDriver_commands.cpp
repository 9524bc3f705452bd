// The driver's commands: each capability operation becomes one Vesk command to the first
// service of a fitting kind, and polls ask the services for reports. Nothing waits for the
// device: its next report is the confirmation.
#include "vesk/VeskDriver.h"

#include "data/database/StoredProperties.h"
#include "data/device.h"
#include "util/LogTags.h"
#include "vesk/VeskDeviceProxy.h"
#include "vesk/VeskDriverEnvironment.h"
#include "vesk/VeskPollableProperties.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>

using HL::PropertySet;
using HL::TemporaryStringView;

namespace {

using Kind = VeskServiceKind;

const VeskMessage::Props noProps;
const VeskMessage::Tags noTags;
const VeskMessage::Tags bulkTags{"bulk"};

constexpr int32_t blindOpenLevel = 99;

// A room type without a name yields no props at all, so the siren command then has no location key
// instead of an empty one.
VeskMessage::Props locationProps(HL::RoomType roomType)
{
    const HL::StringView location = roomType.name();
    if (location.empty()) return {};
    return {{"location", location.toString()}};
}

// "%.1f" for ordinary magnitudes, "%.9g" for zero, tiny and huge ones.
std::string setpointText(double temperature)
{
    const double magnitude = std::fabs(temperature);
    const char* format = magnitude >= 0.1 && magnitude < 1e9 ? "%.1f" : "%.9g";
    // The first snprintf writes nothing and returns the length the text needs; a negative error
    // result becomes 0. For 21.5 the format is "%.1f" and the length 4; for 0.05 it is "%.9g", so
    // the text "0.05" keeps digits that one decimal would round away.
    const int length = std::snprintf(nullptr, 0, format, temperature);
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    std::snprintf(text.data(), text.size() + 1, format, temperature);
    return text;
}

std::vector<std::string> parameterNumbers(HL::View<VeskZwaveParameter> parameters)
{
    std::vector<std::string> numbers;
    numbers.reserve(parameters.size());
    for (const VeskZwaveParameter& parameter : parameters) numbers.push_back(std::to_string(parameter.parameter));
    return numbers;
}

} // namespace

// A driver's commands and the apps' pass-through go to the same topic of a service.
std::string VeskDriver::commandTopic(TemporaryStringView address) { return VeskDeviceProxy::commandTopic(address); }

// Takes the first match in the order of services_, so with two services of one kind the later one
// is not reached through here. The pointer goes into services_ itself: it holds until configure or
// resetConfiguration changes that list, so callers use it at once and do not store it. Null means
// the device has no such service, and callers test for it before sending.
const VeskService* VeskDriver::findService(VeskServiceKind kind) const
{
    const auto found = std::find_if(services_.begin(), services_.end(),
                                    [kind](const VeskService& service) { return service.kind() == kind; });
    return found == services_.end() ? nullptr : &*found;
}

bool VeskDriver::sendMessage(const VeskService& service, VeskMessage message)
{
    return environment_.publish(commandTopic(service.address()), std::move(message));
}

bool VeskDriver::sendCommand(const VeskService& service, TemporaryStringView type, const std::string& value,
                             const Props& props, const Tags& tags)
{
    return sendMessage(service, VeskMessage(std::string_view(type), std::string_view(service.name()), value, props, tags));
}

bool VeskDriver::sendCommand(const VeskService& service, TemporaryStringView type, const char* value)
{
    return sendCommand(service, type, std::string(value), noProps, noTags);
}

bool VeskDriver::sendInt(const VeskService& service, TemporaryStringView type, int32_t value, const Props& props,
                         const Tags& tags)
{
    return sendMessage(service, VeskMessage(std::string_view(type), std::string_view(service.name()), value, props, tags));
}

bool VeskDriver::sendBool(const VeskService& service, TemporaryStringView type, bool value, const Props& props,
                          const Tags& tags)
{
    return sendMessage(service, VeskMessage(std::string_view(type), std::string_view(service.name()), value, props, tags));
}

bool VeskDriver::sendNull(const VeskService& service, TemporaryStringView type)
{
    return sendMessage(service, VeskMessage(std::string_view(type), std::string_view(service.name()), nullptr));
}

// A water heater that does not offer mode setting counts as none, so setWaterHeaterMode fails
// before anything is published.
const VeskService* VeskDriver::waterHeaterModeService() const
{
    const VeskService* heater = findService(Kind::water_heater);
    return heater && heater->supports(VeskInterface::modeSet) ? heater : nullptr;
}

bool VeskDriver::setWaterHeaterMode(const std::string& mode)
{
    const VeskService* heater = waterHeaterModeService();
    return heater && sendCommand(*heater, "cmd.mode.set", mode, noProps, noTags);
}

CommandResult VeskDriver::switchPower(bool on)
{
    // A level switch is preferred over a binary one when the device has both, and it takes the
    // same on/off command. Without either the command fails.
    const VeskService* service = findService(Kind::out_lvl_switch);
    if (!service) service = findService(Kind::out_bin_switch);
    return CommandResult(service && sendBool(*service, "cmd.binary.set", on, noProps, noTags));
}

// The dimmer's level and the blind's position: one road.
CommandResult VeskDriver::setLevel(int level)
{
    const VeskService* service = findService(Kind::out_lvl_switch);
    // An out-of-range level is refused, not clamped: with the default range of 0 to 100, 150 fails
    // and nothing is published. Zigbee devices start from 0 to 254, and the service's own limits
    // may replace either bound.
    return CommandResult(service && levelRange_.contains(level) &&
                         sendInt(*service, "cmd.lvl.set", level, noProps, noTags));
}

// A level switch gets movements as target levels, 0 for closing and blindOpenLevel for opening,
// and a stop as a null-valued command. A barrier is tried when there is no level switch and gets
// its target as a word. Any other state returns false without a message, and with a level switch
// present it does not go on to the barrier.
bool VeskDriver::move(SimpleBlindMoveState state)
{
    if (const VeskService* level = findService(Kind::out_lvl_switch)) {
        switch (state) {
        case SimpleBlindMoveState::closing: return sendInt(*level, "cmd.lvl.set", 0, noProps, noTags);
        case SimpleBlindMoveState::opening: return sendInt(*level, "cmd.lvl.set", blindOpenLevel, noProps, noTags);
        case SimpleBlindMoveState::stopped: return sendNull(*level, "cmd.lvl.stop");
        default: return false;
        }
    }
    if (const VeskService* barrier = findService(Kind::barrier_ctrl)) {
        switch (state) {
        case SimpleBlindMoveState::closing: return sendCommand(*barrier, "cmd.tstate.set", "closed");
        case SimpleBlindMoveState::opening: return sendCommand(*barrier, "cmd.tstate.set", "open");
        case SimpleBlindMoveState::stopped: return sendNull(*barrier, "cmd.op.stop");
        default: return false;
        }
    }
    return false;
}

CommandResult VeskDriver::setTargetTemperature(double temperature)
{
    const VeskService* service = findService(Kind::thermostat);
    // NaN and infinity are refused here because setpointText would write them as words such as
    // "nan" or "inf".
    if (!service || !std::isfinite(temperature)) return CommandResult::failed();
    const std::map<std::string, std::string> value{
        {"type", "heat"}, {"temp", setpointText(temperature)}, {"unit", "C"}};
    return CommandResult(
        sendMessage(*service, VeskMessage("cmd.setpoint.set", std::string_view(service->name()), value)));
}

bool VeskDriver::setMode(TemporaryStringView mode)
{
    const VeskService* service = findService(Kind::thermostat);
    return service && sendCommand(*service, "cmd.mode.set", mode.toString(), noProps, noTags);
}

bool VeskDriver::setLockState(LockState state)
{
    const VeskService* service = findService(Kind::door_lock);
    // The command carries a bool, true to lock and false to unlock, so the state has to be one of
    // the two definite ones. Without this test any other state would go out as false, an unlock.
    if (!service || (state != LockState::locked && state != LockState::unlocked)) return false;
    return sendBool(*service, "cmd.lock.set", state == LockState::locked, noProps, noTags);
}

bool VeskDriver::switchColor(ColorState color)
{
    if (colorComponentNames_.empty()) {
        HL::log(HL::LogLevel::warn, HL::LogTag::veskDriver,
                "virtual bool VeskDriver::switchColor(ColorState) called, but no supported color components");
        return false;
    }
    const VeskService* service = findService(Kind::color_ctrl);
    return service && sendColor(*service, color);
}

bool VeskDriver::sendColor(const VeskService& service, ColorState color)
{
    std::map<std::string, int32_t> value;
    // A device that supports white gets the channel form even if it also knows hue and saturation,
    // because the hue and saturation form has no place for a white value.
    if (colorComponents_.supportsHueSat() && !colorComponents_.supportsWhite()) {
        const HsvState hsv = HsvState::fromColor(color);
        // Both values are scaled to 0 to 255 and the fraction is dropped: a hue of 180 gives 127.5
        // and goes out as 127, and so does a saturation of 0.5.
        value["hue"] = static_cast<int32_t>(hsv.hue / 360.0 * 255.0);
        value["saturation"] = static_cast<int32_t>(hsv.saturation * 255.0);
    } else {
        struct Channel {
            const char* name;
            ColorComponent component;
            uint8_t byte;
        };
        const Channel channels[] = {
            {"red", ColorComponent::red, color.red},       {"green", ColorComponent::green, color.green},
            {"blue", ColorComponent::blue, color.blue},    {"warm_w", ColorComponent::warmW, color.warmW},
            {"cold_w", ColorComponent::coldW, color.coldW},
        };
        for (const Channel& channel : channels) {
            if (colorComponents_.contains(channel.component)) value[channel.name] = channel.byte;
        }
    }
    return sendMessage(service, VeskMessage("cmd.color.set", std::string_view(service.name()), value));
}

// A siren that lists the mode's name sounds in that mode; any other sounds "on".
bool VeskDriver::trigger(HL::SirenMode mode, HL::RoomType roomType)
{
    const VeskService* service = findService(Kind::siren_ctrl);
    if (!service) return false;
    const std::string name = HL::toString(mode).toString();
    const bool listed = std::find(sirenModes_.begin(), sirenModes_.end(), name) != sirenModes_.end();
    return sendCommand(*service, "cmd.mode.set", listed ? name : std::string("on"), locationProps(roomType), bulkTags);
}

bool VeskDriver::silence(HL::RoomType roomType)
{
    const VeskService* service = findService(Kind::siren_ctrl);
    return service && sendCommand(*service, "cmd.mode.set", "off", locationProps(roomType), bulkTags);
}

bool VeskDriver::silenceAlarm()
{
    const VeskService* service = findService(Kind::complex_alarm_system);
    return service && sendCommand(*service, "cmd.alarm.silence", "");
}

// Asks one service for its reports. Kinds without a request, and a dev_sys with no parameters to
// ask for, count as success, while a meter or water heater lacking the report interface counts as
// a failure, which makes pollAll return false.
bool VeskDriver::sendGetReports(const VeskService& service)
{
    switch (service.kind()) {
    case Kind::dev_sys:
        if (!isZwave_ || !service.supports(VeskInterface::configGetReport) || zwaveParameters_.empty()) return true;
        return sendMessage(service, VeskMessage("cmd.config.get_report", std::string_view(service.name()),
                                                parameterNumbers(zwaveParameters_)));
    case Kind::out_bin_switch: return sendNull(service, "cmd.binary.get_report");
    case Kind::out_lvl_switch:
    case Kind::battery: return sendNull(service, "cmd.lvl.get_report");
    case Kind::meter_elec:
        return service.supports(VeskInterface::meterGetReport) && sendCommand(service, "cmd.meter.get_report", "");
    case Kind::sensor_power:
    case Kind::sensor_temp:
    case Kind::sensor_lumin:
    case Kind::sensor_humid:
    case Kind::sensor_uv: return sendCommand(service, "cmd.sensor.get_report", "");
    case Kind::door_lock: return sendNull(service, "cmd.lock.get_report");
    case Kind::water_heater:
        return service.supports(VeskInterface::modeGetReport) && sendNull(service, "cmd.mode.get_report");
    case Kind::thermostat: {
        // Both requests are sent before the results are combined; joined directly with &&, a
        // failed setpoint request would suppress the mode request. A thermostat without listed
        // modes is not asked for its mode.
        const bool setpoint = sendCommand(service, "cmd.setpoint.get_report", "heat");
        const bool mode = thermostatModes_.empty() || sendNull(service, "cmd.mode.get_report");
        return setpoint && mode;
    }
    case Kind::siren_ctrl: return sendNull(service, "cmd.mode.get_report");
    case Kind::barrier_ctrl: return sendNull(service, "cmd.state.get_report");
    case Kind::color_ctrl: return sendNull(service, "cmd.color.get_report");
    case Kind::sensor_presence: return sendNull(service, "cmd.presence.get_report");
    case Kind::sensor_contact: return sendNull(service, "cmd.open.get_report");
    default: return true;
    }
}

bool VeskDriver::pollAll()
{
    bool all = true;
    // The call stands left of && so that each service is asked even after an earlier one failed.
    for (const VeskService& service : services_) all = sendGetReports(service) && all;
    return all;
}

// The battery service reports both battery properties and the level switch both its level
// and power, so those services are asked once.
bool VeskDriver::pollProperties(const PropertySet& properties)
{
    uint32_t wanted = properties.mask();
    // Dropping the second property keeps a service that offers nothing else from being asked too:
    // with dimValue and power wanted, a service whose sole pollable property is power is skipped.
    if (wanted & PropertySet::bit(Property::batteryPercentage)) wanted &= ~PropertySet::bit(Property::batteryLevel);
    if (wanted & PropertySet::bit(Property::dimValue)) wanted &= ~PropertySet::bit(Property::power);
    // Holds the wanted bits that no service has covered yet. If dimValue and batteryLevel are
    // wanted and the services offer dimValue alone, the batteryLevel bit stays and the result is
    // false. The outcome of the individual sends does not enter into it.
    uint32_t missing = wanted;
    for (const VeskService& service : services_) {
        PropertySet reported;
        addPollableProperties(service, reported);
        if ((reported.mask() & wanted) == 0) continue;
        sendGetReports(service);
        missing &= ~reported.mask();
    }
    return missing == 0;
}

bool VeskDriver::poll(const PropertySet& properties)
{
    // The full set goes to pollAll, which visits the services without matching properties and
    // reports failed sends; an empty set succeeds with nothing sent.
    if (properties.isAll()) return pollAll();
    return properties.empty() || pollProperties(properties);
}

// Forgets held values, then asks the device for them again. Properties for which clearProperty
// answers true are gathered first, and just those are dropped from storage, polled and reported,
// so clearing a property that did not change causes no traffic. The result is true even if a poll
// could not be sent.
bool VeskDriver::clear(const PropertySet& properties)
{
    HL::log(HL::LogLevel::debug, HL::LogTag::veskDriver, "clear()");
    PropertySet changed;
    if (properties.isAll()) {
        for (uint16_t id = 0; id < propertyCount; ++id) {
            if (clearProperty(static_cast<Property>(id))) changed.add(static_cast<Property>(id));
        }
    } else {
        for (Property property : properties) {
            if (clearProperty(property)) changed.add(property);
        }
    }
    for (Property property : changed) removeStoredState(property);
    if (!changed.empty()) pollProperties(changed);
    reportChanges(&device, changed);
    return true;
}

// The device's own copy of the parameters is unknown until it reports them.
bool VeskDriver::setConfigParameters(HL::View<VeskZwaveParameter> parameters)
{
    if (parameters.empty()) return true;
    const VeskService* service = findService(Kind::dev_sys);
    if (!service || !service->supports(VeskInterface::configSet)) return false;
    std::map<std::string, std::string> values;
    // A parameter without a value is not set, but its number still goes into the report request
    // below. Given 3 with a value and 5 without, the set carries "3" alone and the request names
    // "3" and "5".
    for (const VeskZwaveParameter& parameter : parameters) {
        if (parameter.hasValue())
            values[std::to_string(parameter.parameter)] = VeskZwaveParameter::configValueText(parameter);
    }
    const bool setSent =
        values.empty() || sendMessage(*service, VeskMessage("cmd.config.set", std::string_view(service->name()), values));
    // The request follows the set so that, handled in that order, the answer shows the new values.
    // It is attempted even if the set failed.
    const bool reportSent = sendMessage(
        *service, VeskMessage("cmd.config.get_report", std::string_view(service->name()), parameterNumbers(parameters)));
    // Once either message is out, the held values of these parameters no longer count as known:
    // value and size go to 0 until they are filled again. The search needs zwaveParameters_ sorted
    // by parameter number. Numbers not held are skipped, not added, and so are entries already
    // without a value.
    if (setSent || reportSent) {
        bool stale = false;
        for (const VeskZwaveParameter& parameter : parameters) {
            const auto entry = std::lower_bound(
                zwaveParameters_.begin(), zwaveParameters_.end(), parameter.parameter,
                [](const VeskZwaveParameter& held, uint8_t number) { return held.parameter < number; });
            if (entry == zwaveParameters_.end() || entry->parameter != parameter.parameter || !entry->hasValue())
                continue;
            entry->value = 0;
            entry->size = 0;
            stale = true;
        }
        if (stale) {
            if (storedProperties)
                storedProperties->set("zwaveParameters", VeskZwaveParameter::toStorageText(zwaveParameters_));
            environment_.onDeviceReport(device, Property::zwaveConfigParameters);
        }
    }
    return setSent && reportSent;
}

bool VeskDriver::setAutoLock(AutoLockState state)
{
    // autoLockViaConfig_ is set by configure for the listed Z-Wave products. On such a device the
    // state becomes a parameter of size 1, holding 1 for on and 0 for off; other states are
    // refused.
    if (!autoLockViaConfig_ || (state != AutoLockState::on && state != AutoLockState::off)) return false;
    VeskZwaveParameter parameter;
    parameter.parameter = autoLockParameter;
    parameter.size = 1;
    parameter.value = state == AutoLockState::on ? 1 : 0;
    return setConfigParameters(HL::View<VeskZwaveParameter>(&parameter, 1));
}
