/*
 * Formats the current local time with a formatter kept per thread, falling back to
 * VeskMessage::formatTime when the clock, the conversion or the formatter yields nothing.
 */
#include "vesk/VeskTimeStamp.h"

#include "VESK/Message.h"
#include "util/Time.h"

#include <ctime>

std::string VeskTimeStamp::format()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now >= 0 && localtime_r(&now, &local)) {
        thread_local HL::LocalTimeText text(VeskMessage::LOCAL_TIME_FORMAT);
        if (const std::string_view written = text.of(local); !written.empty()) return std::string(written);
    }
    return VeskMessage::formatTime(now);
}
