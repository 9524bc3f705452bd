#pragma once

#include "VESK/Message.h"
#include "tests/support/SameJsonTree.h"

#include <cstddef>

// Equal fields, equal trees of the members a received message always keeps (keptTree, see
// sameJsonTree) and the same text when written: for checks that the scan reads a message as
// the parser's tree gives it. Takes copies, which toText writes into.
inline bool sameVeskMessage(VeskMessage a, VeskMessage b)
{
    if (a.type != b.type || a.serv != b.serv || a.val_t != b.val_t || a.props != b.props || a.tags != b.tags)
        return false;
    const auto sameKept = [](const nlohmann::json& some, const nlohmann::json& all) {
        std::size_t kept = 0;
        for (const auto& [name, member] : all.items()) {
            if (!VeskMessage::keepsMember(name)) continue;
            ++kept;
            if (!some.contains(name) || !sameJsonTree(some.at(name), member)) return false;
        }
        std::size_t held = 0;
        for (const auto& [name, member] : some.items()) held += VeskMessage::keepsMember(name) ? 1 : 0;
        return held == kept;
    };
    const nlohmann::json keptA = a.keptTree();
    const nlohmann::json keptB = b.keptTree();
    return sameKept(keptA, keptB) && sameKept(keptB, keptA) && a.toText("") == b.toText("");
}
