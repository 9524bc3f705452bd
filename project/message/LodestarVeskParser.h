#pragma once

#include <string>

#include <json/value.h>

#include "util/StringView.h"

// The envelope of one "cmd.ls7.request" from the bus, held while the message is decoded.
struct LodestarVeskParser {
    enum class Outcome {
        decoded,
        ignored, // a bus message of another type: not for this decoder
        dropped, // a malformed request: see reason and logTag
    };

    Json::Value val;
    std::string src = "lodestar-vesk";
    std::string uid;
    std::string respTo;

    const char* reason = nullptr;
    const char* logTag = "Lodestar VESK";

    Outcome parse(HL::TemporaryStringView payload);
};
