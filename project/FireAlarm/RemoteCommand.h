#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/StringView.h"

class VeskMessage;

namespace FireAlarm {

// A command of the alarm service for a fire alarm of another site: the alarm started or
// ended there ("cmd.alarm.remote_activation"), or the sirens are to sound or stop now
// ("cmd.alarm.trigger_sirens").
struct RemoteCommand {
    enum class Command : int32_t { remoteActivation = 0, triggerSirens = 1 };
    enum class Status : int32_t { activ = 0, deactiv = 1 };

    static constexpr int64_t defaultTimeout = 120'000'000'000;
    static constexpr int64_t maximumTimeout = 900'000'000'000;

    std::string originSiteId;
    std::string originSiteName;
    int64_t timeout = defaultTimeout;
    Command command = Command::remoteActivation;
    Status status = Status::activ;

    // None for anything that is not a valid command; never logs.
    static std::optional<RemoteCommand> fromMessage(const VeskMessage& message, HL::TemporaryStringView payload);
};

} // namespace FireAlarm
