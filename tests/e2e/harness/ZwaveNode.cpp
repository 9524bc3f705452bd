/*
 * Builds the JSON messages and address topics with which a Z-Wave adapter describes a node and its
 * services. The zwaveNode functions take the node's address and do the work; the shorter-named
 * ones pass them defaultNode. Nothing is kept between calls, and JSON arguments are taken by value
 * and moved into the result.
 */
#include "harness/ZwaveNode.h"

namespace e2e {

using nlohmann::json;

namespace {

constexpr const char* defaultNode = "12";

} // namespace

// For service "meter" of node "12" in group 1 the result is "/rt:dev/rn:zw/ad:1/sv:meter/ad:12_1".
std::string zwaveNodeServiceAddress(const std::string& name, const std::string& node, int group)
{
    return "/rt:dev/rn:zw/ad:1/sv:" + name + "/ad:" + node + "_" + std::to_string(group);
}

json zwaveNodeService(const std::string& name, const std::string& node, int group, json props,
                      const std::vector<std::string>& interfaces)
{
    json list = json::array();
    // The doubled braces make an object with the key msg_t; single ones would append an array of
    // two texts. Without interfaces the list stays an empty array, not null.
    for (const std::string& type : interfaces) list.push_back({{"msg_t", type}});
    return {{"name", name},
            {"address", zwaveNodeServiceAddress(name, node, group)},
            {"groups", {"ch_" + std::to_string(group)}},
            {"enabled", true},
            {"props", std::move(props)},
            {"interfaces", std::move(list)}};
}

json zwaveNodeInclusionReport(const std::string& node, json val)
{
    // Replaces an address that val already has. val must be an object or null, as indexing another
    // JSON type by key throws.
    val["address"] = node;
    return {{"serv", "zwave-ad"}, {"type", "evt.thing.inclusion_report"}, {"val_t", "object"}, {"val", std::move(val)}};
}

std::string zwaveServiceAddress(const std::string& name, int group)
{
    return zwaveNodeServiceAddress(name, defaultNode, group);
}

json zwaveService(const std::string& name, int group, json props)
{
    return zwaveNodeService(name, defaultNode, group, std::move(props));
}

json zwaveInclusionReport(const std::string& productName, json groups, json services)
{
    // No address is given here, because the called function adds it.
    return zwaveNodeInclusionReport(defaultNode, {{"product_hash", "zw_1_2_3"},
                                                  {"product_name", productName},
                                                  {"manufacturer_id", "1"},
                                                  {"groups", std::move(groups)},
                                                  {"services", std::move(services)}});
}

json serviceReport(const std::string& serv, const std::string& type, const std::string& valueType, json value,
                   json props)
{
    return {{"serv", serv},           {"type", type},  {"val_t", valueType},
            {"val", std::move(value)}, {"props", std::move(props)}, {"tags", nullptr}};
}

} // namespace e2e
