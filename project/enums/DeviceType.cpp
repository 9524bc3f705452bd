#include "enums/DeviceType.h"

#include "util/Json.h"

namespace {

constexpr HL::CStringView typeNames[] = {
    "none", "appliance", "battery", "blinds", "boiler", "chargepoint", "door_lock",
    "energy_storage", "fan", "fire_detector", "garage_door", "gas_detector", "gate",
    "heat_detector", "heater", "heat_pump", "input", "inverter", "leak_detector", "light",
    "media_player", "meter", "power_regulator", "sensor", "siren", "thermostat", "water_valve",
};

constexpr HL::CStringView subtypeNames[] = {
    "none", "main_elec", "car_charger", "presence", "door", "door_lock",
    "garage", "lock", "window", "window_lock", "scene", "other",
};

template <std::size_t N>
uint8_t indexOf(const HL::CStringView (&names)[N], HL::TemporaryStringView name)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<uint8_t>(i);
    }
    return 255;
}

template <std::size_t N>
HL::CStringView nameAt(const HL::CStringView (&names)[N], uint8_t index)
{
    return index < N ? names[index] : HL::CStringView();
}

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

Json::Value toJson(DeviceType type)
{
    return nameOrNull(toString(type), type == DeviceType::none);
}

Json::Value toJson(DeviceSubtype subtype)
{
    return nameOrNull(toString(subtype), subtype == DeviceSubtype::none);
}
