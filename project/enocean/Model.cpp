#include "enocean/Model.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace EnOcean {

namespace {

struct ModelRow {
    std::string_view name;
    int number;
};

// Sorted by name in byte order, for the binary search; two names share model 8.
constexpr std::array<ModelRow, 21> models{{
    {"EO-R1", 17},  {"EO-R2", 18},   {"EO-R4", 19},      {"FRW-WS", 9},      {"FSB61", 13},  {"FSR14", 10},
    {"FSR61", 11},  {"FSR61VA", 12}, {"FTF55", 3},       {"FUD14", 14},      {"FUD61", 15},  {"HL-MODE", 20},
    {"HLW-QT", 16}, {"LC-SR04", 4},  {"LC-SR04-RH", 5},  {"PSC132", 2},      {"PSC234", 1},  {"SR-MDS", 8},
    {"SR-MDS-BAT", 8}, {"SR-MOW", 6}, {"STM250", 7},
}};

static_assert(std::is_sorted(models.begin(), models.end(),
                             [](const ModelRow& a, const ModelRow& b) { return a.name < b.name; }));

} // namespace

int parseModel(HL::TemporaryStringView name)
{
    const std::string_view wanted(name.data(), name.size());
    const auto row = std::lower_bound(models.begin(), models.end(), wanted,
                                      [](const ModelRow& row, std::string_view text) { return row.name < text; });
    return row != models.end() && row->name == wanted ? row->number : 0;
}

} // namespace EnOcean
