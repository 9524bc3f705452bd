#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

// The "type" of a received message, read without building a tree: most messages on the bus
// are wanted by nobody, and deciding that must not cost a parse.
//
// Gives the type when the scan proves that VeskMessage::parse accepts the text, and the
// type is then the one the parsed message would hold (empty when "type" is no string).
// Gives none for every text the parser refuses, and also whenever the scan is not sure
// (escapes in member names or in the type, more nesting or more members than a message
// needs, numbers near the range of a double): the caller then parses
// in full, which gives the exact reason of a refusal. The scan walks the text once with a
// fixed state of its own and never recurses, so any text is safe on a small stack.
std::optional<std::string_view> scanMessageType(std::string_view text);

// The tree VeskMessage::parse builds of the text, built in the same single walk, for the
// texts of up to 16 KiB the scan vouches for; none for all others, which the parser then
// reads.
std::optional<nlohmann::json> buildMessageTree(std::string_view text);
