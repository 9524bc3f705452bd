#pragma once

#include "driver/eltako/DimmerCommands.h"
#include "enocean/DriverLegacy.h"
#include "util/MilliClock.h"

// The universal dimmers "FUD14" and "FUD61", taught in to a hub sender ID: dimmed and switched
// by 4BS dimming telegrams from that ID, their state learnt from their status (a 4BS dimming
// telegram with the level, or RPS 0x70 on / 0x50 off), stored as "dimValue" and "power" and
// reported on "out_lvl_switch". The teach-in sends a cycle of three telegrams every 1.5 s: a
// dimmer in learn mode that confirms the dim to 45 twice becomes the candidate, and its report
// of the off that follows completes the teach-in; without that report within the model's
// window the search starts over.
class ELTAKO_FUD final : public EnOcean::DriverLegacy, public ::Driver::Dimmer {
public:
    enum class LearnState { NoTeachIn = 0, Searching = 1, CandidateSeen = 2, AwaitingOff = 3 };

    ELTAKO_FUD(Device& device, std::shared_ptr<StoredProperties> properties, int confirmTimeoutSeconds);

    const CapabilitySet& capabilities() const override;
    HL::View<ServiceEntry> thingServices() const override;
    bool startLearning(Message* request, LearnHandler* handler) override;
    bool stopLearning() override;
    void dispatch() override;
    void onCommand(const VeskCommand& command, HL::StringView payload) override;
    bool onPacket(const Packet& packet, EnOcean::Address address) override;

    CommandResult switchPower(bool on) override;
    bool isOn() const override { return levels.powerOn(); }
    // A level 0..100; 0 switches off.
    CommandResult setLevel(int level) override;
    LevelRange levelRange() const override { return {0, 100}; }
    // -1 while on at a level not reported.
    int dimLevel() const override { return levels.dimValue(); }

    LearnState learnState() const { return learning; }
    EnOcean::Address candidate() const { return candidateAddress; }

private:
    CommandResult send(const Eltako::DimmerTelegrams::Command& command);
    // A status: 0 off, -1 on at a level not given, or the level.
    void recordLevel(int level);
    void onLearnStatus(int level, EnOcean::Address sender, EnOcean::Address address);
    void forgetCandidate();

    Eltako::DimmerLevels levels;
    LearnState learning = LearnState::NoTeachIn;
    std::size_t teachCycle = 0;
    EnOcean::Address candidateAddress;
    HL::MilliClock learnClock;
    const std::int64_t confirmTimeoutMs;
};
