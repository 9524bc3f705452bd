#pragma once

// A device environment that reaches nothing: devices get their drivers from the factory it is
// given, and whatever a device tells the rest of the process goes nowhere. For benchmarks and
// fuzz targets that make devices in a store of their own and drive them themselves; a device
// that asks for the radio ends the run as a fault, since none is there. Header-only, so that
// the fuzz build, which has no test libraries, can use it.
#include "callback/CallbackService.h"
#include "data/device/DeviceEnvironment.h"
#include "driver/DriverFactory.h"
#include "eventhub/EventHub.h"
#include "hub/TransNrRule.h"

#include <cstdlib>
#include <memory>
#include <string>

class QuietDeviceEnvironment final : public DeviceEnvironment, Hub::SiteIdentity {
public:
    explicit QuietDeviceEnvironment(DriverFactory& drivers) : drivers_(drivers) {}

    DriverFactory& drivers() override { return drivers_; }
    CallbackService& callbacks() override { return callbacks_; }
    EventHub& eventHub() override { return eventHub_; }

    PacketHandler& packetHandler() override { std::abort(); }
    TelegramSender& telegramSender() override { std::abort(); }
    EnOcean::BaseAddressHandler& baseAddressHandler() override { std::abort(); }
    EnOcean::BaseOffsetOrganizer& baseOffsetOrganizer() override { std::abort(); }

    bool publishText(HL::TemporaryStringView, std::string) override { return true; }
    CallbackPromise addCommandHook(HL::TemporaryStringView, CommandHook) override { return {}; }
    void expectReport(Device&, RetryValue, CommandResult) override {}
    void showReport(Device&, Property) override {}
    void dropRetries(int64_t) override {}
    void broadcast(Notify&) override {}
    const Hub::SiteIdentity& siteIdentity() override { return *this; }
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

    HL::StringView sduTransNr() const override { return {}; }
    bool isSduSite() const override { return false; }

private:
    DriverFactory& drivers_;
    CallbackService callbacks_;
    EventHub eventHub_;
};
