/*
 * Builds the small JSON values for ids and for the error notification, leaving out the optional
 * parts that have no content.
 */
#include "request/MessageBuilder.h"

#include "request/Message.h"

Json::Value MessageBuilder::idObject(int64_t id)
{
    Json::Value object(Json::objectValue);
    object["id"] = Json::Int64(id);
    return object;
}

Json::Value MessageBuilder::idArray(HL::TemporaryView<int64_t> ids)
{
    // Created as an array so that no ids give [] and not null.
    Json::Value array(Json::arrayValue);
    for (const int64_t id : ids)
        array.append(Json::Int64(id));
    return array;
}

Json::Value MessageBuilder::requestError(HL::TemporaryStringView what, const Message* request,
                                         HL::TemporaryView<int64_t> deviceIds, HL::TemporaryView<int64_t> roomIds)
{
    Json::Value param(Json::objectValue);
    if (!what.empty())
        param["what"] = Json::Value(what.begin(), what.end());
    // For an invalid request the summary is null, so "request" is then present with a null value.
    if (request)
        param["request"] = request->summary();
    if (!deviceIds.empty())
        param["devices"] = idArray(deviceIds);
    if (!roomIds.empty())
        param["rooms"] = idArray(roomIds);
    return param;
}
