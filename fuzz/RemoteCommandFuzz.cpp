// Feeds arbitrary bytes, as the payload of a message on the alarm service's command topic,
// to the reader of remote commands, and checks what it accepts.
#include "FireAlarm/RemoteCommand.h"
#include "VESK/Message.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string payload(reinterpret_cast<const char*>(data), size);
    VeskMessage message;
    try {
        message = VeskMessage::parse(payload);
    } catch (const std::exception&) {
        return 0; // the endpoint drops what it cannot parse before any listener sees it
    }
    const std::optional<FireAlarm::RemoteCommand> command = FireAlarm::RemoteCommand::fromMessage(message, payload);
    if (command && (command->originSiteId.empty() || command->timeout < 0 ||
                    command->timeout > FireAlarm::RemoteCommand::maximumTimeout))
        std::abort();
    return 0;
}
