#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace e2e {

// A Z-Wave node at address 12 as its adapter announces it: the address topic of one of its
// services, a service as its inclusion report lists it, and the inclusion report itself.
std::string zwaveServiceAddress(const std::string& name, int group);
nlohmann::json zwaveService(const std::string& name, int group, nlohmann::json props = nlohmann::json::object());
nlohmann::json zwaveInclusionReport(const std::string& productName, nlohmann::json groups, nlohmann::json services);

// The same for a Z-Wave node at any address: the address topic of a service in group
// "ch_<group>", the service's entry, and the report around `val`, whose "address" it sets.
std::string zwaveNodeServiceAddress(const std::string& name, const std::string& node, int group);
nlohmann::json zwaveNodeService(const std::string& name, const std::string& node, int group,
                                nlohmann::json props = nlohmann::json::object(),
                                const std::vector<std::string>& interfaces = {});
nlohmann::json zwaveNodeInclusionReport(const std::string& node, nlohmann::json val);

// A report of a service, as an adapter publishes it.
nlohmann::json serviceReport(const std::string& serv, const std::string& type, const std::string& valueType,
                             nlohmann::json value, nlohmann::json props = nlohmann::json::object());

} // namespace e2e
