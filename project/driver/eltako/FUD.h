#pragma once

#include "enocean/DriverLegacy.h"
#include "util/MilliClock.h"

#include <cstdint>

// The universal dimmers "FUD14" and "FUD61", taught in to a hub sender ID: commanded by
// A5-38-08 dimming telegrams from that ID, their level learnt from their status telegrams,
// stored as "dimValue" and "power" and reported on "out_lvl_switch". The teach-in cycles
// three telegrams every 1.5 s until a dimmer answers the dim command twice, then waits, up
// to the model's confirmation window, for its answer to an off command.
class ELTAKO_FUD final : public EnOcean::DriverLegacy, public ::Driver::Dimmer {
public:
    enum class LearnState : int { NoTeachIn = 0, Searching = 1, CandidateSeen = 2, AwaitingOff = 3 };

    ELTAKO_FUD(Device& device, std::shared_ptr<StoredProperties> properties, int confirmSeconds);

    const CapabilitySet& capabilities() const override;
    bool startLearning(Message* request, LearnHandler* handler) override;
    bool stopLearning() override;
    HL::View<ServiceEntry> thingServices() const override;
    void dispatch() override;
    void onCommand(const VeskCommand& command, HL::StringView payload) override;

    bool onPacket(const Packet& packet, EnOcean::Address address) override;
    bool switchPower(bool on) override;
    bool isOn() const override { return powerOn; }
    bool setLevel(int level) override;
    LevelRange levelRange() const override { return {0, 100}; }
    int dimLevel() const override { return dimValue; }

    LearnState learnState() const { return learning; }

private:
    bool onDimmingStatus(std::uint8_t level, EnOcean::Address sender, EnOcean::Address address);
    void learnFromStatus(std::uint8_t level, EnOcean::Address sender, EnOcean::Address address);
    // Records a reported state: 0 off, -1 on at an unknown level, else the level.
    void recordLevel(int level);
    void send(std::uint8_t db3, std::uint8_t db2, std::uint8_t db1, std::uint8_t db0);
    void searchAgain();

    bool powerOn;
    int dimValue;
    int onLevel;
    LearnState learning = LearnState::NoTeachIn;
    int teachCycle = 0;
    EnOcean::Address candidateAddress;
    HL::MilliClock learnClock;
    std::int64_t confirmTimeoutMs;
};
