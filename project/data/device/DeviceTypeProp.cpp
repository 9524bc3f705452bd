/*
 * Keeps a device's type and subtype in line with what its driver offers, and holds the JSON that
 * shows them. The stored pair is read at construction; once the driver is known, its lists come
 * from a Vesk driver or from a table keyed by capabilities, and setSupported checks the pair
 * against them. While the type counts as unset, each setSupported call derives it again from the
 * chosen functionality or the driver's default. The JSON tree and its text are cached side by
 * side, so a change of type must rewrite both; deriveFromFunctionality leaves that to its caller.
 */
#include "data/device/DeviceTypeProp.h"

#include "util/Json.h"
#include "vesk/VeskDriver.h"

#include <algorithm>
#include <array>

#include "data/device/FunctionalityProp.h"
#include "data/database/StoredProperties.h"
#include "driver/Driver.h"

namespace {

// The views in the table below point into these arrays, so they need static storage: a TypeData
// copied out of the table stays usable as long as the program runs.
constexpr DeviceType thermostatTypes[] = {DeviceType::thermostat};
constexpr DeviceType blindTypes[] = {DeviceType::blinds};
constexpr DeviceType dimmerTypes[] = {DeviceType::light, DeviceType::heater, DeviceType::appliance,
                                      DeviceType::blinds, DeviceType::fan};
constexpr DeviceType switchTypes[] = {DeviceType::light, DeviceType::heater, DeviceType::appliance,
                                      DeviceType::blinds, DeviceType::fan, DeviceType::siren};
constexpr DeviceType smokeTypes[] = {DeviceType::fireDetector};
constexpr DeviceType sensorTypes[] = {DeviceType::sensor};
constexpr DeviceSubtype openClosedSubtypes[] = {DeviceSubtype::door, DeviceSubtype::window, DeviceSubtype::lock,
                                                DeviceSubtype::garage, DeviceSubtype::doorLock,
                                                DeviceSubtype::windowLock, DeviceSubtype::other};
constexpr DeviceSubtype presenceSubtypes[] = {DeviceSubtype::presence};

template <typename T, std::size_t N>
constexpr HL::View<T> viewOf(const T (&items)[N])
{
    return HL::View<T>(items, N);
}

struct CapabilityTypes {
    CapabilitySet::Mask capabilityMask; // the row applies when the driver has any of these
    TypeData data;
};

// Several capabilities may share one row: the blind row's mask holds two bits, and either one
// selects it.
constexpr CapabilitySet::Mask bits(std::initializer_list<Capability> capabilities)
{
    CapabilitySet::Mask mask = 0;
    for (Capability capability : capabilities) mask |= CapabilitySet::bit(capability);
    return mask;
}

// The first row whose capability the driver has wins.
const CapabilityTypes capabilityTypes[] = {
    {bits({Capability::targetTemperature}), {viewOf(thermostatTypes), {}, DeviceType::thermostat, DeviceSubtype::none}},
    {bits({Capability::simpleBlind, Capability::blind}), {viewOf(blindTypes), {}, DeviceType::blinds, DeviceSubtype::none}},
    {bits({Capability::dimmer}), {viewOf(dimmerTypes), {}, DeviceType::light, DeviceSubtype::none}},
    {bits({Capability::powerSwitch}), {viewOf(switchTypes), {}, DeviceType::light, DeviceSubtype::none}},
    {bits({Capability::smoke}), {viewOf(smokeTypes), {}, DeviceType::fireDetector, DeviceSubtype::none}},
    {bits({Capability::openState}),
     {viewOf(sensorTypes), viewOf(openClosedSubtypes), DeviceType::sensor, DeviceSubtype::door}},
    {bits({Capability::presence}),
     {viewOf(sensorTypes), viewOf(presenceSubtypes), DeviceType::sensor, DeviceSubtype::presence}},
    {bits({Capability::temperature}), {viewOf(sensorTypes), {}, DeviceType::sensor, DeviceSubtype::none}},
    {bits({Capability::illuminance}), {viewOf(sensorTypes), {}, DeviceType::sensor, DeviceSubtype::none}},
};

// The type an old record that holds only a subtype is given.
DeviceType legacyTypeOf(DeviceSubtype subtype)
{
    switch (subtype) {
    case DeviceSubtype::mainElec:
        return DeviceType::meter;
    case DeviceSubtype::carCharger:
        return DeviceType::chargepoint;
    case DeviceSubtype::presence:
    case DeviceSubtype::door:
    case DeviceSubtype::doorLock:
    case DeviceSubtype::garage:
    case DeviceSubtype::lock:
    case DeviceSubtype::window:
    case DeviceSubtype::windowLock:
        return DeviceType::sensor;
    case DeviceSubtype::scene:
        return DeviceType::input;
    // Tells the constructor that the subtype implies no type, so it falls back to none.
    default:
        return DeviceType::invalid;
    }
}

// The type a chosen functionality asks for; Invalid when it asks for none.
DeviceType candidateTypeOf(const FunctionalityProp& functionality)
{
    switch (functionality.value()) {
    case Functionality::lighting:
        return DeviceType::light;
    case Functionality::heating:
        return DeviceType::heater;
    case Functionality::appliance:
        return DeviceType::appliance;
    case Functionality::shading:
        return DeviceType::blinds;
    case Functionality::siren:
        return DeviceType::siren;
    case Functionality::none:
    case Functionality::other:
        // For a switchable device these ask for having no type, which contains() accepts for any
        // list; otherwise Invalid lets the driver's default apply.
        return functionality.switchable() ? DeviceType::none : DeviceType::invalid;
    default:
        return DeviceType::invalid;
    }
}

template <typename T>
bool occursIn(HL::View<T> items, T value)
{
    return std::find(items.begin(), items.end(), value) != items.end();
}

} // namespace

bool SupportedDeviceTypes::contains(HL::View<DeviceType> types, DeviceType type)
{
    return type == DeviceType::none || occursIn(types, type);
}

DeviceTypeProp::DeviceTypeProp(const std::shared_ptr<StoredProperties>& storedProperties, bool isNew)
{
    if (storedProperties && !isNew) {
        type_ = parseDeviceType(storedProperties->get("type"));
        subtype_ = parseDeviceSubtype(storedProperties->get("subtype"));
    }
    // Built before the legacy fix-up below, which does not rebuild it.
    json_["type"] = ::toJson(type_);
    json_["subtype"] = ::toJson(subtype_);
    json_["supported"] = Json::Value(Json::objectValue);
    jsonText_ = HL::toJsonText(json_);

    typeUnset_ = type_ == DeviceType::invalid;
    if (!typeUnset_) return;
    const DeviceType legacy = legacyTypeOf(subtype_);
    if (legacy != DeviceType::invalid) {
        type_ = legacy;
        typeUnset_ = false;
    } else {
        // typeUnset_ stays true here, so the first setSupported call derives a type in place of
        // this none; a legacy type counts as set and is only checked.
        type_ = DeviceType::none;
        subtype_ = DeviceSubtype::none;
    }
}

void DeviceTypeProp::setSupported(const TypeData& data, const FunctionalityProp& functionality)
{
    supported_ = {data.types, data.subtypes};
    // A set type dropped here stays none, as typeUnset_ is not raised again; the driver's default
    // does not take its place.
    if (!SupportedDeviceTypes::contains(supported_.types, type_)) {
        type_ = DeviceType::none;
        subtype_ = DeviceSubtype::none;
    }
    // A subtype needs both a type and a place in the list: door is kept for a sensor with
    // openState, but cleared for one with temperature alone, whose subtype list is empty.
    if (subtype_ != DeviceSubtype::none &&
        (type_ == DeviceType::none || !occursIn(supported_.subtypes, subtype_))) {
        subtype_ = DeviceSubtype::none;
    }
    if (typeUnset_) deriveFromFunctionality(data, functionality);
    toJson();
}

void DeviceTypeProp::deriveFromFunctionality(const TypeData& data, const FunctionalityProp& functionality)
{
    // For example, a stored heating on a plain power switch gives heater; on a temperature sensor
    // heater is not in the list, so the default, sensor, is taken. A default functionality is
    // ignored because it is itself computed from the type.
    const DeviceType candidate = functionality.isDefault() ? DeviceType::invalid : candidateTypeOf(functionality);
    if (candidate != DeviceType::invalid && SupportedDeviceTypes::contains(data.types, candidate)) {
        type_ = candidate;
        subtype_ = DeviceSubtype::none;
    } else {
        type_ = data.defaultType;
        subtype_ = data.defaultSubtype;
    }
}

void DeviceTypeProp::toJson()
{
    Json::Value subtypes(Json::arrayValue);
    for (DeviceSubtype subtype : supported_.subtypes) subtypes.append(::toJson(subtype));
    Json::Value supported(Json::objectValue);
    // Each type name is a key with its own copy of the same subtype array; without subtypes the
    // arrays are empty.
    for (DeviceType type : supported_.types) {
        const HL::CStringView name = ::toString(type);
        supported[std::string(name.data(), name.size())] = subtypes;
    }
    json_["supported"] = std::move(supported);
    json_["type"] = ::toJson(type_);
    json_["subtype"] = ::toJson(subtype_);
    jsonText_ = HL::toJsonText(json_);
}

void DeviceTypeProp::setType(DeviceType type, DeviceSubtype subtype)
{
    // The pair is not checked against the supported lists here, and the "supported" JSON stays as
    // it was. Clearing typeUnset_ keeps later setSupported calls from deriving over the choice.
    type_ = type;
    subtype_ = subtype;
    typeUnset_ = false;
    json_["type"] = ::toJson(type_);
    json_["subtype"] = ::toJson(subtype_);
    jsonText_ = HL::toJsonText(json_);
}

TypeData DeviceTypeProp::supportedTypesOf(const Driver& driver)
{
    if (const auto* vesk = dynamic_cast<const VeskDriver*>(&driver)) return vesk->deviceType();
    return supportedFromCapabilities(driver);
}

TypeData DeviceTypeProp::supportedFromCapabilities(const Driver& driver)
{
    return supportedFromCapabilities(driver.capabilities());
}

TypeData DeviceTypeProp::supportedFromCapabilities(const CapabilitySet& capabilities)
{
    // Row order decides when several rows match: a driver with dimmer and powerSwitch gets the
    // dimmer row, so siren is not offered.
    for (const CapabilityTypes& row : capabilityTypes) {
        if (capabilities.mask() & row.capabilityMask) return row.data;
    }
    // Empty lists with none as the default: setSupported then clears any type the device had.
    return {};
}
