#pragma once

#include "enocean/Driver.h"

// A window handle of RPS telegrams: closed, open or tilted, where tilted counts as open.
// It is taught in by turning it to open and then to closed.
class EO_F6_10_00 final : public EnOcean::Driver, public ::Driver::OpenClosedSensor {
public:
    EO_F6_10_00(Device& device, std::shared_ptr<StoredProperties> properties);
    ~EO_F6_10_00() override;

    const CapabilitySet& capabilities() const override;
    HL::View<ServiceEntry> thingServices() const override;
    bool stopLearning() override;
    bool onPacket(const Packet& packet, EnOcean::Address address) override;
    bool isOpen() const override { return handleState != 0; }

private:
    void setHandleState(int position);
    void learnFrom(int position, EnOcean::Address sender, EnOcean::Address address);

    int handleState;
    // The handle that took the first teach-in step; 0 when none.
    EnOcean::Address candidate;
};
