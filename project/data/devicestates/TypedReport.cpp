/*
 * Gives a typed driver report two matching forms: the complete event text, and the JSON values a
 * reader of that text would get. One visitor per form handles the reading, so a change to how a
 * reading is written has to be made in both.
 */
#include "data/devicestates/TypedReport.h"

#include "util/Json.h"

#include <cmath>

namespace {

struct ValText {
    std::string& out;
    // The visit picks the overload by the type held, so a bool comes out as true or false and not
    // as 1 or 0.
    void operator()(bool on) const { out += on ? "true" : "false"; }
    void operator()(int number) const { HL::appendJsonNumber(std::int64_t(number), out); }
    void operator()(double number) const { HL::appendJsonNumber(number, out); }
    void operator()(const AlarmReading& alarm) const
    {
        out += "{\"event\":";
        HL::appendJsonString(alarm.event, out);
        out += alarm.active ? ",\"status\":\"activ\"}" : ",\"status\":\"deactiv\"}";
    }
};

struct ValJson {
    Json::Value operator()(bool on) const { return on; }
    Json::Value operator()(int number) const { return number; }
    // The text of NaN is null.
    Json::Value operator()(double number) const { return std::isnan(number) ? Json::Value() : Json::Value(number); }
    Json::Value operator()(const AlarmReading& alarm) const
    {
        Json::Value value(Json::objectValue);
        // Copied into a string of its own, so the JSON does not depend on the buffer behind the
        // view.
        value["event"] = alarm.event.toString();
        value["status"] = alarm.active ? "activ" : "deactiv";
        return value;
    }
};

} // namespace

// Members are appended in alphabetical order, which is the order jsoncpp gives an object's keys. A
// new member has to go in at its sorted place, or the text would differ from that of the
// equivalent tree.
std::string TypedReport::eventText(HL::TemporaryStringView serviceName, HL::TemporaryStringView ctime,
                                   HL::TemporaryStringView uid) const
{
    std::string out;
    out.reserve(256);
    out += "{\"corid\":\"\",\"ctime\":";
    HL::appendJsonString(ctime, out);
    out += ",\"props\":{";
    if (!unit.empty()) {
        out += "\"unit\":";
        HL::appendJsonString(unit, out);
    }
    out += "},\"serv\":";
    HL::appendJsonString(serviceName, out);
    out += ",\"src\":\"tessarin\",\"tags\":[],\"type\":";
    HL::appendJsonString(type, out);
    out += ",\"uid\":";
    HL::appendJsonString(uid, out);
    out += ",\"val\":";
    std::visit(ValText{out}, value);
    out += ",\"val_t\":";
    HL::appendJsonString(valueType, out);
    out += ",\"ver\":\"1\"}";
    return out;
}

bool TypedReport::readsBack() const
{
    // Only a double can fail: the pointer is null for the other types, which pass. NaN passes too,
    // as its text is null; either infinity is refused.
    const double* number = std::get_if<double>(&value);
    return !number || !std::isinf(*number);
}

Json::Value TypedReport::valJson() const
{
    return std::visit(ValJson{}, value);
}

Json::Value TypedReport::propsJson() const
{
    Json::Value props(Json::objectValue);
    if (!unit.empty()) props["unit"] = unit.toString();
    return props;
}
