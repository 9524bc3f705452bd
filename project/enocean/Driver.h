#pragma once

#include "callback/CallbackPromise.h"
#include "data/devicestates/TypedReport.h"
#include "driver/DispatchableDriver.h"
#include "enocean/Address.h"
#include "enocean/Listener.h"
#include "service/RetryValue.h"
#include "util/StringView.h"
#include "vesk/VeskService.h"

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class LearnHandler;
class Message;
class PacketHandler;
class StoredProperties;
class TelegramSender;
struct VeskCommand;

namespace EnOcean {

// The base of every driver of a radio device the hub reaches through its own gateway. It
// keeps the device's radio ID in the stored property "deviceAddr", listens for the telegrams
// of that ID, publishes the device's readings on the bus as events of its EnOcean thing,
// hands the bus commands of its services to the driver class, and runs the base's side of a
// teach-in. Always owned by a shared pointer (the factory makes it with make_shared).
class Driver : public DispatchableDriver, public Listener {
public:
    void start() override;
    void stop() override;
    bool supportsLearning() const override { return true; }
    bool isLearned() const override { return !deviceAddress.isNone(); }
    // Not while its completion waits to be stored: the device then works as taught.
    bool isLearning() const override;
    bool startLearning(Message* request, LearnHandler* handler) override;
    bool stopLearning() override;
    bool unlearn() override;
    bool isDirect() const override { return true; }
    std::optional<std::uint32_t> address() const override { return deviceAddress.value(); }
    HL::View<ServiceEntry> thingServices() const override { return {}; }

    // The identity under which the packet handler holds this driver; empty while no shared
    // pointer owns it yet.
    std::weak_ptr<Listener> weakListener();

    // A bus command for one of the device's services; drivers without commands ignore it.
    virtual void onCommand(const VeskCommand& command, HL::StringView payload);
    // The value of a command typed "int": an integer of the signed 32-bit range, or a number
    // with no fraction in that range (apps send 50.0 for 50); none for anything else.
    static std::optional<int> intValueOf(const Json::Value& value);

    // One event of the device's first service of the given kind: the device states take it
    // first, then it goes on the bus. Nothing happens without the device's EnOcean thing or
    // without such a service.
    void publishEvent(VeskServiceKind kind, const TypedReport& report);
    // A finished event text on the service's event topic.
    void publishText(const VeskService& service, std::string text, std::string_view type);

    void publishBinaryReport(bool on);
    void publishLevelReport(int level);
    // Nothing for a negative (no reading) or non-numeric value.
    void publishMeterReport(double watts);
    void publishSensorReport(VeskServiceKind kind, HL::TemporaryStringView unit, double value);
    void publishPresenceReport(bool present);
    void publishOpenReport(bool open);

    // Teach-in: the driver class takes the sender of its device's teach-in telegram with
    // setAddress, reports the steps of its handshake, and completes.
    void setAddress(Address address);
    void reportLearnProgress(std::int64_t step);
    void advanceLearnProgress();
    void reportLearnCompleted();

protected:
    Driver(Device& device, std::shared_ptr<StoredProperties> properties, bool handlesCommands);
    ~Driver() override;

    // The radio of the device's environment.
    PacketHandler& packets() const;
    TelegramSender& telegrams() const;
    // The verdict of the telegram sender on a telegram of this device: sent when the module
    // took it, waiting for the link when the link did not carry or confirm it, failed when the
    // module refused it; otherwise one line that names the device and what became of it.
    CommandResult delivered(int result) const;
    // A bus command is the device's newest: it ends whatever command of the device the retry
    // service holds or re-sends. One that the link did not carry or confirm takes that place,
    // as an app's would, and goes out again once the link answers.
    void followBusCommand(CommandResult result, RetryValue value);

    // Hooks this driver's commands under its address, replacing a registration it held.
    void registerCommandHandler();
    // Teach-in by one telegram: while learning, a teach-in telegram from a sender no other
    // device owns makes its sender the device's address and completes. True when it did.
    bool learnFromTeachIn(bool teachInTelegram, Address sender);
    // A sender that another device listens to is that device's: a teach-in never takes it.
    bool isOwnedByAnother(Address sender) const;
    // Writes the address text now, committed (an empty one removes it); false when the file
    // does not have it so.
    bool storeAddress(HL::TemporaryStringView text);

    LearnHandler* learnHandler = nullptr;
    std::string addressText;
    Address deviceAddress;
    CallbackPromise commandRegistration;
    std::weak_ptr<Listener> listenerSelf;
    bool listenerSelfMade = false;
    bool handlesCommands;
    std::int64_t learnStep = 0;

private:
    void giveBackTaughtAddress();
    void forgetAddress();

    // Whether the device had an address when its teach-in began, and whether the address the
    // teach-in took reached the file: what a teach-in that ends unfinished gives back.
    bool pairedBeforeTeachIn = false;
    bool taughtAddressStored = false;
};

} // namespace EnOcean
