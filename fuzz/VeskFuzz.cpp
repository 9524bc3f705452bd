// Feeds arbitrary bytes to every reader of text that arrives from the bus: the message
// parser with its getters, the topic grammar and the command checks.
#include "VESK/JsonText.h"
#include "VESK/Message.h"
#include "VESK/MessageScan.h"
#include "util/Json.h"
#include "vesk/VeskCommand.h"
#include "vesk/VeskTopic.h"
#include "tests/support/SameVeskMessage.h"
#include "tests/support/VeskTreeText.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>

namespace {

template <typename Read>
void readIgnoringRefusal(Read read)
{
    try {
        read();
    } catch (const std::exception&) {
        // A refusal is an exception by design; anything else (a crash, a leak, undefined
        // behaviour) is what the fuzzer looks for.
    }
}

// The scan that decides whether a message is parsed at all vouches only for texts that
// parse, and reads the type the parser reads.
void checkScan(std::string_view text, const VeskMessage* parsed)
{
    const std::optional<std::string_view> type = scanMessageType(text);
    if (type && (!parsed || *type != parsed->type)) {
        std::fprintf(stderr, "the scan vouched for a text the parser %s\n", parsed ? "reads otherwise" : "refuses");
        std::abort();
    }
}

// The message read in the scan's walk is the one the parser's tree gives.
void checkScannedMessage(std::string_view text)
{
    VeskMessage scanned;
    if (!scanMessage(text, scanned)) return;
    try {
        if (sameVeskMessage(scanned, VeskMessage::fromTree(parseCheckedJson(text)))) return;
    } catch (const std::exception&) {
    }
    std::fprintf(stderr, "the scan read a message the parser's tree does not give\n");
    std::abort();
}

void readMessage(std::string_view text)
{
    checkScannedMessage(text);
    VeskMessage message;
    try {
        message = VeskMessage::parse(text);
    } catch (const std::exception&) {
        checkScan(text, nullptr);
        return;
    }
    checkScan(text, &message);
    readIgnoringRefusal([&] { message.getString(); });
    readIgnoringRefusal([&] { message.getInt(); });
    readIgnoringRefusal([&] { message.getFloat(); });
    readIgnoringRefusal([&] { message.getBool(); });
    readIgnoringRefusal([&] { message.getStrArray(); });
    readIgnoringRefusal([&] { message.getIntArray(); });
    readIgnoringRefusal([&] { message.getFloatArray(); });
    readIgnoringRefusal([&] { message.getBoolArray(); });
    readIgnoringRefusal([&] { message.getObject(); });
    readIgnoringRefusal([&] { message.getIntMap(); });
    readIgnoringRefusal([&] { message.getFloatMap(); });
    readIgnoringRefusal([&] { message.getStrMap(); });
    readIgnoringRefusal([&] { message.getBoolMap(); });
    // The text written without a tree must be the tree's text.
    const std::string written = message.toText("tessarin");
    if (written != veskTreeText(message, "tessarin"))
        std::abort();
}

void readCommand(std::string_view text)
{
    const auto command = VeskCommand::parse(HL::TemporaryStringView(text));
    if (!command)
        return;
    VeskCommandCheck check("fuzz", *command);
    check.rejectValue();
    check.failValue("val_t", command->val_t);
}

} // namespace

// The refusal lines would only slow the search down.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    readMessage(text);
    readCommand(text);
    const VeskTopic topic = VeskTopic::parse(HL::StringView(text));
    if (topic.valid)
        (void)topic.isRoom();
    return 0;
}
