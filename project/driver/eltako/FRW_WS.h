#pragma once

#include "enocean/Driver.h"

// A radio smoke detector of RPS telegrams: 0x10 smoke, 0x30 battery low, 0x00 normal. Its
// smoke reports also reach the fire alarm on the event hub's alarm channel.
class ELTAKO_FRW_WS final : public EnOcean::Driver,
                            public ::Driver::SmokeSensor,
                            public ::Driver::BatteryLevelReport {
public:
    ELTAKO_FRW_WS(Device& device, std::shared_ptr<StoredProperties> properties);
    ~ELTAKO_FRW_WS() override;

    const CapabilitySet& capabilities() const override;
    HL::View<ServiceEntry> thingServices() const override;
    bool smoke() const override { return smokeDetected; }
    BatteryLevel batteryLevel() const override { return batteryLow ? BatteryLevel::low : BatteryLevel::ok; }
    bool onPacket(const Packet& packet, EnOcean::Address address) override;

private:
    void setDetectorState(bool smoke, bool low);

    bool smokeDetected;
    bool batteryLow;
};
