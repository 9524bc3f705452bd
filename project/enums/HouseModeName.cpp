#include "enums/HouseModeName.h"

namespace {

constexpr HL::CStringView names[] = {"home", "away", "sleep", "vacation"};

} // namespace

HouseModeName parseHouseModeName(HL::TemporaryStringView name)
{
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (names[i] == name) return static_cast<HouseModeName>(i);
    }
    return HouseModeName::none;
}
