/*
 * Turns the JSON description of a device's service into a VeskService and answers lookups on it.
 * fromJson reads the members one at a time, so that a failed read costs only that member, and then
 * hands the message types to classify, which derives the kind, the interface set and the prefix
 * flags. The two name tables drive that step: a name outside them maps to unknown, while its text
 * stays available. Typed prop reads go through props(), which also works on a service that was
 * built without any.
 */
#include "vesk/VeskService.h"

#include "util/StringMap.h"
#include "util/log.h"

#include <nlohmann/json.hpp>

using HL::LogLevel;
using HL::TemporaryStringView;
using NJson = nlohmann::json;

namespace {

constexpr HL::CStringLiteralView serviceSource = "VeskService";
constexpr HL::CStringLiteralView propSource = "VeskServiceProp";

// The declared count equals the number of rows, so a new kind needs an enumerator, a row here and
// a higher count.
constexpr HL::string_map<VeskServiceKind, 30> serviceKinds{{
    {"dev_sys", VeskServiceKind::dev_sys},
    {"out_bin_switch", VeskServiceKind::out_bin_switch},
    {"out_lvl_switch", VeskServiceKind::out_lvl_switch},
    {"battery", VeskServiceKind::battery},
    {"battery_charge_ctrl", VeskServiceKind::battery_charge_ctrl},
    {"meter_elec", VeskServiceKind::meter_elec},
    {"sensor_power", VeskServiceKind::sensor_power},
    {"door_lock", VeskServiceKind::door_lock},
    {"alarm_fire", VeskServiceKind::alarm_fire},
    {"alarm_heat", VeskServiceKind::alarm_heat},
    {"alarm_gas", VeskServiceKind::alarm_gas},
    {"alarm_water", VeskServiceKind::alarm_water},
    {"alarm_water_valve", VeskServiceKind::alarm_water_valve},
    {"water_heater", VeskServiceKind::water_heater},
    {"thermostat", VeskServiceKind::thermostat},
    {"complex_alarm_system", VeskServiceKind::complex_alarm_system},
    {"siren_ctrl", VeskServiceKind::siren_ctrl},
    {"barrier_ctrl", VeskServiceKind::barrier_ctrl},
    {"color_ctrl", VeskServiceKind::color_ctrl},
    {"scene_ctrl", VeskServiceKind::scene_ctrl},
    {"power_regulator", VeskServiceKind::power_regulator},
    {"chargepoint", VeskServiceKind::chargepoint},
    {"media_player", VeskServiceKind::media_player},
    {"sensor_presence", VeskServiceKind::sensor_presence},
    {"sensor_contact", VeskServiceKind::sensor_contact},
    {"sensor_binary", VeskServiceKind::sensor_binary},
    {"sensor_temp", VeskServiceKind::sensor_temp},
    {"sensor_lumin", VeskServiceKind::sensor_lumin},
    {"sensor_humid", VeskServiceKind::sensor_humid},
    {"sensor_uv", VeskServiceKind::sensor_uv},
}};

constexpr HL::string_map<VeskInterface, 9> interfaceNames{{
    {"cmd.config.get_report", VeskInterface::configGetReport},
    {"cmd.config.set", VeskInterface::configSet},
    {"cmd.mode.get_report", VeskInterface::modeGetReport},
    {"cmd.mode.set", VeskInterface::modeSet},
    {"evt.mode.report", VeskInterface::modeReport},
    {"cmd.group.get_members", VeskInterface::groupGetMembers},
    {"cmd.group.add_members", VeskInterface::groupAddMembers},
    {"cmd.meter.get_report", VeskInterface::meterGetReport},
    {"evt.scene.report", VeskInterface::sceneReport},
}};

bool startsWithPrefix(TemporaryStringView name, TemporaryStringView prefix)
{
    return name.prefix(prefix.size()) == prefix;
}

// Reads one member with the JSON library's checked access; a failure is logged and leaves
// the member as it was.
template <typename T>
void readMember(const NJson& service, const char* key, T& member)
{
    // The conversion finishes before the assignment, so a throw leaves member whole: a groups list
    // holding "ch_1" and the number 7 fails altogether and contributes neither.
    try {
        member = service.at(key).get<T>();
    } catch (const std::exception& e) {
        HL::log(LogLevel::error, serviceSource, "Failed to get property ", key, ": ", e.what());
    }
}

// Collects the "msg_t" text of each entry. A missing list, or one that is no array, gives an empty
// result without a log line, whereas a bad entry is logged and skipped so that the entries after
// it still count.
std::vector<std::string> readInterfaceNames(const NJson& service)
{
    std::vector<std::string> names;
    if (!service.is_object())
        return names;
    const auto found = service.find("interfaces");
    if (found == service.end() || !found->is_array())
        return names;
    for (const NJson& interface : *found) {
        try {
            names.push_back(interface.at("msg_t").get<std::string>());
        } catch (const std::exception& e) {
            HL::log(LogLevel::error, serviceSource, "Failed to parse VESK interface: ", e.what());
        }
    }
    return names;
}

} // namespace

VeskServiceKind veskServiceKind(TemporaryStringView name)
{
    return serviceKinds.valueOf(name, VeskServiceKind::unknown);
}

// Walks the rows because the comparison ignores letter case: "EVT.Scene.Report" gives sceneReport.
VeskInterface veskInterface(TemporaryStringView messageType)
{
    for (const auto& row : interfaceNames) {
        if (HL::equalsIgnoreCase(row.name, messageType))
            return row.value;
    }
    return VeskInterface::unknown;
}

bool startsWithAlarmPrefix(TemporaryStringView name) { return startsWithPrefix(name, "alarm_"); }
bool startsWithMeterPrefix(TemporaryStringView name) { return startsWithPrefix(name, "meter_"); }
bool startsWithSensorPrefix(TemporaryStringView name) { return startsWithPrefix(name, "sensor_"); }

// For input that is no object, the four checked reads each log an error, and the result is an
// enabled service of unknown kind with an empty name.
VeskService VeskService::fromJson(const NJson& service)
{
    VeskService result;
    std::vector<std::string> interfaces = readInterfaceNames(service);
    if (service.is_object()) {
        // Only a real boolean changes the flag; a missing, null or textual "enabled" leaves the
        // default true, and nothing is logged.
        const auto enabled = service.find("enabled");
        if (enabled != service.end() && enabled->is_boolean())
            result.enabled_ = enabled->get<bool>();
    }
    readMember(service, "name", result.name_);
    readMember(service, "address", result.address_);
    readMember(service, "groups", result.groups_);
    // Filled as a local first because the stored props are const. Without a "props" member it
    // stays null, and that null is what gets stored.
    NJson props;
    readMember(service, "props", props);
    result.props_ = std::make_shared<const NJson>(std::move(props));
    // Has to follow the read of the name, from which the kind and the flags are derived.
    result.classify(std::move(interfaces));
    return result;
}

// The parameter hides the table of the same name, which veskInterface still uses. The flags depend
// on the prefix alone, so "alarm_other" would have the kind unknown and yet count as an alarm.
void VeskService::classify(std::vector<std::string>&& interfaceNames)
{
    interfaces_ = HL::frozen_string_set(std::move(interfaceNames));
    // Types outside the table all become unknown here; their texts remain in interfaces_.
    for (const std::string& interface : interfaces_)
        interfaceSet_.insert(veskInterface(interface));
    kind_ = veskServiceKind(name_);
    alarm_ = startsWithAlarmPrefix(name_);
    meter_ = startsWithMeterPrefix(name_);
    inverter_ = startsWithPrefix(name_, "inverter_");
    sensor_ = startsWithSensorPrefix(name_);
}

// The static null serves a service without stored props, such as a default-constructed one, so
// there is always an object to refer to.
const NJson& VeskService::props() const
{
    static const NJson none;
    return props_ ? *props_ : none;
}

bool VeskService::inGroup(TemporaryStringView group) const
{
    for (const std::string& member : groups_) {
        if (member == group)
            return true;
    }
    return false;
}

bool VeskServiceProp::getStringArray(const VeskService& service, TemporaryStringView name,
                                     std::vector<std::string>& out)
{
    try {
        // Null props, an absent name and an element that is no string all throw here, before out
        // is assigned.
        out = service.props().at(std::string(std::string_view(name))).get<std::vector<std::string>>();
        return true;
    } catch (const std::exception& e) {
        HL::log(LogLevel::error, propSource, "Failed to parse ", name, " for ", service.name(), ": ", e.what());
        return false;
    }
}
