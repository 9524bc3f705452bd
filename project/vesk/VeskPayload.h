#pragma once

#include "util/StringView.h"

#include <json/value.h>

class Message;

// A raw bus message that an app asks the daemon to publish. The app sets only the content
// ("serv", "type", "val_t", "val", "props", "tags"); the daemon adds "ver", "uid" and
// "ctime" itself when it completes a checked payload.
struct VeskPayload {
    // The context of one check: the record to fill, the path that names the payload in the
    // request and starts every error text, and the request to answer (may be none).
    struct Impl {
        VeskPayload& payload;
        HL::TemporaryStringView path;
        Message* request;

        // Answers "<path><message>" unless the condition holds; returns the condition.
        bool check(bool condition, HL::TemporaryStringView message);
        // Answers "<prefix><path><message>"; false.
        bool elementError(HL::TemporaryStringView prefix, HL::TemporaryStringView message);
    };

    Json::Value value;
    // Views into value, empty until validate has seen the member.
    HL::TemporaryStringView serv;
    HL::TemporaryStringView type;
    HL::TemporaryStringView valType;
    const Json::Value* val = nullptr;

    // Checks member by member in name order; the first fault answers the request.
    static bool validate(Impl& context, const Json::Value& payload);
    // Adds the daemon's own keys to a checked payload.
    static Json::Value& complete(Json::Value& payload);
};
