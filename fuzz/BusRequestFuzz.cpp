// A payload on the app request topic of the bus, decoded and built into a request.
#include "FuzzSupport.h"
#include "message/LodestarVeskParser.h"

HL_FUZZ_QUIET_LOG

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    LodestarVeskParser parser;
    if (parser.parse(fuzz::textOf(data, size)) != LodestarVeskParser::Outcome::decoded) return 0;
    RequestMetadata metadata{std::move(parser.src), RequestMetadata::Vesk{std::move(parser.uid), std::move(parser.respTo)}};
    auto request = Message::build(std::move(metadata), std::move(parser.val), Json::Value(), &fuzz::answers());
    if (request->isValid()) request->respondError("refused", request->summary());
    return 0;
}
