#include "enums/ColorComponent.h"

#include "enums/NameTable.h"

namespace {

constexpr NameRow<ColorComponent> rows[] = {
    {"warm_w", ColorComponent::WarmW}, {"cold_w", ColorComponent::ColdW},
    {"red", ColorComponent::Red},      {"green", ColorComponent::Green},
    {"blue", ColorComponent::Blue},    {"hue", ColorComponent::Hue},
    {"saturation", ColorComponent::Saturation}, {"value", ColorComponent::Value},
};

constexpr uint32_t bitOf(ColorComponent component)
{
    return uint32_t{1} << static_cast<uint32_t>(component);
}

} // namespace

ColorComponent parseColorComponent(HL::TemporaryStringView name)
{
    const auto* row = findRowByName(rows, name);
    return row ? row->value : ColorComponent::None;
}

uint32_t parseColorComponentMask(const std::vector<std::string>& names)
{
    uint32_t mask = 0;
    for (const auto& name : names) mask |= bitOf(parseColorComponent(name));
    return mask & ~bitOf(ColorComponent::None);
}
