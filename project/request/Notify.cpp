/*
 * Holds a change notification either as a JSON tree or as ready-written text, and converts between
 * the two only when the other form is asked for. The creators that take JSON values start from
 * build(), while the written ones fill only the data text. At least one form is present at any
 * time. For sending, the data text is set between fixed pieces of text, so the large part is not
 * serialized again for each form.
 */
#include "request/Notify.h"

#include "util/Json.h"
#include "util/Random.h"
#include "vesktime/VeskTimeStamp.h"

namespace {

// The texts around the data, members in the order the tree writer puts them (by name).
constexpr std::string_view envelopeHead = R"({"msg":{"data":)";
// These members repeat what build() puts into the tree; a change to one belongs in both, or
// envelope() and envelopeText() would differ.
constexpr std::string_view envelopeTail = R"(,"dst":"clients","type":"notify"},"ver":"amberQuay"})";
constexpr std::string_view busHead = R"({"corid":"","ctime":)";
constexpr std::string_view busAfterTime = R"(,"props":{},"serv":"tessarin","src":"tessarin","tags":[],)"
                                          R"("type":"evt.ls7.notify","uid":)";
constexpr std::string_view busAfterUid = R"(,"val":)";
constexpr std::string_view busTail = R"(,"val_t":"object","ver":"1"})";

} // namespace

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

Notify::Notify(Command cmd, Component component, const Json::Value& id, Json::Value& param)
    : Notify(build(cmd, component, id))
{
    // build() left "param" null, and the swap hands that null to the caller without copying the
    // tree.
    this->param().swap(param);
}

// Inside the initializer param is a named value, so this picks the constructor taking a plain
// reference, not itself.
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

Notify Notify::editedWithChanges(bool edited, Component component, int64_t id, HL::TemporaryStringView mode,
                                 Json::Value& param, Json::Value& changes)
{
    Notify notify = build(edited ? Command::edit : Command::set, component, Json::Value(Json::Int64(id)));
    notify.data()["mode"] = Json::Value(mode.begin(), mode.end());
    // Both swaps leave the caller's values null; "changes" is created as null by this access.
    notify.data()["changes"].swap(changes);
    notify.param().swap(param);
    return notify;
}

// paramText is inserted unchecked and must be one complete JSON value, whereas the id is quoted
// and escaped here.
Notify Notify::written(Command cmd, Component component, HL::TemporaryStringView id, std::string_view paramText)
{
    Notify notify;
    std::string& text = notify.dataText_;
    text.reserve(paramText.size() + id.size() + 64);
    text += R"({"cmd":)";
    HL::appendJsonText(commandName(cmd), text);
    text += R"(,"component":)";
    HL::appendJsonText(componentName(component), text);
    text += R"(,"id":)";
    HL::appendJsonString(id, text);
    text += R"(,"param":)";
    text += paramText;
    text += '}';
    return notify;
}

Notify Notify::writtenWithChanges(bool edited, Component component, int64_t id, HL::TemporaryStringView mode,
                                  std::string_view changesText, std::string_view paramText)
{
    Notify notify;
    std::string& text = notify.dataText_;
    text.reserve(changesText.size() + paramText.size() + mode.size() + 96);
    // Members go in by name (changes, cmd, component, id, mode, param), the order in which the
    // tree writer would put them.
    text += R"({"changes":)";
    text += changesText;
    text += R"(,"cmd":)";
    HL::appendJsonText(commandName(edited ? Command::edit : Command::set), text);
    text += R"(,"component":)";
    HL::appendJsonText(componentName(component), text);
    text += R"(,"id":)";
    HL::appendJsonNumber(id, text);
    text += R"(,"mode":)";
    HL::appendJsonString(mode, text);
    text += R"(,"param":)";
    text += paramText;
    text += '}';
    return notify;
}

Notify Notify::timerFired(int64_t timerId, Json::Value& param)
{
    return Notify(Command::set, Component::timer, Json::Value(Json::Int64(timerId)), param);
}

// A null envelope marks a notification that exists as text only. The command and component given
// to build() are placeholders, since the whole "data" member is then replaced by the parsed text.
void Notify::readWrittenData() const
{
    if (!envelope_.isNull()) return;
    envelope_ = build(Command::none, Component::null, Json::Value()).envelope_;
    envelope_["msg"]["data"] = HL::parseJson(dataText_);
}

Json::Value& Notify::data()
{
    // Has to come before the clearing below, because the tree is read from that text.
    readWrittenData();
    // The caller may change the tree: its text is written again when asked for.
    dataText_.clear();
    // A reference kept across a call of dataText() no longer clears the text, so call data() again
    // before changing more.
    return envelope_["msg"]["data"];
}

const Json::Value& Notify::data() const
{
    readWrittenData();
    return envelope_["msg"]["data"];
}

const Json::Value& Notify::envelope() const
{
    readWrittenData();
    return envelope_;
}

// Both go through the non-const data(), so even reading them drops the written text.
Json::Value& Notify::id() { return data()["id"]; }
Json::Value& Notify::param() { return data()["param"]; }

const std::string& Notify::dataText() const
{
    // Empty text means the tree is filled: written notifications start with text, and data()
    // clears it only after reading the tree.
    if (dataText_.empty()) dataText_ = HL::toJsonText(envelope_["msg"]["data"]);
    return dataText_;
}

std::string Notify::toVeskText() const
{
    return toVeskText(dataText());
}

// The data text becomes "val" as it stands, unescaped, so it must be a complete JSON object; only
// ctime and uid are quoted here.
std::string Notify::toVeskText(std::string_view dataText)
{
    const std::string ctime = VeskTimeStamp::format();
    const std::string uid = HL::uuid4();
    std::string text;
    text.reserve(busHead.size() + busAfterTime.size() + busAfterUid.size() + busTail.size() + dataText.size() +
                 ctime.size() + uid.size() + 4);
    text += busHead;
    HL::appendJsonString(ctime, text);
    text += busAfterTime;
    HL::appendJsonString(uid, text);
    text += busAfterUid;
    text += dataText;
    text += busTail;
    return text;
}

std::string Notify::envelopeText(std::string_view dataText)
{
    std::string text;
    text.reserve(envelopeHead.size() + dataText.size() + envelopeTail.size());
    text += envelopeHead;
    text += dataText;
    text += envelopeTail;
    return text;
}
