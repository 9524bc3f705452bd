#include "harness/ZwaveNode.h"

namespace e2e {

using nlohmann::json;

std::string zwaveServiceAddress(const std::string& name, int group)
{
    return "/rt:dev/rn:zw/ad:1/sv:" + name + "/ad:12_" + std::to_string(group);
}

json zwaveService(const std::string& name, int group, json props)
{
    return {{"name", name},    {"address", zwaveServiceAddress(name, group)}, {"groups", {"ch_" + std::to_string(group)}},
            {"enabled", true}, {"props", std::move(props)},                     {"interfaces", json::array()}};
}

json zwaveInclusionReport(const std::string& productName, json groups, json services)
{
    return {{"serv", "zwave-ad"},
            {"type", "evt.thing.inclusion_report"},
            {"val_t", "object"},
            {"val",
             {{"address", "12"},
              {"product_hash", "zw_1_2_3"},
              {"product_name", productName},
              {"manufacturer_id", "1"},
              {"groups", std::move(groups)},
              {"services", std::move(services)}}}};
}

} // namespace e2e
