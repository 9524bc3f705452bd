/*
 * Builds the reply to one request and writes it in two forms. The factories fill in success, param
 * or errors, and members they leave alone stay null and are written as null. appendData writes the
 * data as JSON text, which envelopeText wraps for a WebSocket client and toVeskText puts into the
 * bus form. The metadata and the param are only referred to, so both must outlive the response.
 */
#include "message/Response.h"

#include "util/Random.h"
#include "util/JsonSplice.h"
#include "vesk/VeskTimeStamp.h"
#include "util/Json.h"

namespace {

constexpr std::string_view nullText = "null";

} // namespace

// For a bus request the bus form is made at once, so that "corid" can carry the uid of the request
// being answered; otherwise it stays null until toVeskText needs it.
Response::Response(const RequestMetadata& metadata, const Json::Value& requestId)
    : metadata_(metadata), requestId_(requestId)
{
    if (const RequestMetadata::Vesk* vesk = metadata.vesk()) {
        wrapForVesk();
        busForm_["corid"] = vesk->uid;
    }
}

Response Response::successData(const RequestMetadata& metadata, const Json::Value& requestId, const Json::Value& param)
{
    Response response(metadata, requestId);
    response.success_ = true;
    response.param_ = &param;
    return response;
}

Response Response::successText(const RequestMetadata& metadata, const Json::Value& requestId,
                               std::string_view paramText)
{
    Response response(metadata, requestId);
    response.success_ = true;
    response.paramText_ = paramText;
    return response;
}

// Leaves success null, which tells a progress reply from a final one with true or false.
Response Response::progressData(const RequestMetadata& metadata, const Json::Value& requestId, const Json::Value& param)
{
    Response response(metadata, requestId);
    response.param_ = &param;
    return response;
}

Response Response::errorData(const RequestMetadata& metadata, const Json::Value& requestId,
                             HL::TemporaryStringView text, const Json::Value& code)
{
    Json::Value error(Json::objectValue);
    error["code"] = code;
    error["msg"] = Json::Value(text.begin(), text.end());
    Response response(metadata, requestId);
    response.success_ = false;
    response.errors_ = Json::Value(Json::arrayValue);
    response.errors_.append(std::move(error));
    return response;
}

// The members in the order of their names, as the JSON writer orders an object's members.
void Response::appendData(std::string& out) const
{
    out += R"({"errors":)";
    HL::appendJsonText(errors_, out);
    out += R"(,"param":)";
    // A lent tree goes before the text. With neither, as in an error reply, "null" is written,
    // since an empty text would leave the JSON without a value.
    if (param_)
        HL::appendJsonText(*param_, out);
    else
        out += paramText_.empty() ? nullText : paramText_;
    out += R"(,"requestId":)";
    HL::appendJsonText(requestId_, out);
    out += R"(,"success":)";
    HL::appendJsonText(success_, out);
    out += '}';
}

std::string Response::dataText() const
{
    std::string text;
    text.reserve(paramText_.size() + 128);
    appendData(text);
    return text;
}

std::string Response::envelopeText() const
{
    std::string text;
    text.reserve(paramText_.size() + 192);
    text += R"({"msg":{"data":)";
    appendData(text);
    text += R"(,"dst":)";
    // The reply goes back to where the request came from: its source becomes the destination.
    HL::appendJsonText(Json::Value(metadata_.src), text);
    text += R"(,"type":"response"},"ver":"amberQuay"})";
    return text;
}

Json::Value Response::data() const
{
    Json::Value data(Json::objectValue);
    data["errors"] = errors_;
    data["param"] = param_ ? *param_ : HL::parseJson(paramText_);
    data["requestId"] = requestId_;
    data["success"] = success_;
    return data;
}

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
    // The data goes in as its text, in the place of a null "val".
    const Json::Value& val = busForm_["val"];
    std::string text = HL::toJsonText(busForm_, HL::JsonSplice{&val, dataText()});
    // Takes the placeholder out again, so a later call starts from the same form, with the same
    // uid and ctime.
    busForm_.removeMember("val");
    return text;
}
