#include "vesk/VeskTimeStamp.h"

#include "VESK/Message.h"

#include <ctime>

namespace {

// The text last written by this thread, with the second and the zone's offset it was written
// for: reports come many a second, and one second at one offset always reads the same.
struct LastStamp {
    std::time_t time = -1;
    long offset = 0;
    std::string text;
};

} // namespace

std::string VeskTimeStamp::format()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (now < 0 || !localtime_r(&now, &parts)) return VeskMessage::formatTime(now);
    thread_local LastStamp last;
    if (now != last.time || parts.tm_gmtoff != last.offset) last = {now, parts.tm_gmtoff, VeskMessage::formatTime(now)};
    return last.text;
}
