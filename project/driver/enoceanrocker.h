#pragma once

#include "enocean/Driver.h"

// A wall switch of one, two or four rockers, or the mode switch: every press of a taught-in
// switch goes to the event hub's button channel with the index of its button. It offers no
// capability and no service.
class EnOceanRocker final : public EnOcean::Driver {
public:
    EnOceanRocker(Device& device, std::shared_ptr<StoredProperties> properties, int rockerCount);
    ~EnOceanRocker() override;

    const CapabilitySet& capabilities() const override;
    bool onPacket(const Packet& packet, EnOcean::Address address) override;

private:
    bool learnFrom(EnOcean::Address sender, EnOcean::Address address);

    int rockerCount;
};
