/*
 * Decodes a bus request by checks in a fixed order, stopping at the first failure with its reason,
 * or without one when the type is another. The fields are filled along the way, so a late drop can
 * leave respTo, src or uid set. Nothing resets them between calls, so each message needs a fresh
 * object.
 */
#include "message/LodestarVeskParser.h"

#include "mqtt/TopicUtil.h"
#include "util/Format.h"
#include "util/Json.h"

namespace {

constexpr std::size_t maxReplyTopicLength = 128;

} // namespace

LodestarVeskParser::Outcome LodestarVeskParser::parse(HL::TemporaryStringView payload)
{
    auto drop = [this](const char* why) {
        reason = why;
        return Outcome::dropped;
    };
    if (!HL::isValidUtf8(payload))
        return drop("the message is not valid UTF-8.");
    Json::Value root;
    if (!HL::parseJson(payload, root))
        return drop("the message is not valid JSON.");
    if (!root.isObject())
        return drop("the message is not an object.");
    if (!root.isMember("ver"))
        return drop("VESK version is missing.");
    if (HL::jsonStringView(root["ver"]) != "1")
        return drop("VESK version is unsupported.");
    if (!root.isMember("type"))
        return drop("type is missing.");
    // The version check comes first, so a message of another type with a wrong version is dropped,
    // not ignored.
    if (HL::jsonStringView(root["type"]) != "cmd.ls7.request")
        return Outcome::ignored;
    if (!root.isMember("val_t"))
        return drop("val_t is missing.");
    if (HL::jsonStringView(root["val_t"]) != "object")
        return drop("val_t is not \"object\".");

    if (!root.isMember("resp_to"))
        return drop("resp_to is missing.");
    const Json::Value& replyTopic = root["resp_to"];
    if (!replyTopic.isString())
        return drop("resp_to is not a string.");
    const HL::TemporaryStringView topic = HL::jsonStringView(replyTopic);
    if (topic.empty())
        return drop("resp_to is empty.");
    // A length of 128 passes, 129 does not.
    if (topic.size() > maxReplyTopicLength)
        return drop("resp_to is too long.");
    if (!HL::startsWith(topic, "pt:j1/mt:rsp/"))
        return drop("resp_to does not start with 'pt:j1/mt:rsp/'.");
    if (!TopicUtil::isValidTopic(topic))
        return drop("resp_to is invalid.");
    respTo = topic.toString();

    // An absent src keeps the default, while one that is present but empty is refused.
    if (root.isMember("src")) {
        if (HL::jsonStringView(root["src"]).empty())
            return drop("src is invalid.");
        src = HL::jsonStringView(root["src"]).toString();
    }
    // Unlike src, an empty uid string is accepted.
    if (root.isMember("uid")) {
        if (!root["uid"].isString())
            return drop("uid is invalid.");
        uid = HL::jsonStringView(root["uid"]).toString();
    }
    // An absent val reads as null and fails here too; this drop alone changes logTag.
    if (!root["val"].isObject()) {
        logTag = "Message";
        return drop("val is not an object.");
    }
    val = root["val"];
    return Outcome::decoded;
}
