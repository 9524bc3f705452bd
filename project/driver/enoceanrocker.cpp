#include "driver/enoceanrocker.h"

#include "data/device/DeviceEnvironment.h"
#include "driver/EnOceanReadings.h"
#include "enocean/Packet.h"
#include "eventhub/EventHub.h"

EnOceanRocker::EnOceanRocker(Device& device, std::shared_ptr<StoredProperties> properties, int rockerCount)
    : EnOcean::Driver(device, std::move(properties), false), rockerCount(rockerCount)
{
}

EnOceanRocker::~EnOceanRocker() = default;

const CapabilitySet& EnOceanRocker::capabilities() const
{
    static constexpr CapabilitySet none;
    return none;
}

// A release is used and does nothing; no press is published while learning.
bool EnOceanRocker::onPacket(const Packet& packet, EnOcean::Address address)
{
    std::uint8_t data = 0;
    EnOcean::Address sender;
    if (!packet.getRpsData(data) || !packet.sender(sender)) return false;
    if (!EnOceanReadings::isPress(data)) return true;
    if (isLearning()) return learnFrom(sender, address);
    if (address != deviceAddress || !owner) return false;
    environment.eventHub().publishButtonPressed(*owner, EnOceanReadings::rockerButtonOf(data, rockerCount));
    return true;
}

// The first press of a switch nobody else owns reaches the driver twice: under all senders
// it takes the sender, under that address it completes.
bool EnOceanRocker::learnFrom(EnOcean::Address sender, EnOcean::Address address)
{
    if (isOwnedByAnother(sender)) return false;
    if (address == EnOcean::Address::allSenders) {
        setAddress(sender);
    } else {
        reportLearnCompleted();
    }
    return true;
}
