#include "enums/HouseModeName.h"

#include "util/KeyedRows.h"

namespace {

struct NameRow {
    HouseModeName mode;
    HL::CStringView name;
};

// Row i names value i; none follows the last row, so a new name goes before it.
constexpr NameRow names[] = {
    {HouseModeName::home, "home"},
    {HouseModeName::away, "away"},
    {HouseModeName::sleep, "sleep"},
    {HouseModeName::vacation, "vacation"},
};
static_assert(HL::rowsFollowKeys(names, [](const NameRow& row) { return row.mode; },
                                 static_cast<std::size_t>(HouseModeName::none)));

} // namespace

HouseModeName parseHouseModeName(HL::TemporaryStringView name)
{
    for (const NameRow& row : names) {
        if (row.name == name) return row.mode;
    }
    return HouseModeName::none;
}
