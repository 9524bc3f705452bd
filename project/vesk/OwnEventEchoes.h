#pragma once

#include "util/StringView.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

// The events this process published on topics it also subscribes to, each with its type, oldest
// first. The broker hands each back once, in the order they left, and a received message whose
// topic and text equal a published one is known to parse and to be of that type: it needs no
// scan of its text. An echo that never comes (a broker that dropped it, a lost connection) is
// passed over once a later one is heard, and forgotten once `capacity` newer events were
// published. A message that is no echo is compared with every awaited one, which differ from
// it in length or in their first bytes. Main thread only.
class OwnEventEchoes {
public:
    static constexpr std::size_t capacity = 64;

    // `type` must outlive the entry: a text of static storage, as the drivers' report types are.
    void published(HL::TemporaryStringView topic, std::string text, std::string_view type);
    // The type of the published event that the message echoes, if it echoes one; that event and
    // every older one are forgotten.
    std::optional<std::string_view> typeOfEcho(HL::TemporaryStringView topic, HL::TemporaryStringView payload);

    std::size_t size() const { return events_.size(); }

private:
    struct Event {
        std::string topic;
        std::string text;
        std::string_view type;
    };
    std::deque<Event> events_;
};
