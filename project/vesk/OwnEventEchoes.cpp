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
    const auto end = events_.begin() + std::ptrdiff_t(std::min(lookAhead, events_.size()));
    const auto echoed = std::find_if(events_.begin(), end, [&](const Event& event) {
        return std::string_view(payload) == event.text && std::string_view(topic) == event.topic;
    });
    if (echoed == end) return std::nullopt;
    const std::string_view type = echoed->type;
    events_.erase(events_.begin(), std::next(echoed));
    return type;
}
