#pragma once

#include <cstddef>

#include "util/StringView.h"

// A constant table of {name, value} rows, searched in row order. The enumerations of
// the home model keep their names in one each; names are compared byte for byte.
template <typename Value>
struct NameRow {
    HL::CStringView name;
    Value value;
};

template <typename Value, std::size_t N>
constexpr const NameRow<Value>* findRowByName(const NameRow<Value> (&rows)[N], HL::TemporaryStringView name)
{
    for (const auto& row : rows) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

template <typename Value, std::size_t N>
constexpr const NameRow<Value>* findRowByValue(const NameRow<Value> (&rows)[N], Value value)
{
    for (const auto& row : rows) {
        if (row.value == value) return &row;
    }
    return nullptr;
}
