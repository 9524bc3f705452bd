#pragma once

// The device environment of a target that adds and loads Vesk nodes in a store of its own:
// the devices get the real Vesk drivers, whose bus takes every command and hears nothing, and
// whatever a device tells the rest of the process goes nowhere. A Vesk node's devices never
// reach the radio: asking for it ends the run as a fault.
#include "callback/CallbackService.h"
#include "data/device/DeviceEnvironment.h"
#include "driver/DriverFactory.h"
#include "eventhub/EventHub.h"
#include "hub/TransNrRule.h"
#include "vesk/VeskDriverEnvironment.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace fuzz {

class QuietVeskBus final : public VeskDriverEnvironment {
public:
    CallbackPromise listen(std::vector<std::string>, VeskHandler::EventListener) override { return {}; }
    bool publish(HL::TemporaryStringView, VeskMessage) override { return true; }
    void onDeviceReport(Device&, Property) override {}
    void forwardToClients(const Device&, const VeskService&, HL::TemporaryStringView) override {}
};

class QuietDeviceEnvironment final : public DeviceEnvironment {
public:
    DriverFactory& drivers() override { return drivers_; }
    CallbackService& callbacks() override { return callbacks_; }
    EventHub& eventHub() override { return eventHub_; }

    PacketHandler& packetHandler() override { std::abort(); }
    TelegramSender& telegramSender() override { std::abort(); }
    EnOcean::BaseAddressHandler& baseAddressHandler() override { std::abort(); }
    EnOcean::BaseOffsetOrganizer& baseOffsetOrganizer() override { std::abort(); }

    bool publishText(HL::TemporaryStringView, std::string) override { return true; }
    CallbackPromise addCommandHook(HL::TemporaryStringView, CommandHook) override { return {}; }
    void expectReport(Device&, RetryValue) override {}
    void showReport(Device&, Property) override {}
    void dropRetries(int64_t) override {}
    void broadcast(Notify&) override {}
    const Hub::SiteIdentity& siteIdentity() override { return site_; }
    std::string currentHouseMode() override { return "home"; }
    void tellDeviceEdited(const Device&) override {}
    void publishSirenState(Device&, bool, HL::SirenMode) override {}
    void publishAlarm(Device&, const VeskAlarmEventView&) override {}
    std::shared_ptr<Thing> addOwnThing(Device&, bool) override { return nullptr; }
    void removeOwnThing(Device&) override {}
    void roomAddDevice(Room&, Device&) override {}
    void roomRemoveDevice(Room&, Device&) override {}
    void roomSensorChanged(Room&, RoomSensorKind, Device&, bool) override {}
    void roomBatchBegin(Room&) override {}
    void roomBatchEnd(Room&) override {}
    void motionLightDeviceInRoom(Room&, Device&, bool) override {}

private:
    class NoSite final : public Hub::SiteIdentity {
    public:
        HL::StringView sduTransNr() const override { return {}; }
        bool isSduSite() const override { return false; }
    };

    QuietVeskBus bus_;
    ModelDriverFactory drivers_{bus_};
    CallbackService callbacks_;
    EventHub eventHub_;
    NoSite site_;
};

} // namespace fuzz
