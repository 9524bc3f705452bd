#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

// The errors the error providers report when the app reads the "error" component.
class ErrorList {
public:
    // Appends {"code", "msg", "param"}; never fails.
    void add(uint32_t code, std::string msg, const Json::Value& param);

    const Json::Value& json() const { return errors; }

private:
    Json::Value errors{Json::arrayValue};
};
