#pragma once

#include "property/PropertySet.h"

class VeskService;

// Adds the device properties the service reports.
void addPollableProperties(const VeskService& service, HL::PropertySet& properties);

// The service sets or reports a mode.
bool hasModeInterface(const VeskService& service);
