#include "driver/Delegate.h"

#include "util/log.h"

void logDriverCastFailure(const char* function)
{
    HL::log(HL::LogLevel::error, "Device", "dynamic_cast failed in ", function);
}
