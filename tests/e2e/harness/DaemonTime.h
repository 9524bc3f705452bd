#pragma once

#include <ctime>
#include <string>

namespace e2e {

// The daemon runs with TZ=UTC: its local time of `time` is the UTC text without the Z, as a
// timer's time is written.
inline std::string daemonLocalText(std::time_t time)
{
    std::tm broken{};
    gmtime_r(&time, &broken);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &broken);
    return text;
}

} // namespace e2e
