// What a Vesk device can do, from the services its thing's inclusion report gave it, and
// the quirks of a few adapters and products.
#include "vesk/VeskDriver.h"

#include "data/device.h"
#include "thing/VeskThing.h"
#include "util/LogTags.h"
#include "vesk/VeskDeviceSpecific.h"
#include "vesk/VeskDriverEnvironment.h"
#include "vesk/VeskPollableProperties.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace {

constexpr HL::CStringLiteralView zwaveAdapter = "zwave-ad";
constexpr HL::CStringLiteralView zigbeeAdapter = "zigbee";
constexpr HL::CStringLiteralView zigbeeIgnoredTemperatureProduct = "zb - Brun Holding - Power Control Unit";
constexpr std::array<HL::CStringLiteralView, 2> autoLockViaConfigProducts{"zw_560_3_1", "zw_883_3_1"};
// Starting range before the service's own min_lvl and max_lvl are read; configure picks it by
// adapter.
constexpr LevelRange zigbeeLevelRange{0, 254};
constexpr LevelRange defaultLevelRange{0, 100};

// Any entry of the named list equal to one of the words, letter case ignored; a list that
// cannot be read matches nothing.
bool listHolds(const VeskService& service, HL::TemporaryStringView list, std::initializer_list<HL::CStringView> words)
{
    std::vector<std::string> entries;
    if (!VeskServiceProp::getStringArray(service, list, entries)) return false;
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
        return std::any_of(words.begin(), words.end(),
                           [&](HL::CStringView word) { return HL::equalsIgnoreCase(entry, word); });
    });
}

bool supportsUnit(const VeskService& service, HL::CStringView unit)
{
    return listHolds(service, "sup_units", {unit});
}

// A JSON integer, or a text that is wholly a decimal integer, within 32 bits.
std::optional<int32_t> readIntProperty(const nlohmann::json& props, const char* key)
{
    try {
        const nlohmann::json& value = props.at(key);
        if (value.is_number_integer()) {
            const int64_t number = value.get<int64_t>();
            // An unsigned number beyond the signed 64-bit range would wrap on conversion:
            // 18446744073709551615 would arrive as -1 and pass the next check, so it is tested in
            // its own type first.
            if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT32_MAX)) return std::nullopt;
            if (number < INT32_MIN || number > INT32_MAX) return std::nullopt;
            return static_cast<int32_t>(number);
        }
        if (!value.is_string()) return std::nullopt;
        const std::string& text = value.get_ref<const std::string&>();
        int32_t number = 0;
        // from_chars takes neither leading spaces nor a plus sign and stops at the first character
        // that does not fit. "99" is read as 99; "99a" leaves end short of the text's end and is
        // refused; "3000000000" overflows and sets an error.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return number;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool isListedProduct(HL::TemporaryStringView text, HL::TemporaryView<HL::CStringLiteralView> words)
{
    return std::any_of(words.begin(), words.end(), [&](HL::CStringLiteralView word) { return text == word; });
}

} // namespace

// grantCapabilities only adds to capabilities_, so this reset has to come before configure if
// capabilities from earlier services are to disappear. Clear and poll are the two held without any
// service.
void VeskDriver::resetConfiguration()
{
    capabilities_ = CapabilitySet{Capability::clear, Capability::poll};
    services_.clear();
    pollableProperties_ = HL::PropertySet();
    thermostatModes_.clear();
    colorComponentNames_.clear();
    colorComponents_.clear();
}

void VeskDriver::configure(const VeskThing* thing)
{
    // A thing that is gone leaves the device without services; nothing is read through it.
    if (!thing) {
        services_.clear();
        pollableProperties_ = HL::PropertySet();
        // With services_ empty, this registers an empty address list in place of the earlier one.
        listenToServices();
        return;
    }
    const std::string& adapter = thing->address().adapter();
    const std::string& productHash = thing->productHash();
    // Becomes 1 for a Z-Wave blind product and 0 otherwise. It has to be known before
    // veskDeviceTypeOf receives it and grantCapabilities chooses between blind and dimmer.
    deviceSpecific_ = adapter == zwaveAdapter && isBlindProduct(productHash) ? 1 : 0;
    services_ = thing->servicesOfGroup(device.group());
    listenToServices();
    pollableProperties_ = HL::PropertySet();
    for (const VeskService& service : services_) addPollableProperties(service, pollableProperties_);
    // isZwave_, autoLockViaConfig_, ignoreTemperatureSensor_ and levelRange_ must be set before
    // the last loop, because grantCapabilities reads them: a stale autoLockViaConfig_, for one,
    // would grant or withhold autoLock by the previous product.
    isZwave_ = adapter == zwaveAdapter;
    isZigbee_ = adapter == zigbeeAdapter;
    autoLockViaConfig_ =
        isZwave_ && isListedProduct(productHash, {autoLockViaConfigProducts.data(), autoLockViaConfigProducts.size()});
    ignoreTemperatureSensor_ = isZigbee_ && productHash == zigbeeIgnoredTemperatureProduct;
    deviceType_ = veskDeviceTypeOf(services_, deviceSpecific_);
    levelRange_ = isZigbee_ ? zigbeeLevelRange : defaultLevelRange;
    alarmState_.setSupportedEvents(services_);
    for (const VeskService& service : services_) grantCapabilities(service);
}

// The handler hands the driver the events of its services' topics alone.
void VeskDriver::listenToServices()
{
    std::vector<std::string> addresses;
    addresses.reserve(services_.size());
    for (const VeskService& service : services_) addresses.push_back(service.address().toString());
    // The listener holds this driver's address, and the registration returned is kept in
    // eventRegistration_, taking the place of the one for the previous services.
    eventRegistration_ = environment_.listen(std::move(addresses), {this, &VeskDriver::onEvent});
}

// Runs once per service and adds to what the earlier ones granted, so a device ends up with the
// union over its services. Several cases also keep mode lists or limits that the commands use
// later. The alarm test stands outside the switch because it applies whatever the kind.
void VeskDriver::grantCapabilities(const VeskService& service)
{
    if (service.isAlarm()) capabilities_.insert(Capability::alarms);
    switch (service.kind()) {
    case VeskServiceKind::dev_sys:
        if (isZwave_ && service.supports(VeskInterface::configGetReport))
            capabilities_.insert(Capability::zwaveConfiguration);
        if (autoLockViaConfig_) {
            capabilities_.insert(Capability::autoLock);
            ensureAutoLockParameter();
        }
        break;
    case VeskServiceKind::out_bin_switch:
        // On a blind product the binary switch is not offered as a power switch, and the level
        // switch below becomes a blind instead of a dimmer.
        if (deviceSpecific_ != 1) capabilities_.insert(Capability::powerSwitch);
        break;
    case VeskServiceKind::out_lvl_switch:
        if (deviceSpecific_ == 1) {
            capabilities_.insert(Capability::simpleBlind);
            capabilities_.insert(Capability::blind);
        } else {
            capabilities_.insert(Capability::powerSwitch);
            capabilities_.insert(Capability::dimmer);
        }
        applyLevelRange(service);
        break;
    case VeskServiceKind::battery:
        capabilities_.insert(Capability::batteryLevel);
        capabilities_.insert(Capability::batteryPercentage);
        break;
    case VeskServiceKind::meter_elec: {
        std::vector<std::string> units;
        // One meter can grant both: units "kWh" and "W" give energy and wattage in whichever order
        // and letter case they are listed. An unreadable list grants neither.
        if (!VeskServiceProp::getStringArray(service, "sup_units", units)) break;
        for (const std::string& unit : units) {
            if (HL::equalsIgnoreCase(unit, "W")) {
                capabilities_.insert(Capability::wattage);
            } else if (HL::equalsIgnoreCase(unit, "kWh")) {
                capabilities_.insert(Capability::energy);
            }
        }
        break;
    }
    case VeskServiceKind::sensor_power:
        if (supportsUnit(service, "W")) capabilities_.insert(Capability::wattage);
        break;
    case VeskServiceKind::door_lock:
        capabilities_.insert(Capability::lockState);
        capabilities_.insert(Capability::openState);
        break;
    case VeskServiceKind::alarm_fire:
        capabilities_.insert(Capability::smoke);
        capabilities_.insert(Capability::fireAlarm);
        break;
    case VeskServiceKind::alarm_heat:
        if (listHolds(service, "sup_events", {"overheat", "temp_rise"})) capabilities_.insert(Capability::fireAlarm);
        break;
    case VeskServiceKind::alarm_gas:
        if (listHolds(service, "sup_events", {"CO"})) capabilities_.insert(Capability::fireAlarm);
        break;
    case VeskServiceKind::alarm_water:
        capabilities_.insert(Capability::waterLeakage);
        break;
    case VeskServiceKind::water_heater:
        if (!hasModeInterface(service)) break;
        VeskServiceProp::getStringArray(service, "sup_modes", waterHeaterModes_);
        capabilities_.insert(Capability::waterHeaterMode);
        break;
    case VeskServiceKind::thermostat:
        VeskServiceProp::getStringArray(service, "sup_modes", thermostatModes_);
        capabilities_.insert(Capability::targetTemperature);
        if (!thermostatModes_.empty()) {
            capabilities_.insert(Capability::thermostatMode);
            // "heat" is a starting value for a mode not yet known; a mode already held from before
            // this run is kept.
            if (thermostatMode_.empty()) thermostatMode_ = "heat";
        }
        break;
    case VeskServiceKind::siren_ctrl:
        VeskServiceProp::getStringArray(service, "sup_modes", sirenModes_);
        capabilities_.insert(Capability::siren);
        break;
    case VeskServiceKind::barrier_ctrl:
        // A barrier gets simpleBlind without blind, since move serves it but setLevel looks for a
        // level switch.
        capabilities_.insert(Capability::simpleBlind);
        capabilities_.insert(Capability::openState);
        break;
    case VeskServiceKind::color_ctrl:
        capabilities_.insert(Capability::color);
        applyColorComponents(service);
        break;
    case VeskServiceKind::sensor_presence:
        capabilities_.insert(Capability::presence);
        break;
    case VeskServiceKind::sensor_contact:
        capabilities_.insert(Capability::openState);
        break;
    case VeskServiceKind::sensor_temp:
        if (!ignoreTemperatureSensor_) capabilities_.insert(Capability::temperature);
        break;
    case VeskServiceKind::sensor_lumin:
        if (supportsUnit(service, "lux")) capabilities_.insert(Capability::illuminance);
        break;
    case VeskServiceKind::sensor_humid:
        if (supportsUnit(service, "%")) capabilities_.insert(Capability::humidity);
        break;
    case VeskServiceKind::sensor_uv:
        capabilities_.insert(Capability::uv);
        break;
    default:
        break;
    }
}

// Each limit falls back on the current bound when its property is missing or unreadable: with 0 to
// 100 and a max_lvl of 99 the range becomes 0 to 99. A min_lvl of 120 with no max_lvl would put
// the minimum above 100, so the range stays as it was. setLevel checks against the result.
void VeskDriver::applyLevelRange(const VeskService& service)
{
    const int32_t min = readIntProperty(service.props(), "min_lvl").value_or(levelRange_.min);
    const int32_t max = readIntProperty(service.props(), "max_lvl").value_or(levelRange_.max);
    if (min <= max) levelRange_ = {min, max};
}

// The names are kept beside the set made from them: switchColor refuses when there are no names,
// and sendColor picks its form and channels from the set.
void VeskDriver::applyColorComponents(const VeskService& service)
{
    VeskServiceProp::getStringArray(service, "sup_components", colorComponentNames_);
    colorComponents_.assign(colorComponentNames_);
    HL::log(HL::LogLevel::debug, HL::LogTag::veskDriver, "id=", device.id(),
            " supportsHueSatColorComponents=", colorComponents_.supportsHueSat());
}

// Gives the auto-lock parameter an entry, with no value set here, so that a dev_sys poll asks for
// it and setConfigParameters can find it. lower_bound needs the list sorted by number and returns
// the place that keeps it sorted, so inserting there preserves the order for later searches. An
// existing entry is left alone, value included.
void VeskDriver::ensureAutoLockParameter()
{
    const auto place = std::lower_bound(
        zwaveParameters_.begin(), zwaveParameters_.end(), autoLockParameter,
        [](const VeskZwaveParameter& entry, uint8_t number) { return entry.parameter < number; });
    if (place != zwaveParameters_.end() && place->parameter == autoLockParameter) return;
    VeskZwaveParameter entry;
    entry.parameter = autoLockParameter;
    zwaveParameters_.insert(place, entry);
}
