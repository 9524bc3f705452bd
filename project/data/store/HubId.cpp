/*
 * Finds the board's serial number in a text file. read goes through the file line by line and
 * hands each to fromLine, which accepts or refuses it; the first accepted line ends the search.
 */
#include "data/store/HubId.h"

#include <cstdio>
#include <cstdlib>

namespace HubId {

namespace {

constexpr std::string_view blanks = " \t\n";
constexpr std::string_view serialKey = "Serial";
constexpr std::string_view separator = ": ";

} // namespace

// The view returned points into the given line and lives no longer than it. "Serial\t\t: 0042\n"
// loses the key, then the tabs, then ": ", then the line feed, which leaves "0042".
std::optional<std::string_view> fromLine(std::string_view line)
{
    if (!line.starts_with(serialKey)) return std::nullopt;
    std::string_view rest = line.substr(serialKey.size());
    const std::size_t start = rest.find_first_not_of(blanks);
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    if (!rest.starts_with(separator)) return std::nullopt;
    rest.remove_prefix(separator.size());
    const std::size_t end = rest.find_last_not_of(blanks);
    if (end == std::string_view::npos) return std::nullopt;
    return rest.substr(0, end + 1);
}

std::string read(const char* path)
{
    FILE* file = std::fopen(path, "r");
    if (!file) return {};
    std::string result;
    char* line = nullptr;
    std::size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, file)) > 0) {
        if (auto serial = fromLine(std::string_view(line, std::size_t(length)))) {
            // Copied into a string here, as the view's bytes go with the buffer freed below.
            result = *serial;
            break;
        }
    }
    std::free(line);
    std::fclose(file);
    return result;
}

} // namespace HubId
