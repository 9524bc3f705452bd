/*
 * Splits bus topics into segments without copying them and lists the topics to subscribe to.
 * VeskTopic::parse checks the fixed start and then lets nextSegment consume one key after another,
 * so the segments have to come in exactly that order.
 */
#include "vesk/VeskTopic.h"

namespace {

constexpr HL::CStringLiteralView topicStart = "pt:j1/";
constexpr std::size_t keyLength = 3;

// The filter for app events also matches the topic on which VeskTessarin publishes its own level
// reports.
constexpr HL::CStringView subscriptionTopicTable[] = {
    HL::CStringLiteralView("pt:j1/mt:evt/rt:ad/#"),
    HL::CStringLiteralView("pt:j1/mt:evt/rt:dev/#"),
    HL::CStringLiteralView("pt:j1/mt:evt/rt:app/#"),
    HL::CStringLiteralView("pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1"),
    HL::CStringLiteralView("pt:j1/mt:cmd/rt:app/rn:device-states/ad:1"),
    HL::CStringLiteralView("pt:j1/mt:cmd/rt:dev/#"),
    HL::CStringLiteralView("pt:j1/mt:cmd/rt:loc/rn:room/#"),
    HL::CStringLiteralView("pt:j1/mt:cmd/rt:app/rn:alarm_service/ad:1"),
    HL::CStringLiteralView("pt:j1/mt:cmd/rt:ad/rn:gateway/ad:1"),
};

} // namespace

HL::StringView deviceEventAddress(HL::StringView topic)
{
    constexpr HL::CStringLiteralView deviceEventPrefix = "pt:j1/mt:evt/rt:dev";
    constexpr std::size_t eventTypeSegment = 12; // "pt:j1/mt:evt"
    if (topic.prefix(deviceEventPrefix.size()) != deviceEventPrefix) return {};
    // Drops the first 12 characters: "pt:j1/mt:evt/rt:dev/rn:x/ad:1" becomes "/rt:dev/rn:x/ad:1".
    return topic.substr(eventTypeSegment);
}

// The extern declaration in the header gives this const object its external linkage.
const HL::View<HL::CStringView> subscriptionTopics(subscriptionTopicTable, std::size(subscriptionTopicTable));

bool VeskTopic::nextSegment(HL::StringView& remaining, HL::TemporaryStringView key, HL::StringView& value)
{
    if (remaining.size() <= 2 || key.size() != keyLength || remaining.prefix(keyLength) != key)
        return false;
    // An empty value is accepted: "mt:/rt:dev" yields an empty value and leaves "rt:dev".
    std::size_t end = keyLength;
    while (end < remaining.size() && remaining[end] != '/')
        ++end;
    value = HL::StringView(remaining.data() + keyLength, end - keyLength);
    remaining = remaining.substr(end + 1);
    return true;
}

VeskTopic VeskTopic::parse(HL::StringView topic)
{
    VeskTopic result;
    if (topic.size() <= topicStart.size() || topic.prefix(topicStart.size()) != topicStart)
        return result;
    HL::StringView rest = topic.substr(topicStart.size());
    // On a failure the segments read so far stay filled in, so valid has to be consulted before
    // the views are used.
    if (!nextSegment(rest, "mt:", result.messageType) || !nextSegment(rest, "rt:", result.resourceType) ||
        !nextSegment(rest, "rn:", result.resourceName) || !nextSegment(rest, "ad:", result.resourceAddress))
        return result;
    if (rest.empty()) {
        result.valid = true;
        return result;
    }
    if (!nextSegment(rest, "sv:", result.serviceName) || !nextSegment(rest, "ad:", result.serviceAddress))
        return result;
    result.valid = rest.empty();
    return result;
}

bool VeskTopic::isRoom() const { return resourceType == "loc" && resourceName == "room"; }
