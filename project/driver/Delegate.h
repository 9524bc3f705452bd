#pragma once

#include <memory>
#include <type_traits>

#include "driver/Driver.h"

// The checks a value read from a driver must pass before the device model uses it.
namespace VerifyGet {

template <typename ResultType>
using Verifier = bool (*)(ResultType);

template <typename ResultType>
bool any(ResultType)
{
    return true;
}

inline bool percent(int value)
{
    return 0 <= value && value <= 100;
}

template <typename ResultType>
bool notNegative(ResultType value)
{
    return value >= 0; // false for NaN
}

inline bool validTemperature(double value)
{
    return value >= -500; // false for NaN
}

} // namespace VerifyGet

// Logs that a driver lacks the interface a device asked it for; function is the
// signature of the asking template instance.
void logDriverCastFailure(const char* function);

// A capability interface through the driver's table of interfaces; a concrete driver class
// by a cast.
template <typename Target>
Target* delegateTarget(Driver& driver)
{
    if constexpr (std::is_base_of_v<Driver, Target>)
        return dynamic_cast<Target*>(&driver);
    else
        return driver.as<Target>();
}

// Reads a value through a capability interface of a learned driver. The out-parameter is
// set only when the value passes the verifier.
template <typename Interface, typename ResultType>
bool delegateGet(const std::shared_ptr<Driver>& driver, ResultType (Interface::*getter)() const,
                 ResultType& out, VerifyGet::Verifier<ResultType> verify)
{
    if (!driver || !driver->isLearned()) return false;
    const Interface* target = delegateTarget<Interface>(*driver);
    if (!target) {
        logDriverCastFailure(__PRETTY_FUNCTION__);
        return false;
    }
    ResultType value = (target->*getter)();
    if (!verify(value)) return false;
    out = value;
    return true;
}

// Hands a command to a capability interface (or a concrete driver class) of a learned
// driver; what the driver made of it (true when it accepted it for sending). A device without
// a learned driver or without the interface fails the command, never for the link; the missing
// interface is logged with the signature of the caller's instance.
template <typename Interface, typename Result, typename Actuator, typename... Args>
Result delegateCommand(std::shared_ptr<Driver>& driver, Actuator actuator, const char* signature, const Args&... args)
{
    if (!driver || !driver->isLearned()) return Result(false);
    Interface* target = delegateTarget<Interface>(*driver);
    if (!target) {
        logDriverCastFailure(signature);
        return Result(false);
    }
    return (target->*actuator)(args...);
}

// A command whose driver only accepts or fails it.
template <typename Interface, typename... Params, typename... Args>
bool delegateActuator(std::shared_ptr<Driver>& driver, bool (Interface::*actuator)(Params...), const Args&... args)
{
    return delegateCommand<Interface, bool>(driver, actuator, __PRETTY_FUNCTION__, args...);
}

// A switching, dimming or setpoint, whose failure may be the link's.
template <typename Interface, typename... Params, typename... Args>
CommandResult delegateActuator(std::shared_ptr<Driver>& driver, CommandResult (Interface::*actuator)(Params...),
                               const Args&... args)
{
    return delegateCommand<Interface, CommandResult>(driver, actuator, __PRETTY_FUNCTION__, args...);
}
