// Topics as they arrive from the bus: the segment grammar and the adapter topic reader.
#include "FuzzSupport.h"
#include "mqtt/TopicUtil.h"
#include "vesk/VeskTopic.h"

HL_FUZZ_QUIET_LOG

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const HL::TemporaryStringView text = fuzz::textOf(data, size);
    (void)TopicUtil::isValidTopic(text);
    (void)TopicUtil::isValidSegment(text);
    const VeskTopic topic = VeskTopic::parse(HL::StringView(text.data(), text.size()));
    if (topic.valid) (void)topic.isRoom();
    return 0;
}
