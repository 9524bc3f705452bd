#pragma once

#include "util/StringView.h"

#include <cstddef>

namespace HL {

// A constant table between names and values, e.g. the names of request commands. Lookups
// walk the rows in order and stop at the first match; names compare exactly (case counts).
// The tables are a few dozen rows at most, so neither hashing nor sorting pays off.
template <typename V, std::size_t N>
struct string_map {
    struct value_type {
        StringView name;
        V value;
    };

    value_type rows[N];

    constexpr const V* find(TemporaryStringView name) const
    {
        for (const value_type& row : rows) {
            if (row.name == name) return &row.value;
        }
        return nullptr;
    }
    constexpr bool find(TemporaryStringView name, V& out) const
    {
        const V* value = find(name);
        if (value) out = *value;
        return value != nullptr;
    }
    constexpr V valueOf(TemporaryStringView name, V fallback) const
    {
        const V* value = find(name);
        return value ? *value : fallback;
    }
    constexpr const StringView* nameOf(V value) const
    {
        for (const value_type& row : rows) {
            if (row.value == value) return &row.name;
        }
        return nullptr;
    }
    constexpr bool nameOf(V value, StringView& out) const
    {
        const StringView* name = nameOf(value);
        if (name) out = *name;
        return name != nullptr;
    }

    constexpr const value_type* begin() const { return rows; }
    constexpr const value_type* end() const { return rows + N; }
    static constexpr std::size_t size() { return N; }
};

} // namespace HL
