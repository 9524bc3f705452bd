#pragma once

#include <optional>
#include <string>

// The site data file names the site in its first word; it holds at most 64 bytes.
namespace SiteData {

// Reads the file again on every call: the hub's web application may write it at any time.
class Reader {
public:
    // The first word of the file: its bytes up to the first line feed, space or byte of 0x80
    // or more. Nothing when the file cannot be opened or holds more than 64 bytes; a read
    // error gives the empty word. Errors go to standard error; a file that cannot be opened
    // is reported once, and again only after it could be opened or failed another way, so
    // that a hub without the file does not repeat it at every read.
    std::optional<std::string> read(const char* path);

private:
    int lastOpenError_ = 0;
};

} // namespace SiteData
