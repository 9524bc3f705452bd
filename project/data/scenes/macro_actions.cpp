// Action objects: what the app writes to say what a macro does, checked, merged into the
// macro's entries and written back.
#include "data/scenes/macro.h"

#include <string>

#include "data/datastorage.h"
#include "data/device.h"
#include "data/room.h"
#include "request/Message.h"
#include "request/RequestError.h"
#include "request/Settable.h"
#include "util/Format.h"
#include "util/Json.h"
#include "util/Parse.h"

namespace {

// The nesting a merged settings object may have: the object is level 0, and a value at this
// level is refused.
constexpr int mergeDepthLimit = 96;

bool isMacroComponent(Component component)
{
    return component == Component::device || component == Component::room;
}

bool refuseMacro(Message* request, const std::string& text)
{
    return HL::respondIfFailed(false, request, text);
}

// Appends the actions of one component's object; false after answering the first fault.
bool parseComponentActions(Component component, HL::TemporaryStringView name, const Json::Value& value,
                           Macro::ActionList& actions, Message* request)
{
    if (!value.isObject()) return refuseMacro(request, HL::format("action.", name, " must be an object."));
    for (auto member = value.begin(); member != value.end(); ++member) {
        const HL::StringView idText = HL::jsonKeyView(member);
        const std::optional<int64_t> id = HL::parseid(idText);
        if (!id) return refuseMacro(request, HL::format("unexpected ", HL::Text::quote(idText), " in action.", name));
        if (!member->isObject() && !member->isNull())
            return refuseMacro(request, HL::format("action.", name, "[", *id, "] must be null or an object."));
        actions.push_back({component, Json::Value(Json::Int64(*id)), *member});
    }
    return true;
}

// The merge removes a member that an empty object lands on, as it removes one given null,
// although only null is meant to remove. Puts an empty object where the settings give one and
// the merged settings hold no object, so that the check of the merged settings refuses it as
// it refuses any other value of the wrong type; false when there is none.
bool placeEmptyObjects(const Json::Value& settings, Json::Value& merged)
{
    bool placed = false;
    for (auto member = settings.begin(); member != settings.end(); ++member) {
        if (!member->isObject()) continue;
        Json::Value& slot = merged[member.name()];
        if (!member->empty()) {
            placed = placeEmptyObjects(*member, slot) || placed;
        } else if (!slot.isObject()) {
            slot = Json::Value(Json::objectValue);
            placed = true;
        }
    }
    return placed;
}

} // namespace

std::unique_ptr<Macro::ActionList> Macro::parseAction(const Json::Value& action, Message* request)
{
    if (!action.isObject()) {
        refuseMacro(request, "action must be an object");
        return nullptr;
    }
    auto actions = std::make_unique<ActionList>();
    for (auto member = action.begin(); member != action.end(); ++member) {
        const HL::StringView name = HL::jsonKeyView(member);
        const Component component = parseComponentName(name);
        if (!isMacroComponent(component)) {
            refuseMacro(request, HL::format("unexpected component ", HL::Text::quote(name), " in action object."));
            return nullptr;
        }
        if (!parseComponentActions(component, name, *member, *actions, request)) return nullptr;
    }
    return actions;
}

std::shared_ptr<MessageInterfaces::Settable> Macro::parseEntryId(Component component, const Json::Value& id,
                                                                 Message* request) const
{
    const HL::StringView kind = toString(component);
    if (id.isInt64()) {
        const int64_t number = id.asInt64();
        std::shared_ptr<MessageInterfaces::Settable> target;
        if (component == Component::device) target = store_.getDevice(number);
        if (component == Component::room) target = store_.getRoom(number);
        if (!target) refuseMacro(request, HL::format(kind, " ", number, " not found"));
        return target;
    }
    if (id.isString())
        refuseMacro(request, HL::format(kind, " id ", HL::Text::quote(HL::jsonStringView(id)), " is invalid."));
    else
        refuseMacro(request, HL::format("invalid ", kind, " id"));
    return nullptr;
}

bool Macro::update(const ActionList& actions, Message* request)
{
    UpdateList updates;
    for (const Action& action : actions) {
        const std::shared_ptr<MessageInterfaces::Settable> target = parseEntryId(action.component, action.id, request);
        if (!target) return false;
        ActionMap& map = *entries(action.component);
        const int64_t id = action.id.asInt64();
        const auto stored = map.find(id);
        Json::Value merged = stored == map.end() ? Json::Value(Json::objectValue) : stored->second;
        if (!HL::mergeJson(action.settings, merged, mergeDepthLimit))
            return refuseMacro(request, "that's too deep for me");
        Json::Value checked = merged;
        if (action.settings.isObject() && placeEmptyObjects(action.settings, checked)
            && !target->validateSet(checked, request))
            return false;
        if (!entryChanged(map, id, merged)) continue;
        if (!merged.empty() && !target->validateSet(merged, request)) return false;
        updates.push_back({&map, action.component, id, std::move(merged)});
    }
    Transaction transaction(database_.get());
    if (!HL::respondIfFailed(transaction.isActive(), request, "unable to update macro")) return false;
    if (!persistEntries(updates, request)) return false;
    restoreOnRollback(transaction);
    if (!transaction.commit()) return refuseMacro(request, "unable to commit transaction when updating macro");
    applyEntries(updates);
    return true;
}

Json::Value Macro::toJson() const
{
    Json::Value json(Json::objectValue);
    for (const auto& [name, map] : {std::pair{"device", &deviceEntries_}, std::pair{"room", &roomEntries_}}) {
        if (map->empty()) continue;
        Json::Value& component = json[name];
        for (const auto& [id, settings] : *map) component[std::to_string(id)] = settings;
    }
    return json;
}
