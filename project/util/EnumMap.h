#pragma once

#include <cstddef>

namespace HL {

// A value for each value of the enumeration E (0 .. N-1), value-initialised at construction.
template <typename E, typename V, std::size_t N>
class EnumMap {
public:
    V& operator[](E key) { return values_[static_cast<std::size_t>(key)]; }
    const V& operator[](E key) const { return values_[static_cast<std::size_t>(key)]; }

    V* begin() { return values_; }
    V* end() { return values_ + N; }
    const V* begin() const { return values_; }
    const V* end() const { return values_ + N; }
    static constexpr std::size_t size() { return N; }

private:
    V values_[N]{};
};

} // namespace HL
