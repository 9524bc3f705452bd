#pragma once

#include <string>

// A new random version-4 UUID text, the "uid" of a bus message this layer sends.
std::string newBusUid();
