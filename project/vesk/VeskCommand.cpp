/*
 * Turns the JSON text of a command into a VeskCommand, sends replies, and logs why a command is
 * refused. parse runs the member checks in a fixed order and gives a command when all of them
 * pass; a failure drops the message with the first reason found. Code that acts on a command can
 * then test its value type and fields through VeskCommandCheck, whose failing checks log and
 * return false, and can answer with reply once hasReplyTopic holds.
 */
#include "vesk/VeskCommand.h"

#include "mqtt/TopicUtil.h"
#include "util/Json.h"
#include "util/LogTags.h"
#include "util/log.h"
#include "vesk/VeskHandler.h"

using HL::LogLevel;
using HL::quote;
using HL::TemporaryStringView;

namespace {

// Null means the key is absent, which the readers tell apart from a JSON null. The pointer leads
// into object and holds as long as that stays unchanged.
const Json::Value* member(const Json::Value& object, const char* key)
{
    return object.find(key, key + std::strlen(key));
}

constexpr HL::CStringLiteralView commandSource = "VESK command";
constexpr HL::CStringLiteralView replyTopicStart = "pt:j1/mt:rsp/";
constexpr std::size_t maxReplyTopicLength = 128;
// Wider than the limit that parse applies, so a resp_to taken from a parsed payload never fails on
// this one.
constexpr std::size_t maxAnsweredReplyTopicLength = 511;

// Reads one required text member; the reason of the first failed check, or none.
const char* readRequiredText(const Json::Value& object, const char* key, const char* missing,
                             const char* notText, const char* empty, std::string& out)
{
    const Json::Value* value = member(object, key);
    if (!value)
        return missing;
    if (!value->isString())
        return notText;
    out = value->asString();
    return out.empty() ? empty : nullptr;
}

const char* readVersion(const Json::Value& object, bool& hasVersion)
{
    // An absent ver is accepted and leaves hasVersion as it was; one that is present must read as
    // "1".
    const Json::Value* ver = member(object, "ver");
    if (!ver)
        return nullptr;
    if (HL::jsonStringView(*ver) != "1")
        return "VESK version is unsupported.";
    hasVersion = true;
    return nullptr;
}

const char* readOptionalCommandText(const Json::Value& object, const char* key, const char* invalid, std::string& out)
{
    const Json::Value* value = member(object, key);
    if (!value)
        return nullptr;
    // A JSON null is refused here, since it is present but no text; readReplyTopic takes a null as
    // absent.
    if (!value->isString())
        return invalid;
    out = value->asString();
    return nullptr;
}

const char* readReplyTopic(const Json::Value& object, std::string& out)
{
    const Json::Value* value = member(object, "resp_to");
    if (!value || value->isNull())
        return nullptr;
    if (!value->isString())
        return "resp_to is not a string.";
    // A view serves for the checks; the text is copied to out once it has passed them all, so a
    // refused topic leaves out untouched.
    const HL::TemporaryStringView topic = HL::jsonStringView(*value);
    if (topic.empty())
        return nullptr;
    if (topic.size() > maxReplyTopicLength)
        return "resp_to is too long.";
    if (!HL::startsWith(topic, replyTopicStart))
        return "resp_to does not start with 'pt:j1/mt:rsp/'.";
    if (!TopicUtil::isValidTopic(topic))
        return "resp_to is invalid.";
    out = topic.toString();
    return nullptr;
}

// The checks in the order their reasons are reported; the first failure is the reason.
const char* check(const Json::Value& object, VeskCommand& command)
{
    // Must come first, because jsoncpp's find may be used on an object or a null only.
    if (!object.isObject())
        return "the message is not an object.";
    const char* reason = readVersion(object, command.hasVersion);
    // Once reason is set, the remaining reads are skipped. For {"type": 5}, the absent ver passes,
    // serv gives "serv is missing.", and the wrong type is not looked at.
    if (!reason)
        reason = readRequiredText(object, "serv", "serv is missing.", "serv is not a string.", "serv is empty.",
                                  command.serv);
    if (!reason)
        reason = readRequiredText(object, "type", "type is missing.", "type is not a string.", "type is empty.",
                                  command.type);
    if (!reason) reason = readOptionalCommandText(object, "uid", "uid is invalid.", command.uid);
    if (!reason)
        reason = readReplyTopic(object, command.resp_to);
    if (!reason)
        reason = readRequiredText(object, "val_t", "val_t is missing.", "val_t is not a string.",
                                  "val_t is empty.", command.val_t);
    if (!reason) reason = readOptionalCommandText(object, "src", "src is not a string", command.src);
    return reason;
}

} // namespace

std::optional<VeskCommand> VeskCommand::parse(TemporaryStringView payload)
{
    Json::Value object;
    VeskCommand command;
    const char* reason = HL::parseJson(payload, object) ? check(object, command) : "the message is not valid JSON.";
    if (reason) {
        HL::dropMessage(commandSource, payload, reason);
        return std::nullopt;
    }
    // These three are taken unchecked, whatever their JSON type; an absent one becomes a JSON
    // null.
    command.val = object.get("val", Json::Value());
    command.props = object.get("props", Json::Value());
    command.tags = object.get("tags", Json::Value());
    return command;
}

Json::Value VeskCommand::replyCorid(const VeskCommand* command)
{
    // Without a command this is an empty JSON text, not a JSON null.
    return Json::Value(command ? command->uid : std::string());
}

bool VeskCommand::hasReplyTopic() const
{
    return !resp_to.empty() && resp_to.size() <= maxAnsweredReplyTopicLength;
}

bool VeskCommand::reply(VeskHandler& handler, const VeskCommand& command, const Json::Value& message)
{
    HL::basic_buffer<1024> topic;
    // resp_to is not tested here, so hasReplyTopic must be asked first; the 511 characters it
    // allows fit this buffer.
    topic.append(command.resp_to);
    return handler.publishJson(topic.view(), message);
}

bool VeskCommand::requireValType(TemporaryStringView required) const
{
    return VeskCommandCheck(HL::LogTag::veskTessarin, *this).requireValType(required);
}

bool VeskCommandCheck::requireValType(TemporaryStringView required) const
{
    if (command_.val_t == required)
        return true;
    HL::log(LogLevel::error, source_, "Got ", command_.type, " with val_t=", quote{command_.val_t}, ", but val_t=",
            quote{required}, " is required.");
    return false;
}

bool VeskCommandCheck::requireField(TemporaryStringView field, TemporaryStringView actual,
                                    TemporaryStringView required) const
{
    if (actual == required)
        return true;
    HL::log(LogLevel::error, source_, "Got ", command_.type, " with ", field, "=", quote{actual}, ", but ", field,
            "=", quote{required}, " is required for this command");
    return false;
}

// suffix follows the quoted value directly, so it must bring its own separator, such as a leading
// comma.
bool VeskCommandCheck::failField(TemporaryStringView field, TemporaryStringView value,
                                 TemporaryStringView suffix) const
{
    HL::log(LogLevel::error, source_, "Got command ", command_.type, " with ", field, "=", quote{value}, suffix);
    return false;
}

bool VeskCommandCheck::fail(TemporaryStringView suffix) const
{
    HL::log(LogLevel::error, source_, "Got command ", command_.type, suffix);
    return false;
}

bool VeskCommandCheck::failValue(TemporaryStringView field, TemporaryStringView value) const
{
    // val is turned into text before log is entered, so this work is done even at a threshold that
    // drops the line.
    HL::log(LogLevel::error, source_, "Got command ", command_.type, " with ", field, "=", quote{value},
            ", but val=", HL::toJsonText(command_.val));
    return false;
}

bool VeskCommandCheck::rejectValue() const
{
    HL::log(LogLevel::error, source_, "Got ", command_.type, " with val_t=", quote{command_.val_t}, ", but val=",
            HL::toJsonText(command_.val));
    return false;
}
