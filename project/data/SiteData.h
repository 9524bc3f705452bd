#pragma once

#include <optional>
#include <string>

// The site data file names the site in its first word; it holds at most 64 bytes.
namespace SiteData {

// The first word of the file: its bytes up to the first line feed, space or byte of 0x80
// or more. Nothing when the file cannot be opened (reported on standard error) or holds
// more than 64 bytes; a read error (reported too) gives the empty word.
std::optional<std::string> read(const char* path);

} // namespace SiteData
