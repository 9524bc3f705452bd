/*
 * Builds the VeskService for one service of an EnOcean device directly, without a JSON report.
 * Name and message types come from the ServiceEntry and the address also draws on the Device;
 * classify then fixes the kind, and the kind selects the announced props.
 */
#include "vesk/VeskService.h"

#include "data/device.h"
#include "enocean/Address.h"
#include "enocean/ServiceEntry.h"
#include "util/Buffer.h"

#include <nlohmann/json.hpp>

namespace {

// The props an EnOcean service of each kind announces.
nlohmann::json enOceanProps(VeskServiceKind kind, bool upDown)
{
    switch (kind) {
    case VeskServiceKind::alarm_fire:
        return {{"sup_events", {"smoke"}}};
    case VeskServiceKind::sensor_temp:
        return {{"sup_units", {"C"}}};
    case VeskServiceKind::sensor_lumin:
        return {{"sup_units", {"lux"}}};
    case VeskServiceKind::meter_elec:
        return {{"sup_units", {"W"}}};
    case VeskServiceKind::out_lvl_switch: {
        nlohmann::json props = {{"min_lvl", 0}, {"max_lvl", 100}};
        if (upDown)
            props["sw_type"] = "up_down";
        return props;
    }
    default:
        return nlohmann::json::object();
    }
}

} // namespace

VeskService VeskService::forEnOcean(const ServiceEntry& entry, const Device& device)
{
    VeskService result;
    result.name_ = entry.name.toString();
    HL::basic_buffer<1024> address;
    // A device without a radio address, or with address 0, is told apart by its id behind "0_": id
    // 42 ends the topic in "/ad:0_42".
    if (const auto radioAddress = device.address(); radioAddress && *radioAddress != 0)
        address.appendAll("/rt:dev/rn:enocean/ad:1/sv:", entry.name, "/ad:", EnOcean::Address::toString(*radioAddress));
    else
        address.appendAll("/rt:dev/rn:enocean/ad:1/sv:", entry.name, "/ad:", "0_", static_cast<long long>(device.id()));
    result.address_ = address.view().toString();
    std::vector<std::string> interfaces;
    for (const HL::StringView& type : entry.messageTypes)
        interfaces.push_back(type.toString());
    result.groups_ = {"ch_1"};
    result.classify(std::move(interfaces));
    // Must come after classify: until then kind_ is still unknown, and the props would be an empty
    // object.
    result.props_ = std::make_shared<const nlohmann::json>(enOceanProps(result.kind_, entry.upDown));
    return result;
}
