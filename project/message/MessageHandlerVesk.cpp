#include "message/MessageHandler.h"

#include "service/service.h"
#include "util/Json.h"
#include "util/RequestError.h"

namespace {

// The hub objects whose edits are raw messages for the bus.
constexpr HL::CStringView busHubObjects[] = {"adapter", "app"};

} // namespace

void MessageHandler::editHub(Message& request)
{
    const Json::Value id = request.id();
    const HL::StringView object = HL::jsonStringView(id);
    for (const HL::CStringView& busObject : busHubObjects) {
        if (busObject == object) {
            respondOkIf(service().hubService.appProxy().send(object, request.param(), &request), request);
            return;
        }
    }
    HL::respondIfFailed(false, &request, "hub object not found");
}

void MessageHandler::sendVesk(Message& request) { service().veskDeviceProxy.send(request); }
