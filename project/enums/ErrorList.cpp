/*
 * Fills each reported error in place, through the reference that append returns.
 */
#include "enums/ErrorList.h"

void ErrorList::add(uint32_t code, std::string msg, const Json::Value& param)
{
    Json::Value& entry = errors.append(Json::Value(Json::objectValue));
    entry["code"] = Json::UInt(code);
    entry["msg"] = std::move(msg);
    entry["param"] = param;
}
