#pragma once

#include "util/StringView.h"

#include <cstdint>
#include <ctime>

#include <json/value.h>
#include <nlohmann/json_fwd.hpp>

#include <string>

namespace HL {

// Reads the whole text as one JSON document (comments allowed, any value as root). False
// for text that is not JSON; and, with null, for text that repeats a member name in one
// object, has anything but white space and comments after the document, is not UTF-8 or
// breaks the limits of checkJsonText (VESK/JsonText.h), which no reader is given: the
// writer would rewrite such bytes, and the tree could exhaust the stack or the memory. It
// never throws.
bool parseJson(TemporaryStringView text, Json::Value& out);
// What the reader built: null for text it could read nothing of, or that parseJson refuses
// before reading; a partial value for text that broke off.
Json::Value parseJson(TemporaryStringView text);

// One compact line without a trailing newline: the text the daemon publishes and stores.
std::string toJsonText(const Json::Value& value);
// The same text appended to out.
void appendJsonText(const Json::Value& value, std::string& out);
// What toJsonText writes for a string, a real number and an integer of that value, for
// writers that write a text straight from the model without a tree.
void appendJsonString(TemporaryStringView text, std::string& out);
void appendJsonNumber(double value, std::string& out);
void appendJsonNumber(std::int64_t value, std::string& out);

// Views into the value itself, valid while it lives unchanged; the empty view when there is
// no string or name.
StringView jsonStringView(const Json::Value& value);
StringView jsonKeyView(const Json::Value::const_iterator& member);
// The string of the named member; the empty view for a missing member or a value that is
// not an object.
StringView jsonMemberStringView(const Json::Value& object, TemporaryStringView name);

// Removes the member of exactly that name, NUL bytes included (a name passed as a C text or
// a std::string to the value's own call ends at its first NUL and may hit another member).
void removeJsonMember(Json::Value& object, TemporaryStringView name);

// A merge patch into target: null removes, objects merge member by member, anything else
// replaces; a member left as an empty object is removed. False, with what was merged so
// far kept, when a member lies at depth budget or deeper.
bool mergeJson(const Json::Value& patch, Json::Value& target, int budget);

// The same value in the other library. Strings keep their bytes as they are; a value nested
// deeper than the JSON reader would accept gives null there.
Json::Value toJsonValue(const nlohmann::json& value);
// Whether value holds what toJsonValue(converted) would give, kinds of numbers included,
// found without building anything.
bool equalsConverted(const Json::Value& value, const nlohmann::json& converted);

Json::Value jsonFromTriState(int value);       // -1 gives null
Json::Value jsonFromTemperature(double value); // -500 and below (and NaN) give null
Json::Value jsonFromBool(bool value);
Json::Value jsonFromDouble(double value);
// The UTC time "%Y-%m-%dT%H:%M:%SZ"; null for a negative time (none) or one that cannot be
// written.
Json::Value utcTimeJson(std::time_t time);
// A JSON string of the text; null for the empty text.
Json::Value toJsonOrNull(TemporaryStringView text);
// The local time "%Y-%m-%dT%H:%M:%S", in the process's zone; null as for utcTimeJson.
Json::Value localTimeJson(std::time_t time);

} // namespace HL
