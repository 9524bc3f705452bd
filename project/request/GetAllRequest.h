#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

#include <json/value.h>

#include "enums/Component.h"

class Message;

// The working record of a get request for several components at once (component null),
// named in "param"."components". The components get fills requested and unknown.
struct GetAllRequest {
    explicit GetAllRequest(const Message& request);
    GetAllRequest(const GetAllRequest&) = delete;
    GetAllRequest& operator=(const GetAllRequest&) = delete;

    Json::Value id;
    Json::Value param;
    const Json::Value* components = nullptr; // inside param; none when param has no such member
    std::unordered_map<Component, std::string> requested; // as the request spelled each name
    std::unordered_set<std::string> unknown;              // requested names of no component
};
