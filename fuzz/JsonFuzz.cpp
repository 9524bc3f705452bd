// The JSON helpers on a small stack: reading, writing, merging and converting. What is
// read, written and read again must be the same value, and both readers must read a text
// alike, or memory, echo, bus and database would disagree.
#include "FuzzSupport.h"
#include "tests/support/SmallStack.h"
#include "util/Json.h"

#include "VESK/JsonText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>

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

// Comments, and control characters raw in strings, only the app reader takes.
bool onlyTheAppReaderTakes(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20; });
}

// Both readers take a text to mean the same, or refuse it: the bus reader reads what the app
// reader reads, but for comments and raw control characters, and the app reader reads the
// same value wherever the bus reader reads one.
void convert(HL::TemporaryStringView text)
{
    Json::Value value;
    const bool read = HL::parseJson(text, value);
    const std::string_view view(text.data(), text.size());
    nlohmann::json parsed;
    try {
        parsed = parseCheckedJson(view);
    } catch (const nlohmann::json::exception&) {
        if (read && !onlyTheAppReaderTakes(view)) __builtin_trap();
        return;
    }
    if (!read || !HL::equalsConverted(value, parsed)) __builtin_trap();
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
