#pragma once

#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "request/Message.h"

class AnswerSink;

// App requests whose answers a unit test can read: their answers go to a sink that keeps
// every response in place of the WebSocket transport.
namespace RequestCapture {

// A set request on a device, as a WebSocket client sends it.
std::unique_ptr<Message> request(const Json::Value& param = Json::Value());
// A request of any command and component: the "data" object a client sends.
std::unique_ptr<Message> requestOf(const Json::Value& data);
// The sink of those requests, for a test that builds requests of its own.
AnswerSink& answerSink();

// The "errors" texts, "success" flags and whole data of every answer since the last reset.
std::vector<std::string> errorTexts();
std::vector<Json::Value> answers();
void reset();

} // namespace RequestCapture
