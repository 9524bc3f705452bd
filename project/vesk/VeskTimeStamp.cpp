#include "vesk/VeskTimeStamp.h"

#include "VESK/Message.h"

#include <ctime>

std::string VeskTimeStamp::format() { return VeskMessage::formatTime(std::time(nullptr)); }
