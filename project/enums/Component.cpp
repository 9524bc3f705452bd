#include "enums/Component.h"

#include "util/KeyedRows.h"
#include "util/StringMap.h"

namespace {

// The row order is the app protocol's own; only the codes matter to a lookup.
constexpr HL::string_map<Component, 13> componentNames{{
    {"device", Component::device},
    {"room", Component::room},
    {"area", Component::area},
    {"thing", Component::thing},
    {"state", Component::state},
    {"mode", Component::mode},
    {"shortcut", Component::shortcut},
    {"timer", Component::timer},
    {"config", Component::config},
    {"hub", Component::hub},
    {"house", Component::house},
    {"service", Component::service},
    {"error", Component::error},
}};
// Every component before null has exactly one name (null and unknown have none, and a new
// component goes before null).
static_assert(HL::oneRowPerKey(componentNames, [](const auto& row) { return row.value; }, 0,
                               static_cast<std::size_t>(Component::null) - 1));

} // namespace

Component parseComponentName(HL::TemporaryStringView name)
{
    return componentNames.valueOf(name, Component::unknown);
}

Component parseComponent(const Json::Value& value)
{
    if (value.isNull())
        return Component::null;
    if (!value.isString())
        return Component::unknown;
    const char* begin = nullptr;
    const char* end = nullptr;
    value.getString(&begin, &end);
    return parseComponentName(HL::TemporaryStringView(begin, static_cast<std::size_t>(end - begin)));
}

HL::StringView toString(Component component)
{
    const HL::StringView* name = componentNames.nameOf(component);
    return name ? *name : HL::StringView();
}

Json::Value componentName(Component component)
{
    const HL::StringView name = toString(component);
    return name.empty() ? Json::Value() : Json::Value(name.begin(), name.end());
}
