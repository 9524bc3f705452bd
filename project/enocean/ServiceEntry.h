#pragma once

#include "util/StringView.h"

// One bus service that an EnOcean driver offers for its device: the service name, the
// message types it handles, and whether its level switch is an up/down (blind) switch.
struct ServiceEntry {
    HL::StringView name;
    HL::View<HL::StringView> messageTypes;
    bool upDown = false;
};
