#pragma once

#include "enocean/Driver.h"

// A motion and light sensor of 4BS telegrams: DB2 the illuminance in steps of 2 lux, a clear
// bit 1 of DB0 presence.
class THERMOKON_SR_MDS final : public EnOcean::Driver,
                               public ::Driver::PresenceSensor,
                               public ::Driver::IlluminanceSensor {
public:
    THERMOKON_SR_MDS(Device& device, std::shared_ptr<StoredProperties> properties);
    ~THERMOKON_SR_MDS() override;

    const CapabilitySet& capabilities() const override;
    HL::View<ServiceEntry> thingServices() const override;
    bool onPacket(const Packet& packet, EnOcean::Address address) override;
    bool presence() const override { return present; }
    double illuminance() const override { return currentIlluminance; }

private:
    void setReading(bool presence, double illuminance);

    bool present;
    double currentIlluminance;
};
