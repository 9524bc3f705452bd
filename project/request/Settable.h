#pragma once

#include <json/value.h>

class Message;

namespace MessageInterfaces {

// A model object that takes set requests. Both operations answer the request themselves
// when they fail; the dispatcher answers a true result with success.
class Settable {
public:
    virtual ~Settable() = default;
    virtual bool validateSet(const Json::Value& param, Message* request) = 0;
    virtual bool set(const Json::Value& param, Message* request) = 0;
};

} // namespace MessageInterfaces
