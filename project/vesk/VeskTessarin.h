#pragma once

struct VeskCommand;
class VeskHandler;

// The daemon's own resource on the bus, "pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1": its log
// threshold is read with "cmd.log.get_level" and changed with "cmd.log.set_level", and both
// are answered with an "evt.log.level_report". App requests on the same topic belong to the
// app request layer.
namespace VeskTessarin {

void handleCommand(VeskHandler& handler, const VeskCommand& command);
// Whether the command is an app request, which the app request layer takes and judges.
bool isAppRequest(const VeskCommand& command);
// Publishes the current threshold as the answer to the command; true when queued.
bool reportLogLevel(VeskHandler& handler, const VeskCommand& command);
// Logs the refusal of the command's value; false.
bool rejectValue(const VeskCommand& command);

} // namespace VeskTessarin
