// A WebSocket text frame, decoded and built into a request on a stack as small as a
// server thread's, the way the server's threads do it.
#include "FuzzSupport.h"
#include "message/LodestarParser.h"
#include "tests/support/SmallStack.h"

HL_FUZZ_QUIET_LOG

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const HL::TemporaryStringView frame = fuzz::textOf(data, size);
    runOnSmallStack(
        [&] {
            LodestarParser parser;
            if (parser.parse(frame)) return;
            RequestMetadata metadata{std::move(parser.src), RequestMetadata::Websocket{1}};
            auto request = Message::build(std::move(metadata), std::move(parser.data), parser.user, &fuzz::answers());
            if (!request->isValid()) return;
            (void)request->summary();
            request->respondSuccess(request->param());
        });
    return 0;
}
