#pragma once

#include "util/EnumSet.h"
#include "util/FrozenStringSet.h"
#include "util/StringView.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Device;
struct ServiceEntry;

// The kinds of service the daemon knows by name; 0 for any other name.
enum class VeskServiceKind : std::int32_t {
    unknown = 0,
    dev_sys = 1,
    out_bin_switch = 2,
    out_lvl_switch = 3,
    battery = 4,
    battery_charge_ctrl = 5,
    meter_elec = 6,
    sensor_power = 7,
    door_lock = 8,
    alarm_fire = 9,
    alarm_heat = 10,
    alarm_gas = 11,
    alarm_water = 12,
    alarm_water_valve = 13,
    water_heater = 14,
    thermostat = 15,
    complex_alarm_system = 16,
    siren_ctrl = 17,
    barrier_ctrl = 18,
    color_ctrl = 19,
    scene_ctrl = 20,
    power_regulator = 21,
    chargepoint = 22,
    media_player = 23,
    sensor_presence = 24,
    sensor_contact = 25,
    sensor_binary = 26,
    sensor_temp = 27,
    sensor_lumin = 28,
    sensor_humid = 29,
    sensor_uv = 30,
};

// The message types whose support changes what the daemon sends; 0 for any other type.
enum class VeskInterface : std::int32_t {
    unknown = 0,
    configGetReport = 1,
    configSet = 2,
    modeGetReport = 3,
    modeSet = 4,
    modeReport = 5,
    groupGetMembers = 6,
    groupAddMembers = 7,
    meterGetReport = 8,
    sceneReport = 9,
};
using VeskInterfaceSet = HL::EnumSet<VeskInterface>;

VeskServiceKind veskServiceKind(HL::TemporaryStringView name);
// Compared without regard to letter case.
VeskInterface veskInterface(HL::TemporaryStringView messageType);

bool startsWithAlarmPrefix(HL::TemporaryStringView name);
bool startsWithMeterPrefix(HL::TemporaryStringView name);
bool startsWithSensorPrefix(HL::TemporaryStringView name);

// One service of a device on the bus, as its adapter's inclusion report describes it (or as
// an EnOcean driver offers it). Classified once when built; never changed afterwards.
class VeskService {
public:
    VeskService() = default;

    // Never fails: a member that cannot be read keeps its default and is logged.
    static VeskService fromJson(const nlohmann::json& service);
    static VeskService forEnOcean(const ServiceEntry& entry, const Device& device);

    HL::StringView name() const { return name_; }
    // The topic without "pt:j1/mt:cmd" or "pt:j1/mt:evt" in front, from "/rt:" on.
    HL::StringView address() const { return address_; }
    VeskServiceKind kind() const { return kind_; }
    const HL::frozen_string_set& interfaces() const { return interfaces_; }
    bool supports(VeskInterface interface) const { return interfaceSet_.contains(interface); }
    const std::vector<std::string>& groups() const { return groups_; }
    bool inGroup(HL::TemporaryStringView group) const;
    // Null when the report gave none.
    const nlohmann::json& props() const;
    bool isEnabled() const { return enabled_; }
    bool isAlarm() const { return alarm_; }
    bool isMeter() const { return meter_; }
    bool isInverter() const { return inverter_; }
    bool isSensor() const { return sensor_; }

private:
    void classify(std::vector<std::string>&& interfaceNames);

    std::string name_;
    std::string address_;
    VeskServiceKind kind_ = VeskServiceKind::unknown;
    HL::frozen_string_set interfaces_;
    VeskInterfaceSet interfaceSet_;
    std::vector<std::string> groups_;
    // Shared by the copies, as the service never changes; held apart so that the many sources
    // that only name a service need not compile the JSON library.
    std::shared_ptr<const nlohmann::json> props_;
    bool enabled_ = true;
    bool alarm_ = false;
    bool meter_ = false;
    bool inverter_ = false;
    bool sensor_ = false;
};

// Typed reads of a service's props.
namespace VeskServiceProp {

// Replaces out with the texts of the named list; false, out unchanged and logged, otherwise.
bool getStringArray(const VeskService& service, HL::TemporaryStringView name, std::vector<std::string>& out);

} // namespace VeskServiceProp
