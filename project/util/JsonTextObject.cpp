/*
 * Collects an object's members in any order and writes them sorted by name, with the last setting
 * of a repeated name winning. Values appended by callers share one buffer, where a value runs from
 * its own offset to the next member's, so each must be finished before another member starts. Kept
 * values stay outside the buffer, and reading and writing resolve both kinds the same way.
 */
#include "util/JsonTextObject.h"

#include "util/Json.h"

#include <array>

namespace HL {

JsonTextObject::JsonTextObject()
{
    members_.reserve(16);
    texts_.reserve(256);
}

std::string& JsonTextObject::member(std::string_view name)
{
    members_.push_back({name, texts_.size(), {}, false});
    return texts_;
}

void JsonTextObject::member(std::string_view name, std::string_view valueText)
{
    member(name) += valueText;
}

void JsonTextObject::keptMember(std::string_view name, std::string_view keptText)
{
    // The offset is recorded although nothing is appended, because the preceding member's value
    // ends there.
    members_.push_back({name, texts_.size(), keptText, true});
}

std::string_view JsonTextObject::textOf(std::size_t index) const
{
    if (members_[index].kept) return members_[index].keptText;
    const std::size_t end = index + 1 < members_.size() ? members_[index + 1].begin : texts_.size();
    return std::string_view(texts_).substr(members_[index].begin, end - members_[index].begin);
}

std::string_view JsonTextObject::find(std::string_view name) const
{
    for (std::size_t index = members_.size(); index-- > 0;) {
        if (members_[index].name == name) return textOf(index);
    }
    return {};
}

void JsonTextObject::write(std::string& out) const
{
    // Indexes by name, a name set again after its earlier settings: an insertion sort of the
    // few members, on the stack for objects of the usual size.
    std::array<std::size_t, 48> onStack;
    std::vector<std::size_t> onHeap;
    std::size_t* order = onStack.data();
    if (members_.size() > onStack.size()) {
        onHeap.resize(members_.size());
        order = onHeap.data();
    }
    for (std::size_t index = 0; index < members_.size(); ++index) {
        std::size_t place = index;
        // The strict comparison leaves equal names in the order they were set, which the setAgain
        // test needs: b, a, b sorts to indexes 1, 0, 2, and index 0 is then skipped in favour of
        // 2.
        for (; place > 0 && members_[index].name < members_[order[place - 1]].name; --place)
            order[place] = order[place - 1];
        order[place] = index;
    }
    // Sized once: the kept texts can be large, and each growth would copy them again.
    std::size_t size = 2;
    // 4 covers two quotes, the colon and a comma; escapes in a name can exceed this estimate.
    for (std::size_t index = 0; index < members_.size(); ++index)
        size += members_[index].name.size() + 4 + textOf(index).size();
    out.reserve(out.size() + size);
    out += '{';
    bool first = true;
    for (std::size_t position = 0; position < members_.size(); ++position) {
        const std::size_t index = order[position];
        const bool setAgain =
            position + 1 < members_.size() && members_[order[position + 1]].name == members_[index].name;
        if (setAgain) continue;
        if (!first) out += ',';
        first = false;
        appendJsonString(members_[index].name, out);
        out += ':';
        out += textOf(index);
    }
    out += '}';
}

} // namespace HL
