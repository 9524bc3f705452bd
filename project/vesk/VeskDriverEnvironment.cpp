#include "vesk/VeskDriverEnvironment.h"

#include "data/device.h"
#include "service/service.h"

namespace {

class ProcessEnvironment final : public VeskDriverEnvironment {
public:
    CallbackPromise listen(std::vector<std::string> addresses, VeskHandler::EventListener listener) override
    {
        return service().veskHandler.addDeviceEventListener(std::move(addresses), listener);
    }

    bool publish(HL::TemporaryStringView topic, VeskMessage message) override
    {
        return service().veskHandler.publish(topic, std::move(message));
    }

    void onDeviceReport(Device& device, Property property) override
    {
        device.markChanged(property);
    }

    void forwardToClients(const Device& device, const VeskService& vesk, HL::TemporaryStringView payload) override
    {
        service().veskDeviceProxy.forwardEvent(device, vesk, payload);
    }
};

} // namespace

VeskDriverEnvironment& VeskDriverEnvironment::process()
{
    static ProcessEnvironment environment;
    return environment;
}
