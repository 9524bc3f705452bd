/*
 * Translates between property numbers and their JSON names through one constant table. Row order
 * equals both the numbering and the name order, so a number is looked up by plain indexing and a
 * name by a halving search. Both orders are checked while compiling, which means a new property
 * has to take the number of its alphabetical place and shift the ones after it.
 */
#include "property/Property.h"

#include "util/KeyedRows.h"

#include <algorithm>
#include <iterator>

namespace {

struct PropertyName {
    Property property;
    HL::CStringView name;
};

// Row i names property i, and the rows are sorted by name for the halving search.
constexpr PropertyName names[] = {
    {Property::uv, "UV"},
    {Property::alarms, "alarms"},
    {Property::autoLock, "autoLock"},
    {Property::batteryLevel, "batteryLevel"},
    {Property::batteryPercentage, "batteryPercentage"},
    {Property::color, "color"},
    {Property::dimValue, "dimValue"},
    {Property::energy, "energy"},
    {Property::humidity, "humidity"},
    {Property::illuminance, "illuminance"},
    {Property::lockState, "lockState"},
    {Property::meterWattage, "meterWattage"},
    {Property::moveState, "moveState"},
    {Property::openState, "openState"},
    {Property::position, "position"},
    {Property::power, "power"},
    {Property::presence, "presence"},
    {Property::shutterState, "shutterState"},
    {Property::siren, "siren"},
    {Property::smoke, "smoke"},
    {Property::targetTemperature, "targetTemperature"},
    {Property::temperature, "temperature"},
    {Property::thermostatMode, "thermostatMode"},
    {Property::timestamp, "timestamp"},
    {Property::waterHeaterMode, "waterHeaterMode"},
    {Property::waterLeakage, "waterLeakage"},
    {Property::wattage, "wattage"},
    {Property::zwaveConfigParameters, "zwaveConfigParameters"},
};
static_assert(HL::rowsFollowKeys(names, [](const PropertyName& row) { return row.property; }, propertyCount));
// The order is that of the character codes, which is why "UV" stands before "alarms".
static_assert(std::is_sorted(std::begin(names), std::end(names),
                             [](const PropertyName& a, const PropertyName& b) { return a.name.compare(b.name) < 0; }));

} // namespace

HL::CStringView propertyName(Property property)
{
    // An enum value can be cast from any number, so the bound is checked before the table is
    // indexed.
    const auto index = static_cast<uint16_t>(property);
    return index < propertyCount ? names[index].name : HL::CStringView();
}

// "color" meets rows 13, 6, 2, 4 and then 5, where it matches.
std::optional<Property> findProperty(HL::TemporaryStringView name)
{
    int low = 0;
    // Signed on purpose: for a name before "UV", such as "A", high ends at -1 and the loop stops.
    int high = propertyCount - 1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        const int order = name.compare(names[mid].name);
        if (order == 0) return names[mid].property;
        if (order < 0) {
            high = mid - 1;
        } else {
            low = mid + 1;
        }
    }
    return std::nullopt;
}
