#pragma once

#include <cstdint>

#include <json/value.h>

#include "util/StringView.h"

// The kind of model object an app request or a notification is about.
enum class Component : int32_t {
    device = 0,
    room = 1,
    area = 2,
    thing = 3,
    state = 4,
    mode = 5,
    timer = 6,
    shortcut = 7,
    house = 8,
    service = 9,
    config = 10,
    hub = 11,
    error = 12,
    null = 13,    // a request whose "component" is null: about no single object
    unknown = 14, // not parsed yet, or a name of no component
};

// The component of the name, exactly as spelled; Component::unknown for any other text.
Component parseComponentName(HL::TemporaryStringView name);
// Component::null for JSON null, the named component for a string, else Component::unknown.
Component parseComponent(const Json::Value& value);
// The component's name; the empty text for null, unknown and codes outside the table.
HL::StringView toString(Component component);
// The component's name as a JSON string; null where toString gives the empty text.
Json::Value componentName(Component component);
