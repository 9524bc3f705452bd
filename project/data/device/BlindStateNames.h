#pragma once

#include <json/value.h>

#include "driver/DeviceStateValues.h"

// The names the device JSON and set requests give the blind states.
SimpleBlindMoveState moveStateFromJson(const Json::Value& value);
Json::Value toJson(SimpleBlindMoveState state);
Json::Value toJson(ShutterState state);
