#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>

// The "state" report of devices with its services, attributes and values sorted: the daemon
// gives them in no fixed order, so reports are compared sorted.
inline nlohmann::json sortedDeviceStates(nlohmann::json devices)
{
    const auto byDump = [](const nlohmann::json& a, const nlohmann::json& b) { return a.dump() < b.dump(); };
    for (nlohmann::json& device : devices) {
        for (nlohmann::json& service : device["services"]) {
            for (nlohmann::json& attribute : service["attributes"])
                std::sort(attribute["values"].begin(), attribute["values"].end(), byDump);
            std::sort(service["attributes"].begin(), service["attributes"].end(), byDump);
        }
        std::sort(device["services"].begin(), device["services"].end(), byDump);
    }
    return devices;
}
