/*
 * Keeps published events in a bounded queue and finds the type of a received message by exact
 * comparison with them, so published must run before its echo can be looked up.
 */
#include "vesk/OwnEventEchoes.h"

#include <algorithm>
#include <iterator>

void OwnEventEchoes::published(HL::TemporaryStringView topic, std::string text, std::string_view type)
{
    if (events_.size() == capacity) events_.pop_front();
    events_.push_back({std::string(std::string_view(topic)), std::move(text), type});
}

std::optional<std::string_view> OwnEventEchoes::typeOfEcho(HL::TemporaryStringView topic,
                                                           HL::TemporaryStringView payload)
{
    const auto echoed = std::find_if(events_.begin(), events_.end(), [&](const Event& event) {
        return std::string_view(payload) == event.text && std::string_view(topic) == event.topic;
    });
    if (echoed == events_.end()) return std::nullopt;
    // Taken before the erase, which destroys the entry; the characters themselves lie outside it.
    const std::string_view type = echoed->type;
    events_.erase(events_.begin(), std::next(echoed));
    return type;
}
