// The stored text of a radio command that waited for its link when the hub stopped, which a
// restored file may bring in any form: whatever is read as a command is written back to a text
// that reads as the same command.
#include "FuzzSupport.h"
#include "service/RetryService.h"

#include <optional>
#include <string>

HL_FUZZ_QUIET_LOG

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<RetryValue> value = RetryService::parseHeldCommand(fuzz::textOf(data, size).toString());
    if (!value) return 0;
    const std::string written = RetryService::heldCommandText(*value);
    const std::optional<RetryValue> again = RetryService::parseHeldCommand(written);
    if (!again || RetryService::heldCommandText(*again) != written) __builtin_trap();
    return 0;
}
