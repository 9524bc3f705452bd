/*
 * Builds the common message envelope in two ways: as a JSON tree that the caller can still change,
 * or directly as text when the value and props are already serialized. Both must carry the same
 * members, so a change to one belongs in the other too.
 */
#include "vesk/VeskEvent.h"

#include "util/Json.h"
#include "util/Random.h"
#include "vesktime/VeskTimeStamp.h"

Json::Value VeskEvent::make(HL::TemporaryStringView serv, HL::TemporaryStringView type,
                            HL::TemporaryStringView valType, const Json::Value& val, const Json::Value& props,
                            const Json::Value& corid)
{
    Json::Value message(Json::objectValue);
    message["ctime"] = VeskTimeStamp::format();
    message["serv"] = serv.toString();
    message["type"] = type.toString();
    message["val_t"] = valType.toString();
    message["val"] = val;
    message["props"] = props;
    message["tags"] = Json::Value(Json::arrayValue);
    message["ver"] = "1";
    message["src"] = "tessarin";
    message["uid"] = HL::uuid4();
    message["corid"] = corid;
    return message;
}

std::string VeskEvent::text(HL::TemporaryStringView serv, HL::TemporaryStringView type,
                            HL::TemporaryStringView valType, std::string_view valText, std::string_view propsText,
                            const Json::Value& corid)
{
    // The members in the order of their names, as the tree is written.
    std::string out;
    // Only a size hint: valType and corid are not counted, and the string grows by itself if more
    // room is needed.
    out.reserve(192 + serv.size() + type.size() + valText.size() + propsText.size());
    out += R"({"corid":)";
    HL::appendJsonText(corid, out);
    out += R"(,"ctime":)";
    HL::appendJsonString(VeskTimeStamp::format(), out);
    out += R"(,"props":)";
    // Inserted without quoting or checking, as is valText below, so both must be complete JSON
    // values; an empty text would leave nothing between the colon and the comma.
    out += propsText;
    out += R"(,"serv":)";
    HL::appendJsonString(serv, out);
    out += R"(,"src":"tessarin","tags":[],"type":)";
    HL::appendJsonString(type, out);
    out += R"(,"uid":)";
    HL::appendJsonString(HL::uuid4(), out);
    out += R"(,"val":)";
    out += valText;
    out += R"(,"val_t":)";
    HL::appendJsonString(valType, out);
    out += R"(,"ver":"1"})";
    return out;
}
