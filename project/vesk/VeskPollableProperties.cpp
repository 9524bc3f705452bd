/*
 * Works out which properties a service contributes from its kind and the interfaces it supports.
 * addPollableProperties only adds to the caller's set, so calls for several services accumulate.
 * The kinds that depend on an interface are settled in the switch, and the others are looked up in
 * kindProperties, where a kind without a row adds nothing.
 */
#include "vesk/VeskPollableProperties.h"

#include "vesk/VeskService.h"

#include <initializer_list>

namespace {

using P = Property;

// The list does not own its elements. They live as long as the table because the rows are
// initialised in place; a copy of a short-lived row would point at dead elements.
struct KindProperties {
    VeskServiceKind kind;
    std::initializer_list<Property> properties;
};

// The properties each kind of service reports; "dev_sys" and "water_heater" only with the
// message types below.
const KindProperties kindProperties[] = {
    {VeskServiceKind::out_bin_switch, {P::power, P::shutterState}},
    {VeskServiceKind::out_lvl_switch, {P::dimValue, P::power, P::shutterState}},
    {VeskServiceKind::battery, {P::batteryLevel, P::batteryPercentage}},
    {VeskServiceKind::meter_elec, {P::wattage, P::energy}},
    {VeskServiceKind::sensor_power, {P::wattage}},
    {VeskServiceKind::door_lock, {P::lockState, P::openState}},
    {VeskServiceKind::alarm_fire, {P::smoke}},
    {VeskServiceKind::alarm_water, {P::waterLeakage}},
    {VeskServiceKind::thermostat, {P::targetTemperature}},
    {VeskServiceKind::siren_ctrl, {P::siren}},
    {VeskServiceKind::barrier_ctrl, {P::shutterState, P::moveState, P::openState}},
    {VeskServiceKind::color_ctrl, {P::color}},
    {VeskServiceKind::sensor_presence, {P::presence}},
    {VeskServiceKind::sensor_contact, {P::openState}},
    {VeskServiceKind::sensor_temp, {P::temperature}},
    {VeskServiceKind::sensor_lumin, {P::illuminance}},
    {VeskServiceKind::sensor_humid, {P::humidity}},
    {VeskServiceKind::sensor_uv, {P::uv}},
};

} // namespace

bool hasModeInterface(const VeskService& service)
{
    return service.supports(VeskInterface::modeSet) || service.supports(VeskInterface::modeReport);
}

void addPollableProperties(const VeskService& service, HL::PropertySet& properties)
{
    // Comes before the switch because two of its cases return early. An alarm service of kind
    // alarm_fire gets both alarms and smoke.
    if (service.isAlarm()) properties.add(P::alarms);
    switch (service.kind()) {
    case VeskServiceKind::dev_sys:
        // Without this interface a dev_sys service adds neither property.
        if (service.supports(VeskInterface::configGetReport)) {
            properties.add(P::zwaveConfigParameters);
            properties.add(P::autoLock);
        }
        return;
    case VeskServiceKind::water_heater:
        if (hasModeInterface(service)) properties.add(P::waterHeaterMode);
        return;
    default:
        break;
    }
    for (const KindProperties& row : kindProperties) {
        // The scan goes on after a match, so the order of the rows does not matter.
        if (row.kind != service.kind()) continue;
        for (Property property : row.properties) properties.add(property);
    }
}
