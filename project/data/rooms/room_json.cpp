// The app's view of a room.
#include "data/room.h"

#include "data/rooms/area.h"
#include "util/Json.h"

// A negative humidity gives null, while 0 is a real reading and is written as 0. appendHumidity
// makes the same split for the text form, so a change here belongs there too.
Json::Value jsonFromHumidity(int humidity)
{
    return humidity < 0 ? Json::Value() : Json::Value(humidity);
}

// 1 and 0 are the known states and every other number gives null. appendParamText gets the same
// three results from appendChoice.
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
    // Each reference is bound to the empty value just assigned inside param, so filling a group
    // fills the tree in place. The param passed in must therefore outlive this object, and a group
    // must not be removed from it meanwhile.
    explicit TreeGroups(Json::Value& param)
        : sensors(param["sensors"] = Json::Value(Json::arrayValue))
        , lighting(param["lighting"] = Json::Value(Json::objectValue))
        , heating(param["heating"] = Json::Value(Json::objectValue))
        , security(param["security"] = Json::Value(Json::objectValue))
        , triggers(param["triggers"] = Json::Value(Json::objectValue))
    {
        // No reference is kept because writeParam puts nothing here. The empty object still has to
        // exist, as appendParamText writes "shading":{} in the same place.
        param["shading"] = Json::Value(Json::objectValue);
    }

    // set, addSensor and setMotionLight are the operations writeParam asks of its Groups type,
    // next to the group members themselves.
    static void set(Json::Value& group, const char* name, const Json::Value& value) { group[name] = value; }
    void addSensor(const char* name) { sensors.append(name); }
    void setMotionLight(const MotionLight& motionLight) { triggers["motionLight"] = motionLight.toJson(); }

    Json::Value& sensors;
    Json::Value& lighting;
    Json::Value& heating;
    Json::Value& security;
    Json::Value& triggers;
};

// The values of the groups as text, each as its tree writes it.
void appendTemperature(double value, std::string& out)
{
    // -500.0 and everything below it stands for no value: 21.5 is written as a number, -500.0 as
    // null. Illuminance goes through here as well.
    if (value > -500.0) {
        HL::appendJsonNumber(value, out);
    } else {
        out += "null";
    }
}

void appendBool(bool value, std::string& out) { out += value ? "true" : "false"; }

// -1 is the unknown state and gives null. Any other value counts as a boolean, so 0 gives false
// and 1 gives true.
void appendTriState(int value, std::string& out)
{
    if (value == -1) {
        out += "null";
    } else {
        appendBool(value != 0, out);
    }
}

// one and zero go into the output as they are, so the caller must pass them with their JSON
// quotes. A value other than 1 or 0 gives a bare null.
void appendChoice(int value, const char* one, const char* zero, std::string& out)
{
    out += value == 1 ? one : value == 0 ? zero : "null";
}

void appendHumidity(int humidity, std::string& out)
{
    if (humidity < 0) {
        out += "null";
    } else {
        // The braces widen the int to 64 bits and would reject a narrowing conversion.
        // appendJsonNumber is also called with doubles, so the explicit type makes sure 45 is
        // handed over as an integer.
        HL::appendJsonNumber(std::int64_t{humidity}, out);
    }
}

// Writes the members of one group (or the elements of an array), each given only when
// present, with a comma between them; the caller names them in the order of their names, as
// the tree writes them.
class GroupText {
public:
    // The opening character is written here and the closing one by the destructor, so the object's
    // scope decides where the group ends. Nothing that belongs after the group may be appended
    // while it is alive.
    explicit GroupText(std::string& out, char open = '{', char close = '}') : out_(out), close_(close)
    {
        out_ += open;
    }
    ~GroupText() { out_ += close_; }
    // A copy would write the closing character a second time when it is destroyed.
    GroupText(const GroupText&) = delete;
    GroupText& operator=(const GroupText&) = delete;

    // The member's name and colon (or the element) when present; the caller then writes its
    // value.
    bool member(bool present, const char* quotedName)
    {
        if (!present) return false;
        // An absent member returns before this point and leaves first_ alone, so no stray comma
        // appears. With temperature absent and presence and smoke present, the sensors come out as
        // ["presence","smoke"].
        if (!first_) out_ += ',';
        first_ = false;
        out_ += quotedName;
        return true;
    }

private:
    std::string& out_;
    const char close_;
    bool first_ = true;
};

} // namespace

// writeParam's tree as text, written from the values themselves: the groups and members in
// the order of their names, the sensors in writeParam's order.
void Room::appendParamText(std::string& out) const
{
    // Each flag is used twice below, for the value in its group and for the name in "sensors", so
    // the two cannot disagree. They repeat the conditions that writeParam passes to its sensor
    // lambda.
    const bool temperature = !temperatureSensors_.empty();
    const bool presence = !presenceSensors_.empty();
    const bool openState = !openSensors_.empty();
    const bool smoke = !smokeSensors_.empty();
    const bool waterLeakage = !waterLeakSensors_.empty();
    const bool illuminance = !illuminanceSensors_.empty();
    const bool humidity = !humiditySensors_.empty();
    out += R"({"heating":)";
    {
        // The surrounding block ends this object, and so writes its closing brace, before the next
        // literal starts with a comma. Without the block the brace would land after the later
        // groups.
        GroupText heating(out);
        // Members that are always there still go through member(true, ...), because that call
        // places the commas. A new member needs its alphabetical place here and a matching line in
        // writeParam.
        if (heating.member(true, R"("actuator":)")) appendBool(!heatingSwitches_.empty(), out);
        if (heating.member(true, R"("desired":)")) appendTemperature(heatingDesired_, out);
        if (heating.member(humidity, R"("humidity":)")) appendHumidity(currentHumidity_, out);
        if (heating.member(true, R"("power":)")) appendChoice(heatingPower_, R"("on")", R"("off")", out);
        if (heating.member(true, R"("target":)")) appendTemperature(heatingTarget_, out);
        if (heating.member(temperature, R"("temperature":)")) appendTemperature(currentTemperature_, out);
        if (heating.member(true, R"("thermostat":)")) appendBool(!thermostats_.empty(), out);
    }
    out += R"(,"lighting":)";
    {
        GroupText lighting(out);
        if (lighting.member(illuminance, R"("illuminance":)")) appendTemperature(currentIlluminance_, out);
    }
    out += R"(,"security":)";
    {
        GroupText security(out);
        if (security.member(true, R"("mode":)")) out += "null";
        if (security.member(openState, R"("openState":)"))
            appendChoice(currentOpenState_, R"("open")", R"("closed")", out);
        if (security.member(presence, R"("presence":)")) appendTriState(currentPresence_, out);
        if (security.member(smoke, R"("smoke":)")) appendTriState(currentSmoke_, out);
        if (security.member(waterLeakage, R"("waterLeakage":)")) appendTriState(currentWaterLeakage_, out);
    }
    out += R"(,"sensors":)";
    {
        GroupText sensors(out, '[', ']');
        // An element of the array is complete once its quoted name is written, so the result of
        // member is not needed.
        sensors.member(temperature, R"("temperature")");
        sensors.member(presence, R"("presence")");
        sensors.member(openState, R"("openState")");
        sensors.member(smoke, R"("smoke")");
        sensors.member(waterLeakage, R"("waterLeakage")");
        sensors.member(illuminance, R"("illuminance")");
        sensors.member(humidity, R"("humidity")");
    }
    out += R"(,"shading":{},"triggers":{"magnetHeat":)";
    HL::appendJsonText(magnetHeat_.toJson(), out);
    out += R"(,"motionLight":)";
    motionLight_.appendJsonText(out);
    // The first brace closes "triggers", the second the whole param object opened at the top.
    out += "}}";
}

// Fills the groups through the operations of the Groups type; toJson calls it with TreeGroups.
// appendParamText writes the same content by hand, so a member added, renamed or given another
// condition here must be changed there too.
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
        // A kind without a sensor gets neither a name nor a member, which differs from a sensor
        // whose value is unknown: that one is listed and has the value null.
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
    // Whatever is not an object is replaced by an empty one, so the app can rely on "client" being
    // an object.
    json["client"] = client_.json().isObject() ? client_.json() : Json::Value(Json::objectValue);
    // area_ is a weak reference. The locked pointer keeps the area alive while its id is read, and
    // an area that is gone gives null, just like no area.
    const std::shared_ptr<Area> area = area_.lock();
    json["area"] = area ? Json::Value(Json::Int64(area->id())) : Json::Value();
    // The empty object is stored in json first and the groups refer to that stored value, so
    // writeParam needs no copy back afterwards.
    TreeGroups groups(json["param"] = Json::Value(Json::objectValue));
    writeParam(groups);
    return json;
}

// toJson's text, members in the order of their names as the tree writes them.
std::string Room::toJsonText() const
{
    std::string out;
    // This is only a starting capacity that saves reallocations; longer text grows the string as
    // usual.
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
    // The same test as in toJson, so that both forms fall back to an empty object in the same
    // cases.
    if (client_.json().isObject()) {
        out += client_.jsonText();
    } else {
        out += "{}";
    }
    out += R"(,"id":)";
    HL::appendJsonNumber(id_, out);
    out += R"(,"outside":)";
    out += outside_ ? "true" : "false";
    out += R"(,"param":)";
    appendParamText(out);
    out += R"(,"type":)";
    HL::appendJsonText(type_.toJson(), out);
    out += '}';
    return out;
}
