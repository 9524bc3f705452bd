/*
 * Copies a request's id and param, and points components into that copy, not into the message.
 */
#include "request/GetAllRequest.h"

#include "request/Message.h"

#include <string_view>

GetAllRequest::GetAllRequest(const Message& request) : id(request.id()), param(request.param())
{
    constexpr std::string_view key = "components";
    if (param.isObject())
        components = param.find(key.data(), key.data() + key.size());
}
