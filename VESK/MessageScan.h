#pragma once

#include <optional>
#include <string_view>

class VeskMessage;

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

// Reads the text into an empty message in the same single walk, for the texts of up to
// 16 KiB the scan vouches for: the message parse gives, without building the trees of the
// members no reader of reports takes (its json holds the members it keeps but a single
// "val" and the texts of "props" and "tags", which it holds outside json, and it reads the
// others back from its own copy of the text when it is written). False for all other texts,
// which the parser then reads; the message may then hold parts of the text.
bool scanMessage(std::string_view text, VeskMessage& message);
