// The JSON helpers on a small stack: reading, writing, merging and converting. What is
// read, written and read again must be the same value, or memory, echo and database would
// disagree.
#include "FuzzSupport.h"
#include "tests/support/SmallStack.h"
#include "util/Json.h"

#include "VESK/JsonText.h"

#include <nlohmann/json.hpp>

HL_FUZZ_QUIET_LOG

namespace {

const Json::Value& mergeTarget()
{
    static const Json::Value target = HL::parseJson(R"({"name":"Hall","pos":{"x":1,"y":[1,2]},"n":null})");
    return target;
}

void readWriteRead(HL::TemporaryStringView text)
{
    Json::Value value;
    if (!HL::parseJson(text, value)) return;
    const std::string written = HL::toJsonText(value);
    Json::Value again;
    if (!HL::parseJson(written, again) || !(again == value)) __builtin_trap();
    Json::Value merged = mergeTarget();
    HL::mergeJson(value, merged, 32);
    (void)HL::toJsonText(merged);
    for (auto member = value.begin(); member != value.end() && value.isObject(); ++member) {
        (void)HL::jsonKeyView(member);
        HL::removeJsonMember(merged, HL::jsonKeyView(member));
    }
}

void convert(HL::TemporaryStringView text)
{
    nlohmann::json parsed;
    try {
        parsed = parseCheckedJson(std::string_view(text.data(), text.size()));
    } catch (const nlohmann::json::exception&) {
        return;
    }
    (void)HL::toJsonText(HL::toJsonValue(parsed));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const HL::TemporaryStringView text = fuzz::textOf(data, size);
    runOnSmallStack(
        [&] {
            readWriteRead(text);
            convert(text);
        });
    return 0;
}
