#include "enums/SirenMode.h"

namespace HL {
namespace {

constexpr CStringView names[] = {"on", "fire", "leak", "CO", "gas"};

} // namespace

SirenMode parseSirenMode(TemporaryStringView name)
{
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (names[i] == name) return static_cast<SirenMode>(i);
    }
    return SirenMode::none;
}

CStringView toString(SirenMode mode)
{
    const auto index = static_cast<uint8_t>(mode);
    return index < std::size(names) ? names[index] : CStringView();
}

} // namespace HL
