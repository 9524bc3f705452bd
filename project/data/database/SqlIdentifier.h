#pragma once

#include <string>
#include <string_view>

// A name (of a table, a column) as an SQL identifier, quoted, whatever characters it holds.
inline std::string sqlIdentifier(std::string_view name)
{
    std::string text = "\"";
    for (const char c : name) text.append(c == '"' ? 2 : 1, c);
    return text + '"';
}
