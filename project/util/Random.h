#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace HL {

// The process's one random engine, seeded once from the system's entropy. Main thread only.
class Random {
public:
    static Random& instance();

    // Uniform in the closed range between the two bounds, in either order.
    std::int64_t uniform(std::int64_t lo, std::int64_t hi);
    // Starts the sequence again from a fixed seed, so that a test sees the same draws each run.
    void seed(std::uint32_t value) { engine_.seed(value); }
    // One raw 32-bit draw.
    std::uint32_t next() { return static_cast<std::uint32_t>(engine_()); }

    Random(const Random&) = delete;
    Random& operator=(const Random&) = delete;

private:
    Random();

    std::mt19937 engine_;
};

// The lower-case hexadecimal digit of the low four bits of n.
inline char hexDigit(unsigned n) { return "0123456789abcdef"[n & 15]; }

// A random version-4 identifier, xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx, y one of 8, 9, a, b.
std::string uuid4();

} // namespace HL
