/*
 * Turns one message of the alarm service and its JSON payload into a RemoteCommand, or into
 * nothing. The message's type and val_t choose the command before the payload is parsed, so other
 * messages cost no parsing. In the payload, event, status and origin site id must be right, while
 * a missing name or timeout does not refuse the command.
 */
#include "FireAlarm/RemoteCommand.h"

#include <cmath>

#include <json/value.h>

#include "VESK/Message.h"
#include "util/Json.h"

namespace FireAlarm {

namespace {

std::optional<RemoteCommand::Command> commandOf(const VeskMessage& message)
{
    if (message.type == "cmd.alarm.remote_activation" && (message.val_t == "object" || message.val_t == "str_map"))
        return RemoteCommand::Command::remoteActivation;
    if (message.type == "cmd.alarm.trigger_sirens" && message.val_t == "str_map")
        return RemoteCommand::Command::triggerSirens;
    return std::nullopt;
}

std::optional<RemoteCommand::Status> statusOf(HL::TemporaryStringView text)
{
    if (text == "activ") return RemoteCommand::Status::activ;
    if (text == "deactiv") return RemoteCommand::Status::deactiv;
    return std::nullopt;
}

// Seconds held to 0..900 before they become nanoseconds, so that no number the parser
// gives (huge, or infinite) overflows the conversion; a fraction is cut toward zero.
int64_t timeoutOf(const Json::Value& value)
{
    if (!value.isNumeric() || value.isBool()) return RemoteCommand::defaultTimeout;
    if (value.isInt64() || value.isUInt64()) {
        // An unsigned number too big for int64_t, which asInt64 could not convert, is past the
        // limit anyway.
        if (value.isUInt64() && !value.isInt64()) return RemoteCommand::maximumTimeout;
        const int64_t seconds = value.asInt64();
        if (seconds <= 0) return 0;
        if (seconds >= 900) return RemoteCommand::maximumTimeout;
        return seconds * 1'000'000'000;
    }
    const double seconds = value.asDouble();
    // Written as a negation so that NaN also gives 0 instead of reaching the cast below; 1.5
    // passes and becomes 1'500'000'000.
    if (!(seconds > 0)) return 0;
    if (seconds >= 900) return RemoteCommand::maximumTimeout;
    return int64_t(std::trunc(seconds * 1e9));
}

} // namespace

std::optional<RemoteCommand> RemoteCommand::fromMessage(const VeskMessage& message, HL::TemporaryStringView payload)
{
    const std::optional<Command> command = commandOf(message);
    if (!command) return std::nullopt;
    const Json::Value root = HL::parseJson(payload);
    // The root must be known to be an object before it is indexed; a missing "val" then reads as
    // null and is refused.
    if (!root.isObject() || !root["val"].isObject()) return std::nullopt;
    const Json::Value& val = root["val"];
    if (HL::jsonMemberStringView(val, "event") != "fire_escalated") return std::nullopt;
    const std::optional<Status> status = statusOf(HL::jsonMemberStringView(val, "status"));
    const HL::StringView originSiteId = HL::jsonMemberStringView(val, "origin_site_id");
    if (!status || originSiteId.empty()) return std::nullopt;
    // The texts are copied because root ends with this call. An absent timeout becomes a null
    // value, for which timeoutOf gives the default.
    return RemoteCommand{originSiteId.toString(), HL::jsonMemberStringView(val, "origin_site_name").toString(),
                         timeoutOf(val.get("timeout", Json::Value())), *command, *status};
}

} // namespace FireAlarm
