#pragma once

#include <memory>
#include <string>

#include <json/value.h>

#include "enums/Functionality.h"

class Room;

// A device to add: from the app's add request or from an inclusion report.
struct AddDeviceRequest {
    std::string model;
    std::weak_ptr<Room> room;
    Functionality functionality = Functionality::none;
    Json::Value client;
    // The name of a thing the request adds.
    std::string name;
};
