#pragma once

#include <cstdint>
#include <string_view>

#include "util/StringView.h"

namespace EnOcean {

// The class of a model's driver; the driver factory keeps one maker per value.
enum class DriverClass : uint8_t {
    psc234,
    eoA50205,
    thermokonSrMow,
    eoD50001,
    thermokonSrMds,
    eltakoFrwWs,
    eltakoFsr14,
    eltakoFsr61,
    eltakoFsb61,
    eltakoFud,
    eoF61000,
    rocker,
    count, // the number of classes above; a new class gets its maker in the factory
};

// A supported model: all the driver factory needs to make its driver.
struct ModelRow {
    std::string_view name;
    int number;
    DriverClass driver;
    int argument; // the driver's extra constructor argument; 0 for a class without one
};

// The row of a supported EnOcean model name; none for any other text. The match is exact:
// case counts and nothing is trimmed.
const ModelRow* findModel(HL::TemporaryStringView name);

// The number (1 to 20) of a supported EnOcean model name; 0 for any other text.
int parseModel(HL::TemporaryStringView name);

} // namespace EnOcean
