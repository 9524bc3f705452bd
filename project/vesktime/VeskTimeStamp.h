#pragma once

#include <string>

namespace VeskTimeStamp {

// The "ctime" text of the current time: local time with its offset written without a
// colon (2021-03-04T10:11:12+0100), UTC when that fails, then the bare seconds; empty for a
// clock before 1970.
std::string format();

} // namespace VeskTimeStamp
