#pragma once

#include <cstddef>

namespace HL {

// Compile-time checks of constant tables whose rows carry their key (an enum value or a
// number), meant for a static_assert next to the table: a forgotten, doubled or misplaced row
// then fails the build instead of answering wrongly. `keyOf` gives a row's key.

// For a table read by index: row i holds key i, and there is one row for each key below
// `count`.
template <typename Rows, typename KeyOf>
constexpr bool rowsFollowKeys(const Rows& rows, KeyOf keyOf, std::size_t count)
{
    std::size_t index = 0;
    for (const auto& row : rows) {
        if (static_cast<std::size_t>(keyOf(row)) != index) return false;
        ++index;
    }
    return index == count;
}

// For a table searched by key: each key from `first` to `last` has exactly one row, in any
// order, and no row has a key outside them.
template <typename Rows, typename KeyOf>
constexpr bool oneRowPerKey(const Rows& rows, KeyOf keyOf, std::size_t first, std::size_t last)
{
    for (const auto& row : rows) {
        const auto key = static_cast<std::size_t>(keyOf(row));
        if (key < first || key > last) return false;
        std::size_t same = 0;
        for (const auto& other : rows) {
            if (static_cast<std::size_t>(keyOf(other)) == key) ++same;
        }
        if (same != 1) return false;
    }
    std::size_t size = 0;
    for ([[maybe_unused]] const auto& row : rows) ++size;
    return size == last - first + 1;
}

// A row of a table of texts read by an enum whose last value is `count`.
template <typename Key>
struct KeyedText {
    Key key;
    const char* text;
};

// Whether such a table has one row for each key below `count`, in key order.
template <typename Key, std::size_t N>
consteval bool textsFollowKeys(const KeyedText<Key> (&rows)[N])
{
    return rowsFollowKeys(rows, [](const KeyedText<Key>& row) { return row.key; }, std::size_t(Key::count));
}

// The text of `key` in such a table.
template <typename Key, std::size_t N>
constexpr const char* textOf(const KeyedText<Key> (&rows)[N], Key key)
{
    return rows[static_cast<std::size_t>(key)].text;
}

} // namespace HL
