#include "util/Json.h"

#include <json/reader.h>
#include <json/writer.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <exception>

namespace HL {

namespace {

// The reader refuses documents nested deeper than this, by throwing.
constexpr int maxJsonDepth = 1000;

Json::Value numberLikeTheReader(std::int64_t value)
{
    // The reader makes non-negative numbers above the 32-bit int range unsigned; keeping
    // that typing keeps converted values comparable with parsed ones.
    if (value > Json::Value::maxInt) return Json::Value(static_cast<Json::UInt64>(value));
    return Json::Value(static_cast<Json::Int64>(value));
}

Json::Value convert(const nlohmann::json& value, int depth)
{
    using Type = nlohmann::json::value_t;
    if (depth > maxJsonDepth) return Json::Value();
    switch (value.type()) {
    case Type::object: {
        Json::Value object(Json::objectValue);
        for (const auto& [name, member] : value.items()) object[name] = convert(member, depth + 1);
        return object;
    }
    case Type::array: {
        Json::Value array(Json::arrayValue);
        for (const auto& element : value) array.append(convert(element, depth + 1));
        return array;
    }
    case Type::string: return Json::Value(value.get_ref<const std::string&>());
    case Type::boolean: return Json::Value(value.get<bool>());
    case Type::number_integer: return numberLikeTheReader(value.get<std::int64_t>());
    case Type::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(Json::Value::maxInt)) return Json::Value(static_cast<Json::UInt64>(number));
        return Json::Value(static_cast<Json::Int64>(number));
    }
    case Type::number_float: return Json::Value(value.get<double>());
    case Type::null:
    case Type::binary:
    case Type::discarded: break;
    }
    return Json::Value();
}

bool isEmptyObject(const Json::Value& value) { return value.isObject() && value.empty(); }

} // namespace

bool parseJson(TemporaryStringView text, Json::Value& out)
{
    Json::Reader reader;
    try {
        return reader.parse(text.begin(), text.end(), out, false);
    } catch (const std::exception&) {
        out = Json::Value();
        return false;
    }
}

Json::Value parseJson(TemporaryStringView text)
{
    Json::Value value;
    parseJson(text, value);
    return value;
}

std::string toJsonText(const Json::Value& value)
{
    Json::FastWriter writer;
    std::string text = writer.write(value);
    const auto last = text.find_last_not_of("\n \t\r");
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

StringView jsonStringView(const Json::Value& value)
{
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!value.isString() || !value.getString(&begin, &end) || !begin) return {};
    return StringView(begin, static_cast<std::size_t>(end - begin));
}

StringView jsonKeyView(const Json::Value::const_iterator& member)
{
    const char* end = nullptr;
    const char* name = member.memberName(&end);
    if (!name) return {};
    return StringView(name, static_cast<std::size_t>(end - name));
}

StringView jsonMemberStringView(const Json::Value& object, TemporaryStringView name)
{
    if (!object.isObject()) return {};
    const Json::Value* member = object.find(name.begin(), name.end());
    return member ? jsonStringView(*member) : StringView();
}

bool mergeJson(const Json::Value& patch, Json::Value& target, int budget)
{
    if (budget <= 0) return false;
    if (patch.isNull()) {
        target = Json::Value(Json::objectValue);
        return true;
    }
    if (!patch.isObject()) {
        target = patch;
        return true;
    }
    if (!target.isObject()) target = Json::Value(Json::objectValue);
    for (auto member = patch.begin(); member != patch.end(); ++member) {
        const std::string name = member.name();
        Json::Value& slot = target[name];
        if (!mergeJson(*member, slot, budget - 1)) return false;
        if (isEmptyObject(slot)) target.removeMember(name);
    }
    return true;
}

Json::Value toJsonValue(const nlohmann::json& value) { return convert(value, 0); }

Json::Value jsonFromTriState(int value) { return value == -1 ? Json::Value() : Json::Value(value != 0); }

Json::Value jsonFromTemperature(double value) { return value > -500.0 ? Json::Value(value) : Json::Value(); }

Json::Value jsonFromBool(bool value) { return Json::Value(value); }

Json::Value jsonFromDouble(double value) { return Json::Value(value); }

namespace {

Json::Value timeJson(std::time_t time, std::tm* (*breakDown)(const std::time_t*, std::tm*), const char* format)
{
    std::tm broken{};
    char text[64];
    if (time < 0 || !breakDown(&time, &broken) || std::strftime(text, sizeof text, format, &broken) == 0)
        return Json::Value();
    return text;
}

} // namespace

Json::Value utcTimeJson(std::time_t time) { return timeJson(time, gmtime_r, "%Y-%m-%dT%H:%M:%SZ"); }

Json::Value localTimeJson(std::time_t time) { return timeJson(time, localtime_r, "%Y-%m-%dT%H:%M:%S"); }

Json::Value toJsonOrNull(TemporaryStringView text)
{
    return text.empty() ? Json::Value() : Json::Value(text.begin(), text.end());
}

} // namespace HL
