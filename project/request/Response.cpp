/*
 * Builds a reply by appending to one string: a factory writes the head and the param, then finish
 * adds the remaining members and closes the envelope. The end of the data object is noted on the
 * way, so the bus form can later take the data as a slice of the same text instead of serializing
 * it again. Because the text is written front to back, the order of the appends is the order of
 * the members.
 */
#include "request/Response.h"

#include "util/Random.h"
#include "util/JsonSplice.h"
#include "vesktime/VeskTimeStamp.h"
#include "util/Json.h"

// The envelope's members are written in the order of their names, as the JSON writer orders
// an object's members: {"msg":{"data":{"errors","param","requestId","success"},"dst","type"},"ver"}.
namespace {

constexpr std::string_view dataHead = R"({"msg":{"data":)";
constexpr std::string_view errorsHead = R"({"errors":)";
constexpr std::string_view paramHead = R"(,"param":)";

// The envelope's text up to the param.
std::string headWithErrors(const Json::Value& errors)
{
    std::string text(dataHead);
    text += errorsHead;
    HL::appendJsonText(errors, text);
    text += paramHead;
    return text;
}

} // namespace

// Keeps a reference to the metadata, which must therefore outlive the response. For a bus request
// the bus form is prepared here, with the request's uid as its corid.
Response::Response(const RequestMetadata& metadata, std::string envelope)
    : metadata_(metadata), envelope_(std::move(envelope))
{
    if (const RequestMetadata::Vesk* vesk = metadata.vesk()) {
        wrapForVesk();
        busForm_["corid"] = vesk->uid;
    }
}

// Must run exactly once, after the param has been appended.
void Response::finish(const Json::Value& requestId, const Json::Value& success)
{
    envelope_ += R"(,"requestId":)";
    HL::appendJsonText(requestId, envelope_);
    envelope_ += R"(,"success":)";
    HL::appendJsonText(success, envelope_);
    envelope_ += '}';
    // Taken right after the brace that closes the data and before dst is added, so that dataText
    // ends at that brace.
    dataEnd_ = envelope_.size();
    envelope_ += R"(,"dst":)";
    HL::appendJsonText(Json::Value(metadata_.src), envelope_);
    envelope_ += R"(,"type":"response"},"ver":"amberQuay"})";
}

Response Response::successData(const RequestMetadata& metadata, const Json::Value& requestId, const Json::Value& param)
{
    Response response(metadata, std::string(successHead));
    HL::appendJsonText(param, response.envelope_);
    response.finish(requestId, true);
    return response;
}

Response Response::successText(const RequestMetadata& metadata, const Json::Value& requestId, std::string text)
{
    // The text must start with successHead, since dataText skips the length of dataHead at its
    // front without looking at it.
    Response response(metadata, std::move(text));
    response.finish(requestId, true);
    return response;
}

Response Response::progressData(const RequestMetadata& metadata, const Json::Value& requestId, const Json::Value& param)
{
    // A null in both errors and success sets a progress answer apart from a final one, whose
    // success is true or false.
    Response response(metadata, headWithErrors(Json::Value()));
    HL::appendJsonText(param, response.envelope_);
    response.finish(requestId, Json::Value());
    return response;
}

Response Response::errorData(const RequestMetadata& metadata, const Json::Value& requestId,
                             HL::TemporaryStringView text, const Json::Value& code)
{
    Json::Value error(Json::objectValue);
    error["code"] = code;
    // Built from a begin and end pair, so the text needs no terminating null.
    error["msg"] = Json::Value(text.begin(), text.end());
    Json::Value errors(Json::arrayValue);
    errors.append(std::move(error));
    Response response(metadata, headWithErrors(errors));
    response.envelope_ += "null";
    response.finish(requestId, false);
    return response;
}

std::string_view Response::dataText() const
{
    // Skips the 15 bytes of dataHead and stops at dataEnd_. The view points into envelope_, so it
    // must not be used once takeEnvelopeText has moved that string away.
    return std::string_view(envelope_).substr(dataHead.size(), dataEnd_ - dataHead.size());
}

Json::Value Response::data() const
{
    return HL::parseJson(dataText());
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
    // A request that did not come over the bus gets its bus form only here, and without a corid.
    if (busForm_.isNull())
        wrapForVesk();
    // The data goes in as its text, in the place of a null "val".
    const Json::Value& val = busForm_["val"];
    std::string text = HL::toJsonText(busForm_, HL::JsonSplice{&val, dataText()});
    // Removing the placeholder leaves the bus form as it was, so a second call gives the same text
    // with the same uid and ctime.
    busForm_.removeMember("val");
    return text;
}
