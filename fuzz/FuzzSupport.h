#pragma once

// What every fuzz target shares: quiet output, a sink for request answers, and the input
// as text.
#include "request/AnswerSink.h"
#include "request/Message.h"
#include "util/StringView.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace fuzz {

// The daemon's log lines would only slow the search down.
inline void silenceLog() { std::freopen("/dev/null", "w", stdout); }

inline HL::TemporaryStringView textOf(const std::uint8_t* data, std::size_t size)
{
    return HL::TemporaryStringView(reinterpret_cast<const char*>(data), size);
}

// Takes every answer and drops it.
struct DroppingSink final : AnswerSink {
    void respond(Response&, const RequestMetadata&) override {}
};

inline DroppingSink& answers()
{
    static DroppingSink sink;
    return sink;
}

// A request of an app, for the checks that answer one.
inline std::unique_ptr<Message> appRequest(const char* cmd, const char* component, const Json::Value& param)
{
    Json::Value data(Json::objectValue);
    data["cmd"] = cmd;
    data["component"] = component;
    data["param"] = param;
    return Message::build({"app", RequestMetadata::Websocket{1}}, data, Json::Value(), &answers());
}

} // namespace fuzz

#define HL_FUZZ_QUIET_LOG                                                                                              \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                                                                 \
    {                                                                                                                  \
        fuzz::silenceLog();                                                                                            \
        return 0;                                                                                                      \
    }
