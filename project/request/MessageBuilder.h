#pragma once

#include <cstdint>

#include <json/value.h>

#include "util/StringView.h"

class Message;

// Small JSON pieces that answers and notifications share.
namespace MessageBuilder {

// {"id": id}, the id a 64-bit integer.
Json::Value idObject(int64_t id);
// The ids as a JSON array of integers, in order.
Json::Value idArray(HL::TemporaryView<int64_t> ids);
// The param of the error notification after a macro run: "what" unless empty, "request"
// when a request is given, "devices" and "rooms" unless empty.
Json::Value requestError(HL::TemporaryStringView what, const Message* request, HL::TemporaryView<int64_t> deviceIds,
                         HL::TemporaryView<int64_t> roomIds);

} // namespace MessageBuilder
