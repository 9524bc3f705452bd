/*
 * Converts siren modes to and from their texts with one table whose row index equals the mode's
 * value, so parsing scans the rows while naming indexes them directly.
 */
#include "enums/SirenMode.h"

#include "util/KeyedRows.h"

namespace HL {
namespace {

struct NameRow {
    SirenMode mode;
    CStringView name;
};

// Row i names value i.
constexpr NameRow names[] = {
    {SirenMode::on, "on"}, {SirenMode::fire, "fire"}, {SirenMode::leak, "leak"},
    {SirenMode::co, "CO"}, {SirenMode::gas, "gas"},
};
static_assert(rowsFollowKeys(names, [](const NameRow& row) { return row.mode; },
                             static_cast<std::size_t>(SirenMode::count)));

} // namespace

SirenMode parseSirenMode(TemporaryStringView name)
{
    for (const NameRow& row : names) {
        if (row.name == name) return row.mode;
    }
    return SirenMode::none;
}

CStringView toString(SirenMode mode)
{
    const auto index = static_cast<uint8_t>(mode);
    // none, stored as -1, becomes 255 as an unsigned byte, so this single upper bound turns it
    // away together with count.
    return index < std::size(names) ? names[index].name : CStringView();
}

} // namespace HL
