#pragma once

#include "driver/SwitchReports.h"
#include "enocean/Driver.h"
#include "util/MilliClock.h"

#include <cstdint>

// The metered plug switches "PSC234" and "PSC132" (D2-01-09): switched by VLD telegrams from
// the hub's shared sender ID to the plug's own ID, their state and active power learnt from
// the plug's status and measurement responses (and A5-12-01 readings), the state stored as
// "power". The plug starts its teach-in; the driver answers its query, polls it for its
// confirmation for 2 s and otherwise waits for its next query.
class PSC234 final : public EnOcean::Driver, public ::Driver::PowerSwitch, public ::Driver::PowerMeter {
public:
    enum class LearnState : int { NoTeachIn = 0, AwaitingQuery = 1, UteAnswered = 2, FourBsAnswered = 3, AwaitingRetry = 4 };
    PSC234(Device& device, std::shared_ptr<StoredProperties> properties);

    const CapabilitySet& capabilities() const override;
    bool startLearning(Message* request, LearnHandler* handler) override;
    bool stopLearning() override;
    HL::View<ServiceEntry> thingServices() const override;
    void dispatch() override;
    void onCommand(const VeskCommand& command, HL::StringView payload) override;

    bool onPacket(const Packet& packet, EnOcean::Address address) override;
    CommandResult switchPower(bool on) override;
    bool isOn() const override { return isLearned() && powerOn; }
    double wattage() const override { return currentWattage; }

private:
    bool onTeachIn(std::uint8_t rorg, const std::uint8_t* data, unsigned length, EnOcean::Address sender);
    void answered(EnOcean::Address sender, LearnState state);
    bool onData(std::uint8_t rorg, const std::uint8_t* data, unsigned length);
    void setWattage(double watts);
    void setPowerState(bool on);

    bool powerOn;
    double currentWattage = SwitchReports::noWattage;
    LearnState learnState = LearnState::NoTeachIn;
    HL::MilliClock learnClock;
    EnOcean::Address pendingAddress;
};
