/*
 * Converts device types and subtypes between enum value, name and JSON. Each enum has a table in
 * which the row index is the enum value, so parsing searches for a name and casts its index, while
 * naming indexes the table directly. The JSON functions sit on top of these and add the rule that
 * null and none stand for each other.
 */
#include "enums/DeviceType.h"

#include "util/Json.h"
#include "util/KeyedRows.h"

namespace {

template <typename Code>
struct NameRow {
    Code code;
    HL::CStringView name;
};

// Row i names value i; a new value goes after the last one and gets its row here.
constexpr NameRow<DeviceType> typeNames[] = {
    {DeviceType::none, "none"},
    {DeviceType::appliance, "appliance"},
    {DeviceType::battery, "battery"},
    {DeviceType::blinds, "blinds"},
    {DeviceType::boiler, "boiler"},
    {DeviceType::chargepoint, "chargepoint"},
    {DeviceType::doorLock, "door_lock"},
    {DeviceType::energyStorage, "energy_storage"},
    {DeviceType::fan, "fan"},
    {DeviceType::fireDetector, "fire_detector"},
    {DeviceType::garageDoor, "garage_door"},
    {DeviceType::gasDetector, "gas_detector"},
    {DeviceType::gate, "gate"},
    {DeviceType::heatDetector, "heat_detector"},
    {DeviceType::heater, "heater"},
    {DeviceType::heatPump, "heat_pump"},
    {DeviceType::input, "input"},
    {DeviceType::inverter, "inverter"},
    {DeviceType::leakDetector, "leak_detector"},
    {DeviceType::light, "light"},
    {DeviceType::mediaPlayer, "media_player"},
    {DeviceType::meter, "meter"},
    {DeviceType::powerRegulator, "power_regulator"},
    {DeviceType::sensor, "sensor"},
    {DeviceType::siren, "siren"},
    {DeviceType::thermostat, "thermostat"},
    {DeviceType::waterValve, "water_valve"},
};
// Both directions cast between index and value without looking at the row's code, so a row out of
// place would silently rename types; this check stops the build instead.
static_assert(HL::rowsFollowKeys(typeNames, [](const auto& row) { return row.code; },
                                 static_cast<std::size_t>(DeviceType::count)));

constexpr NameRow<DeviceSubtype> subtypeNames[] = {
    {DeviceSubtype::none, "none"},
    {DeviceSubtype::mainElec, "main_elec"},
    {DeviceSubtype::carCharger, "car_charger"},
    {DeviceSubtype::presence, "presence"},
    {DeviceSubtype::door, "door"},
    {DeviceSubtype::doorLock, "door_lock"},
    {DeviceSubtype::garage, "garage"},
    {DeviceSubtype::lock, "lock"},
    {DeviceSubtype::window, "window"},
    {DeviceSubtype::windowLock, "window_lock"},
    {DeviceSubtype::scene, "scene"},
    {DeviceSubtype::other, "other"},
};
static_assert(HL::rowsFollowKeys(subtypeNames, [](const auto& row) { return row.code; },
                                 static_cast<std::size_t>(DeviceSubtype::count)));

// The index is the enum value within its own table only: "door_lock" gives 6 among the types but 5
// among the subtypes.
template <typename Code, std::size_t N>
uint8_t indexOf(const NameRow<Code> (&names)[N], HL::TemporaryStringView name)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i].name == name) return static_cast<uint8_t>(i);
    }
    // Equals the value of invalid in both enums, so the callers can cast the result without a
    // test. A table must therefore stay below 256 rows, or a real row would share this value.
    return 255;
}

template <typename Code, std::size_t N>
HL::CStringView nameAt(const NameRow<Code> (&names)[N], uint8_t index)
{
    // The bound covers count and invalid too: with 27 type rows, 26 gives "water_valve", while 27
    // and 255 give the empty text.
    return index < N ? names[index].name : HL::CStringView();
}

// The flag is needed because none has a name of its own in the tables, which would otherwise be
// written as the string "none".
Json::Value nameOrNull(HL::CStringView name, bool isNone)
{
    if (isNone || name.empty()) return Json::Value();
    return Json::Value(name.data(), name.data() + name.size());
}

} // namespace

DeviceType parseDeviceType(HL::TemporaryStringView name)
{
    return static_cast<DeviceType>(indexOf(typeNames, name));
}

DeviceSubtype parseDeviceSubtype(HL::TemporaryStringView name)
{
    return static_cast<DeviceSubtype>(indexOf(subtypeNames, name));
}

DeviceType deviceTypeFromJson(const Json::Value& value)
{
    // Null is caught before the name search, which would not find it and would give invalid. The
    // string "none" also reads as none, through its row.
    return value.isNull() ? DeviceType::none : parseDeviceType(HL::jsonStringView(value));
}

DeviceSubtype deviceSubtypeFromJson(const Json::Value& value)
{
    return value.isNull() ? DeviceSubtype::none : parseDeviceSubtype(HL::jsonStringView(value));
}

HL::CStringView toString(DeviceType type)
{
    return nameAt(typeNames, static_cast<uint8_t>(type));
}

HL::CStringView toString(DeviceSubtype subtype)
{
    return nameAt(subtypeNames, static_cast<uint8_t>(subtype));
}

// An invalid type is written as null as well, so it reads back as none and the difference is lost.
Json::Value toJson(DeviceType type)
{
    return nameOrNull(toString(type), type == DeviceType::none);
}

Json::Value toJson(DeviceSubtype subtype)
{
    return nameOrNull(toString(subtype), subtype == DeviceSubtype::none);
}
