#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace HL {

// A copy of the pointer stored under key (the caller then holds the object even when the
// map changes), or an empty pointer when the key is absent.
template <typename K, typename T, typename C, typename A>
std::shared_ptr<T> findOrNull(const std::map<K, std::shared_ptr<T>, C, A>& map, const K& key)
{
    const auto found = map.find(key);
    return found == map.end() ? std::shared_ptr<T>() : found->second;
}

template <typename K, typename V, typename C, typename A>
V findOrDefault(const std::map<K, V, C, A>& map, const K& key, const V& fallback)
{
    const auto found = map.find(key);
    return found == map.end() ? fallback : found->second;
}

// The mapped values in key order.
template <typename K, typename V, typename C, typename A>
std::vector<V> mapValues(const std::map<K, V, C, A>& map)
{
    std::vector<V> values;
    values.reserve(map.size());
    for (const auto& entry : map) values.push_back(entry.second);
    return values;
}

// From a name table to a value table; of two names with one value, the first in name order stays.
template <typename E>
std::map<E, std::string> reverseMap(const std::map<std::string, E>& names)
{
    std::map<E, std::string> reversed;
    for (const auto& [name, value] : names) reversed.emplace(value, name);
    return reversed;
}

// A snapshot to walk while the set may change, e.g. listeners that unregister during a call.
template <typename T, typename C, typename A>
std::vector<T> toVector(const std::set<T, C, A>& set)
{
    return std::vector<T>(set.begin(), set.end());
}

template <typename T>
T sum(const std::vector<T>& values)
{
    T total{};
    for (const T& value : values) total += value;
    return total;
}

// True when both share one owner, or both have none.
template <typename T>
bool owner_equals(const std::shared_ptr<T>& shared, const std::weak_ptr<T>& weak)
{
    return !shared.owner_before(weak) && !weak.owner_before(shared);
}

// Hashes text keys so that a map of strings is searched with any view, building no string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

template <typename T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

// The entry under key, added default-made when absent.
template <typename T>
T& findOrAdd(TextMap<T>& map, std::string_view key)
{
    auto found = map.find(key);
    if (found == map.end()) found = map.emplace(std::string(key), T()).first;
    return found->second;
}

template <typename T>
T* findEntry(TextMap<T>& map, std::string_view key)
{
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

} // namespace HL
