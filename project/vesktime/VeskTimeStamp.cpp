/*
 * Formats the current time with a formatter kept per thread, and hands negative clock readings and
 * empty results to VeskMessage::formatTime.
 */
#include "vesktime/VeskTimeStamp.h"

#include "VESK/Message.h"
#include "util/Time.h"

#include <ctime>

std::string VeskTimeStamp::format()
{
    const std::time_t now = std::time(nullptr);
    if (now >= 0) {
        thread_local HL::LocalTimeText text(VeskMessage::LOCAL_TIME_FORMAT);
        if (const std::string_view written = text.of(now); !written.empty()) return std::string(written);
    }
    return VeskMessage::formatTime(now);
}
