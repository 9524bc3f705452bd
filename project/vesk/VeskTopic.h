#pragma once

#include "util/StringView.h"

// A bus topic read into its segments: pt:j1/mt:MT/rt:RT/rn:RN/ad:AD, optionally followed by
// /sv:SV/ad:SA. The views point into the topic text, which must outlive them. Only the form
// is checked here; which values are accepted is up to the reader of the topic.
struct VeskTopic {
    bool valid = false;
    HL::StringView messageType;
    HL::StringView resourceType;
    HL::StringView resourceName;
    HL::StringView resourceAddress;
    HL::StringView serviceName;    // empty without a service part
    HL::StringView serviceAddress; // empty without a service part

    static VeskTopic parse(HL::StringView topic);

    // Reads one segment "key" + value from the front of remaining into value and moves
    // remaining past it and its '/'. The key is three characters such as "mt:".
    // False, with nothing changed, when remaining does not begin with the key.
    static bool nextSegment(HL::StringView& remaining, HL::TemporaryStringView key, HL::StringView& value);

    bool isRoom() const;
};

// The service address a device event topic ("pt:j1/mt:evt/rt:dev/...") names: the topic from
// its "/rt:" on, as services keep their addresses. Empty for every other topic.
HL::StringView deviceEventAddress(HL::StringView topic);

// The topic filters that the MQTT client subscribes after every connection, in this order.
extern const HL::View<HL::CStringView> subscriptionTopics;
