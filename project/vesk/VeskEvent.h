#pragma once

#include "util/StringView.h"

#include <json/value.h>

#include <string>
#include <string_view>

// The envelope of every message that the daemon assembles as a JSON object itself (room
// events, alarm reports, gateway events, the log-level report): "ctime" now, "ver" "1",
// "src" "tessarin", "tags" [], a fresh "uid" and the given "corid".
namespace VeskEvent {

Json::Value make(HL::TemporaryStringView serv, HL::TemporaryStringView type, HL::TemporaryStringView valType,
                 const Json::Value& val, const Json::Value& props = Json::Value(Json::objectValue),
                 const Json::Value& corid = Json::Value(""));
// The text of make's message with the texts of val and props, written without the tree.
std::string text(HL::TemporaryStringView serv, HL::TemporaryStringView type, HL::TemporaryStringView valType,
                 std::string_view valText, std::string_view propsText, const Json::Value& corid);

} // namespace VeskEvent
