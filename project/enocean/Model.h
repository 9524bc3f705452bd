#pragma once

#include "util/StringView.h"

namespace EnOcean {

// The number (1 to 20) of a supported EnOcean model name; 0 for any other text. The match is
// exact: case counts and nothing is trimmed.
int parseModel(HL::TemporaryStringView name);

} // namespace EnOcean
