#pragma once

#include <json/value.h>

class DeviceSet;
class Message;

// The motion light's actions on a room's lights: an object from the device id as decimal
// text to "on", a dim level (only while sleeping) or null (leave the light alone).
namespace LightActions {

// The first refusal answers the request.
bool validate(const Json::Value& actions, const DeviceSet& lights, bool dims, Message* request);
// "on" switches on; a level dims to it, clamped to the dimmer's range, unless that gives 0.
void switchOn(const Json::Value& actions, const DeviceSet& lights);
// Every light with an action is switched off.
void switchOff(const Json::Value& actions, const DeviceSet& lights);

} // namespace LightActions
