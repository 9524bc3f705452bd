#pragma once

#include <string>

// The "uid" and "ctime" of a bus message this layer sends.
std::string newBusUid();
std::string busTimeText();
