#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace e2e {

// A Z-Wave node at address 12 as its adapter announces it: the address topic of one of its
// services, a service as its inclusion report lists it, and the inclusion report itself.
std::string zwaveServiceAddress(const std::string& name, int group);
nlohmann::json zwaveService(const std::string& name, int group, nlohmann::json props = nlohmann::json::object());
nlohmann::json zwaveInclusionReport(const std::string& productName, nlohmann::json groups, nlohmann::json services);

} // namespace e2e
