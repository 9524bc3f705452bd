#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace HL {

// An object written as text member by member in any order, and written out as toJsonText
// writes the tree of the same members: in the order of their names, a name set again with
// its last value. For writers that write a text straight from the model without a tree.
class JsonTextObject {
public:
    JsonTextObject();

    // Starts the member of that name: its value is what the caller appends to the returned
    // text before the next member starts. The name must outlive the object.
    std::string& member(std::string_view name);
    void member(std::string_view name, std::string_view valueText);
    // A member whose value is a text kept elsewhere: not copied here, so it must outlive the
    // object unchanged. For the large texts a writer keeps between its changes.
    void keptMember(std::string_view name, std::string_view keptText);

    // The last value text of the member; empty when there is none.
    std::string_view find(std::string_view name) const;
    void write(std::string& out) const;

private:
    struct Member {
        std::string_view name;
        std::size_t begin; // in texts_, where a kept member takes no room
        std::string_view keptText; // for a kept member
        bool kept = false;
    };
    std::string_view textOf(std::size_t index) const;

    std::vector<Member> members_; // in the order they were set
    std::string texts_;
};

} // namespace HL
