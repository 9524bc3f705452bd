#include "message/DeviceEdit.h"

#include "data/device.h"
#include "util/RequestError.h"
#include "vesk/VeskService.h"

#include <string>

namespace {

// The service's address, when it names a service of the device's own group.
bool selectService(const Json::Value& addr, const Device& device, ThingRoleChange& out, Message* request)
{
    if (!HL::respondIfFailed(addr.isString(), request, "param.services[0].addr is not a string")) return false;
    const std::string address = addr.asString();
    const VeskService* service = device.findVeskService(address);
    if (!HL::respondIfFailed(service && service->inGroup(device.group()), request, "service not found")) return false;
    out.service = service;
    return true;
}

// "thing_role": null or "" stops being the main sensor, "main" becomes it.
bool readRole(const Json::Value& props, ThingRoleChange& out, bool& roleGiven, Message* request)
{
    if (props.isNull()) return true;
    if (!HL::respondIfFailed(props.isObject(), request, "param.services[0].props is not an object")) return false;
    for (auto it = props.begin(); it != props.end(); ++it) {
        if (it.name() != "thing_role")
            return HL::unexpectedMember(request, it.name(), "param.services[0].props", "service property");
        const bool stop = it->isNull() || (it->isString() && it->asString().empty());
        const bool main = it->isString() && it->asString() == "main";
        if (!HL::respondIfFailed(stop || main, request, "invalid thing role")) return false;
        out.main = main;
        roleGiven = true;
    }
    return true;
}

} // namespace

namespace DeviceEdit {

bool editServices(const Json::Value& services, const Device& device, ThingRoleChange& out, Message* request)
{
    out = ThingRoleChange();
    if (services.isNull()) return true;
    if (!HL::respondIfFailed(services.isArray(), request, "pararm.services must be an array")) return false;
    if (services.empty()) return true;
    if (!HL::respondIfFailed(services.size() == 1, request,
                             "param.services contains more than one element. This is not supported."))
        return false;
    const Json::Value& service = services[0];
    if (!HL::respondIfFailed(service.isObject(), request, "param.services[0] is not an object")) return false;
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
    if (!HL::respondIfFailed(!roleGiven || change.service, request, "param.services[0].addr is missing")) return false;
    if (change.service && roleGiven) out = {change.service, change.main, true};
    return true;
}

void apply(const DeviceEditParam& param, Device& device)
{
    if (param.fields.contains(DeviceEditField::room)) device.chooseRoom(param.room);
    if (param.fields.contains(DeviceEditField::functionality)) device.chooseFunctionality(param.functionality);
    if (param.fields.contains(DeviceEditField::type) && param.typeChange) {
        const DeviceTypeChange& change = *param.typeChange;
        const DeviceTypeProp& current = device.deviceType();
        device.chooseType(change.type == DeviceType::invalid ? current.type() : change.type,
                          change.subtype == DeviceSubtype::invalid ? current.subtype() : change.subtype);
        device.useDefaultFunctionality();
    }
    device.setFieldsChanged();
}

} // namespace DeviceEdit
