#pragma once

#include "data/device/DeviceTypeProp.h"
#include "util/StringView.h"

class VeskService;

// The device types and subtypes a Vesk device may take, and the ones it takes by default.
using VeskDeviceType = TypeData;

// The record of the first device class, in a fixed order of precedence, that one of the
// services names; the empty record when none does. A device-specific value of 1 makes a
// level switch a blind.
VeskDeviceType veskDeviceTypeOf(HL::TemporaryView<VeskService> services, int32_t deviceSpecific);
