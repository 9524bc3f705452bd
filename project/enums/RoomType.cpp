/*
 * Looks up room types by name in a constant sorted table and wraps the row found in a RoomType.
 * Text and JSON input both pass through parseRoomType, and displayName searches again from the
 * stored name.
 */
#include "enums/RoomType.h"

#include "util/Json.h"

namespace HL {
namespace {

// Sorted by name in byte order, for the halving search.
constexpr RoomTypeRow rows[] = {
    {"attic", "Attic"},
    {"basement", "Basement"},
    {"bath", "Bathroom"},
    {"bed", "Bedroom"},
    {"childrens", "Children's Room"},
    {"dining", "Dining Room"},
    {"downstairs", "Downstairs"},
    {"entrance", "Entrance"},
    {"garage", "Garage"},
    {"hallway", "Hallway"},
    {"kitchen", "Kitchen"},
    {"laundry", "Laundry"},
    {"living", "Living Room"},
    {"office", "Office"},
    {"outdoors", "Outdoors"},
    {"primary_bed", "Primary Bedroom"},
    {"rental", "Rental"},
    {"stairs", "Stairs"},
    {"storage", "Storage Room"},
    {"technical", "Technical Room"},
    {"toilet", "Toilet"},
    {"upstairs", "Upstairs"},
    {"wardrobe", "Wardrobe"},
};

} // namespace

// The bounds are signed because high reaches -1 for a name that sorts before "attic". With 23
// rows, "bath" is compared with row 11 "laundry", then row 5 "dining", then found at row 2. A row
// out of byte order could be missed.
const RoomTypeRow* parseRoomType(TemporaryStringView name)
{
    int low = 0;
    int high = static_cast<int>(std::size(rows)) - 1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        const int order = name.compare(rows[mid].name);
        if (order == 0) return &rows[mid];
        if (order < 0) {
            high = mid - 1;
        } else {
            low = mid + 1;
        }
    }
    return nullptr;
}

RoomType RoomType::fromText(TemporaryStringView name)
{
    const RoomTypeRow* row = parseRoomType(name);
    // Keeps the row's own name rather than the caller's text: the row lives as long as the
    // program, and equality compares the data pointers.
    return row ? RoomType(row->name) : RoomType();
}

RoomType RoomType::fromJson(const Json::Value& value)
{
    return fromText(HL::jsonStringView(value));
}

Json::Value RoomType::toJson() const
{
    if (empty()) return Json::Value();
    return Json::Value(name_.data(), name_.data() + name_.size());
}

CStringView RoomType::displayName() const
{
    if (empty()) return {};
    const RoomTypeRow* row = parseRoomType(name_);
    return row ? row->displayName : CStringView();
}

} // namespace HL
