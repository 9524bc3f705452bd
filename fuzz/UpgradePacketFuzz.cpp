// Feeds arbitrary bytes to the reader of the adapter-upgrade daemon's packets, in every state
// the status can be in, and checks that the status stays writable JSON.
#include "VeskUpgrade/Status.h"
#include "util/Json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const HL::TemporaryStringView packet(reinterpret_cast<const char*>(data), size);
    Json::Value status = VeskUpgrade::Status::make(size % 2 == 0);
    VeskUpgrade::Status::applyPacket(status, packet);
    VeskUpgrade::Status::applyPacket(status, packet); // again, now from the state the first left
    // Anything the status holds must make valid JSON text for the apps.
    if (!HL::parseJson(HL::toJsonText(status)).isObject()) std::abort();
    return 0;
}
