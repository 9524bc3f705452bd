#pragma once

#include <json/value.h>

#include "util/StringView.h"

namespace HL {

struct RoomTypeRow {
    CStringView name;
    CStringView displayName;
};

// The type of a room: a view of the canonical name inside its table row, or the empty
// view for no type. Two values are equal when they view the same row.
class RoomType {
public:
    constexpr RoomType() = default;

    // The row's name when the text names a room type, else the empty type.
    static RoomType fromText(TemporaryStringView name);
    // Null, a value that is not a string and an unknown name all give the empty type.
    static RoomType fromJson(const Json::Value& value);

    StringView name() const { return name_; }
    bool empty() const { return name_.empty(); }
    Json::Value toJson() const;
    // The empty text for the empty type.
    CStringView displayName() const;

    bool operator==(const RoomType& other) const
    {
        return name_.data() == other.name_.data() && name_.size() == other.name_.size();
    }

private:
    explicit constexpr RoomType(StringView name) : name_(name) {}

    StringView name_;
};

// The table row of a room-type name, found by halving over the rows sorted by name.
const RoomTypeRow* parseRoomType(TemporaryStringView name);

} // namespace HL
