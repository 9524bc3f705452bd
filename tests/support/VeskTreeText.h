#pragma once

#include "VESK/Message.h"

#include <string>
#include <string_view>

// A message's text as written through a tree: its own members put into a copy of its JSON
// object over those of the same names, then the object written. toText writes without the
// tree and must give the same bytes; call it first, as it reads back the members a received
// message did not keep.
inline std::string veskTreeText(const VeskMessage& message, std::string_view src)
{
    nlohmann::json tree = message.json.is_null() ? nlohmann::json::object() : message.json;
    tree["type"] = message.type;
    tree["val_t"] = message.val_t;
    tree["serv"] = message.serv;
    tree["tags"] = message.tags;
    tree["props"] = message.props;
    tree["ver"] = message.ver;
    tree["ctime"] = VeskMessage::formatTime(message.ctime);
    if (!src.empty())
        tree["src"] = std::string(src);
    std::string text;
    VeskMessage::writeJson(tree, text);
    return text;
}
