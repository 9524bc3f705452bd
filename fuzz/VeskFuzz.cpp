// Feeds arbitrary bytes to every reader of text that arrives from the bus: the message
// parser with its getters, the topic grammar and the command checks.
#include "VESK/Message.h"
#include "vesk/VeskTopic.h"

#include <cstddef>
#include <cstdint>
#include <exception>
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

void readMessage(std::string_view text)
{
    VeskMessage message;
    try {
        message = VeskMessage::parse(text);
    } catch (const std::exception&) {
        return;
    }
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
    message.toText("tessarin");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    readMessage(text);
    const VeskTopic topic = VeskTopic::parse(HL::StringView(text));
    if (topic.valid)
        (void)topic.isRoom();
    return 0;
}
