#pragma once

#include "callback/CallbackPromise.h"

#include <cstdint>

class DataStorage;
class Device;
class EventHub;

// Lets a radio mode switch change the house mode: a pressed button of an "HL-MODE" device
// activates the house mode that belongs to the button.
class ModeSwitchService {
public:
    ModeSwitchService(DataStorage& dataStorage, EventHub& eventHub);
    ModeSwitchService(const ModeSwitchService&) = delete;
    ModeSwitchService& operator=(const ModeSwitchService&) = delete;

    static void onButtonPressed(DataStorage* dataStorage, Device& device, std::int32_t button);

private:
    CallbackPromise subscription_;
};
