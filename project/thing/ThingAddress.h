#pragma once

#include <cstddef>
#include <string>
#include <tuple>

#include <json/value.h>

// A thing's address within the hub: the adapter service that reports it and its address there.
class ThingAddress {
public:
    ThingAddress() = default;
    ThingAddress(std::string adapter, std::string address) : value_(std::move(adapter), std::move(address)) {}

    const std::string& adapter() const { return std::get<0>(value_); }
    const std::string& address() const { return std::get<1>(value_); }
    // "/rn:<rn>/ad:1/ad:<address>", rn being "zw" for the adapter "zwave-ad".
    Json::Value toText() const;

    bool operator==(const ThingAddress& other) const = default;

    struct Hash {
        std::size_t operator()(const ThingAddress& address) const;
    };

private:
    std::tuple<std::string, std::string> value_;
};
