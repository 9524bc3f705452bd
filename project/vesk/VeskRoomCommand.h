#pragma once

#include "util/StringView.h"

class VeskHandler;
struct VeskCommand;
struct VeskTopic;

// Commands that other bus clients address to a room service: report requests for every
// service and the heating target of the thermostat. A refused command is one error line
// under "VESK room command" and is dropped unanswered.
namespace VeskRoomCommand {

void handle(VeskHandler& handler, const VeskTopic& topic, const VeskCommand& command);

} // namespace VeskRoomCommand
