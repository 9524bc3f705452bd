// The app's view of a room.
#include "data/room.h"

#include "data/area.h"
#include "util/Json.h"

// The -10000 that stands for no answer is negative, so it becomes null, while a reading of 0 stays
// the number 0.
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

// Lists the name in the sensors array and stores the value in the target group under the same key,
// so each listed sensor has a member to look up. Both references must point into the tree being
// built.
void Room::addSensorJson(Json::Value& sensors, const char* name, Json::Value& target, const Json::Value& value)
{
    sensors.append(name);
    target[name] = value;
}

// The fixed members are written whatever devices the room has; a sensor value appears only while
// its role has a device. With a presence sensor that has not answered, "presence" is listed and
// its value comes from -1; without such a sensor, both are missing.
Json::Value Room::toJson() const
{
    Json::Value json(Json::objectValue);
    json["id"] = Json::Int64(id_);
    json["type"] = type_.toJson();
    json["alias"] = alias().toString();
    json["outside"] = outside_;
    // Client data that is not a JSON object is sent as an empty object, so "client" has one shape.
    json["client"] = client_.json().isObject() ? client_.json() : Json::Value(Json::objectValue);
    // The lock keeps the area alive while its id is read; an area that is gone gives null.
    const std::shared_ptr<Area> area = area_.lock();
    json["area"] = area ? Json::Value(Json::Int64(area->id())) : Json::Value();

    // These references stay valid while sibling keys are added, but assigning "param" or a group
    // anew would discard what was filled in.
    Json::Value& param = json["param"] = Json::Value(Json::objectValue);
    Json::Value& sensors = param["sensors"] = Json::Value(Json::arrayValue);
    Json::Value& lighting = param["lighting"] = Json::Value(Json::objectValue);
    Json::Value& heating = param["heating"] = Json::Value(Json::objectValue);
    Json::Value& security = param["security"] = Json::Value(Json::objectValue);
    Json::Value& triggers = param["triggers"] = Json::Value(Json::objectValue);
    param["shading"] = Json::Value(Json::objectValue);

    heating["actuator"] = !heatingSwitches_.empty();
    heating["thermostat"] = !thermostats_.empty();
    heating["desired"] = HL::jsonFromTemperature(heatingDesired_);
    heating["target"] = HL::jsonFromTemperature(heatingTarget_);
    heating["power"] = jsonFromPower(heatingPower_);
    security["mode"] = Json::Value();
    triggers["motionLight"] = motionLight_.toJson();
    triggers["magnetHeat"] = magnetHeat_.toJson();

    if (!temperatureSensors_.empty())
        addSensorJson(sensors, "temperature", heating, HL::jsonFromTemperature(currentTemperature_));
    if (!presenceSensors_.empty()) addSensorJson(sensors, "presence", security, HL::jsonFromTriState(currentPresence_));
    if (!openSensors_.empty()) addSensorJson(sensors, "openState", security, jsonFromOpenState(currentOpenState_));
    if (!smokeSensors_.empty()) addSensorJson(sensors, "smoke", security, HL::jsonFromTriState(currentSmoke_));
    if (!waterLeakSensors_.empty())
        addSensorJson(sensors, "waterLeakage", security, HL::jsonFromTriState(currentWaterLeakage_));
    if (!illuminanceSensors_.empty())
        addSensorJson(sensors, "illuminance", lighting, HL::jsonFromTemperature(currentIlluminance_));
    if (!humiditySensors_.empty()) addSensorJson(sensors, "humidity", heating, jsonFromHumidity(currentHumidity_));
    return json;
}
