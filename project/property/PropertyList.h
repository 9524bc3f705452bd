#pragma once

#include <optional>

#include <json/value.h>

#include "property/PropertySet.h"
#include "util/StringView.h"

class Message;

// Answers the request with the error text when there is one not answered yet; always
// false, so that a validator can return it as its own failure.
bool respondErrorIfUnanswered(Message* request, HL::TemporaryStringView message);

// Reads the "all" or list-of-names form of a request member ("clear", "poll"). Every
// failure answers the request at most once and gives none.
std::optional<HL::PropertySet> parsePropertyList(const Json::Value& value, Message* request);
