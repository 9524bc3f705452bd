/*
 * Turns an app's edit of a device into a checked set of changes and, as a separate step, carries
 * it out. parse looks up each member of the param in a table and lets that row's reader check the
 * value and fill its part of the result; the first error is answered to the request and ends the
 * parse. The device is only read until apply runs, so a refused request leaves it unchanged. The
 * services reader hands over to editServices, which can also be called by itself.
 */
#include "message/DeviceEdit.h"

#include "data/device.h"
#include "message/RequestHelper.h"
#include "request/RequestError.h"
#include "util/Json.h"
#include "vesk/VeskService.h"

#include <algorithm>
#include <array>
#include <string>

namespace {

// JSON null clears the type; "none" is no name a request may use.
DeviceType requestedType(const Json::Value& value)
{
    if (value.isNull()) return DeviceType::none;
    // invalid marks a value to refuse, which keeps it apart from none, the result of a null.
    if (!value.isString() || HL::jsonStringView(value) == "none") return DeviceType::invalid;
    return parseDeviceType(HL::jsonStringView(value));
}

DeviceSubtype requestedSubtype(const Json::Value& value)
{
    if (value.isNull()) return DeviceSubtype::none;
    if (!value.isString() || HL::jsonStringView(value) == "none") return DeviceSubtype::invalid;
    return parseDeviceSubtype(HL::jsonStringView(value));
}

bool readTypeMembers(const Json::Value& value, DeviceTypeChange& change, Message& request)
{
    // Each member is checked by itself here. Whether type and subtype fit together is judged after
    // the loop, since jsoncpp walks keys in sorted order and reaches the subtype first.
    for (auto it = value.begin(); it != value.end(); ++it) {
        const HL::StringView name = HL::jsonKeyView(it);
        bool ok = false;
        if (name == "subtype") {
            change.subtype = requestedSubtype(*it);
            ok = HL::respondIfFailed(change.subtype != DeviceSubtype::invalid, &request, "device subtype not supported");
        } else if (name == "supported") {
            // A condition of false answers the error and makes ok false, so the loop ends below.
            ok = HL::respondIfFailed(false, &request, "type.supported is read only");
        } else if (name == "type") {
            change.type = requestedType(*it);
            ok = HL::respondIfFailed(change.type != DeviceType::invalid, &request, "device type not supported");
        } else {
            ok = HL::respondIfFailed(false, &request, "type contains unsupported members");
        }
        if (!ok) return false;
    }
    return true;
}

// The type object: the device's current type is no change, a new type without a subtype
// takes none, and both must be among those the device's driver allows.
bool readType(const Json::Value& value, const Device& device, const RequestHelper::Rooms&, DeviceEditParam& out,
              Message& request)
{
    if (!HL::respondIfFailed(value.isObject(), &request, "param.type must be an object")) return false;
    // From here on, invalid in either field means that nothing was asked for; a refused value has
    // already ended the read.
    DeviceTypeChange change;
    if (!readTypeMembers(value, change, request)) return false;
    const DeviceTypeProp& current = device.deviceType();
    // Naming the current type must not reset the subtype: with the type unchanged, a request
    // without a subtype leaves the present one alone.
    if (change.type == current.type()) change.type = DeviceType::invalid;
    // The old subtype belongs to the old type, so a new type sent alone clears it.
    if (change.type != DeviceType::invalid && change.subtype == DeviceSubtype::invalid)
        change.subtype = DeviceSubtype::none;
    const SupportedDeviceTypes& supported = current.supported();
    // A null type is checked too: none has to be in the driver's list unless the device already
    // has no type.
    if (change.type != DeviceType::invalid &&
        !HL::respondIfFailed(SupportedDeviceTypes::contains(supported.types, change.type), &request,
                             "device type not supported"))
        return false;
    // Clearing the subtype needs no support from the driver, so none skips this check.
    if (change.subtype != DeviceSubtype::invalid && change.subtype != DeviceSubtype::none) {
        // The subtype is judged against the type the device will have after the edit: the new one
        // if given, else the current one. A device left without a type can take no subtype.
        const DeviceType effective = change.type == DeviceType::invalid ? current.type() : change.type;
        const bool allowed = effective != DeviceType::none &&
                             std::find(supported.subtypes.begin(), supported.subtypes.end(), change.subtype) !=
                                 supported.subtypes.end();
        if (!HL::respondIfFailed(allowed, &request, "device subtype not supported")) return false;
    }
    // Written only after both checks, so out never holds a type change that was refused.
    out.typeChange = change;
    return true;
}

bool readDeviceFunctionality(const Json::Value& value, const Device&, const RequestHelper::Rooms&, DeviceEditParam& out,
                             Message& request)
{
    out.functionality = functionalityFromJson(value);
    return HL::respondIfFailed(out.functionality != Functionality::invalid, &request,
                               "param.functionality is an invalid functionality");
}

bool readDeviceRoom(const Json::Value& value, const Device&, const RequestHelper::Rooms& rooms, DeviceEditParam& out,
                    Message& request)
{
    return RequestHelper::parseRoom(rooms, request, value, out.room);
}

bool readServices(const Json::Value& value, const Device& device, const RequestHelper::Rooms&, DeviceEditParam& out,
                  Message& request)
{
    return DeviceEdit::editServices(value, device, out.thingRole, &request);
}

using MemberReader = bool (*)(const Json::Value& value, const Device& device, const RequestHelper::Rooms& rooms,
                              DeviceEditParam& out, Message& request);

// One row ties a member's name to the field that parse records and to the reader of its value. The
// readers share one signature so that they fit the table, and leave unnamed what they do not use.
struct EditMember {
    HL::CStringView name;
    DeviceEditField field;
    MemberReader read;
};

constexpr std::array<EditMember, 4> editMembers{{
    {"functionality", DeviceEditField::functionality, readDeviceFunctionality},
    {"room", DeviceEditField::room, readDeviceRoom},
    {"services", DeviceEditField::services, readServices},
    {"type", DeviceEditField::type, readType},
}};

// Null means that the request used a name without a row, which parse answers as an error. A found
// row lives in the constant table, so the pointer stays good.
const EditMember* findEditMember(HL::TemporaryStringView name)
{
    for (const EditMember& member : editMembers) {
        if (member.name == name) return &member;
    }
    return nullptr;
}

// The service's address, when it names a service of the device's own group.
bool selectService(const Json::Value& addr, const Device& device, ThingRoleChange& out, Message* request)
{
    if (!HL::respondIfFailed(addr.isString(), request, "param.services[0].addr is not a string")) return false;
    const std::string address = addr.asString();
    const VeskService* service = device.findVeskService(address);
    // A service of another group gets the same answer as an unknown address.
    if (!HL::respondIfFailed(service && service->inGroup(device.group()), request, "service not found")) return false;
    // Only a pointer is kept, so the change must not be used after the service is gone.
    out.service = service;
    return true;
}

// "thing_role": null or "" stops being the main sensor, "main" becomes it.
bool readRole(const Json::Value& props, ThingRoleChange& out, bool& roleGiven, Message* request)
{
    // roleGiven stays false, so null props count as no role at all.
    if (props.isNull()) return true;
    if (!HL::respondIfFailed(props.isObject(), request, "param.services[0].props is not an object")) return false;
    for (auto it = props.begin(); it != props.end(); ++it) {
        if (it.name() != "thing_role")
            return HL::unexpectedMember(request, it.name(), "param.services[0].props", "service property");
        // Any other value, such as a number or another word, is neither stop nor main and is
        // refused below.
        const bool stop = it->isNull() || (it->isString() && it->asString().empty());
        const bool main = it->isString() && it->asString() == "main";
        if (!HL::respondIfFailed(stop || main, request, "invalid thing role")) return false;
        out.main = main;
        // Needed beside main, because main is false both when the role is to be given up and when
        // no role was sent.
        roleGiven = true;
    }
    return true;
}

} // namespace

namespace DeviceEdit {

bool parse(const Json::Value& param, const Device& device, const RequestHelper::Rooms& rooms, DeviceEditParam& out,
           Message& request)
{
    // Clears what an earlier parse left, so the fields describe this request alone.
    out = DeviceEditParam();
    if (!HL::respondIfFailed(param.isObject(), &request, "param must be an object")) return false;
    for (auto it = param.begin(); it != param.end(); ++it) {
        const EditMember* member = findEditMember(HL::jsonKeyView(it));
        if (!member) return HL::respondIfFailed(false, &request, "param contains unsupported values");
        // Recorded before the value is read, so after a failed read out may name a field whose
        // value was refused.
        out.fields.insert(member->field);
        if (!member->read(*it, device, rooms, out, request)) return false;
    }
    // Set last: a parse that stops early returns before this and can leave out partly filled.
    out.valid = true;
    return true;
}

bool editServices(const Json::Value& services, const Device& device, ThingRoleChange& out, Message* request)
{
    out = ThingRoleChange();
    // Null and an empty array both succeed with no role change.
    if (services.isNull()) return true;
    if (!HL::respondIfFailed(services.isArray(), request, "pararm.services must be an array")) return false;
    if (services.empty()) return true;
    if (!HL::respondIfFailed(services.size() == 1, request,
                             "param.services contains more than one element. This is not supported."))
        return false;
    const Json::Value& service = services[0];
    if (!HL::respondIfFailed(service.isObject(), request, "param.services[0] is not an object")) return false;
    // Collected apart from out, so an error further on leaves out as reset above.
    ThingRoleChange change;
    bool roleGiven = false;
    for (auto it = service.begin(); it != service.end(); ++it) {
        const std::string name = it.name();
        bool ok = false;
        if (name == "addr") {
            ok = selectService(*it, device, change, request);
        } else if (name == "props") {
            ok = readRole(*it, change, roleGiven, request);
        } else {
            ok = HL::unexpectedMember(request, name, "param.services[0]", "property");
        }
        if (!ok) return false;
    }
    // Judged after the loop, when both members have been seen. A role without an address is
    // refused, while an address without a role passes and changes nothing.
    if (!HL::respondIfFailed(!roleGiven || change.service, request, "param.services[0].addr is missing")) return false;
    // An address with a thing_role of null gives the service, false and true: a role was asked
    // for, and it is to stop being the main sensor.
    if (change.service && roleGiven) out = {change.service, change.main, true};
    return true;
}

// Carries out the room, functionality and type of a parsed edit. A change of the thing role is not
// applied here and stays in param.
void apply(const DeviceEditParam& param, Device& device)
{
    if (param.fields.contains(DeviceEditField::room)) device.chooseRoom(param.room);
    if (param.fields.contains(DeviceEditField::functionality)) device.chooseFunctionality(param.functionality);
    if (param.fields.contains(DeviceEditField::type) && param.typeChange) {
        const DeviceTypeChange& change = *param.typeChange;
        const DeviceTypeProp& current = device.deviceType();
        // chooseType takes both values, so whichever was not asked for is filled with the device's
        // current one: an edit of the subtype alone passes the present type again.
        device.chooseType(change.type == DeviceType::invalid ? current.type() : change.type,
                          change.subtype == DeviceSubtype::invalid ? current.subtype() : change.subtype);
        // Called after chooseType, with the new type already in place.
        device.useDefaultFunctionality();
    }
    // Runs for each edit, even one whose param was an empty object.
    device.setFieldsChanged();
}

} // namespace DeviceEdit
