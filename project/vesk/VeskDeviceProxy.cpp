#include "vesk/VeskDeviceProxy.h"

#include "data/datastorage.h"
#include "data/device.h"
#include "message/MessageHandler.h"
#include "message/MessageTranceiver.h"
#include "request/Message.h"
#include "request/Notify.h"
#include "request/RequestError.h"
#include "util/Buffer.h"
#include "util/Json.h"
#include "vesk/VeskDriver.h"
#include "vesk/VeskHandler.h"
#include "vesk/VeskPayload.h"
#include "vesk/VeskService.h"

using HL::respondIfFailed;
using HL::TemporaryStringView;

namespace {

// Service addresses that name the daemon's own application resource, written with and
// without the leading '/': the app must not publish onto the daemon's own command topic.
constexpr HL::CStringView ownResourceAddresses[] = {"rt:app/rn:tessarin/", "/rt:app/rn:tessarin/"};

bool isOwnResource(TemporaryStringView address)
{
    for (const HL::CStringView& own : ownResourceAddresses) {
        if (HL::startsWith(address, own))
            return true;
    }
    return false;
}

// The first of the device's own services with the name, in its driver's order: the thing's
// other services belong to its other devices.
const VeskService* findServiceByName(const Device& device, TemporaryStringView name)
{
    const auto* driver = dynamic_cast<const VeskDriver*>(device.driver().get());
    if (!driver)
        return nullptr;
    for (const VeskService& service : driver->services()) {
        if (service.name() == name)
            return &service;
    }
    return nullptr;
}

// Raw events go to the app only for the system service and for services of unknown kind that
// are no alarms; the others reach it through the device JSON.
bool isForwardedService(const VeskService& service)
{
    return service.kind() == VeskServiceKind::dev_sys ||
           (service.kind() == VeskServiceKind::unknown && !service.isAlarm());
}

} // namespace

VeskDeviceProxy::VeskDeviceProxy(DataStorage& storage, MessageTranceiver& tranceiver, VeskHandler& handler)
    : storage_(storage), tranceiver_(tranceiver), handler_(handler)
{
}

std::string VeskDeviceProxy::commandTopic(TemporaryStringView address)
{
    HL::basic_buffer<1024> topic;
    topic.appendAll("pt:j1/mt:cmd", address);
    return topic.view().toString();
}

void VeskDeviceProxy::send(Message& request)
{
    if (!respondIfFailed(request.component() == Component::device, &request,
                         "cmd='vesk' is only supported for devices."))
        return;
    const std::optional<int64_t> id = MessageHandler::requestedId(request.id());
    const auto device = id ? storage_.getDevice(*id) : nullptr;
    if (!respondIfFailed(device != nullptr, &request, "device not found") ||
        !respondIfFailed(device->isVesk(), &request, "device is not vesk"))
        return;
    VeskPayload payload;
    payload.value = request.param();
    VeskPayload::Impl context{payload, "param", &request};
    if (!VeskPayload::validate(context, payload.value))
        return;
    const VeskService* service = findServiceByName(*device, payload.serv);
    if (!respondIfFailed(service != nullptr, &request, "service param.serv not found") ||
        !respondIfFailed(!isOwnResource(service->address()), &request, "service param.serv has invalid address"))
        return;
    const bool queued =
        handler_.publishText(commandTopic(service->address()), HL::toJsonText(VeskPayload::complete(payload.value)));
    if (respondIfFailed(queued, &request, "failed to publish VESK message"))
        request.respondSuccess(Json::Value());
}

void VeskDeviceProxy::forwardEvent(const Device& device, const VeskService& service, TemporaryStringView message)
{
    if (!isForwardedService(service))
        return;
    Json::Value parsed;
    if (!HL::parseJson(message, parsed) || !parsed.isObject())
        return;
    const Notify notify(Command::vesk, Component::device, Json::Value(Json::Int64(device.id())), std::move(parsed));
    tranceiver_.broadcastToClients(notify);
}
