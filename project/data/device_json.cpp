// The device JSON: the one picture of a device the app sees.
#include "data/device.h"

#include <cstdint>

#include "data/BlindStateNames.h"
#include "driver/Driver.h"
#include "thing/Thing.h"
#include "thing/VeskThing.h"
#include "data/room.h"
#include "util/Json.h"
#include "vesk/VeskDriver.h"
#include "vesk/VeskZwaveParameter.h"

namespace {

// pollable() returns a reference, so the empty set needs an object that outlives the call; a
// temporary would dangle.
const HL::PropertySet nothingPollable;

// Turns a reader of the form "bool read(Value&)" into JSON. The member is written either way: null
// says that the device has the capability but no reading, while a missing member says that it
// lacks the capability.
template <typename Value>
Json::Value readOrNull(const Device& device, bool (Device::*read)(Value&) const)
{
    Value value{};
    if (!(device.*read)(value)) return Json::Value();
    return Json::Value(value);
}

Json::Value percentOrNull(std::optional<int> percent)
{
    return percent ? Json::Value(*percent) : Json::Value();
}

// -500 is the sensors' "no value".
Json::Value temperatureOrNull(const Device& device, bool (Device::*read)(double&) const)
{
    double value = 0;
    // Written as !(value > -500) rather than value <= -500 so that NaN also becomes null, since
    // every ordered comparison with NaN is false. -500 itself gives null, -499.9 is shown.
    if (!(device.*read)(value) || !(value > -500)) return Json::Value();
    return Json::Value(value);
}

// Like readOrNull, but the state passes through a naming function, which may itself give null for
// a state it has no name for.
template <typename State>
Json::Value stateOrNull(const Device& device, bool (Device::*read)(State&) const,
                        Json::Value (*name)(State))
{
    State state{};
    return (device.*read)(state) ? name(state) : Json::Value();
}

Json::Value onOff(bool on)
{
    return Json::Value(on ? "on" : "off");
}

Json::Value openClosed(bool open)
{
    return Json::Value(open ? "open" : "closed");
}

Json::Value lockName(LockState state)
{
    switch (state) {
    case LockState::unlocked:
        return "unlocked";
    case LockState::locked:
        return "locked";
    }
    // Reached when the state is neither of the two above; the app then gets null instead of a
    // wrong word.
    return Json::Value();
}

Json::Value autoLockName(AutoLockState state)
{
    switch (state) {
    case AutoLockState::on:
        return "on";
    case AutoLockState::off:
        return "off";
    }
    return Json::Value();
}

Json::Value batteryName(BatteryLevel level)
{
    switch (level) {
    case BatteryLevel::ok:
        return "ok";
    case BatteryLevel::low:
        return "low";
    // Any other level is shown as null, the same as a failed reading.
    default:
        return Json::Value();
    }
}

Json::Value sirenName(SirenState state)
{
    switch (state) {
    case SirenState::silence:
        return "silence";
    case SirenState::sounding:
        return "sounding";
    }
    return Json::Value();
}

Json::Value moveStateName(SimpleBlindMoveState state)
{
    return toJson(state);
}

Json::Value shutterStateName(ShutterState state)
{
    return toJson(state);
}

Json::Value colorJson(const Device& device)
{
    ColorState color;
    if (!device.color(color)) return Json::Value();
    Json::Value components(Json::arrayValue);
    // The order is part of the format: the app reads the components by position. validateColor
    // takes back the same shape, five integers from 0 to 255.
    for (uint8_t component : {color.warmW, color.coldW, color.red, color.green, color.blue}) {
        components.append(int{component});
    }
    return components;
}

Json::Value thermostatModeJson(const Device& device)
{
    HL::StringView mode;
    // An empty mode counts as no reading.
    if (!device.thermostatMode(mode) || mode.empty()) return Json::Value();
    // Built from a start and an end pointer, because a view need not end in a zero byte.
    return Json::Value(mode.data(), mode.data() + mode.size());
}

// Gives an array in every case, empty without a driver or thermostat, so the app can go through it
// without a null check.
Json::Value supportedModesJson(const Driver* driver)
{
    Json::Value modes(Json::arrayValue);
    const auto* thermostat = driver ? driver->as<Driver::Thermostat>() : nullptr;
    if (!thermostat) return modes;
    for (const std::string& mode : thermostat->supportedModes()) modes.append(mode);
    return modes;
}

// Like supportedModesJson, a driver without configurable parameters gives an empty array, not
// null.
Json::Value zwaveParametersJson(const Driver* driver)
{
    const auto* configurable = driver ? driver->as<Driver::ZWaveConfigurable>() : nullptr;
    if (!configurable) return Json::Value(Json::arrayValue);
    return VeskZwaveParameter::listToJson(configurable->configParameters());
}

// Writes the members of one capability into "param" (or an entry into "supports").
void writeCapability(const Device& device, Capability capability, Json::Value& param, Json::Value& supports)
{
    // The member names are fixed per capability and must agree with the names in the set table
    // where a value can also be set. Two capabilities may write the same member, as both battery
    // cases do with batteryLevel; they use the same reader, so their order does not matter.
    switch (capability) {
    case Capability::clear:
        supports.append("clear");
        break;
    case Capability::poll:
        // Polling is offered only when something can be polled; otherwise validatePoll would
        // refuse even a request for all.
        if (!device.pollable().empty()) supports.append("poll");
        break;
    case Capability::alarms: {
        // Both members are created as null first, so they are present even without a Vesk driver.
        // The first reference survives the second insertion, because JsonCpp keeps object members
        // in a map.
        Json::Value& supported = param["supportedAlarms"] = Json::Value();
        Json::Value& active = param["alarms"] = Json::Value();
        if (const VeskDriver* vesk = device.driver() ? device.driver()->vesk() : nullptr)
            vesk->alarmState().toJson(supported, active);
        break;
    }
    case Capability::powerSwitch:
        param["power"] = stateOrNull(device, &Device::power, onOff);
        break;
    case Capability::dimmer:
        // Shown as a percentage of the driver's own range, not as the raw level.
        param["dimValue"] = percentOrNull(device.levelInfo(&Device::dimValue, &Device::dimmerRange));
        break;
    case Capability::temperature:
        param["temperature"] = temperatureOrNull(device, &Device::temperature);
        break;
    case Capability::presence:
        param["presence"] = readOrNull(device, &Device::presence);
        break;
    case Capability::illuminance:
        param["illuminance"] = readOrNull(device, &Device::illuminance);
        break;
    case Capability::openState:
        param["openState"] = stateOrNull(device, &Device::openState, openClosed);
        break;
    case Capability::smoke:
        param["smoke"] = readOrNull(device, &Device::smoke);
        break;
    case Capability::simpleBlind:
        param["shutterState"] = stateOrNull(device, &Device::shutterState, shutterStateName);
        param["moveState"] = stateOrNull(device, &Device::moveState, moveStateName);
        break;
    case Capability::blind:
        param["position"] = percentOrNull(device.levelInfo(&Device::position, &Device::blindRange));
        // The target is scaled by the same range as the position, so the two can be compared
        // directly.
        param["target"] = percentOrNull(device.levelInfo(&Device::target, &Device::blindRange));
        break;
    case Capability::wattage:
        param["wattage"] = readOrNull(device, &Device::wattage);
        break;
    case Capability::energy:
        param["energy"] = readOrNull(device, &Device::energy);
        break;
    case Capability::waterLeakage:
        param["waterLeakage"] = readOrNull(device, &Device::waterLeakage);
        break;
    case Capability::targetTemperature:
        param["targetTemperature"] = temperatureOrNull(device, &Device::targetTemperature);
        break;
    case Capability::lockState:
        param["lockState"] = stateOrNull(device, &Device::lockState, lockName);
        break;
    case Capability::autoLock:
        param["autoLock"] = stateOrNull(device, &Device::autoLock, autoLockName);
        break;
    case Capability::batteryLevel:
        param["batteryLevel"] = stateOrNull(device, &Device::batteryLevel, batteryName);
        break;
    case Capability::batteryPercentage:
        param["batteryPercentage"] = readOrNull(device, &Device::batteryPercentage);
        // Written here too, so a device that reports a percentage also shows the coarse level.
        param["batteryLevel"] = stateOrNull(device, &Device::batteryLevel, batteryName);
        break;
    case Capability::humidity:
        param["humidity"] = readOrNull(device, &Device::humidity);
        break;
    case Capability::color:
        param["color"] = colorJson(device);
        break;
    case Capability::thermostatMode:
        param["thermostatMode"] = thermostatModeJson(device);
        param["supportedThermostatModes"] = supportedModesJson(device.driver().get());
        break;
    case Capability::waterHeaterMode: {
        const VeskDriver* vesk = device.driver() ? device.driver()->vesk() : nullptr;
        param["waterHeaterMode"] = vesk ? Json::Value(vesk->waterHeaterMode().toString()) : Json::Value();
        break;
    }
    case Capability::uv:
        param["UV"] = readOrNull(device, &Device::uv);
        break;
    case Capability::meterWattage:
        // Uses the same reading as wattage and differs only in the member name.
        param["meterWattage"] = readOrNull(device, &Device::wattage);
        break;
    case Capability::siren:
        param["siren"] = stateOrNull(device, &Device::sirenState, sirenName);
        break;
    case Capability::zwaveConfiguration:
        param["zwaveConfigParameters"] = zwaveParametersJson(device.driver().get());
        break;
    default:
        break; // 7, 12 and 30 show nothing
    }
}

// Needs both the capability and the interface: implementing Dimmer or Blind is not enough if the
// driver does not report the capability. The range is passed on as the driver gives it; levelInfo
// refuses one whose ends are equal or reversed.
template <typename Interface>
std::optional<LevelRange> rangeOf(const Driver* driver, Capability capability)
{
    if (!driver || !driverHasCapability(*driver, capability)) return std::nullopt;
    const auto* levels = driver->as<Interface>();
    if (!levels) return std::nullopt;
    return levels->levelRange();
}

// A node's product identifies a device of a Vesk thing better than the driver's model name:
// its product hash ("model", null when the adapter gave none) and its product name
// ("modelAlias", only when given). Other devices show their own model.
void writeModel(const std::string& model, const Thing* thing, Json::Value& json)
{
    const VeskThing* vesk = thing ? thing->vesk() : nullptr;
    if (!vesk) {
        json["model"] = model;
        return;
    }
    json["model"] = vesk->productHash().empty() ? Json::Value() : Json::Value(vesk->productHash());
    if (!vesk->productName().empty()) json["modelAlias"] = vesk->productName();
}

} // namespace

Json::Value Device::toJson(bool withServices) const
{
    // The device holds its thing and room weakly. Locking both once keeps them alive to the end
    // and gives one consistent answer, even though they are used several times below.
    const std::shared_ptr<Thing> lockedThing = thing_.lock();
    const std::shared_ptr<Room> lockedRoom = room_.lock();

    Json::Value json(Json::objectValue);
    // The cast selects JsonCpp's own 64-bit type, since int64_t may be a different integer type on
    // some platforms and make the constructor call ambiguous.
    json["id"] = Json::Int64(id_);
    json["functionality"] = functionalityToJson(functionality_.value());
    json["type"] = deviceType_.json();
    json["room"] = lockedRoom ? Json::Value(Json::Int64(lockedRoom->id())) : Json::Value();
    json["thing"] = lockedThing ? Json::Value(Json::Int64(lockedThing->id())) : Json::Value();
    json["client"] = clientData_.json();
    json["lrn"] = isLearned();
    json["problem"] = problemFlags_ != 0;
    // A copy of what servicesJson built last; nothing is refreshed here, so later changes to the
    // services show only after servicesJson has run again.
    if (withServices) json["services"] = cachedServices_;
    if (lockedThing) {
        // Without a thing the "vesk" member is missing altogether, whereas "thing" is then null.
        Json::Value& vesk = json["vesk"];
        vesk["adapter"] = lockedThing->address().adapter();
        vesk["address"] = lockedThing->address().address();
        vesk["group"] = group_;
    }
    writeModel(model_, lockedThing.get(), json);
    // Both references point into json and are filled in the loop below. They stay valid because no
    // member is added to json after them, and map entries would not move anyway.
    Json::Value& supports = json["supports"] = Json::Value(Json::arrayValue);
    Json::Value& param = json["param"] = Json::Value(Json::objectValue);
    if (const VeskDriver* vesk = driver_ ? driver_->vesk() : nullptr) {
        Json::Value& stamp = param["timestamp"] = Json::Value();
        TimeStamp::format(vesk->timestamp(), stamp);
    }
    // The capabilities decide which members appear; "param" holds the values and "supports" the
    // actions without one.
    for (Capability capability : capabilities()) writeCapability(*this, capability, param, supports);
    return json;
}

// Turns a raw level into 0 to 100, where 0 and 100 are kept for the exact ends of the range. The
// value and range readers come as member pointers, so dimmer, position and target share this code.
std::optional<int> Device::levelInfo(IntRead valueRead, RangeRead rangeRead) const
{
    int raw = 0;
    if (!(this->*valueRead)(raw)) return std::nullopt;
    const std::optional<LevelRange> range = (this->*rangeRead)();
    // Equal or reversed ends are refused, which also keeps the span from being zero in the
    // division below. A reading outside the range gives no value rather than being clamped.
    if (!range || range->min >= range->max || !range->contains(raw)) return std::nullopt;
    if (raw == range->min) return 0;
    if (raw == range->max) return 100;
    // Widened before subtracting, because the distance between two int ends can exceed an int.
    const int64_t span = int64_t{range->max} - range->min;
    // These ranges are already nearly percentages, so the distance from the minimum is shown
    // unchanged. For 0 to 99, raw 50 stays 50, where the formula below would give 51; raw 99 has
    // already become 100 above.
    if (span == 99 || span == 100) return raw - range->min;
    // Every level strictly between the ends maps to 1 to 99.
    const uint64_t offset = static_cast<uint64_t>(int64_t{raw} - range->min);
    // For 0 to 255, raw 1 gives 99 / 255 + 1 = 1, raw 128 gives 12672 / 255 + 1 = 50 and raw 254
    // gives 25146 / 255 + 1 = 99. The + 1 keeps a lamp that is barely on from showing 0, and
    // rounding down keeps one just below the top from showing 100.
    return static_cast<int>(offset * 99 / static_cast<uint64_t>(span) + 1);
}

std::optional<LevelRange> Device::dimmerRange() const
{
    return rangeOf<Driver::Dimmer>(driver_.get(), Capability::dimmer);
}

std::optional<LevelRange> Device::blindRange() const
{
    return rangeOf<Driver::Blind>(driver_.get(), Capability::blind);
}

// The set belongs to the driver when it has the Poll interface, so do not keep the reference
// beyond a change of driver. Without that interface the shared empty set is returned.
const HL::PropertySet& Device::pollable() const
{
    const auto* poll = driver_ ? driver_->as<Driver::Poll>() : nullptr;
    return poll ? poll->pollable() : nothingPollable;
}

Json::Value Device::serviceJson(const std::weak_ptr<Thing>& thing, HL::TemporaryStringView group)
{
    Json::Value services(Json::objectValue);
    const std::shared_ptr<Thing> lockedThing = thing.lock();
    // A thing that is gone gives an empty object, not null.
    if (!lockedThing) return services;
    for (const VeskService& service : lockedThing->services()) {
        // A thing can carry services of several groups; only those of this device's group are
        // listed.
        if (!service.inGroup(group)) continue;
        Json::Value entry(Json::objectValue);
        entry["addr"] = service.address().toString();
        Json::Value& interfaces = entry["intf"] = Json::Value(Json::arrayValue);
        for (const std::string& interface : service.interfaces()) interfaces.append(interface);
        // The role is written into these props below. A null is let through there because JsonCpp
        // turns it into an object on the first named access, while such an access on an array or
        // string would fail.
        Json::Value& props = entry["props"] = HL::toJsonValue(service.props());
        // An adapter's props of another type are shown as they came, without the role.
        if (lockedThing->isMainSensor(service) && (props.isObject() || props.isNull())) props["thing_role"] = "main";
        entry["enabled"] = service.isEnabled();
        // Keyed by name, so of two services with the same name in the group the later one remains.
        // The move leaves entry empty, and the references into it must not be used afterwards.
        services[service.name().toString()] = std::move(entry);
    }
    return services;
}

// Refreshes the copy that toJson shows. The new JSON is finished before the swap, so an exception
// while building leaves the old one in place.
void Device::servicesJson()
{
    Json::Value services = serviceJson(thing_, group_);
    cachedServices_.swap(services);
}
