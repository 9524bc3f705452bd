// The libFuzzer build of vesk_fuzz compiles the readers' sources alone, without the handler
// that the command checks answer through: the target never sends an answer, so this one goes
// nowhere. The replay build links the daemon's library, which has the real one.
#include "vesk/VeskHandler.h"

bool VeskHandler::publishJson(HL::TemporaryStringView, const Json::Value&) { return false; }
