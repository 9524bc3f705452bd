#include "tests/support/RequestCapture.h"

#include "message/MessageTranceiver.h"
#include "message/Response.h"

namespace {

std::vector<Json::Value>& captured()
{
    static std::vector<Json::Value> answers;
    return answers;
}

// Requests need a transport to answer through; this one is never built, since every
// answer stops at MessageTranceiver::respond below.
alignas(MessageTranceiver) unsigned char transportStorage[sizeof(MessageTranceiver)];

} // namespace

void MessageTranceiver::respond(Response& response, const RequestMetadata&)
{
    captured().push_back(response.data());
}

namespace RequestCapture {

std::unique_ptr<Message> request(const Json::Value& param)
{
    Json::Value data;
    data["cmd"] = "set";
    data["component"] = "device";
    data["id"] = 1;
    data["param"] = param;
    return requestOf(data);
}

std::unique_ptr<Message> requestOf(const Json::Value& data)
{
    return Message::build({"app", RequestMetadata::Websocket{1}}, data, Json::Value(),
                          reinterpret_cast<MessageTranceiver*>(transportStorage));
}

std::vector<std::string> errorTexts()
{
    std::vector<std::string> texts;
    for (const Json::Value& answer : captured()) {
        for (const Json::Value& error : answer["errors"]) texts.push_back(error["msg"].asString());
    }
    return texts;
}

std::vector<Json::Value> answers()
{
    return captured();
}

void reset()
{
    captured().clear();
}

} // namespace RequestCapture
