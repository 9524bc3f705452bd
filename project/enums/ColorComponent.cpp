/*
 * Translates colour component names to their codes through one constant table, and folds a list of
 * names into a bit mask.
 */
#include "enums/ColorComponent.h"

#include "enums/NameTable.h"
#include "util/KeyedRows.h"

#include <array>

namespace {

constexpr std::array<NameTable::Row<ColorComponent>, 8> rows{{
    {"warm_w", ColorComponent::warmW}, {"cold_w", ColorComponent::coldW},
    {"red", ColorComponent::red},      {"green", ColorComponent::green},
    {"blue", ColorComponent::blue},    {"hue", ColorComponent::hue},
    {"saturation", ColorComponent::saturation}, {"value", ColorComponent::value},
}};
// Every component before none has exactly one name.
static_assert(HL::oneRowPerKey(rows, [](const auto& row) { return row.code; }, 0,
                               static_cast<std::size_t>(ColorComponent::none) - 1));

constexpr uint32_t bitOf(ColorComponent component)
{
    return uint32_t{1} << static_cast<uint32_t>(component);
}

} // namespace

ColorComponent parseColorComponent(HL::TemporaryStringView name)
{
    return NameTable::codeOf(rows, name, ColorComponent::none);
}

// An unknown name parses to none and sets bit 8, which the last line clears again. For "red" and
// an unknown name the mask is 4 | 256 = 260 and the result is 4. A repeated name sets the same bit
// again, and an empty list gives 0.
uint32_t parseColorComponentMask(const std::vector<std::string>& names)
{
    uint32_t mask = 0;
    for (const auto& name : names) mask |= bitOf(parseColorComponent(name));
    return mask & ~bitOf(ColorComponent::none);
}
