#pragma once

#include "enums/ColorComponent.h"
#include "util/EnumSet.h"

#include <string>
#include <vector>

// The colour components a device's colour service supports, from its "sup_components".
class VeskSupportedColorComponents {
public:
    // Replaces the set with the named components; unknown names are dropped.
    void assign(const std::vector<std::string>& names);
    void clear() { components_ = {}; }

    bool contains(ColorComponent component) const { return components_.contains(component); }
    bool supportsWhite() const { return contains(ColorComponent::warmW) || contains(ColorComponent::coldW); }
    bool supportsHueSat() const { return contains(ColorComponent::hue) && contains(ColorComponent::saturation); }

private:
    HL::EnumSet<ColorComponent> components_;
};
