/*
 * Carries a driver's requests out of the driver: listening and publishing go to the Vesk handler,
 * raw payloads go to the device proxy, and a reported property is marked as changed on the device
 * itself without passing through either.
 */
#include "vesk/VeskDriverEnvironment.h"

#include "data/device.h"
#include "vesk/VeskDeviceProxy.h"

CallbackPromise BusVeskDriverEnvironment::listen(std::vector<std::string> addresses,
                                                 VeskHandler::EventListener listener)
{
    return handler_.addDeviceEventListener(std::move(addresses), listener);
}

bool BusVeskDriverEnvironment::publish(HL::TemporaryStringView topic, VeskMessage message)
{
    return handler_.publish(topic, std::move(message));
}

void BusVeskDriverEnvironment::onDeviceReport(Device& device, Property property) { device.markChanged(property); }

void BusVeskDriverEnvironment::forwardToClients(const Device& device, const VeskService& vesk,
                                                HL::TemporaryStringView payload)
{
    proxy_.forwardEvent(device, vesk, payload);
}
