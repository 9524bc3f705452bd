// Z-Wave configuration parameters: from a request's JSON, from the stored text, and from a
// device's report (number and value split at the first line break).
#include "FuzzSupport.h"
#include "util/Json.h"
#include "vesk/VeskZwaveParameter.h"

#include <string>

HL_FUZZ_QUIET_LOG

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const HL::TemporaryStringView text = fuzz::textOf(data, size);
    Json::Value value;
    if (HL::parseJson(text, value)) {
        auto request = fuzz::appRequest("set", "device", value);
        if (const auto list = VeskZwaveParameter::parseList(value, request.get())) {
            (void)VeskZwaveParameter::listToJson(*list);
            const std::string stored = VeskZwaveParameter::toStorageText(*list);
            (void)VeskZwaveParameter::parseStored(stored.c_str());
            for (const VeskZwaveParameter& parameter : *list) (void)VeskZwaveParameter::configValueText(parameter);
        }
    }
    const std::string zeroTerminated(text.data(), text.size());
    (void)VeskZwaveParameter::parseStored(zeroTerminated.c_str());
    const std::size_t split = zeroTerminated.find('\n');
    if (split != std::string::npos) {
        const std::string_view whole(zeroTerminated);
        (void)VeskZwaveParameter::fromReport(whole.substr(0, split), whole.substr(split + 1));
    }
    return 0;
}
