/*
 * Checks a text frame from the outside in, from encoding and root object to version and the
 * members of msg, and returns the text of the first check that fails. The struct's fields are
 * assigned only after the last check, so a dropped frame leaves them as they were.
 */
#include "message/LodestarParser.h"

#include "util/Format.h"
#include "util/Json.h"

const char* LodestarParser::parse(HL::TemporaryStringView text)
{
    if (!HL::isValidUtf8(text))
        return "the message is not valid UTF-8.";
    Json::Value root;
    if (!HL::parseJson(text, root))
        return "the message is not valid JSON.";
    if (!root.isObject())
        return "the message is not an object.";
    if (!root.isMember("ver"))
        return "protocol version is missing.";
    if (HL::jsonStringView(root["ver"]) != "amberQuay")
        return "protocol version is unsupported.";
    // On the non-const root an absent msg is inserted as null, so it fails the object check too.
    const Json::Value& msg = root["msg"];
    if (!msg.isObject())
        return "msg is not an object.";
    if (!msg.isMember("dst"))
        return "msg.dst is missing.";
    if (HL::jsonStringView(msg["dst"]) != "tessarin")
        return "destination is not tessarin.";
    if (!msg.isMember("type"))
        return "msg.type is missing.";
    if (HL::jsonStringView(msg["type"]) != "request")
        return "it's not a request.";
    if (!msg.isMember("src"))
        return "msg.src is missing.";
    if (HL::jsonStringView(msg["src"]).empty())
        return "msg.src is invalid.";
    const Json::Value& requestData = msg["data"];
    if (!requestData.isObject())
        return "msg.data is not an object.";
    src = HL::jsonStringView(msg["src"]).toString();
    data = requestData;
    // Read through a const reference, an absent user gives null.
    user = msg["user"];
    return nullptr;
}
