#pragma once

#include "driver/eltako/BlindTravel.h"
#include "enocean/DriverLegacy.h"
#include "util/MilliClock.h"

// The radio blind actuator "FSB61", taught in to a hub sender ID. Its status telegrams (motor
// started up or down, end reached, time run) feed the travel model, which keeps the position
// as "msCurrentFromBottom"; levels and stops from the hub become timed runs. Its teach-in
// sends the actuator's teach-in telegram and a run down every 3 s until an actuator in learn
// mode answers with the start of that run.
class ELTAKO_FSB61 final : public EnOcean::DriverLegacy,
                           public ::Driver::SimpleBlind,
                           public ::Driver::Blind,
                           private Eltako::BlindTravel::Actuator {
public:
    ELTAKO_FSB61(Device& device, std::shared_ptr<StoredProperties> properties);

    const CapabilitySet& capabilities() const override;
    HL::View<ServiceEntry> thingServices() const override;
    bool startLearning(Message* request, LearnHandler* handler) override;
    bool stopLearning() override;
    void dispatch() override;
    void onCommand(const VeskCommand& command, HL::StringView payload) override;
    bool onPacket(const Packet& packet, EnOcean::Address address) override;

    SimpleBlindMoveState moveState() const override { return travel.moveState(); }
    ShutterState shutterState() const override { return travel.shutterState(); }
    bool move(SimpleBlindMoveState state) override { return travel.move(state); }
    CommandResult setLevel(int level) override { return CommandResult(travel.runTo(level)); }
    int position() const override { return travel.position(); }
    LevelRange levelRange() const override { return {0, 100}; }
    int target() const override { return travel.target(); }

    const Eltako::BlindTravel& travelModel() const { return travel; }

private:
    void learnCompleted();
    void onStatus(std::uint8_t status);
    void onTravelTelegram(const Packet& packet);

    // What the travel model drives.
    bool send(const Eltako::BlindTravel::Command& command) override;
    void storePosition(int currentMs) override;
    void reportMoveState() override;
    void reportPosition() override;
    void publishLevel(int level) override;
    void timerArmed() override;
    void timerDisarmed() override;
    std::int64_t nowMs() const override { return HL::MilliClock::now(); }

    Eltako::BlindTravel travel;
    HL::MilliClock learnClock;
};
