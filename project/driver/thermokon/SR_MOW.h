#pragma once

#include "enocean/Driver.h"

// A presence-only motion sensor of 4BS telegrams: DB1 0xFF presence, 0x00 none.
class THERMOKON_SR_MOW final : public EnOcean::Driver, public ::Driver::PresenceSensor {
public:
    THERMOKON_SR_MOW(Device& device, std::shared_ptr<StoredProperties> properties);
    ~THERMOKON_SR_MOW() override;

    const CapabilitySet& capabilities() const override;
    HL::View<ServiceEntry> thingServices() const override;
    bool onPacket(const Packet& packet, EnOcean::Address address) override;
    bool presence() const override { return present; }

private:
    void setPresence(bool presence);

    bool present;
};
