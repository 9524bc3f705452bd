#pragma once

#include "driver/SwitchReports.h"
#include "enocean/DriverLegacy.h"
#include "util/MilliClock.h"

#include <cstdint>

namespace Eltako {

// The bytes by which the relay actuator twins differ: what switching on and off sends, and
// what their teach-in sends, awaits and records in each of its two phases.
struct SwitchBytes {
    std::uint8_t on;
    std::uint8_t off;
    bool phase0Switch;
    std::uint8_t phase0Status;
    bool phase1Switch;
    std::uint8_t phase1Status;
    bool learnedState;
};

// A relay switch actuator taught in to a hub sender ID: switched by one RPS telegram from
// that ID, its state learnt from its status telegrams (0x70 on, 0x50 off), stored as "power"
// and reported on "out_bin_switch"; a metered one also reads its A5-12-01 power telegrams,
// from its own ID or the second ID of its base-ID block. Its teach-in sends a switch telegram
// every 3 s and counts the actuator's answers; a picked sender that stops answering is given up.
class SwitchActuator : public EnOcean::DriverLegacy, public ::Driver::PowerSwitch, public ::Driver::PowerMeter {
public:
    void start() override;
    void stop() override;
    const CapabilitySet& capabilities() const override;
    bool startLearning(Message* request, LearnHandler* handler) override;
    bool stopLearning() override;
    bool unlearn() override;
    HL::View<ServiceEntry> thingServices() const override;
    void dispatch() override;
    void onCommand(const VeskCommand& command, HL::StringView payload) override;

    virtual void learnCompleted();
    bool onPacket(const Packet& packet, EnOcean::Address address) override;
    CommandResult switchPower(bool on) override;
    bool isOn() const override { return powerOn; }
    double wattage() const override { return currentWattage; }

    // The active power of an A5-12-01 telegram: the 24-bit reading over 10 to the divisor exponent.
    static double decodeMeterReading(std::uint8_t db3, std::uint8_t db2, std::uint8_t db1, std::uint8_t db0);

protected:
    SwitchActuator(Device& device, std::shared_ptr<StoredProperties> properties, bool metered, const SwitchBytes& bytes);

private:
    bool onMeterTelegram(const Packet& packet, EnOcean::Address sender);
    bool onLearnStatus(std::uint8_t status, EnOcean::Address sender, EnOcean::Address address);
    void setPowerState(bool on);
    void forgetPickedSender();
    void listenToAllSendersAgain();

    const SwitchBytes& bytes;
    const bool metered;
    bool powerOn;
    double currentWattage = SwitchReports::noWattage;
    int learnConfirmations = 0;
    HL::MilliClock resendClock;
    // The sender a teach-in picked, listened to until the teach-in ends or the sender leaves
    // too many teach-in telegrams unanswered.
    EnOcean::Address pickedSender;
    int unansweredTelegrams = 0;
};

} // namespace Eltako
