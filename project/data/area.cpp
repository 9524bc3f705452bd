/*
 * Checks area requests, stores their properties, and reports areas to the apps and the bus.
 * validateEdit fills an AreaParam, whose set of given fields separates a member sent empty from
 * one left out; storeProps goes by that set. An Area holds its own transmission number both in
 * memory and in its stored properties, so a change has to reach both. toJson builds the announced
 * form from the values in memory, and notifyEdited broadcasts it.
 */
#include "data/area.h"

#include "data/DeviceEnvironment.h"
#include "data/SQLStatement.h"
#include "data/Transaction.h"
#include "data/database.h"
#include "hub/TransNrRule.h"
#include "message/Message.h"
#include "message/Notify.h"
#include "util/Json.h"
#include "util/RequestError.h"

namespace {

struct AreaTypeName {
    HL::CStringView name;
    AreaType type;
};

// AreaType::none has no row, so no text parses to it.
constexpr AreaTypeName areaTypeNames[] = {
    {"common", AreaType::common},
    {"residential", AreaType::residential},
    {"sdu", AreaType::sdu},
};


// A member that must be null (the empty text) or a string.
bool readOptionalText(const Json::Value& value, const char* path, HL::StringView& out, Message* request)
{
    if (!value.isNull() && !value.isString())
        return HL::respondIfFailed(false, request, std::string(path) + " must be null or a string");
    out = HL::jsonStringView(value);
    return true;
}

bool validateProps(AreaParam& param, Message* request)
{
    const Json::Value& props = *param.props;
    if (!HL::respondIfFailed(props.isObject(), request, "param.props must be an object")) return false;
    for (auto it = props.begin(); it != props.end(); ++it) {
        const std::string name = it.name();
        if (name == "hNumber") {
            if (!readOptionalText(*it, "param.props.hNumber", param.hNumber, request)) return false;
            // A null member counts as given too: {"hNumber": null} leaves the text empty but
            // enters the field here, so storeProps passes on the empty text instead of leaving the
            // old value alone.
            param.given.insert(AreaField::hNumber);
        } else if (name == "transNr") {
            if (!readOptionalText(*it, "param.props.transNr", param.transNr, request)) return false;
            param.given.insert(AreaField::transNr);
        } else {
            return HL::unexpectedMember(request, name, "param.props", "property");
        }
    }
    return true;
}

} // namespace

// On unknown text out keeps its earlier value, so callers must go by the result.
bool parseAreaType(HL::TemporaryStringView text, AreaType& out)
{
    for (const AreaTypeName& row : areaTypeNames) {
        if (row.name == text) {
            out = row.type;
            return true;
        }
    }
    return false;
}

void AreaParam::dropNameEqualToHNumber()
{
    // With name "12" and hNumber "12" the name becomes empty, and displayName still gives "12".
    // Marking the name as given makes the emptied text count as part of the request.
    if (name.empty() || name != hNumber) return;
    name = HL::StringView();
    given.insert(AreaField::name);
}

// properties_ is declared before the members that read from it, so it is already filled when they
// are set; the parameter of nearly the same name has been moved from by then. An area that is not
// residential starts with an empty house number, whatever its properties hold.
Area::Area(StoredProperties properties, AreaType type, std::string typeName, std::string name)
    : properties_(std::move(properties))
    , type_(type)
    , typeName_(std::move(typeName))
    , name_(std::move(name))
    , hNumber_(type == AreaType::residential ? properties_.get("hNumber") : std::string())
    , transNr_(properties_.get("transNr"))
{
}

Area::Area(StoredProperties properties, AreaType type, std::string typeName, std::string name, std::string hNumber,
           std::string transNr)
    : properties_(std::move(properties))
    , type_(type)
    , typeName_(std::move(typeName))
    , name_(std::move(name))
    , hNumber_(std::move(hNumber))
    , transNr_(std::move(transNr))
{
}

HL::StringView Area::transNr() const { return Hub::areaTransNr(type_, transNr_, DeviceEnvironment::siteIdentity); }

Json::Value Area::toJson() const
{
    Json::Value json(Json::objectValue);
    json["id"] = Json::Int64(id());
    json["name"] = displayName();
    json["type"] = typeName_;
    Json::Value& props = json["props"] = Json::Value(Json::objectValue);
    if (!hNumber_.empty()) props["hNumber"] = hNumber_;
    // Goes through transNr() and not the member, so an sdu area shows the site's number. Empty
    // numbers are left out of props.
    if (const HL::StringView number = transNr(); !number.empty()) props["transNr"] = number.toString();
    return json;
}

void Area::notifyEdited() const
{
    Json::Value json = toJson();
    Notify notify = Notify::edited(Component::area, id(), json);
    DeviceEnvironment::broadcast(notify);
}

void Area::sduTransNrChanged()
{
    if (type_ != AreaType::sdu) return;
    if (!transNr_.empty()) {
        properties_.remove("transNr");
        transNr_.clear();
    }
    // Announced even when the area had no number of its own to drop, since the number it reports
    // comes from the site.
    notifyEdited();
}

bool Area::validateEdit(AreaParam& param, Message* request)
{
    if (!HL::respondIfFailed(param.param.isObject(), request, "param must be an object")) return false;
    for (auto it = param.param.begin(); it != param.param.end(); ++it) {
        const std::string name = it.name();
        if (name == "name") {
            if (!readOptionalText(*it, "param.name", param.name, request)) return false;
            param.given.insert(AreaField::name);
        } else if (name == "type") {
            param.typeName = HL::jsonStringView(*it);
            if (!HL::respondIfFailed(it->isString() && parseAreaType(param.typeName, param.type), request,
                                     "param.type must be 'common', 'residential' or 'sdu'"))
                return false;
            param.given.insert(AreaField::type);
        } else if (name == "props") {
            // Only remembered here and checked after the loop, so an unexpected parameter or a bad
            // type is answered before a fault inside props.
            param.props = &*it;
        } else {
            return HL::unexpectedParameter(request, name);
        }
    }
    if (param.props && !validateProps(param, request)) return false;
    // Needs the final type, so it waits until all members are read. Without a type in the request,
    // param.type is what the caller left there; at its initial none, a house number such as "12"
    // is refused, while an empty one passes for any type.
    if (!HL::respondIfFailed(param.hNumber.empty() || param.type == AreaType::residential, request,
                             "param.props.hNumber is only allowed for residential areas."))
        return false;
    return HL::respondIfFailed(param.transNr.empty() || param.type != AreaType::sdu, request,
                               "param.props.transNr: SDU areas may not have individual transmission numbers; "
                               "use transNr in 'hub' component to set transNr for all SDU areas.");
}

bool Area::storeProps(StoredProperties& properties, const AreaParam& param)
{
    // A field the request left out is not touched and keeps its stored value.
    if (param.given.contains(AreaField::hNumber)) properties.set("hNumber", param.hNumber);
    if (param.given.contains(AreaField::transNr)) properties.set("transNr", param.transNr);
    return true;
}

bool Area::commit(Transaction& transaction, Message* request)
{
    return HL::respondIfFailed(transaction.commit(), request, "failed to commit transaction");
}

// Each step runs only if the one before it succeeded, and the first failure answers the request.
// It opens no transaction and leaves this object's values in memory as they are.
bool Area::removeFromDatabase(Message* request)
{
    SQLStatement statement(*properties_.database(), "DELETE FROM area WHERE areaId = ?1;");
    return HL::respondIfFailed(statement.isValid(), request, "failed to prepare statement")
        && HL::respondIfFailed(statement.bindInt64(1, id()), request, "failed to bind id")
        && HL::respondIfFailed(statement.step(), request, "failed to delete area");
}
