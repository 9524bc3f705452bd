#include "vesk/VeskEvent.h"

#include "util/Random.h"
#include "vesk/VeskTimeStamp.h"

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
