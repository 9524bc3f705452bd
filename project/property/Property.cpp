#include "property/Property.h"

namespace {

constexpr HL::CStringView names[propertyCount] = {
    "UV", "alarms", "autoLock", "batteryLevel", "batteryPercentage", "color", "dimValue",
    "energy", "humidity", "illuminance", "lockState", "meterWattage", "moveState", "openState",
    "position", "power", "presence", "shutterState", "siren", "smoke", "targetTemperature",
    "temperature", "thermostatMode", "timestamp", "waterHeaterMode", "waterLeakage", "wattage",
    "zwaveConfigParameters",
};

} // namespace

HL::CStringView propertyName(Property property)
{
    const auto index = static_cast<uint16_t>(property);
    return index < propertyCount ? names[index] : HL::CStringView();
}

std::optional<Property> findProperty(HL::TemporaryStringView name)
{
    int low = 0;
    int high = propertyCount - 1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        const int order = name.compare(names[mid]);
        if (order == 0) return static_cast<Property>(mid);
        if (order < 0) {
            high = mid - 1;
        } else {
            low = mid + 1;
        }
    }
    return std::nullopt;
}
