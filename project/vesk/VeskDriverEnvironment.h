#pragma once

#include "VESK/Message.h"
#include "callback/CallbackPromise.h"
#include "property/Property.h"
#include "util/StringView.h"
#include "vesk/VeskHandler.h"

#include <string>
#include <vector>

class Device;
class VeskDeviceProxy;
class VeskService;

// What a Vesk driver asks of the rest of the process: the bus events it listens to, the
// commands it publishes, the retry service that sees every reported property first, and
// the app clients that receive the raw reports the device JSON does not show.
class VeskDriverEnvironment {
public:
    virtual ~VeskDriverEnvironment() = default;

    // The listener hears the events of the device topics of the given service addresses.
    [[nodiscard]] virtual CallbackPromise listen(std::vector<std::string> addresses,
                                                 VeskHandler::EventListener listener) = 0;
    // True once the message is queued for the broker.
    virtual bool publish(HL::TemporaryStringView topic, VeskMessage message) = 0;
    // The property joins the device's pending changes, after the retry service compared it
    // with a pending re-send.
    virtual void onDeviceReport(Device& device, Property property) = 0;
    virtual void forwardToClients(const Device& device, const VeskService& service,
                                  HL::TemporaryStringView payload) = 0;
};

// The process's: the bus through the Vesk handler, the app clients through the device proxy.
class BusVeskDriverEnvironment final : public VeskDriverEnvironment {
public:
    BusVeskDriverEnvironment(VeskHandler& handler, VeskDeviceProxy& proxy) : handler_(handler), proxy_(proxy) {}

    CallbackPromise listen(std::vector<std::string> addresses, VeskHandler::EventListener listener) override;
    bool publish(HL::TemporaryStringView topic, VeskMessage message) override;
    void onDeviceReport(Device& device, Property property) override;
    void forwardToClients(const Device& device, const VeskService& service, HL::TemporaryStringView payload) override;

private:
    VeskHandler& handler_;
    VeskDeviceProxy& proxy_;
};
