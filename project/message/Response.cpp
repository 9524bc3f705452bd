#include "message/Response.h"

#include "util/Random.h"
#include "vesk/VeskTimeStamp.h"
#include "util/Json.h"

Response::Response(const RequestMetadata& metadata, const Json::Value& requestId)
    : envelope_(Json::objectValue)
{
    envelope_["ver"] = "amberQuay";
    Json::Value& msg = envelope_["msg"];
    msg["type"] = "response";
    msg["dst"] = metadata.src;
    msg["data"]["requestId"] = requestId;
    if (const RequestMetadata::Vesk* vesk = metadata.vesk()) {
        wrapForVesk();
        busForm_["corid"] = vesk->uid;
    }
}

Response Response::successData(const RequestMetadata& metadata, const Json::Value& requestId, Json::Value param)
{
    Response response(metadata, requestId);
    response.fill(true, std::move(param), Json::Value());
    return response;
}

Response Response::progressData(const RequestMetadata& metadata, const Json::Value& requestId, Json::Value param)
{
    Response response(metadata, requestId);
    response.fill(Json::Value(), std::move(param), Json::Value());
    return response;
}

Response Response::errorData(const RequestMetadata& metadata, const Json::Value& requestId,
                             HL::TemporaryStringView text, const Json::Value& code)
{
    Json::Value error(Json::objectValue);
    error["code"] = code;
    error["msg"] = Json::Value(text.begin(), text.end());
    Json::Value errors(Json::arrayValue);
    errors.append(std::move(error));
    Response response(metadata, requestId);
    response.fill(false, Json::Value(), std::move(errors));
    return response;
}

void Response::fill(Json::Value success, Json::Value param, Json::Value errors)
{
    Json::Value& data = mutableData();
    data["success"].swap(success);
    data["param"].swap(param);
    data["errors"].swap(errors);
}

Json::Value& Response::mutableData() { return envelope_["msg"]["data"]; }

const Json::Value& Response::data() const { return envelope_["msg"]["data"]; }

void Response::wrapForVesk()
{
    busForm_ = Json::Value(Json::objectValue);
    busForm_["ver"] = "1";
    busForm_["serv"] = "tessarin";
    busForm_["type"] = "evt.ls7.response";
    busForm_["val_t"] = "object";
    busForm_["props"] = Json::Value(Json::objectValue);
    busForm_["tags"] = Json::Value(Json::arrayValue);
    busForm_["uid"] = HL::uuid4();
    busForm_["ctime"] = VeskTimeStamp::format();
}

std::string Response::toVeskText()
{
    if (busForm_.isNull())
        wrapForVesk();
    // The data object is lent to the bus form for the writing only: no copy of a large param.
    Json::Value& val = busForm_["val"];
    val.swap(mutableData());
    std::string text = HL::toJsonText(busForm_);
    val.swap(mutableData());
    busForm_.removeMember("val");
    return text;
}
