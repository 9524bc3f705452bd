#pragma once

#include <cmath>
#include <cstddef>

#include <nlohmann/json.hpp>

// Equal kinds everywhere, numbers bit for bit: the library's own comparison takes 1 and 1.0,
// and 0.0 and -0.0, for equal. For checks that a second reader builds the tree the parser does.
inline bool sameJsonTree(const nlohmann::json& a, const nlohmann::json& b)
{
    if (a.type() != b.type() || a.size() != b.size()) return false;
    if (a.is_object()) {
        for (const auto& [name, member] : a.items()) {
            if (!b.contains(name) || !sameJsonTree(member, b.at(name))) return false;
        }
        return true;
    }
    if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sameJsonTree(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_number_float()) return std::signbit(a.get<double>()) == std::signbit(b.get<double>()) && a == b;
    return a == b;
}
