#include "enums/Functionality.h"

#include "enums/JsonText.h"
#include "enums/NameTable.h"

namespace {

constexpr NameRow<Functionality> rows[] = {
    {"other", Functionality::Other},         {"lighting", Functionality::Lighting},
    {"heating", Functionality::Heating},     {"security", Functionality::Security},
    {"appliance", Functionality::Appliance}, {"shading", Functionality::Shading},
    {"input", Functionality::Input},         {"siren", Functionality::Siren},
    {"gasValve", Functionality::GasValve},   {"waterValve", Functionality::WaterValve},
};

} // namespace

const HL::CStringView* functionalityName(Functionality functionality)
{
    const auto* row = findRowByValue(rows, functionality);
    return row ? &row->name : nullptr;
}

Functionality functionalityFromJson(const Json::Value& value)
{
    if (value.isNull()) return Functionality::Other;
    const auto* row = findRowByName(rows, jsonText(value));
    if (!row || row->value == Functionality::Other) return Functionality::Invalid;
    return row->value;
}

Functionality functionalityFromColumn(HL::TemporaryStringView text)
{
    const auto* row = findRowByName(rows, text);
    return row ? row->value : Functionality::None;
}

Json::Value functionalityToJson(Functionality functionality)
{
    if (functionality == Functionality::Other) return Json::Value();
    const auto* name = functionalityName(functionality);
    if (!name) return Json::Value();
    return Json::Value(name->data(), name->data() + name->size());
}
