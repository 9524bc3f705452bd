#pragma once

#include <cstddef>
#include <string_view>

// Every JSON text that arrives from outside (the bus, the app, the database, a restored
// file) is checked with this before any reader sees it. The readers recurse once per
// level and so do copying, comparing, writing and destroying the value they build; a
// server thread has a stack of 100 KiB. No real message comes near this depth.
constexpr int kMaxJsonNesting = 128;

// Where a text first opens more than kMaxJsonNesting arrays and objects at once, or
// std::string_view::npos when it never does. Brackets in strings and in comments (which
// one of the readers accepts) do not count; the text need not be valid JSON.
std::size_t findExcessJsonNesting(std::string_view text);

inline bool jsonNestingWithinLimit(std::string_view text)
{
    return findExcessJsonNesting(text) == std::string_view::npos;
}
