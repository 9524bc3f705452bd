#pragma once

#include "util/StringView.h"

#include <cstdint>
#include <vector>

#include <json/value.h>

// The hub's "vesk" object: what the adapter-upgrade daemon last told, as JSON.
// {"running": "vesk", "ready": bool, "installing": null or "vesk",
//  "progress": null or {"totalPercentage", "step", "stepPercentage"}, "brokeDevices": [ids]}
namespace VeskUpgrade::Status {

Json::Value make(bool ready);

// Each returns true when it changed the status.
bool setReady(Json::Value& status, bool ready);
bool clearInstalling(Json::Value& status);
// A packet of the daemon: ";"-separated fields, "nfy;upgrading;<total %>;<step>;<step %>"
// while an upgrade runs, "nfy;<other>" when it ended; any other kind only says the daemon
// is there. Nothing in a packet is trusted: fields that do not parse become null.
bool applyPacket(Json::Value& status, HL::TemporaryStringView packet);

void setBrokeDevices(Json::Value& status, const std::vector<std::int64_t>& ids);

// The text before the first ";" (all of it when there is none); the view moves past it.
HL::TemporaryStringView nextField(HL::TemporaryStringView& text);
// The next field as a finite number, or null for an empty, over-long or non-numeric field.
Json::Value fieldToNumber(HL::TemporaryStringView& text);

} // namespace VeskUpgrade::Status
