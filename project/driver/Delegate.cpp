/*
 * Logs failed interface lookups for the delegate templates.
 */
#include "driver/Delegate.h"

#include "util/LogTags.h"

void logDriverCastFailure(const char* function)
{
    HL::log(HL::LogLevel::error, HL::LogTag::device, "dynamic_cast failed in ", function);
}
