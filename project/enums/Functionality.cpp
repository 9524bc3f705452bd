/*
 * Converts functionalities between enum value, name, JSON and database column over one table. The
 * readers differ in their fallback and in how they treat "other", so they are not interchangeable.
 */
#include "enums/Functionality.h"

#include "util/Json.h"
#include "enums/NameTable.h"
#include "util/KeyedRows.h"

#include <array>

namespace {

constexpr auto rows = std::to_array<NameTable::Row<Functionality>>({
    {"other", Functionality::other},         {"lighting", Functionality::lighting},
    {"heating", Functionality::heating},     {"security", Functionality::security},
    {"appliance", Functionality::appliance}, {"shading", Functionality::shading},
    {"input", Functionality::input},         {"siren", Functionality::siren},
    {"gasValve", Functionality::gasValve},   {"waterValve", Functionality::waterValve},
});
// Every value from other on has exactly one name.
static_assert(HL::oneRowPerKey(rows, [](const auto& row) { return row.code; },
                               static_cast<std::size_t>(Functionality::other),
                               static_cast<std::size_t>(Functionality::count) - 1));

} // namespace

const char* functionalityName(Functionality functionality)
{
    return NameTable::nameOf(rows, functionality);
}

// The table does contain "other", so the lookup finds it and the last line turns it into invalid;
// an app request can express that value only as null.
Functionality functionalityFromJson(const Json::Value& value)
{
    if (value.isNull()) return Functionality::other;
    const Functionality named = NameTable::codeOf(rows, HL::jsonStringView(value), Functionality::invalid);
    return named == Functionality::other ? Functionality::invalid : named;
}

// Unlike the JSON reader, this one accepts the stored text "other" as a value.
Functionality functionalityFromColumn(HL::TemporaryStringView text)
{
    return NameTable::codeOf(rows, text, Functionality::none);
}

// None is written as null just like other, so a none that goes out through here reads back from
// JSON as other.
Json::Value functionalityToJson(Functionality functionality)
{
    const char* name = functionalityJsonName(functionality);
    return name ? Json::Value(name) : Json::Value();
}

const char* functionalityJsonName(Functionality functionality)
{
    return functionality == Functionality::other ? nullptr : NameTable::nameOf(rows, functionality);
}
