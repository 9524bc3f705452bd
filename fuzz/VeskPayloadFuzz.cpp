// The raw bus message an app asks the daemon to publish: checked, then completed and
// written.
#include "FuzzSupport.h"
#include "util/Json.h"
#include "vesk/VeskPayload.h"

HL_FUZZ_QUIET_LOG

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    VeskPayload payload;
    if (!HL::parseJson(fuzz::textOf(data, size), payload.value)) return 0;
    auto request = fuzz::appRequest("vesk", "device", Json::Value());
    VeskPayload::Impl context{payload, "param.payload", request.get()};
    if (VeskPayload::validate(context, payload.value)) (void)HL::toJsonText(VeskPayload::complete(payload.value));
    return 0;
}
