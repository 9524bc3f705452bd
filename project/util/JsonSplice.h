#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

namespace HL {

// A node of a tree and the text that is written in its place: the node's own text, written
// already, so that a value that goes into several texts is written once.
struct JsonSplice {
    const Json::Value* node;
    std::string_view text;
};

// The compact text of the tree (as toJsonText writes it) with the splice's text in place of
// its node.
std::string toJsonText(const Json::Value& value, const JsonSplice& splice);

} // namespace HL
