#pragma once

class VeskHandler;
struct VeskCommand;

// The device-states resource, "pt:j1/mt:cmd/rt:app/rn:device-states/ad:1": marks the last
// reported event of a device's alarm service as cleared ("cmd.alarm.mark_cleared").
namespace VeskDeviceStatesService {

void handleCommand(VeskHandler& handler, const VeskCommand& command);

} // namespace VeskDeviceStatesService
