#pragma once

#include <cstdint>

// The value a device was commanded to and is expected to report: a power state, a dim
// level or a target temperature, with the kind of command that asked for it. Only the
// member that belongs to the kind is ever read.
struct RetryValue {
    enum class Kind : int32_t { none = 0, switching = 1, dimming = 2, changingSetpoint = 3 };

    union {
        bool on;
        int32_t level;
        double setpoint;
    };
    Kind kind;

    constexpr RetryValue() : setpoint(0), kind(Kind::none) {}

    static constexpr RetryValue switching(bool on)
    {
        RetryValue value;
        value.on = on;
        value.kind = Kind::switching;
        return value;
    }
    static constexpr RetryValue dimming(int32_t level)
    {
        RetryValue value;
        value.level = level;
        value.kind = Kind::dimming;
        return value;
    }
    static constexpr RetryValue changingSetpoint(double setpoint)
    {
        RetryValue value;
        value.setpoint = setpoint;
        value.kind = Kind::changingSetpoint;
        return value;
    }
};
