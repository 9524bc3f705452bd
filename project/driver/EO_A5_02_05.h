#pragma once

#include "callback/CallbackPromise.h"
#include "enocean/Driver.h"

// A room temperature sensor of 4BS telegrams, DB1 on a scale of 0 to 40 degrees. A sensor
// that stays silent for 61 minutes loses its reading and its device gets the problem flag
// until the next reading.
class EO_A5_02_05 final : public EnOcean::Driver, public ::Driver::TemperatureSensor {
public:
    EO_A5_02_05(Device& device, std::shared_ptr<StoredProperties> properties, bool risingScale);
    ~EO_A5_02_05() override;

    void start() override;
    const CapabilitySet& capabilities() const override;
    HL::View<ServiceEntry> thingServices() const override;
    // The silence time-out.
    void dispatch() override;
    bool onPacket(const Packet& packet, EnOcean::Address address) override;
    // -10000 while there is no reading.
    double temperature() const override { return currentTemperature; }

private:
    void setTemperature(double temperature);
    void armWatchdog();

    double currentTemperature;
    bool risingScale;
    CallbackPromise watchdog;
};
