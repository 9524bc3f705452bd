/*
 * Works out which device types a set of services allows and which one is the default. Each service
 * adds at most one device class to a set; the class table is then walked from the top, and the
 * first row whose class is in the set gives the answer, so the order of the services has no
 * effect. The water valve is the exception, as it takes two services together to name it. Nothing
 * is kept between calls.
 */
#include "vesk/VeskDeviceType.h"

#include "util/EnumSet.h"
#include "util/KeyedRows.h"
#include "vesk/VeskService.h"

#include <array>

namespace {

using T = DeviceType;
using S = DeviceSubtype;

// The device classes in their order of precedence.
enum class DeviceClass : uint32_t {
    // Position is rank: a device with a thermostat, a temperature sensor and a battery becomes a
    // thermostat, because that class stands before sensor and battery. Moving an entry changes the
    // type such mixed devices get.
    chargePoint,
    inverter,
    energyStorage,
    boiler,
    powerRegulator,
    thermostat,
    doorLock,
    mediaPlayer,
    colorLight,
    barrier,
    fireDetector,
    gasDetector,
    waterValve,
    leakDetector,
    siren,
    levelSwitch,
    binarySwitch,
    meter,
    contactSensor,
    binarySensor,
    presenceSensor,
    sensor,
    heatDetector,
    sceneInput,
    battery,
    count,
};

// The lists have static storage, so the views in the table and in every returned copy stay valid.
// Where plain builds the row, the first entry is also the default type.
constexpr T chargepointTypes[] = {T::chargepoint};
constexpr S carChargerSubtypes[] = {S::carCharger};
constexpr T inverterTypes[] = {T::inverter};
constexpr T energyStorageTypes[] = {T::energyStorage};
constexpr T boilerTypes[] = {T::boiler};
constexpr T powerRegulatorTypes[] = {T::powerRegulator};
constexpr T thermostatTypes[] = {T::thermostat};
constexpr T doorLockTypes[] = {T::doorLock};
constexpr T mediaPlayerTypes[] = {T::mediaPlayer};
constexpr T lightTypes[] = {T::light};
constexpr T barrierTypes[] = {T::blinds, T::garageDoor, T::gate};
constexpr T fireDetectorTypes[] = {T::fireDetector};
constexpr T gasDetectorTypes[] = {T::gasDetector};
constexpr T waterValveTypes[] = {T::waterValve};
constexpr T leakDetectorTypes[] = {T::leakDetector};
constexpr T sirenTypes[] = {T::siren};
// Light comes first and is thereby the default; blinds must stay listed, since a device-specific
// value of 1 makes it the default.
constexpr T levelSwitchTypes[] = {T::light, T::heater, T::appliance, T::blinds, T::fan};
constexpr T binarySwitchTypes[] = {T::light, T::heater, T::appliance, T::blinds, T::waterValve, T::fan, T::siren,
                                   T::boiler};
constexpr T meterTypes[] = {T::meter};
constexpr S mainElecSubtypes[] = {S::mainElec};
constexpr T sensorTypes[] = {T::sensor};
constexpr S contactSubtypes[] = {S::door, S::window, S::lock, S::garage, S::doorLock, S::windowLock, S::other};
constexpr S presenceSubtypes[] = {S::presence};
constexpr T heatDetectorTypes[] = {T::heatDetector};
constexpr T inputTypes[] = {T::input};
constexpr S sceneSubtypes[] = {S::scene};
constexpr T batteryTypes[] = {T::battery};

template <std::size_t N>
constexpr HL::View<T> types(const T (&list)[N])
{
    return HL::View<T>(list, N);
}

template <std::size_t N>
constexpr HL::View<S> subtypes(const S (&list)[N])
{
    return HL::View<S>(list, N);
}

// Takes the default from allowed[0], so the list must not be empty: barrierTypes, for instance,
// gives blinds.
constexpr VeskDeviceType plain(HL::View<T> allowed)
{
    return {allowed, {}, allowed[0], S::none};
}

struct ClassRecord {
    DeviceClass deviceClass;
    VeskDeviceType record;
};

// One row per device class, in the order of the classes.
constexpr ClassRecord classRecords[] = {
    {DeviceClass::chargePoint, {types(chargepointTypes), subtypes(carChargerSubtypes), T::chargepoint, S::carCharger}},
    {DeviceClass::inverter, plain(types(inverterTypes))},
    {DeviceClass::energyStorage, plain(types(energyStorageTypes))},
    {DeviceClass::boiler, plain(types(boilerTypes))},
    {DeviceClass::powerRegulator, plain(types(powerRegulatorTypes))},
    {DeviceClass::thermostat, plain(types(thermostatTypes))},
    {DeviceClass::doorLock, plain(types(doorLockTypes))},
    {DeviceClass::mediaPlayer, plain(types(mediaPlayerTypes))},
    {DeviceClass::colorLight, plain(types(lightTypes))},
    {DeviceClass::barrier, plain(types(barrierTypes))},
    {DeviceClass::fireDetector, plain(types(fireDetectorTypes))},
    {DeviceClass::gasDetector, plain(types(gasDetectorTypes))},
    {DeviceClass::waterValve, plain(types(waterValveTypes))},
    {DeviceClass::leakDetector, plain(types(leakDetectorTypes))},
    {DeviceClass::siren, plain(types(sirenTypes))},
    {DeviceClass::levelSwitch, plain(types(levelSwitchTypes))},
    {DeviceClass::binarySwitch, plain(types(binarySwitchTypes))},
    {DeviceClass::meter, {types(meterTypes), subtypes(mainElecSubtypes), T::meter, S::none}},
    {DeviceClass::contactSensor, {types(sensorTypes), subtypes(contactSubtypes), T::sensor, S::door}},
    {DeviceClass::binarySensor, {types(sensorTypes), subtypes(contactSubtypes), T::sensor, S::none}},
    {DeviceClass::presenceSensor, {types(sensorTypes), subtypes(presenceSubtypes), T::sensor, S::presence}},
    {DeviceClass::sensor, plain(types(sensorTypes))},
    {DeviceClass::heatDetector, plain(types(heatDetectorTypes))},
    {DeviceClass::sceneInput, {types(inputTypes), subtypes(sceneSubtypes), T::input, S::scene}},
    {DeviceClass::battery, plain(types(batteryTypes))},
};
// Stops the build when a row is missing or out of place; the lookup goes by row order, so a
// misplaced row would change the precedence.
static_assert(HL::rowsFollowKeys(classRecords, [](const ClassRecord& row) { return row.deviceClass; },
                                 static_cast<std::size_t>(DeviceClass::count)));

struct KindClass {
    VeskServiceKind kind;
    DeviceClass deviceClass;
};

// Several kinds may share a class, as five do for sensor. Inverter, water valve and scene input
// have no row, because a kind alone does not decide them.
constexpr KindClass kindClasses[] = {
    {VeskServiceKind::chargepoint, DeviceClass::chargePoint},
    {VeskServiceKind::battery_charge_ctrl, DeviceClass::energyStorage},
    {VeskServiceKind::water_heater, DeviceClass::boiler},
    {VeskServiceKind::power_regulator, DeviceClass::powerRegulator},
    {VeskServiceKind::thermostat, DeviceClass::thermostat},
    {VeskServiceKind::door_lock, DeviceClass::doorLock},
    {VeskServiceKind::media_player, DeviceClass::mediaPlayer},
    {VeskServiceKind::color_ctrl, DeviceClass::colorLight},
    {VeskServiceKind::barrier_ctrl, DeviceClass::barrier},
    {VeskServiceKind::alarm_fire, DeviceClass::fireDetector},
    {VeskServiceKind::alarm_gas, DeviceClass::gasDetector},
    {VeskServiceKind::alarm_water, DeviceClass::leakDetector},
    {VeskServiceKind::siren_ctrl, DeviceClass::siren},
    {VeskServiceKind::out_lvl_switch, DeviceClass::levelSwitch},
    {VeskServiceKind::out_bin_switch, DeviceClass::binarySwitch},
    {VeskServiceKind::meter_elec, DeviceClass::meter},
    {VeskServiceKind::sensor_contact, DeviceClass::contactSensor},
    {VeskServiceKind::sensor_binary, DeviceClass::binarySensor},
    {VeskServiceKind::sensor_presence, DeviceClass::presenceSensor},
    {VeskServiceKind::sensor_power, DeviceClass::sensor},
    {VeskServiceKind::sensor_temp, DeviceClass::sensor},
    {VeskServiceKind::sensor_lumin, DeviceClass::sensor},
    {VeskServiceKind::sensor_humid, DeviceClass::sensor},
    {VeskServiceKind::sensor_uv, DeviceClass::sensor},
    {VeskServiceKind::alarm_heat, DeviceClass::heatDetector},
    {VeskServiceKind::battery, DeviceClass::battery},
};

using ClassSet = HL::EnumSet<DeviceClass>;

// Kinds that need a closer look at the service are settled in the switch and return there. The
// rest go through the table, where a kind without a row, such as alarm_water_valve, adds nothing.
void addClassOf(const VeskService& service, ClassSet& classes)
{
    switch (service.kind()) {
    case VeskServiceKind::unknown:
        // The sensor test comes first, so a service that passes both tests counts as a sensor
        // although inverter ranks higher.
        if (service.isSensor()) classes.insert(DeviceClass::sensor);
        else if (service.isInverter()) classes.insert(DeviceClass::inverter);
        return;
    case VeskServiceKind::scene_ctrl:
        // A scene controller that does not support sceneReport adds no class.
        if (service.supports(VeskInterface::sceneReport)) classes.insert(DeviceClass::sceneInput);
        return;
    default:
        break;
    }
    for (const KindClass& row : kindClasses) {
        if (row.kind == service.kind()) classes.insert(row.deviceClass);
    }
}

} // namespace

VeskDeviceType veskDeviceTypeOf(HL::TemporaryView<VeskService> services, int32_t deviceSpecific)
{
    ClassSet classes;
    bool valveAlarm = false;
    bool binarySwitch = false;
    for (const VeskService& service : services) {
        addClassOf(service, classes);
        valveAlarm = valveAlarm || service.kind() == VeskServiceKind::alarm_water_valve;
        binarySwitch = binarySwitch || service.kind() == VeskServiceKind::out_bin_switch;
    }
    // Neither service is enough alone: the switch by itself names a binary switch, the valve alarm
    // by itself no class. With both, binarySwitch is in the set too, but waterValve has the
    // earlier row and wins.
    if (valveAlarm && binarySwitch) classes.insert(DeviceClass::waterValve);
    for (const auto& [deviceClass, classRecord] : classRecords) {
        if (!classes.contains(deviceClass)) continue;
        VeskDeviceType record = classRecord;
        // Only the default changes, from light to blinds; the allowed types stay as they are. A
        // device that also has color_ctrl is not affected, as the colorLight row returns first.
        if (deviceClass == DeviceClass::levelSwitch && deviceSpecific == 1) record.defaultType = DeviceType::blinds;
        return record;
    }
    return {};
}
