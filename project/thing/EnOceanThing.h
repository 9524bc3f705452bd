#pragma once

#include "thing/Thing.h"

class Device;

// The in-memory thing of a device whose driver drives the radio itself: its id is minus the
// device's id, its address the device's radio address, its services those the driver
// offers, its room the device's room, and the device is its only device. Never stored in the
// Thing table.
class EnOceanThing : public Thing {
public:
    EnOceanThing(Device& device, std::shared_ptr<Database> database);

    // The name of its device.
    HL::StringView name() const override;
    // Where its device is now: a device moved to another room takes its thing along.
    std::shared_ptr<Room> room() const override;
    Json::Value extraJson() const override { return Json::Value(Json::objectValue); }
};
