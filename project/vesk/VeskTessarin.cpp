/*
 * Answers the commands that read and change the daemon's log threshold. handleCommand finds the
 * command type in a table and calls that row's handler; getLevel and setLevel check the value and
 * finish in reportLogLevel, which reads the threshold at that moment and publishes it. A refused
 * value ends the handling without a report. The active threshold is kept by the logging library,
 * and its stored copy in the data storage's settings.
 */
#include "vesk/VeskTessarin.h"

#include "data/datastorage.h"
#include "util/Json.h"
#include "util/LogTags.h"
#include "util/log.h"
#include "vesk/VeskCommand.h"
#include "vesk/VeskHandler.h"
#include "vesk/VeskEvent.h"

using HL::LogLevel;

namespace {

constexpr HL::CStringLiteralView ownEventTopic = "pt:j1/mt:evt/rt:app/rn:tessarin/ad:1";
constexpr HL::CStringLiteralView logLevelSetting = "loglevel";
constexpr HL::CStringLiteralView appRequestType = "cmd.ls7.request";

// Gives app requests a row of their own, so that handleCommand does not log them as unsupported.
void ignore(VeskHandler&, const VeskCommand&) {}

void getLevel(VeskHandler& handler, const VeskCommand& command)
{
    if (!command.requireValType("null"))
        return;
    // The declared type and the value itself are checked separately, so a command that says "null"
    // but carries a value is refused here.
    if (!command.val.isNull()) {
        VeskTessarin::rejectValue(command);
        return;
    }
    VeskTessarin::reportLogLevel(handler, command);
}

void setLevel(VeskHandler& handler, const VeskCommand& command)
{
    if (!command.requireValType("string"))
        return;
    const HL::TemporaryStringView name = HL::jsonStringView(command.val);
    const auto level = HL::parseLogLevel(name);
    if (!level) {
        // The value can still be something other than text at this point, so it is quoted only
        // when it is a string.
        if (command.val.isString())
            HL::log(LogLevel::error, HL::LogTag::veskTessarin, "Got ", command.type, " with val=", HL::quote{name},
                    ", which is not a supported log level");
        else
            HL::log(LogLevel::error, HL::LogTag::veskTessarin, "Got ", command.type,
                    " with val=<not a string>, which is not a supported log level");
        return;
    }
    // A level that a restart would not come back with is not taken on: the report tells the
    // level still in force.
    if (handler.dataStorage().setSetting(logLevelSetting, HL::toString(*level)))
        HL::setLogLevel(*level);
    else
        HL::log(LogLevel::error, HL::LogTag::veskTessarin, "failed to store the log level '", HL::toString(*level),
                "'");
    VeskTessarin::reportLogLevel(handler, command);
}

struct CommandRow {
    HL::CStringView type;
    void (*handle)(VeskHandler&, const VeskCommand&);
};

constexpr CommandRow commands[] = {
    {appRequestType, ignore}, // the app request layer's own
    {"cmd.log.get_level", getLevel},
    {"cmd.log.set_level", setLevel},
};

} // namespace

void VeskTessarin::handleCommand(VeskHandler& handler, const VeskCommand& command)
{
    for (const CommandRow& row : commands) {
        if (row.type == command.type) {
            row.handle(handler, command);
            return;
        }
    }
    HL::log(LogLevel::error, HL::LogTag::veskTessarin, "command not supported");
}

bool VeskTessarin::isAppRequest(const VeskCommand& command)
{
    return appRequestType == command.type;
}

bool VeskTessarin::reportLogLevel(VeskHandler& handler, const VeskCommand& command)
{
    const Json::Value report =
        VeskEvent::make("tessarin", "evt.log.level_report", "string", HL::toString(HL::getLogLevel()).toString(),
                        Json::Value(Json::objectValue), VeskCommand::replyCorid(&command));
    // A reply topic in the command takes precedence over the daemon's own event topic; the result
    // is that of whichever publish was made.
    if (command.hasReplyTopic())
        return VeskCommand::reply(handler, command, report);
    return handler.publishJson(ownEventTopic, report);
}

bool VeskTessarin::rejectValue(const VeskCommand& command)
{
    return VeskCommandCheck(HL::LogTag::veskTessarin, command).rejectValue();
}
