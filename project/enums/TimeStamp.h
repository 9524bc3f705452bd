#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <json/value.h>

// A time in whole seconds since the Unix epoch; negative means no time. Kept in 64 bits
// so that it does not run out in 2038.
struct TimeStamp {
    int64_t seconds = -1;

    bool isSet() const { return seconds >= 0; }

    // Writes the local time as "%Y-%m-%d %H:%M:%S %z" (UTC, then the plain number, when
    // that fails) into out; leaves out untouched when the stamp is unset.
    static void format(TimeStamp stamp, Json::Value& out);
    // The text that format writes, kept in buffer; none for an unset stamp.
    static std::optional<std::string_view> text(TimeStamp stamp, char (&buffer)[64]);

    // Takes the current time; true when the stored second changed.
    bool setToNow();
};
