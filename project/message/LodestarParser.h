#pragma once

#include <string>

#include <json/value.h>

#include "util/StringView.h"

// The request envelope of one WebSocket text frame, held while the frame is decoded.
struct LodestarParser {
    Json::Value data; // "msg"."data"
    Json::Value user; // "msg"."user", null when absent
    std::string src;  // "msg"."src"

    // Null when the frame is a request; otherwise why it is dropped.
    const char* parse(HL::TemporaryStringView text);
};
