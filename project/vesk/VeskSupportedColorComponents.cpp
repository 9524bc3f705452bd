/*
 * Rebuilds the set of supported colour components from names, starting empty so that nothing of an
 * earlier list remains.
 */
#include "vesk/VeskSupportedColorComponents.h"

void VeskSupportedColorComponents::assign(const std::vector<std::string>& names)
{
    components_ = {};
    for (const std::string& name : names) {
        const ColorComponent component = parseColorComponent(name);
        if (component != ColorComponent::none)
            components_.insert(component);
    }
}
