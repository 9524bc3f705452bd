#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

// Building blocks of what a Z-Wave adapter says about a node: the addresses and entries of its
// services in an inclusion report, and the reports of those services.
namespace e2e {

// The topic tail of a service of the node in group "ch_<group>"; the service's commands go to
// "pt:j1/mt:cmd" followed by it, its reports come from "pt:j1/mt:evt" followed by it.
inline std::string zwaveServiceAddress(std::string_view name, std::string_view node, int group)
{
    return "/rt:dev/rn:zw/ad:1/sv:" + std::string(name) + "/ad:" + std::string(node) + "_" + std::to_string(group);
}

// The entry of an enabled service in an inclusion report.
inline nlohmann::json zwaveService(std::string_view name, std::string_view node, int group,
                                   nlohmann::json props = nlohmann::json::object(),
                                   const std::vector<std::string>& interfaces = {})
{
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& type : interfaces) list.push_back({{"msg_t", type}});
    return {{"name", name},    {"address", zwaveServiceAddress(name, node, group)}, {"groups", {"ch_" + std::to_string(group)}},
            {"enabled", true}, {"props", std::move(props)},                          {"interfaces", std::move(list)}};
}

// The adapter's inclusion report of the node: the message around `val`, whose "address" it sets.
inline nlohmann::json zwaveInclusionReport(std::string_view node, nlohmann::json val)
{
    val["address"] = node;
    return {{"serv", "zwave-ad"}, {"type", "evt.thing.inclusion_report"}, {"val_t", "object"}, {"val", std::move(val)}};
}

// A report of a service, as the adapter publishes it.
inline nlohmann::json serviceReport(std::string_view serv, std::string_view type, std::string_view valueType,
                                    nlohmann::json value, nlohmann::json props = nlohmann::json::object())
{
    return {{"serv", serv},   {"type", type},            {"val_t", valueType},
            {"val", std::move(value)}, {"props", std::move(props)}, {"tags", nullptr}};
}

} // namespace e2e
