// The app's view of a room.
#include "data/room.h"

#include "data/rooms/area.h"
#include "util/Json.h"
#include "util/JsonTextObject.h"

Json::Value jsonFromHumidity(int humidity)
{
    return humidity < 0 ? Json::Value() : Json::Value(humidity);
}

Json::Value jsonFromOpenState(int openState)
{
    if (openState == 1) return "open";
    if (openState == 0) return "closed";
    return {};
}

Json::Value jsonFromPower(int power)
{
    if (power == 1) return "on";
    if (power == 0) return "off";
    return {};
}

namespace {

// The groups of "param" in the tree.
struct TreeGroups {
    explicit TreeGroups(Json::Value& param)
        : sensors(param["sensors"] = Json::Value(Json::arrayValue))
        , lighting(param["lighting"] = Json::Value(Json::objectValue))
        , heating(param["heating"] = Json::Value(Json::objectValue))
        , security(param["security"] = Json::Value(Json::objectValue))
        , triggers(param["triggers"] = Json::Value(Json::objectValue))
    {
        param["shading"] = Json::Value(Json::objectValue);
    }

    static void set(Json::Value& group, const char* name, const Json::Value& value) { group[name] = value; }
    void addSensor(const char* name) { sensors.append(name); }
    void setMotionLight(const MotionLight& motionLight) { triggers["motionLight"] = motionLight.toJson(); }

    Json::Value& sensors;
    Json::Value& lighting;
    Json::Value& heating;
    Json::Value& security;
    Json::Value& triggers;
};

// The same groups as text.
struct TextGroups {
    static void set(HL::JsonTextObject& group, const char* name, const Json::Value& value)
    {
        HL::appendJsonText(value, group.member(name));
    }
    void addSensor(const char* name)
    {
        sensors += sensors.size() == 1 ? "" : ",";
        HL::appendJsonString(name, sensors);
    }
    void setMotionLight(const MotionLight& motionLight) { motionLight.appendJsonText(triggers.member("motionLight")); }

    // "param" as toJsonText writes it.
    void write(std::string& out)
    {
        out += R"({"heating":)";
        heating.write(out);
        out += R"(,"lighting":)";
        lighting.write(out);
        out += R"(,"security":)";
        security.write(out);
        out += R"(,"sensors":)";
        out += sensors;
        out += R"(],"shading":{},"triggers":)";
        triggers.write(out);
        out += '}';
    }

    std::string sensors = "[";
    HL::JsonTextObject lighting;
    HL::JsonTextObject heating;
    HL::JsonTextObject security;
    HL::JsonTextObject triggers;
};

} // namespace

template <typename Groups>
void Room::writeParam(Groups& groups) const
{
    groups.set(groups.heating, "actuator", !heatingSwitches_.empty());
    groups.set(groups.heating, "thermostat", !thermostats_.empty());
    groups.set(groups.heating, "desired", HL::jsonFromTemperature(heatingDesired_));
    groups.set(groups.heating, "target", HL::jsonFromTemperature(heatingTarget_));
    groups.set(groups.heating, "power", jsonFromPower(heatingPower_));
    groups.set(groups.security, "mode", Json::Value());
    groups.setMotionLight(motionLight_);
    groups.set(groups.triggers, "magnetHeat", magnetHeat_.toJson());

    // Each present sensor kind: its name in "sensors" and its value in its group.
    const auto sensor = [&groups](bool present, const char* name, auto& group, const Json::Value& value) {
        if (!present) return;
        groups.addSensor(name);
        groups.set(group, name, value);
    };
    sensor(!temperatureSensors_.empty(), "temperature", groups.heating, HL::jsonFromTemperature(currentTemperature_));
    sensor(!presenceSensors_.empty(), "presence", groups.security, HL::jsonFromTriState(currentPresence_));
    sensor(!openSensors_.empty(), "openState", groups.security, jsonFromOpenState(currentOpenState_));
    sensor(!smokeSensors_.empty(), "smoke", groups.security, HL::jsonFromTriState(currentSmoke_));
    sensor(!waterLeakSensors_.empty(), "waterLeakage", groups.security, HL::jsonFromTriState(currentWaterLeakage_));
    sensor(!illuminanceSensors_.empty(), "illuminance", groups.lighting,
           HL::jsonFromTemperature(currentIlluminance_));
    sensor(!humiditySensors_.empty(), "humidity", groups.heating, jsonFromHumidity(currentHumidity_));
}

Json::Value Room::toJson() const
{
    Json::Value json(Json::objectValue);
    json["id"] = Json::Int64(id_);
    json["type"] = type_.toJson();
    json["alias"] = alias().toString();
    json["outside"] = outside_;
    json["client"] = client_.json().isObject() ? client_.json() : Json::Value(Json::objectValue);
    const std::shared_ptr<Area> area = area_.lock();
    json["area"] = area ? Json::Value(Json::Int64(area->id())) : Json::Value();
    TreeGroups groups(json["param"] = Json::Value(Json::objectValue));
    writeParam(groups);
    return json;
}

// toJson's text, members in the order of their names as the tree writes them.
std::string Room::toJsonText() const
{
    std::string out;
    out.reserve(512);
    out += R"({"alias":)";
    HL::appendJsonString(alias(), out);
    out += R"(,"area":)";
    const std::shared_ptr<Area> area = area_.lock();
    if (area) {
        HL::appendJsonNumber(area->id(), out);
    } else {
        out += "null";
    }
    out += R"(,"client":)";
    if (client_.json().isObject()) {
        HL::appendJsonText(client_.json(), out);
    } else {
        out += "{}";
    }
    out += R"(,"id":)";
    HL::appendJsonNumber(id_, out);
    out += R"(,"outside":)";
    out += outside_ ? "true" : "false";
    out += R"(,"param":)";
    TextGroups groups;
    writeParam(groups);
    groups.write(out);
    out += R"(,"type":)";
    HL::appendJsonText(type_.toJson(), out);
    out += '}';
    return out;
}
