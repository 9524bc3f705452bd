#pragma once

#include <array>
#include <cstddef>

#include <json/value.h>

#include "util/StringView.h"

namespace NameTable {

template <typename Code>
struct Row {
    const char* name;
    Code code;
};

// Linear, exact, case-sensitive search in row order.
template <typename Code, std::size_t N>
Code codeOf(const std::array<Row<Code>, N>& table, HL::TemporaryStringView name, Code fallback)
{
    for (const Row<Code>& row : table) {
        if (HL::TemporaryStringView(row.name) == name)
            return row.code;
    }
    return fallback;
}

// The name of the first row with the code; null when no row has it.
template <typename Code, std::size_t N>
const char* nameOf(const std::array<Row<Code>, N>& table, Code code)
{
    for (const Row<Code>& row : table) {
        if (row.code == code)
            return row.name;
    }
    return nullptr;
}

// The name as a JSON string, null for a code in no row.
template <typename Code, std::size_t N>
Json::Value jsonNameOf(const std::array<Row<Code>, N>& table, Code code)
{
    const char* name = nameOf(table, code);
    return name ? Json::Value(name) : Json::Value();
}

} // namespace NameTable
