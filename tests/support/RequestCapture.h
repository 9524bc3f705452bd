#pragma once

#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "message/Message.h"

// App requests whose answers a unit test can read. Linking this library takes the place
// of the WebSocket transport's answer path: every response is kept here instead.
namespace RequestCapture {

// A set request on a device, as a WebSocket client sends it.
std::unique_ptr<Message> request(const Json::Value& param = Json::Value());
// A request of any command and component: the "data" object a client sends.
std::unique_ptr<Message> requestOf(const Json::Value& data);

// The "errors" texts, "success" flags and whole data of every answer since the last reset.
std::vector<std::string> errorTexts();
std::vector<Json::Value> answers();
void reset();

} // namespace RequestCapture
