#include "enocean/Model.h"

#include <algorithm>
#include <array>

namespace EnOcean {

namespace {

// One row per model name, sorted by name in byte order for the binary search. The names are
// stored in the device table; two names share model 8.
constexpr auto models = std::to_array<ModelRow>({
    {"EO-R1", 17, DriverClass::rocker, 1},
    {"EO-R2", 18, DriverClass::rocker, 2},
    {"EO-R4", 19, DriverClass::rocker, 4},
    {"FRW-WS", 9, DriverClass::eltakoFrwWs, 0},
    {"FSB61", 13, DriverClass::eltakoFsb61, 0},
    {"FSR14", 10, DriverClass::eltakoFsr14, false},
    {"FSR61", 11, DriverClass::eltakoFsr61, false},
    {"FSR61VA", 12, DriverClass::eltakoFsr61, true},  // metered
    {"FTF55", 3, DriverClass::eoA50205, false},
    {"FUD14", 14, DriverClass::eltakoFud, 12},        // 12 s to confirm the teach-in
    {"FUD61", 15, DriverClass::eltakoFud, 6},         // 6 s
    {"HL-MODE", 20, DriverClass::rocker, 2},
    {"HLW-QT", 16, DriverClass::eoF61000, 0},
    {"LC-SR04", 4, DriverClass::eoA50205, false},
    {"LC-SR04-RH", 5, DriverClass::eoA50205, true},   // the byte rises with the temperature
    {"PSC132", 2, DriverClass::psc234, 0},
    {"PSC234", 1, DriverClass::psc234, 0},
    {"SR-MDS", 8, DriverClass::thermokonSrMds, 0},
    {"SR-MDS-BAT", 8, DriverClass::thermokonSrMds, 0},
    {"SR-MOW", 6, DriverClass::thermokonSrMow, 0},
    {"STM250", 7, DriverClass::eoD50001, 0},
});

static_assert(std::is_sorted(models.begin(), models.end(),
                             [](const ModelRow& a, const ModelRow& b) { return a.name < b.name; }));

// Every number from 1 to the highest names a model, and the names of one number make the same
// driver.
constexpr bool numbersAreConsistent()
{
    int highest = 0;
    for (const ModelRow& row : models) highest = std::max(highest, row.number);
    for (int number = 1; number <= highest; ++number) {
        const ModelRow* first = nullptr;
        for (const ModelRow& row : models) {
            if (row.number != number) continue;
            if (!first) first = &row;
            if (row.driver != first->driver || row.argument != first->argument) return false;
        }
        if (!first) return false;
    }
    return std::all_of(models.begin(), models.end(), [](const ModelRow& row) { return row.number >= 1; });
}
static_assert(numbersAreConsistent());

} // namespace

const ModelRow* findModel(HL::TemporaryStringView name)
{
    const std::string_view wanted(name.data(), name.size());
    const auto row = std::lower_bound(models.begin(), models.end(), wanted,
                                      [](const ModelRow& row, std::string_view text) { return row.name < text; });
    return row != models.end() && row->name == wanted ? &*row : nullptr;
}

int parseModel(HL::TemporaryStringView name)
{
    const ModelRow* row = findModel(name);
    return row ? row->number : 0;
}

} // namespace EnOcean
