#pragma once

#include "thing/Thing.h"

class Device;

// The in-memory thing of a device whose driver drives the radio itself: its id is minus the
// device's id, its address the device's radio address, and the device is its only device.
class EnOceanThing : public Thing {
public:
    EnOceanThing(Device& device, std::shared_ptr<Database> database);
};
