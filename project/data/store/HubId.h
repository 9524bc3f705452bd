#pragma once

#include <optional>
#include <string>
#include <string_view>

// The hub's identity is the board's serial number, from the "Serial" line of the cpu info.
namespace HubId {

// The serial number a line holds, or nothing when it is not a usable "Serial" line.
std::optional<std::string_view> fromLine(std::string_view line);

// Reads the file line by line up to the first usable "Serial" line; "" when there is none
// or the file cannot be read.
std::string read(const char* path);

} // namespace HubId
