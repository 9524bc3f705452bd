/*
 * Builds a notification as a JSON envelope and writes it as text for the clients or for the bus.
 * The constructors and factories start from build(), and the payload under msg.data is the part
 * both texts share. Either text can be made from data already serialised, which is spliced in, so
 * one serialisation can serve both.
 */
#include "message/Notify.h"

#include "util/Json.h"
#include "util/JsonSplice.h"
#include "util/Random.h"
#include "vesk/VeskTimeStamp.h"

Notify Notify::build(Command cmd, Component component, const Json::Value& id)
{
    Notify notify;
    notify.envelope_ = Json::Value(Json::objectValue);
    notify.envelope_["ver"] = "amberQuay";
    Json::Value& msg = notify.envelope_["msg"];
    msg["type"] = "notify";
    msg["dst"] = "clients";
    Json::Value& data = msg["data"];
    data["cmd"] = commandName(cmd);
    data["component"] = componentName(component);
    data["id"] = id;
    data["param"] = Json::Value();
    return notify;
}

// The payload is swapped in, not copied: build() leaves param null, so the caller's value is null
// afterwards.
Notify::Notify(Command cmd, Component component, const Json::Value& id, Json::Value& param)
    : Notify(build(cmd, component, id))
{
    this->param().swap(param);
}

// A named rvalue reference is an lvalue, so this delegates to the swapping constructor above.
Notify::Notify(Command cmd, Component component, const Json::Value& id, Json::Value&& param)
    : Notify(cmd, component, id, param)
{
}

Notify Notify::added(Component component, Json::Value& param)
{
    return Notify(Command::add, component, Json::Value(), param);
}

Notify Notify::edited(Component component, int64_t id, Json::Value& param)
{
    return Notify(Command::edit, component, Json::Value(Json::Int64(id)), param);
}

// Both param and changes are swapped in and come back null to the caller; with edited false the
// command is set.
Notify Notify::editedWithChanges(bool edited, Component component, int64_t id, HL::TemporaryStringView mode,
                                 Json::Value& param, Json::Value& changes)
{
    Notify notify = build(edited ? Command::edit : Command::set, component, Json::Value(Json::Int64(id)));
    notify.data()["mode"] = Json::Value(mode.begin(), mode.end());
    notify.data()["changes"].swap(changes);
    notify.param().swap(param);
    return notify;
}

Notify Notify::timerFired(int64_t timerId, Json::Value& param)
{
    return Notify(Command::set, Component::timer, Json::Value(Json::Int64(timerId)), param);
}

Json::Value& Notify::data() { return envelope_["msg"]["data"]; }
const Json::Value& Notify::data() const { return envelope_["msg"]["data"]; }
Json::Value& Notify::id() { return data()["id"]; }
Json::Value& Notify::param() { return data()["param"]; }

void Notify::wrapForVesk()
{
    busForm_ = Json::Value(Json::objectValue);
    busForm_["serv"] = "tessarin";
    busForm_["type"] = "evt.ls7.notify";
    busForm_["val_t"] = "object";
    busForm_["src"] = "tessarin";
    busForm_["ver"] = "1";
    busForm_["corid"] = "";
    busForm_["props"] = Json::Value(Json::objectValue);
    busForm_["tags"] = Json::Value(Json::arrayValue);
}

std::string Notify::toVeskText()
{
    return toVeskText(HL::toJsonText(data()));
}

std::string Notify::toVeskText(std::string_view dataText)
{
    if (busForm_.isNull())
        wrapForVesk();
    busForm_["ctime"] = VeskTimeStamp::format();
    busForm_["uid"] = HL::uuid4();
    // Indexing adds val as a null member, whose address marks where dataText goes.
    std::string text = HL::toJsonText(busForm_, {&busForm_["val"], dataText});
    // The kept form holds no payload between calls; ctime and uid are overwritten by the next one.
    busForm_.removeMember("val");
    return text;
}

// The splice point is the data node inside envelope_ itself, so a copy of it would not do.
std::string Notify::envelopeText(std::string_view dataText) const
{
    return HL::toJsonText(envelope_, {&data(), dataText});
}
