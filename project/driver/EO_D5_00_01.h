#pragma once

#include "enocean/Driver.h"

// A single-input contact of 1BS telegrams: bit 0 of the data byte clear is open.
class EO_D5_00_01 final : public EnOcean::Driver, public ::Driver::OpenClosedSensor {
public:
    EO_D5_00_01(Device& device, std::shared_ptr<StoredProperties> properties);
    ~EO_D5_00_01() override;

    const CapabilitySet& capabilities() const override;
    HL::View<ServiceEntry> thingServices() const override;
    bool onPacket(const Packet& packet, EnOcean::Address address) override;
    bool isOpen() const override { return contactOpen; }

private:
    bool contactOpen;
};
