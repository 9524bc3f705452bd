/*
 * Answers a request for several components at once, and tells clients when the house object
 * changes. The request is checked and its names sorted first; then each member's JSON is appended
 * to a single string that becomes the response. Maps of objects are written entry by entry, while
 * small parts such as the house go through a Json::Value. The house object is built in one place,
 * for both the answer and the notify.
 */
#include "data/datastorage.h"

#include "data/rooms/area.h"
#include "data/device.h"
#include "data/scenes/housemode.h"
#include "data/room.h"
#include "data/scenes/shortcut.h"
#include "enums/ErrorList.h"
#include "message/MessageTranceiver.h"
#include "request/GetAllRequest.h"
#include "request/Message.h"
#include "request/Notify.h"
#include "request/RequestError.h"
#include "request/Response.h"
#include "thing/Thing.h"
#include "timers/Timer.h"
#include "util/Json.h"

#include <ctime>
#include <map>
#include <string>
#include <string_view>

namespace {

// Both limits are inclusive: 128 entries pass and 129 are refused, and the same holds for the
// length of a name.
constexpr Json::ArrayIndex maxComponents = 128;
constexpr std::size_t maxComponentNameLength = 128;

// The first failing check answers the request.
bool parseGetAll(Message& request, GetAllRequest& getAll)
{
    // The order matters: components is tested for null before it is dereferenced, and for being an
    // array before its size is taken.
    if (!HL::respondIfFailed(getAll.id.isNull(), &request, "id must =null when component=null")
        || !HL::respondIfFailed(getAll.components != nullptr, &request,
                                "param.components is required when 'component'=null")
        || !HL::respondIfFailed(getAll.components->isArray(), &request, "param.components must be an array")
        || !HL::respondIfFailed(getAll.components->size() <= maxComponents, &request,
                                "too many components in param.components"))
        return false;
    for (const Json::Value& entry : *getAll.components) {
        if (!HL::respondIfFailed(entry.isString(), &request, "param.components may only contain strings")) return false;
        const HL::TemporaryStringView name = HL::jsonStringView(entry);
        if (!HL::respondIfFailed(name.size() <= maxComponentNameLength, &request, "component name too long"))
            return false;
        const Component component = parseComponentName(name);
        // An unknown name does not fail the request; it is kept apart and later answered with
        // null. Known names are keyed by component, so one listed twice is answered once.
        if (component == Component::unknown)
            getAll.unknown.insert(name.toString());
        else
            getAll.requested[component] = name.toString();
    }
    // Checked after the loop, so one 'config' anywhere in the list refuses the whole request.
    return HL::respondIfFailed(!getAll.requested.contains(Component::config), &request,
                               "it is forbidden to ask for 'config' as part of param.components");
}

// The array of every object of the map in its order, each written by appendObject from a
// tree of its own: the trees stay small and the whole answer is written once, never held
// as one tree.
template <typename Map, typename AppendObject>
void appendArrayText(const Map& map, AppendObject appendObject, std::string& out)
{
    // An empty map gives "[]", and two objects give "[a,b]": the comma goes before each entry but
    // the first.
    out += '[';
    for (auto entry = map.begin(); entry != map.end(); ++entry) {
        if (entry != map.begin()) out += ',';
        appendObject(*entry->second, out);
    }
    out += ']';
}

auto plainText = [](const auto& object, std::string& out) { HL::appendJsonText(object.toJson(), out); };

// A device with its services, written straight from the device without its tree.
auto deviceText = [](const Device& device, std::string& out) { out += device.toJsonText(true, {}).json; };

// Room for a whole home's answer at once, rather than growing it by copies; the text lives
// only until the answer is written.
constexpr std::size_t textBytesPerObject = 1024;

} // namespace

bool DataStorage::getComponents(Message& request)
{
    GetAllRequest getAll(request);
    if (!parseGetAll(request, getAll)) return false;
    // The members in the order of their names, as the JSON writer orders an object's
    // members; a name of no component is null.
    std::map<std::string_view, Component> members;
    // The keys of members are views into the strings held by getAll, which must stay alive and
    // unchanged until the text is written.
    for (const auto& [component, name] : getAll.requested) members.emplace(name, component);
    for (const std::string& name : getAll.unknown) members.emplace(name, Component::unknown);
    std::string text;
    // Only an estimate: 40 devices and 20 things reserve 60 * 1024 = 61440 bytes, and the string
    // still grows if the answer is longer.
    text.reserve(textBytesPerObject * (devices_.size() + things_.size()));
    text += Response::successHead;
    text += '{';
    for (auto member = members.begin(); member != members.end(); ++member) {
        if (member != members.begin()) text += ',';
        // The name goes through the JSON writer because an unknown one is the client's own text
        // and may hold quotes or control characters that need escaping.
        HL::appendJsonText(Json::Value(member->first.data(), member->first.data() + member->first.size()), text);
        text += ':';
        appendComponentText(member->second, text);
    }
    text += '}';
    return request.respondSuccessText(std::move(text));
}

// Each case must append exactly one JSON value, as getComponents has already written the member's
// name and colon; appending nothing would break the whole answer.
void DataStorage::appendComponentText(Component component, std::string& out) const
{
    switch (component) {
    case Component::device:
        return appendArrayText(devices_, deviceText, out);
    case Component::room:
        return appendArrayText(rooms_, plainText, out);
    case Component::area:
        return appendArrayText(areas_, plainText, out);
    case Component::thing:
        return appendArrayText(things_, plainText, out);
    case Component::mode:
        return appendArrayText(houseModes_, plainText, out);
    case Component::timer:
        return appendArrayText(timers_, plainText, out);
    case Component::shortcut:
        return appendArrayText(shortcuts_, plainText, out);
    case Component::house: {
        Json::Value house;
        houseToJson(house);
        return HL::appendJsonText(house, out);
    }
    // The list is built for each request: the damaged file's error is added first, then the
    // providers add theirs to the same list.
    case Component::error: {
        ErrorList errors;
        addDamagedFileError(errors);
        errorProviders_.notify(&DataInterfaces::ErrorProvider::getErrors, errors);
        return HL::appendJsonText(errors.json(), out);
    }
    case Component::hub: {
        Json::Value hub;
        roomEnvironment_->hubToJson(hub);
        return HL::appendJsonText(hub, out);
    }
    case Component::state:
        return appendDeviceStatesText(out);
    // The services are written by their own subsystem.
    case Component::service:
        out += "{}";
        return;
    // Names that parseGetAll did not recognise arrive here as Component::unknown, as does any
    // component without a case above.
    default:
        out += "null";
        return;
    }
}

// Gives the states alone, as an object with one "devices" array in the order of devices_; with no
// devices it is {"devices":[]}.
void DataStorage::appendDeviceStatesText(std::string& out) const
{
    out += R"({"devices":)";
    appendArrayText(devices_, [](Device& device, std::string& text) { HL::appendJsonText(device.states().toJson(), text); }, out);
    out += '}';
}

// Replaces whatever out held. Time and uptime are taken at the call, so two results differ even
// when nothing in the house changed.
void DataStorage::houseToJson(Json::Value& out) const
{
    out = Json::Value(Json::objectValue);
    out["vesk"] = true;
    out["mode"] = currentMode_;
    out["learning"] = roomEnvironment_->learningJson();
    out["time"] = HL::utcTimeJson(std::time(nullptr));
    out["uptime"] = Json::Int64(startClock_.elapsed());
    out["hubId"] = hubId_;
}

namespace {

Notify houseChanged(const DataStorage& store)
{
    Json::Value house;
    store.houseToJson(house);
    return Notify(Command::set, Component::house, Json::Value(), std::move(house));
}

} // namespace

// Sends the same notify as the overload below, but through the given tranceiver instead of the
// store's own broadcast.
void DataStorage::publishHouseChanged(MessageTranceiver& tranceiver) const
{
    Notify notify = houseChanged(*this);
    tranceiver.broadcast(notify);
}

void DataStorage::publishHouseChanged() const { broadcast(houseChanged(*this)); }
