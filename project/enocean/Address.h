#pragma once

#include <cstdint>
#include <string>

namespace EnOcean::Address {

// The radio address as 8 upper-case hexadecimal digits, such as "0180AB12".
std::string toString(std::uint32_t address);

} // namespace EnOcean::Address
